#pragma once
// Building EXIF blocks and putting them into JPEG files, for tests that need a
// byte order, an orientation or an embedded preview the samples do not have.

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

}  // namespace marrowfen::testing
