// Paths from the backend are text in which each byte of a file name that is not UTF-8 stands as
// one private-use character, U+F700 + the byte (U+F780..U+F7FF); the backend turns them back
// into the very bytes. The page passes such paths on unchanged and shows those characters as
// "\xE9", so a Latin-1 "café.jpg" reads "caf\xE9.jpg" rather than as an empty box.
const escaped = /[\uF780-\uF7FF]/g;

export function displayPath(text: string): string {
  return text.replace(escaped, (c) => '\\x' + (c.charCodeAt(0) - 0xf700).toString(16).toUpperCase());
}
