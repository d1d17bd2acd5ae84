#pragma once
// Paths as text for the page. A Linux file name is any bytes, but JSON and the
// page hold Unicode text: a name such as "caf\xE9.jpg" (Latin-1) has no UTF-8
// form. Rather than turning such bytes into U+FFFD, which makes a different
// path, every path leaves the backend through pathToText and comes back through
// pathFromText, which undoes it exactly.
//
// The escape: a byte that is not part of valid UTF-8 becomes the private-use
// character U+F700 + byte (U+F780..U+F7FF). So that the escape stays reversible,
// a name that really holds one of those 128 characters has its UTF-8 bytes
// escaped the same way. Valid UTF-8 outside that range passes unchanged, so
// almost every path is its own text. The page shows an escaped byte as "\xE9"
// (frontend/src/lib/pathText.ts).

#include <string>
#include <string_view>

namespace marrowfen {

// Any bytes to valid UTF-8 text.
std::string pathToText(std::string_view path);

// The inverse: U+F780..U+F7FF become their bytes again, everything else stays.
std::string pathFromText(std::string_view text);

// Appends the UTF-8 bytes of one code point.
void appendUtf8(std::string& out, char32_t cp);

}  // namespace marrowfen
