/*
 * Reads the facts that names are made from, out of EXIF and XMP. readPhotoTags opens the block
 * with TiffReader and reads make and model from the first directory, then lens, ISO and the two
 * dates from the Exif directory that IFD0 points to. Each date text goes through parseExifTime,
 * and withParts then adds its sub-second and offset texts when they have the expected shape.
 * readXmpDates finds two properties by plain text search rather than an XML parse and reads them
 * with parseXmpTime. cameraName joins make and model for display.
 */
#include "photo_tags.hpp"

#include <algorithm>
#include <cctype>

#include "tiff_structure.hpp"

namespace marrowfen::converter::metadata {

namespace {

constexpr std::uint16_t kMake = 271;
constexpr std::uint16_t kModel = 272;
constexpr std::uint16_t kIso = 34855;  // PhotographicSensitivity
constexpr std::uint16_t kDateTimeOriginal = 36867;
constexpr std::uint16_t kDateTimeDigitized = 36868;
constexpr std::uint16_t kOffsetTimeOriginal = 36881;
constexpr std::uint16_t kOffsetTimeDigitized = 36882;
constexpr std::uint16_t kSubSecTimeOriginal = 37521;
constexpr std::uint16_t kSubSecTimeDigitized = 37522;
constexpr std::uint16_t kLensModel = 42036;

bool isBlank(char c) { return c == ' ' || c == '\t' || c == '\r' || c == '\n'; }

std::string_view trimmed(std::string_view s) {
    while (!s.empty() && isBlank(s.front())) s.remove_prefix(1);
    while (!s.empty() && isBlank(s.back())) s.remove_suffix(1);
    return s;
}

// An ASCII (or UNDEFINED, as some writers store texts) value up to its first NUL,
// without surrounding blanks, cut to kMaxTagText bytes.
std::string text(const TiffReader& reader, const Directory* dir, std::uint16_t tag) {
    // A null directory, such as a missing Exif directory, gives empty texts, so callers need no
    // check of their own.
    if (!dir) return {};
    const Entry* e = dir->find(tag);
    // Type 2 is ASCII. An entry whose value lies outside the block is never read.
    if (!e || !e->valueInBlock || (e->type != 2 && e->type != type::kUndefined)) return {};
    const auto block = reader.block();
    // At most twice kMaxTagText bytes are looked at. A 1000-byte value is seen as its first 256
    // bytes, cut at the NUL, trimmed, then cut to 128.
    std::string_view value(reinterpret_cast<const char*>(block.data()) + e->valueAt,
                           std::min(e->valueSize, kMaxTagText * 2));
    value = value.substr(0, value.find('\0'));
    value = trimmed(value);
    return std::string(value.substr(0, kMaxTagText));
}

// Only a SHORT or LONG is read, and only its first value. Zero counts as absent, so an unset
// sensitivity gives an empty text.
std::string firstNumber(const TiffReader& reader, const Directory* dir, std::uint16_t tag) {
    if (!dir) return {};
    const Entry* e = dir->find(tag);
    if (!e || !e->valueInBlock || e->count == 0) return {};
    std::optional<std::uint32_t> v;
    if (e->type == type::kShort) v = reader.u16(e->valueAt);
    if (e->type == type::kLong) v = reader.u32(e->valueAt);
    if (!v || *v == 0) return {};
    return std::to_string(*v);
}

std::optional<Directory> exifDirectory(const TiffReader& reader, const Directory& ifd0) {
    const Entry* e = ifd0.find(tag::kExifIfd);
    if (!e) return std::nullopt;
    const auto at = reader.number(*e);
    // A pointer back to IFD0 itself is refused. Any other offset is left to directory(), which
    // checks it against the block.
    if (!at || *at == ifd0.at) return std::nullopt;
    return reader.directory(*at);
}

std::optional<PhotoTime> withParts(std::optional<PhotoTime> time, std::string subSeconds,
                                   std::string offset) {
    // A date that failed to parse drops its parts. An empty sub-second text passes all_of and
    // leaves subSeconds empty.
    if (!time) return time;
    // Only digits make a fraction of a second; "+hh:mm" or "-hh:mm" an offset.
    if (std::all_of(subSeconds.begin(), subSeconds.end(),
                    [](char c) { return c >= '0' && c <= '9'; }))
        time->subSeconds = std::move(subSeconds);
    if (offset.size() == 6 && (offset[0] == '+' || offset[0] == '-') && offset[3] == ':')
        time->offset = std::move(offset);
    return time;
}

// Reads `count` digits at `pos` into `out`; false when any is not a digit.
bool digits(std::string_view s, std::size_t pos, std::size_t count, int& out) {
    // The length is checked before any character is read, so a short text fails instead of reading
    // past its end.
    if (pos + count > s.size()) return false;
    out = 0;
    for (std::size_t i = pos; i < pos + count; ++i) {
        if (s[i] < '0' || s[i] > '9') return false;
        out = out * 10 + (s[i] - '0');
    }
    return true;
}

// Rejects the all-zero dates of unset clocks, because year, month and day must be at least 1. Day
// is not checked against the month's length.
bool plausible(const PhotoTime& t) {
    return t.year >= 1 && t.month >= 1 && t.month <= 12 && t.day >= 1 && t.day <= 31 &&
           t.hour <= 23 && t.minute <= 59 && t.second <= 60;
}

// The value of `name` in an XMP packet, as an attribute (name="value") or as a
// simple element (<name>value</name>).
std::optional<std::string_view> xmpValue(std::string_view xmp, std::string_view name) {
    // pos moves past each match before any check, so every continue tries the next occurrence and
    // the loop ends.
    std::size_t pos = 0;
    while ((pos = xmp.find(name, pos)) != std::string_view::npos) {
        std::size_t p = pos + name.size();
        pos = p;
        // The name must stand alone: not the tail of a longer name.
        const std::size_t before = p - name.size();
        // A letter, digit or colon before the match means it is the tail of a longer name. For
        // example, "exif:DateTimeOriginal" inside "myexif:DateTimeOriginal" is skipped because 'y'
        // comes before it.
        if (before > 0 && (std::isalnum(static_cast<unsigned char>(xmp[before - 1])) ||
                           xmp[before - 1] == ':'))
            continue;
        while (p < xmp.size() && isBlank(xmp[p])) ++p;
        // The name ends the packet, so nothing can follow it.
        if (p >= xmp.size()) break;
        if (xmp[p] == '=') {
            ++p;
            while (p < xmp.size() && isBlank(xmp[p])) ++p;
            if (p >= xmp.size() || (xmp[p] != '"' && xmp[p] != '\'')) continue;
            const char quote = xmp[p++];
            const std::size_t end = xmp.find(quote, p);
            // With no closing quote, the search ends here.
            if (end == std::string_view::npos) break;
            // The value is cut to kMaxTagText before trimming, so leading blanks count toward the
            // limit.
            return trimmed(xmp.substr(p, std::min(end - p, kMaxTagText)));
        }
        // The element form needs '<' right before the name. A closing tag has '/' there, so it
        // falls through and the search goes on.
        if (xmp[p] == '>' && before > 0 && xmp[before - 1] == '<') {
            ++p;
            const std::size_t end = xmp.find('<', p);
            if (end == std::string_view::npos) break;
            return trimmed(xmp.substr(p, std::min(end - p, kMaxTagText)));
        }
    }
    return std::nullopt;
}

}  // namespace

// Fields sit at fixed positions in the first 19 characters, and anything after them is ignored.
// Blank dates fail in digits() and zero dates fail in plausible().
std::optional<PhotoTime> parseExifTime(std::string_view s) {
    s = trimmed(s);
    PhotoTime t;
    if (s.size() < 19) return std::nullopt;
    const auto dateSep = [](char c) { return c == ':' || c == '-'; };
    if (!digits(s, 0, 4, t.year) || !dateSep(s[4]) || !digits(s, 5, 2, t.month) ||
        !dateSep(s[7]) || !digits(s, 8, 2, t.day) || (s[10] != ' ' && s[10] != 'T') ||
        !digits(s, 11, 2, t.hour) || s[13] != ':' || !digits(s, 14, 2, t.minute) ||
        s[16] != ':' || !digits(s, 17, 2, t.second))
        return std::nullopt;
    if (!plausible(t)) return std::nullopt;
    return t;
}

std::optional<PhotoTime> parseXmpTime(std::string_view s) {
    s = trimmed(s);
    PhotoTime t;
    // A year alone is accepted: month and day then default to 1 and the time to 0:00.
    if (!digits(s, 0, 4, t.year)) return std::nullopt;
    std::size_t p = 4;
    if (p < s.size()) {
        if (s[p] != '-' || !digits(s, p + 1, 2, t.month)) return std::nullopt;
        p += 3;
    } else {
        t.month = 1;
    }
    if (p < s.size()) {
        if (s[p] != '-' || !digits(s, p + 1, 2, t.day)) return std::nullopt;
        p += 3;
    } else {
        t.day = 1;
    }
    if (p < s.size()) {
        // p + 3 is checked against the size before s[p + 3] is read. Seconds, fraction and zone
        // are optional, but hour and minute are required once 'T' appears.
        if (s[p] != 'T' || !digits(s, p + 1, 2, t.hour) || p + 3 >= s.size() || s[p + 3] != ':' ||
            !digits(s, p + 4, 2, t.minute))
            return std::nullopt;
        p += 6;
        if (p < s.size() && s[p] == ':') {
            if (!digits(s, p + 1, 2, t.second)) return std::nullopt;
            p += 3;
            if (p < s.size() && s[p] == '.') {
                std::size_t end = p + 1;
                while (end < s.size() && s[end] >= '0' && s[end] <= '9') ++end;
                // A '.' with no digits after it leaves subSeconds empty.
                t.subSeconds = std::string(s.substr(p + 1, end - p - 1));
                p = end;
            }
        }
        if (p < s.size()) {
            std::string_view zone = s.substr(p);
            // "Z" is stored as "+00:00", the same form an EXIF offset has.
            if (zone == "Z")
                t.offset = "+00:00";
            else if (zone.size() == 6 && (zone[0] == '+' || zone[0] == '-') && zone[3] == ':')
                t.offset = std::string(zone);
            else
                return std::nullopt;
        }
    }
    if (!plausible(t)) return std::nullopt;
    return t;
}

// Returns nullopt only when the header or IFD0 cannot be read. Without an Exif directory the
// result still carries make and model.
std::optional<PhotoTags> readPhotoTags(std::span<const std::uint8_t> exif) {
    const auto reader = TiffReader::open(exif);
    if (!reader) return std::nullopt;
    const auto ifd0 = reader->directory(reader->firstDirectory());
    if (!ifd0) return std::nullopt;
    const auto sub = exifDirectory(*reader, *ifd0);
    // Points into sub, which lives until the function returns.
    const Directory* exifDir = sub ? &*sub : nullptr;
    PhotoTags tags;
    tags.make = text(*reader, &*ifd0, kMake);
    tags.model = text(*reader, &*ifd0, kModel);
    tags.lens = text(*reader, exifDir, kLensModel);
    tags.iso = firstNumber(*reader, exifDir, kIso);
    tags.original = withParts(parseExifTime(text(*reader, exifDir, kDateTimeOriginal)),
                              text(*reader, exifDir, kSubSecTimeOriginal),
                              text(*reader, exifDir, kOffsetTimeOriginal));
    tags.digitized = withParts(parseExifTime(text(*reader, exifDir, kDateTimeDigitized)),
                               text(*reader, exifDir, kSubSecTimeDigitized),
                               text(*reader, exifDir, kOffsetTimeDigitized));
    return tags;
}

XmpDates readXmpDates(std::span<const std::uint8_t> xmp) {
    const std::string_view packet(reinterpret_cast<const char*>(xmp.data()), xmp.size());
    XmpDates dates;
    // Only the first standalone occurrence of each name is used, and a value that fails to parse
    // leaves the date empty.
    if (auto v = xmpValue(packet, "exif:DateTimeOriginal")) dates.original = parseXmpTime(*v);
    if (auto v = xmpValue(packet, "xmp:CreateDate")) dates.created = parseXmpTime(*v);
    return dates;
}

// Make and model are compared case-insensitively, and the make must end at a blank, '-' or the
// model's end. Example: make "Ab" with model "AB-5" gives "AB-5", but with model "ABX 5" it gives
// "Ab ABX 5".
std::string cameraName(std::string_view make, std::string_view model) {
    make = trimmed(make);
    model = trimmed(model);
    if (make.empty()) return std::string(model);
    if (model.empty()) return std::string(make);
    const auto startsWithWord = [&](std::string_view word) {
        if (word.empty() || model.size() < word.size()) return false;
        for (std::size_t i = 0; i < word.size(); ++i)
            if (std::tolower(static_cast<unsigned char>(model[i])) !=
                std::tolower(static_cast<unsigned char>(word[i])))
                return false;
        return model.size() == word.size() || isBlank(model[word.size()]) ||
               model[word.size()] == '-';
    };
    if (startsWithWord(make)) return std::string(model);
    const std::string_view firstWord = make.substr(0, make.find(' '));
    // A first word shorter than the make means the make has a space. Otherwise this test would
    // repeat the one above.
    if (firstWord.size() < make.size() && startsWithWord(firstWord)) return std::string(model);
    return std::string(make) + " " + std::string(model);
}

}  // namespace marrowfen::converter::metadata
