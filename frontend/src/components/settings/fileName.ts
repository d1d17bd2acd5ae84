// The file name shown for a path: the text after its last slash or backslash, whatever the
// platform that produced the path.
export function fileNameOf(path: string): string {
  const cut = Math.max(path.lastIndexOf('/'), path.lastIndexOf('\\'));
  return cut < 0 ? path : path.slice(cut + 1);
}
