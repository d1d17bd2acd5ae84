#pragma once
// Building EXIF blocks and putting them into JPEG files, for tests that need a
// byte order, an orientation or an embedded preview the samples do not have.

#include <algorithm>
#include <cstdint>
#include <cstring>
#include <string>
#include <vector>

#include "converter/metadata/tiff_structure.hpp"

namespace marrowfen::testing {

namespace md = converter::metadata;

inline md::OwnedEntry shortEntry(std::uint16_t tag, std::uint16_t value, md::ByteOrder order) {
    md::OwnedEntry e{tag, md::type::kShort, 1, std::vector<std::uint8_t>(2)};
    md::put16(e.value, 0, value, order);
    return e;
}

inline md::OwnedEntry longEntry(std::uint16_t tag, std::uint32_t value, md::ByteOrder order) {
    md::OwnedEntry e{tag, md::type::kLong, 1, std::vector<std::uint8_t>(4)};
    md::put32(e.value, 0, value, order);
    return e;
}

inline md::OwnedEntry asciiEntry(std::uint16_t tag, const std::string& text) {
    std::vector<std::uint8_t> v(text.begin(), text.end());
    v.push_back(0);
    return {tag, 2, static_cast<std::uint32_t>(v.size()), v};
}

// A tiny JPEG standing in for an embedded preview.
inline std::vector<std::uint8_t> fakePreview() {
    std::vector<std::uint8_t> p = {0xff, 0xd8, 0xff, 0xdb};
    p.resize(600, 0x5a);
    p.insert(p.end(), {0xff, 0xd9});
    return p;
}

struct ExifSpec {
    md::ByteOrder order = md::ByteOrder::Big;
    int orientation = 1;  // -1: no Orientation entry
    bool camera = true;   // Make, Model, DateTimeOriginal, PixelX/YDimension
    bool preview = false;  // IFD1 with a JPEG preview
};

// IFD0 (Make, Model, Orientation), an Exif directory (DateTimeOriginal, pixel size
// 4000x3000) and, when asked, IFD1 with a preview, in the given byte order.
inline std::vector<std::uint8_t> buildExif(const ExifSpec& spec) {
    const md::ByteOrder o = spec.order;
    md::OwnedDirectory ifd0;
    if (spec.camera) {
        ifd0.entries.push_back(asciiEntry(271, "TestCam"));
        ifd0.entries.push_back(asciiEntry(272, "TC-1"));
        md::OwnedDirectory exif;
        exif.entries.push_back(asciiEntry(36867, "2024:03:05 12:34:56"));
        exif.entries.push_back(shortEntry(md::tag::kPixelXDimension, 4000, o));
        exif.entries.push_back(shortEntry(md::tag::kPixelYDimension, 3000, o));
        ifd0.children.emplace_back(md::tag::kExifIfd, std::move(exif));
    }
    if (spec.orientation >= 0)
        ifd0.entries.push_back(shortEntry(md::tag::kOrientation,
                                          static_cast<std::uint16_t>(spec.orientation), o));
    std::vector<std::uint8_t> out(8, 0);
    out[0] = out[1] = o == md::ByteOrder::Little ? 'I' : 'M';
    md::put16(out, 2, 42, o);
    const std::uint32_t first = md::appendDirectory(out, 0, ifd0, o);
    md::put32(out, 4, first, o);
    if (spec.preview) {
        const auto preview = fakePreview();
        md::OwnedDirectory ifd1;
        ifd1.entries.push_back(shortEntry(259, 6, o));  // Compression: JPEG
        ifd1.entries.push_back(longEntry(md::tag::kThumbnailOffset, 0, o));
        ifd1.entries.push_back(
            longEntry(md::tag::kThumbnailLength, static_cast<std::uint32_t>(preview.size()), o));
        const std::size_t ifd1At = md::appendDirectory(out, 0, ifd1, o);
        if (out.size() % 2) out.push_back(0);
        const auto previewAt = static_cast<std::uint32_t>(out.size());
        out.insert(out.end(), preview.begin(), preview.end());
        // IFD0's next pointer, and IFD1's preview offset (its second entry).
        const std::size_t count0 = ifd0.entries.size() + ifd0.children.size();
        md::put32(out, first + 2 + 12 * count0, static_cast<std::uint32_t>(ifd1At), o);
        md::put32(out, ifd1At + 2 + 12 * 1 + 8, previewAt, o);
    }
    return out;
}

// The JPEG with every APP1 EXIF segment removed and `exif` (if not empty) stored
// right after the start marker.
inline std::vector<std::uint8_t> jpegWithExif(const std::vector<std::uint8_t>& jpeg,
                                              const std::vector<std::uint8_t>& exif) {
    std::vector<std::uint8_t> out(jpeg.begin(), jpeg.begin() + 2);
    if (!exif.empty()) {
        const std::size_t len = exif.size() + 8;
        out.insert(out.end(), {0xff, 0xe1, std::uint8_t(len >> 8), std::uint8_t(len), 'E', 'x',
                               'i', 'f', 0, 0});
        out.insert(out.end(), exif.begin(), exif.end());
    }
    std::size_t at = 2;
    while (at + 4 <= jpeg.size() && jpeg[at] == 0xff && jpeg[at + 1] != 0xda) {
        const std::size_t len = std::size_t(jpeg[at + 2]) << 8 | jpeg[at + 3];
        const bool isExif = jpeg[at + 1] == 0xe1 && at + 10 <= jpeg.size() &&
                            std::memcmp(&jpeg[at + 4], "Exif\0\0", 6) == 0;
        if (!isExif) out.insert(out.end(), jpeg.begin() + at, jpeg.begin() + at + 2 + len);
        at += 2 + len;
    }
    out.insert(out.end(), jpeg.begin() + at, jpeg.end());
    return out;
}

// An entry exactly as stored, for structures no sound writer makes: any type,
// count and value field (a number held inline, or an offset).
struct RawEntry {
    std::uint16_t tag = 0;
    std::uint16_t type = md::type::kLong;
    std::uint32_t count = 1;
    std::uint32_t field = 0;  // a single SHORT is stored in the field's first two bytes
};

inline std::size_t rawDirectorySize(std::size_t entries) { return 2 + 12 * entries + 4; }

// Writes a directory of raw entries at `at` in `out` (grown as needed).
inline void putRawDirectory(std::vector<std::uint8_t>& out, std::size_t at,
                            const std::vector<RawEntry>& entries, md::ByteOrder o,
                            std::uint32_t next = 0) {
    if (out.size() < at + rawDirectorySize(entries.size()))
        out.resize(at + rawDirectorySize(entries.size()), 0);
    md::put16(out, at, static_cast<std::uint16_t>(entries.size()), o);
    for (std::size_t i = 0; i < entries.size(); ++i) {
        const std::size_t e = at + 2 + 12 * i;
        md::put16(out, e, entries[i].tag, o);
        md::put16(out, e + 2, entries[i].type, o);
        md::put32(out, e + 4, entries[i].count, o);
        if (entries[i].type == md::type::kShort && entries[i].count == 1)
            md::put16(out, e + 8, static_cast<std::uint16_t>(entries[i].field), o);
        else
            md::put32(out, e + 8, entries[i].field, o);
    }
    md::put32(out, at + 2 + 12 * entries.size(), next, o);
}

// Appends `text` and its NUL, word-aligned, and returns the ASCII entry for it.
inline RawEntry appendAscii(std::vector<std::uint8_t>& out, std::uint16_t tag,
                            const std::string& text) {
    if (out.size() % 2) out.push_back(0);
    const auto at = static_cast<std::uint32_t>(out.size());
    out.insert(out.end(), text.begin(), text.end());
    out.push_back(0);
    return {tag, 2, static_cast<std::uint32_t>(text.size() + 1), at};
}

// Makes `tiff` (a TIFF structure, the header at least) start at a new first
// directory holding `keep`, the Make "First" and then a second Make "Second",
// `pointers` Exif and as many GPS pointers, all at one Exif directory, which holds
// `pointers` interoperability pointers back at that first directory. A walker that
// follows every copy does pointers x pointers x pointers work; one that visits each
// directory once does little. Directories go at the end, entries sorted by tag.
inline void addPointerLoop(std::vector<std::uint8_t>& tiff, md::ByteOrder o,
                           std::vector<RawEntry> keep, std::size_t pointers) {
    keep.push_back(appendAscii(tiff, 271, "First"));
    keep.push_back(appendAscii(tiff, 271, "Second"));
    if (tiff.size() % 2) tiff.push_back(0);
    const std::size_t ifd0 = tiff.size();
    const std::size_t ifd0Entries = keep.size() + 2 * pointers;
    const std::size_t exifAt = ifd0 + rawDirectorySize(ifd0Entries);
    for (std::size_t i = 0; i < pointers; ++i) {
        keep.push_back({md::tag::kExifIfd, md::type::kLong, 1, static_cast<std::uint32_t>(exifAt)});
        keep.push_back({md::tag::kGpsIfd, md::type::kLong, 1, static_cast<std::uint32_t>(exifAt)});
    }
    std::stable_sort(keep.begin(), keep.end(),
                     [](const RawEntry& a, const RawEntry& b) { return a.tag < b.tag; });
    putRawDirectory(tiff, ifd0, keep, o);
    std::vector<RawEntry> exif(pointers, RawEntry{md::tag::kInteropIfd, md::type::kLong, 1,
                                                  static_cast<std::uint32_t>(ifd0)});
    putRawDirectory(tiff, exifAt, exif, o);
    md::put32(tiff, 4, static_cast<std::uint32_t>(ifd0), o);
}

// A bare EXIF block made of the pointer loop alone.
inline std::vector<std::uint8_t> pointerLoopExif(md::ByteOrder o, std::size_t pointers) {
    std::vector<std::uint8_t> out(8, 0);
    out[0] = out[1] = o == md::ByteOrder::Little ? 'I' : 'M';
    md::put16(out, 2, 42, o);
    addPointerLoop(out, o, {}, pointers);
    return out;
}

// A camera block with what the output must not keep as it is: an Adobe RGB
// colour description, a maker note holding a preview, and entries that do not
// validate beside sound ones.
inline std::vector<std::uint8_t> cameraExif(md::ByteOrder o) {
    std::vector<std::uint8_t> out(8, 0);
    out[0] = out[1] = o == md::ByteOrder::Little ? 'I' : 'M';
    md::put16(out, 2, 42, o);
    const RawEntry make = appendAscii(out, 271, "TestCam");
    const RawEntry otherMake = appendAscii(out, 271, "Other");
    const RawEntry date = appendAscii(out, 36867, "2024:03:05 12:34:56");
    const RawEntry artist = appendAscii(out, 315, "Someone");
    // A maker note whose private preview is a JPEG, as several makers store one.
    std::vector<std::uint8_t> note = {'M', 'a', 'k', 'e', 'r', 0};
    const auto preview = fakePreview();
    note.insert(note.end(), preview.begin(), preview.end());
    if (out.size() % 2) out.push_back(0);
    const RawEntry makerNote{0x927c, md::type::kUndefined, static_cast<std::uint32_t>(note.size()),
                             static_cast<std::uint32_t>(out.size())};
    out.insert(out.end(), note.begin(), note.end());
    // White point and primaries of Adobe RGB, as rationals.
    if (out.size() % 2) out.push_back(0);
    const auto rationals = static_cast<std::uint32_t>(out.size());
    out.resize(out.size() + 8 * 8, 1);

    const std::size_t ifd0At = out.size();
    std::vector<RawEntry> ifd0 = {
        make,
        otherMake,                                      // a repeat: the first wins
        {272, 2, 0xffffffffu, 8},                       // Model: count of 4294967295
        {274, md::type::kShort, 1, 6},                  // Orientation
        {305, 2, 20, 0xfffffff0u},                      // Software: past the end
        {306, 99, 1, 0},                                // DateTime: no such type
        {315, 2, artist.count, 2},                      // Artist: over the header
        {316, 2, 16, static_cast<std::uint32_t>(ifd0At)},  // HostComputer: over this table
        {318, 5, 2, rationals},                         // WhitePoint
        {319, 5, 6, rationals + 16},                    // PrimaryChromaticities
        {md::tag::kExifIfd, md::type::kLong, 1, 0},     // set below
        {md::tag::kGpsIfd, md::type::kLong, 1, 0x7ffffff0u},  // a directory past the end
    };
    const std::size_t exifAt = ifd0At + rawDirectorySize(ifd0.size());
    ifd0[10].field = static_cast<std::uint32_t>(exifAt);
    std::vector<RawEntry> exif = {
        date,
        makerNote,
        {0x9286, md::type::kUndefined, 0xffffffffu, 0},  // UserComment: count of 4294967295
        {0xa001, md::type::kShort, 1, 0xffff},           // ColorSpace: uncalibrated
        {md::tag::kInteropIfd, md::type::kLong, 1, 0},   // set below
        {0xa500, 5, 1, rationals},                       // Gamma
    };
    const std::size_t interopAt = exifAt + rawDirectorySize(exif.size());
    exif[4].field = static_cast<std::uint32_t>(interopAt);
    std::vector<RawEntry> interop = {
        {0x0001, 2, 4, 0},  // InteropIndex, set below: "R03", Adobe RGB
        {0x0002, md::type::kUndefined, 4, 0},  // InteropVersion "0100"
        {md::tag::kInteropIfd, md::type::kLong, 1, static_cast<std::uint32_t>(ifd0At)},
    };
    putRawDirectory(out, ifd0At, ifd0, o);
    putRawDirectory(out, exifAt, exif, o);
    putRawDirectory(out, interopAt, interop, o);
    std::memcpy(&out[interopAt + 2 + 8], "R03", 4);
    std::memcpy(&out[interopAt + 2 + 12 + 8], "0100", 4);
    md::put32(out, 4, static_cast<std::uint32_t>(ifd0At), o);
    return out;
}

// The JPEG with every XMP packet removed and `xmp` stored right after the start
// marker.
inline std::vector<std::uint8_t> jpegWithXmp(const std::vector<std::uint8_t>& jpeg,
                                             const std::string& xmp) {
    static const std::string kName("http://ns.adobe.com/xap/1.0/\0", 29);
    std::vector<std::uint8_t> out(jpeg.begin(), jpeg.begin() + 2);
    const std::size_t len = kName.size() + xmp.size() + 2;
    out.insert(out.end(), {0xff, 0xe1, std::uint8_t(len >> 8), std::uint8_t(len)});
    out.insert(out.end(), kName.begin(), kName.end());
    out.insert(out.end(), xmp.begin(), xmp.end());
    std::size_t at = 2;
    while (at + 4 <= jpeg.size() && jpeg[at] == 0xff && jpeg[at + 1] != 0xda) {
        const std::size_t segment = std::size_t(jpeg[at + 2]) << 8 | jpeg[at + 3];
        const bool isXmp = jpeg[at + 1] == 0xe1 && at + 4 + kName.size() <= jpeg.size() &&
                           std::memcmp(&jpeg[at + 4], kName.data(), kName.size()) == 0;
        if (!isXmp) out.insert(out.end(), jpeg.begin() + at, jpeg.begin() + at + 2 + segment);
        at += 2 + segment;
    }
    out.insert(out.end(), jpeg.begin() + at, jpeg.end());
    return out;
}

}  // namespace marrowfen::testing
