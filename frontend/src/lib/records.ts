// The records exchanged with the backend, with the JSON keys it reads and writes.

export type FileStatus = 'pending' | 'converting' | 'done' | 'error';

export interface ImageEdits {
  cropEnabled: boolean;
  cropX: number;
  cropY: number;
  cropW: number;
  cropH: number;
  brightness: number;
  contrast: number;
  saturation: number;
  sharpness: number;
}

export interface ImageFile {
  id: string;
  path: string;
  name: string;
  ext: string;
  size: number;
  width: number;
  height: number;
  thumb: string;
  status: FileStatus;
  error: string;
  output: string;
  edits?: ImageEdits;
  // The output is the source's own bytes, not a new encoding (from the Result).
  lossless?: boolean;
  // Every output of the last run with variants, by variant (page only; the backend ignores it).
  outputs?: Result[];
}

export type ResizeMode = 'none' | 'maxWidth' | 'maxHeight' | 'fit' | 'exact';

export type NamingCase = 'keep' | 'lower' | 'upper' | 'title';
export type NamingSpaces = 'keep' | '_' | '-';

// One of several outputs a run writes from each source. A field left at its zero value
// (outputFormat '', quality 0, resizeMode '') takes the run's own setting.
export interface OutputVariant {
  // put after the name, before the extension
  suffix: string;
  outputFormat: string;
  quality: number;
  resizeMode: ResizeMode | '';
  resizeWidth: number | null;
  resizeHeight: number | null;
}

export interface Settings {
  outputFormat: string;
  quality: number;
  lossless: boolean;
  progressive: boolean;
  stripMetadata: boolean;
  resizeMode: ResizeMode;
  // null while the panel's number field is empty
  resizeWidth: number | null;
  resizeHeight: number | null;
  // decode whole before resizing, never at a reduced scale
  exactDecode: boolean;
  outputDir: string;
  namingPattern: string;
  namingPrefix: string;
  namingSuffix: string;
  findText: string;
  replaceText: string;
  // findText is an ECMAScript regular expression; replaceText may name its groups ($1)
  findRegex: boolean;
  namingCase: NamingCase;
  namingSpaces: NamingSpaces;
  overwrite: boolean;
  watermarkEnabled: boolean;
  watermarkPath: string;
  watermarkOpacity: number;
  watermarkPositionH: 'left' | 'center' | 'right';
  watermarkPositionV: 'top' | 'center' | 'bottom';
  watermarkScale: number;
  watermarkPadding: number;
  // Empty: one output per file. Otherwise one output per variant, from one decode of the source.
  // Older presets have none.
  variants?: OutputVariant[];
}

// One queued file's output as the next run will write it (PreviewOutputNames).
export interface PlannedOutput {
  id: string;
  output: string;
  // another queued file wants the same name
  collides: boolean;
  // a file is at the wanted path already
  exists: boolean;
  // ... and overwriting will replace it
  replaces: boolean;
  // which of the settings' variants (0 without variants); a file has one entry per variant
  variant?: number;
}

export interface Result {
  id: string;
  success: boolean;
  output?: string;
  error?: string;
  duration?: number;
  lossless?: boolean;
  // which of the settings' variants this output is (0 without variants)
  variant?: number;
}

export interface Preset {
  id: string;
  name: string;
  settings: Settings;
  createdAt: number;
}

export interface VersionInfo {
  updateAvailable: boolean;
  latestVersion: string;
}

// What the page shows of the backend's build: "v1.0.2" (or "dev") and the product's web page.
export interface ProductInfo {
  version: string;
  productPageUrl: string;
}

export interface AppEnvironment {
  source: string;
  app_version: string;
  os: string;
  arch: string;
}

export interface IssueReportRequest {
  title: string;
  category: string;
  description: string;
  steps: string;
  expected: string;
  actual: string;
  reporter_email: string;
  include_os: boolean;
  include_arch: boolean;
}
