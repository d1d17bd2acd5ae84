const en = {
  common: {
    cancel: 'Cancel',
    save: 'Save',
    clear: 'Clear',
    clearAll: 'Clear All',
    add: 'Add',
    remove: 'Remove',
    browse: 'Browse',
    ok: 'OK',
    confirm: 'Confirm',
    loading: 'Loading…',
    noResults: 'No results',
  },
  app: {
    name: 'Marrowfen',
  },
  dropzone: {
    title: 'Drop images here',
    subtitle: 'or click to browse',
    hint: 'Supports JPEG, PNG, WebP, HEIC, AVIF, JPEG XL, GIF, BMP, TIFF, SVG and camera RAW',
    addMore: 'Add more images',
  },
  imagelist: {
    empty: 'No images added yet',
    count: '{count, plural, one {# image} other {# images}}',
    selected: '{count, plural, one {# selected} other {# selected}}',
    clearAll: 'Clear all',
    selectAll: 'Select all',
    deselectAll: 'Deselect all',
    removeSelected: 'Remove selected',
    status: {
      pending: 'Pending',
      converting: 'Converting…',
      done: 'Done',
      error: 'Error',
    },
  },
  format: {
    title: 'Output Format',
    label: 'Format',
    quality: 'Quality',
    lossless: 'Lossless',
    progressive: 'Progressive JPEG',
    stripMetadata: 'Strip metadata (EXIF)',
    heicNote: 'HEIC export requires macOS',
  },
  resize: {
    title: 'Resize',
    mode: 'Mode',
    modes: {
      none: 'No resize',
      maxWidth: 'Max width',
      maxHeight: 'Max height',
      fit: 'Fit within',
      exact: 'Exact size',
    },
    width: 'Width (px)',
    height: 'Height (px)',
    maintainAspect: 'Maintain aspect ratio',
  },
  naming: {
    title: 'File Naming',
    pattern: 'Pattern',
    patternHint: 'Tokens: {name} {n} {date}',
    prefix: 'Prefix',
    suffix: 'Suffix',
    find: 'Find',
    replace: 'Replace with',
    preview: 'Preview',
    overwrite: 'Overwrite existing files',
  },
  output: {
    title: 'Output Folder',
    sameAsSource: 'Same as source',
    custom: 'Custom folder',
    browse: 'Choose folder…',
    openFolder: 'Open in Finder',
  },
  convert: {
    button: 'Convert {count, plural, one {# Image} other {# Images}}',
    buttonIdle: 'Convert Images',
    converting: 'Converting…',
    cancel: 'Cancel',
    cancelling: 'Cancelling…',
    cancelled: 'Cancelled',
    done: 'Conversion complete',
    failed: '{count, plural, one {# failed} other {# failed}}',
    success: '{count, plural, one {# converted} other {# converted}}',
  },
  settings: {
    title: 'Settings',
    section: {
      appearance: 'Appearance',
      language: 'Language',
    },
    theme: 'Theme',
    themes: {
      dark: 'Dark',
      light: 'Light',
    },
    language: 'Language',
    close: 'Close',
  },
  watermark: {
    title: 'Watermark',
    enable: 'Enable watermark',
    image: 'Watermark image',
    choose: 'Choose image…',
    clear: 'Remove',
    opacity: 'Opacity',
    scale: 'Scale',
    padding: 'Edge padding',
    positionH: 'Horizontal',
    positionV: 'Vertical',
    left: 'Left',
    center: 'Center',
    right: 'Right',
    top: 'Top',
    bottom: 'Bottom',
  },
  presets: {
    title: 'Presets',
    namePlaceholder: 'Preset name…',
    save: 'Save Current',
    apply: 'Apply',
    duplicate: 'Duplicate',
    delete: 'Delete',
    empty: 'No presets saved yet',
    emptyHint: 'Save your current settings as a preset to reuse them later.',
    saveFailed: 'The preset could not be saved.',
    close: 'Close',
  },
  statusBar: {
    ready: 'Ready',
    updateAvailable: 'Update available',
  },
};

type Shape<T> = { [K in keyof T]: T[K] extends string ? string : Shape<T[K]> };

// Every locale has exactly the English keys; the compiler holds the other catalogues to it.
export type Catalogue = Shape<typeof en>;

// The product name and the watermark and presets sections read the same in every language.
export const englishEverywhere = {
  app: en.app,
  watermark: en.watermark,
  presets: en.presets,
};

export default en satisfies Catalogue;
