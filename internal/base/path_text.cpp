/*
 * Maps any path bytes to valid UTF-8 and back: sequenceAt recognises one well-formed UTF-8
 * character, pathToText copies such characters and turns every other byte into a private-use code
 * point written by appendUtf8, and pathFromText reverses that mapping byte by byte.
 */
#include "path_text.hpp"

namespace marrowfen {

namespace {

// A byte b is escaped as kEscapeBase + b; only bytes 0x80..0xFF are ever escaped, because ASCII is
// always valid UTF-8, which gives the range kEscapeFirst..kEscapeLast.
constexpr char32_t kEscapeBase = 0xF700;
constexpr char32_t kEscapeFirst = 0xF780;
constexpr char32_t kEscapeLast = 0xF7FF;

// The length of the well-formed UTF-8 sequence at `pos` (RFC 3629: no overlong
// forms, no surrogates, nothing above U+10FFFF) with its code point; 0 when the
// byte there starts none.
std::size_t sequenceAt(std::string_view s, std::size_t pos, char32_t& cp) {
    const auto byte = [&](std::size_t i) { return static_cast<unsigned char>(s[pos + i]); };
    const unsigned char b0 = byte(0);
    if (b0 < 0x80) {
        cp = b0;
        return 1;
    }
    std::size_t length;
    char32_t min;
    // Lead bytes C0, C1 and F5..FF start no sequence: C0 and C1 could only form overlong
    // encodings, and F5 and above would exceed U+10FFFF.
    if (b0 >= 0xC2 && b0 <= 0xDF) {
        length = 2, min = 0x80, cp = b0 & 0x1F;
    } else if (b0 >= 0xE0 && b0 <= 0xEF) {
        length = 3, min = 0x800, cp = b0 & 0x0F;
    } else if (b0 >= 0xF0 && b0 <= 0xF4) {
        length = 4, min = 0x10000, cp = b0 & 0x07;
    } else {
        return 0;
    }
    // A sequence cut off by the end of the string counts as invalid, so its lead byte is escaped
    // on its own.
    if (pos + length > s.size()) return 0;
    for (std::size_t i = 1; i < length; ++i) {
        if ((byte(i) & 0xC0) != 0x80) return 0;
        cp = (cp << 6) | (byte(i) & 0x3F);
    }
    if (cp < min || cp > 0x10FFFF || (cp >= 0xD800 && cp <= 0xDFFF)) return 0;
    return length;
}

}  // namespace

void appendUtf8(std::string& out, char32_t cp) {
    if (cp < 0x80) {
        out.push_back(static_cast<char>(cp));
    } else if (cp < 0x800) {
        out.push_back(static_cast<char>(0xC0 | (cp >> 6)));
        out.push_back(static_cast<char>(0x80 | (cp & 0x3F)));
    } else if (cp < 0x10000) {
        out.push_back(static_cast<char>(0xE0 | (cp >> 12)));
        out.push_back(static_cast<char>(0x80 | ((cp >> 6) & 0x3F)));
        out.push_back(static_cast<char>(0x80 | (cp & 0x3F)));
    } else {
        out.push_back(static_cast<char>(0xF0 | (cp >> 18)));
        out.push_back(static_cast<char>(0x80 | ((cp >> 12) & 0x3F)));
        out.push_back(static_cast<char>(0x80 | ((cp >> 6) & 0x3F)));
        out.push_back(static_cast<char>(0x80 | (cp & 0x3F)));
    }
}

std::string pathToText(std::string_view path) {
    std::string out;
    out.reserve(path.size());
    std::size_t pos = 0;
    while (pos < path.size()) {
        char32_t cp = 0;
        const std::size_t length = sequenceAt(path, pos, cp);
        // A character already in U+F780..U+F7FF is escaped too; otherwise pathFromText would turn
        // it back into a single byte.
        if (length != 0 && !(cp >= kEscapeFirst && cp <= kEscapeLast)) {
            out.append(path, pos, length);
            pos += length;
            continue;
        }
        // An invalid byte, or a character of the escape range: each byte stands
        // for itself.
        const std::size_t end = length == 0 ? pos + 1 : pos + length;
        // Example: a lone byte 0xE9 becomes U+F7E9, written as the bytes EF 9F A9.
        for (; pos < end; ++pos)
            appendUtf8(out, kEscapeBase + static_cast<unsigned char>(path[pos]));
    }
    return out;
}

std::string pathFromText(std::string_view text) {
    std::string out;
    out.reserve(text.size());
    std::size_t pos = 0;
    while (pos < text.size()) {
        char32_t cp = 0;
        const std::size_t length = sequenceAt(text, pos, cp);
        if (length == 0) {
            // Not text at all (never from the page): kept as it came.
            out.push_back(text[pos++]);
        } else if (cp >= kEscapeFirst && cp <= kEscapeLast) {
            // U+F7E9 minus kEscapeBase is 0xE9, the original byte; the cast keeps the low eight
            // bits.
            out.push_back(static_cast<char>(cp - kEscapeBase));
            pos += length;
        } else {
            out.append(text, pos, length);
            pos += length;
        }
    }
    return out;
}

}  // namespace marrowfen
