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
  // The folder it was found in under the dropped or picked folder ("2024/summer"); an output
  // folder receives it in the same sub-folder. Empty or absent for a file added by itself.
  relativeDir?: string;
  // The output is the source's own bytes, not a new encoding (from the Result).
  lossless?: boolean;
  // Written at the lowest quality and still over the size limit (from the Result).
  overBudget?: boolean;
  // From the Result: the sizes in bytes before and after, and what "keep the original when
  // smaller" did (the source's bytes written, or nothing written and why).
  sourceSize?: number;
  outputSize?: number;
  keptOriginal?: boolean;
  skipped?: string;
  // Every output of the last run with variants, by variant (page only; the backend ignores it).
  outputs?: Result[];
}

export type ResizeMode = 'none' | 'maxWidth' | 'maxHeight' | 'fit' | 'exact';

// What of a photo's EXIF and XMP an output keeps.
export type MetadataLevel = 'keep' | 'no-location' | 'no-personal' | 'none';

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
  metadata: MetadataLevel;
  // at most this many KB (1,024 bytes) per output; 0 or null: no limit
  maxSizeKb: number | null;
  // photos tagged wider than sRGB keep their colours and profile
  keepWideColour: boolean;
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
  // the sources themselves are renamed (moved) instead of copied; only for runs that keep every
  // file's bytes (CanMoveOriginals)
  moveOriginals: boolean;
  watermarkEnabled: boolean;
  watermarkPath: string;
  watermarkOpacity: number;
  watermarkPositionH: 'left' | 'center' | 'right';
  watermarkPositionV: 'top' | 'center' | 'bottom';
  watermarkScale: number;
  watermarkPadding: number;
  // an output larger than its source is replaced by the source's bytes, or not written
  neverLarger: boolean;
  // Empty: one output per file. Otherwise one output per variant, from one decode of the source.
  // Older presets have none.
  variants?: OutputVariant[];
}

// What of a queued file its output name depends on; the rest the backend reads as empty.
export type NamedFile = Pick<ImageFile, 'id' | 'path' | 'name' | 'ext' | 'relativeDir' | 'edits'>;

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

// The names of the rows the page draws, by the plan of the rows it sent (OutputNamesInView).
export interface NamesInView {
  // the backend holds another list than the change was made to: send the whole list
  stale: boolean;
  // why a run would refuse the naming settings (an invalid regular expression), or empty
  error: string;
  outputs: PlannedOutput[];
}

// Whether the originals of the queued files may be renamed with the working settings, and if
// not why: "format", "strip", "overwrite" or "pixels" (CanMoveOriginals).
export interface MoveCheck {
  allowed: boolean;
  reason: string;
  message: string;
}

// What "Undo last rename" did (UndoLastRename).
export interface UndoReport {
  nothingToUndo: boolean;
  restored: number;
  // already at their old path (a run stopped before it moved them)
  unchanged: number;
  refused: { from: string; to: string; reason: string; message: string }[];
}

export interface Result {
  id: string;
  success: boolean;
  output?: string;
  error?: string;
  duration?: number;
  lossless?: boolean;
  overBudget?: boolean;
  sourceSize?: number;
  outputSize?: number;
  keptOriginal?: boolean;
  // why nothing was written (the output would have been larger); empty otherwise
  skipped?: string;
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
