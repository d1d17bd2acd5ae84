// Bytes as the queue shows them: B below 1 KB, then KB below 1 MB, then MB (no larger unit).
export function sizeText(bytes: number): string {
  if (bytes < 1024) return `${bytes} B`;
  if (bytes < 1024 * 1024) return `${(bytes / 1024).toFixed(1)} KB`;
  return `${(bytes / 1048576).toFixed(1)} MB`;
}

// Bytes of many files together, as the status bar sums up a run: as sizeText, and GB from
// 1024 MB on.
export function totalSizeText(bytes: number): string {
  if (bytes < 1024 * 1048576) return sizeText(bytes);
  return `${(bytes / (1024 * 1048576)).toFixed(1)} GB`;
}
