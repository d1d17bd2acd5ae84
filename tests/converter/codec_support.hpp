#pragma once
// Small helpers shared by the codec tests: synthetic images, file bytes, and pixel
// comparisons in 8-bit RGBA.

#include <algorithm>
#include <cmath>
#include <cstdint>
#include <cstring>
#include <fstream>
#include <iterator>
#include <stdexcept>
#include <string>
#include <vector>

#include "converter/codecs.hpp"
#include "converter/image.hpp"
#include "testdata.hpp"

namespace marrowfen::testing {

using converter::Image;
using converter::Layout;
using converter::PaletteEntry;

// Throws when the file cannot be read, so a missing file fails its test with
// the path instead of handing an empty buffer to code that slices it.
inline std::vector<std::uint8_t> readBytes(const std::string& path) {
    std::ifstream in(path, std::ios::binary);
    if (!in) throw std::runtime_error("cannot read " + path);
    return {std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>()};
}

// A hint that only gives the box a thumbnail or preview must cover.
inline converter::DecodeHint fitting(int width, int height) {
    converter::DecodeHint hint;
    hint.fitWidth = width;
    hint.fitHeight = height;
    return hint;
}

inline void writeBytes(const std::string& path, const std::vector<std::uint8_t>& bytes) {
    std::ofstream out(path, std::ios::binary);
    out.write(reinterpret_cast<const char*>(bytes.data()),
              static_cast<std::streamsize>(bytes.size()));
}

inline void writeText(const std::string& path, const std::string& text) {
    std::ofstream out(path, std::ios::binary);
    out << text;
}

// A smooth colour picture with an alpha pattern: opaque when `alpha` is false,
// else alpha sweeps 0..255 across the columns.
inline Image gradient(int w, int h, bool alpha = false) {
    Image img = Image::make(w, h, Layout::Rgba8);
    for (int y = 0; y < h; ++y)
        for (int x = 0; x < w; ++x) {
            std::uint8_t* p = img.row(y) + 4 * x;
            p[0] = static_cast<std::uint8_t>(x * 255 / std::max(1, w - 1));
            p[1] = static_cast<std::uint8_t>(y * 255 / std::max(1, h - 1));
            p[2] = static_cast<std::uint8_t>((x + y) * 127 / std::max(1, w + h - 2) + 64);
            p[3] = alpha ? static_cast<std::uint8_t>(x * 255 / std::max(1, w - 1)) : 255;
        }
    return img;
}

inline Image grey(int w, int h) {
    Image img = Image::make(w, h, Layout::Gray8);
    for (int y = 0; y < h; ++y)
        for (int x = 0; x < w; ++x)
            img.row(y)[x] = static_cast<std::uint8_t>((x * 7 + y * 3) & 255);
    return img;
}

inline void store16(std::uint8_t* p, std::uint16_t v) {
    std::memcpy(p, &v, 2);
}
inline std::uint16_t load16(const std::uint8_t* p) {
    std::uint16_t v;
    std::memcpy(&v, p, 2);
    return v;
}

// 16-bit samples whose low bytes vary, so losing them shows.
inline Image grey16(int w, int h) {
    Image img = Image::make(w, h, Layout::Gray16);
    for (int y = 0; y < h; ++y)
        for (int x = 0; x < w; ++x)
            store16(img.row(y) + 2 * x, static_cast<std::uint16_t>(x * 1031 + y * 257 + 17));
    return img;
}

inline Image rgba16(int w, int h, bool alpha) {
    Image img = Image::make(w, h, Layout::Rgba16);
    for (int y = 0; y < h; ++y)
        for (int x = 0; x < w; ++x) {
            std::uint8_t* p = img.row(y) + 8 * x;
            const int sx = x * 60000 / std::max(1, w - 1), sy = y * 60000 / std::max(1, h - 1);
            store16(p, static_cast<std::uint16_t>(sx + y * 17));
            store16(p + 2, static_cast<std::uint16_t>(sy + x * 13));
            store16(p + 4, static_cast<std::uint16_t>((sx + sy) / 2 + 5));
            store16(p + 6, alpha ? static_cast<std::uint16_t>(65535 - sx) : 65535);
        }
    return img;
}

// Blocks of 8x8 pixels cycle through the palette; `transparent` makes entry 1
// fully transparent.
inline Image paletted(int w, int h, int colours, bool transparent = false) {
    Image img = Image::make(w, h, Layout::Paletted);
    for (int i = 0; i < colours; ++i)
        img.palette.push_back({static_cast<std::uint8_t>(i * 37),
                               static_cast<std::uint8_t>(255 - i * 11),
                               static_cast<std::uint8_t>(i * 5), 255});
    if (transparent && colours > 1) img.palette[1][3] = 0;
    for (int y = 0; y < h; ++y)
        for (int x = 0; x < w; ++x)
            img.row(y)[x] = static_cast<std::uint8_t>((x / 8 + 3 * (y / 8)) % colours);
    return img;
}

// Mean absolute difference per channel in 8-bit RGBA; colour counts only where
// the first image is not fully transparent. -1 when the sizes differ.
inline double meanDiff(const Image& a0, const Image& b0) {
    const Image a = converter::toRgba8(a0), b = converter::toRgba8(b0);
    if (a.width != b.width || a.height != b.height) return -1;
    double sum = 0;
    std::size_t n = 0;
    for (std::size_t i = 0; i < a.pixels.size(); i += 4) {
        const bool visible = a.pixels[i + 3] != 0;
        for (int c = 0; c < 4; ++c) {
            if (c < 3 && !visible) continue;
            sum += std::abs(int(a.pixels[i + c]) - int(b.pixels[i + c]));
            ++n;
        }
    }
    return n ? sum / n : 0;
}

inline bool samePixels(const Image& a, const Image& b) {
    return a.width == b.width && a.height == b.height && a.layout == b.layout &&
           a.pixels == b.pixels;
}

// The samples whose EXIF orientation (5 to 8) shows them with width and height
// swapped; the manifest lists the stored size.
inline bool shownSideways(const std::string& path) {
    const auto at = path.rfind("/orient_");
    return path.starts_with("orientation/") && at != std::string::npos &&
           at + 8 < path.size() && path[at + 8] >= '5' && path[at + 8] <= '8';
}

inline Image loadOrDie(const std::string& path) {
    auto img = converter::loadImage(path);
    if (!img) throw std::runtime_error(path + ": " + img.error().message());
    return *img;
}

}  // namespace marrowfen::testing
