import type { ImageEdits, Settings } from './records';

// Every page start begins from these; nothing of the working settings is stored.
export const defaultSettings: Readonly<Settings> = Object.freeze({
  outputFormat: 'jpg',
  quality: 85,
  lossless: false,
  progressive: true,
  metadata: 'keep',
  maxSizeKb: 0,
  keepWideColour: false,
  resizeMode: 'none',
  resizeWidth: 1920,
  resizeHeight: 1080,
  exactDecode: false,
  outputDir: '',
  namingPattern: '{name}',
  namingPrefix: '',
  namingSuffix: '',
  findText: '',
  replaceText: '',
  findRegex: false,
  namingCase: 'keep',
  namingSpaces: 'keep',
  overwrite: false,
  moveOriginals: false,
  watermarkEnabled: false,
  watermarkPath: '',
  watermarkOpacity: 70,
  watermarkPositionH: 'right',
  watermarkPositionV: 'bottom',
  watermarkScale: 20,
  watermarkPadding: 20,
  neverLarger: false,
  variants: [],
});

export const defaultEdits: Readonly<ImageEdits> = Object.freeze({
  cropEnabled: false,
  cropX: 0,
  cropY: 0,
  cropW: 1,
  cropH: 1,
  brightness: 0,
  contrast: 0,
  saturation: 0,
  sharpness: 0,
});

// Output format codes and the names shown for them. Key order is the display order of the
// format pills (string keys keep their insertion order).
export const formatLabels: Readonly<Record<string, string>> = Object.freeze({
  jpg: 'JPEG',
  png: 'PNG',
  webp: 'WebP',
  heic: 'HEIC',
  avif: 'AVIF',
  jxl: 'JXL',
  gif: 'GIF',
  bmp: 'BMP',
  tiff: 'TIFF',
});

export function freshSettings(): Settings {
  return { ...defaultSettings, variants: [] };
}

export function freshEdits(): ImageEdits {
  return { ...defaultEdits };
}
