/*
 * Turns one row of any supported layout into 8-bit RGBA bytes, and tells whether an image has no
 * alpha below 255. rgbaRow returns the image's own row for Rgba8 and otherwise fills the caller's
 * scratch, which must hold four bytes per pixel; fullyOpaque scans Rgba8 alpha bytes directly and
 * leaves other layouts to isOpaque.
 */
#include <cstring>

#include "converter/ops/detail.hpp"

namespace marrowfen::converter::ops {

const std::uint8_t* rgbaRow(const Image& image, int y, std::uint8_t* scratch) {
    const std::uint8_t* in = image.row(y);
    const int n = image.width;
    std::uint8_t* o = scratch;
    switch (image.layout) {
        case Layout::Rgba8:
            return in;
        case Layout::Gray8:
            for (int i = 0; i < n; ++i) {
                o[4 * i] = o[4 * i + 1] = o[4 * i + 2] = in[i];
                o[4 * i + 3] = 255;
            }
            break;
        case Layout::Gray16:
            for (int i = 0; i < n; ++i) {
                std::uint16_t v;
                // The 16-bit sample is read in host byte order and only its high byte is kept, so
                // 0x12ff becomes 0x12.
                std::memcpy(&v, in + 2 * i, 2);
                o[4 * i] = o[4 * i + 1] = o[4 * i + 2] = static_cast<std::uint8_t>(v >> 8);
                o[4 * i + 3] = 255;
            }
            break;
        case Layout::Paletted:
            for (int i = 0; i < n; ++i) {
                // An index past the palette's end gives opaque black rather than reading outside
                // the palette.
                const PaletteEntry c = in[i] < image.palette.size() ? image.palette[in[i]]
                                                                    : PaletteEntry{0, 0, 0, 255};
                std::memcpy(o + 4 * i, c.data(), 4);
            }
            break;
        case Layout::Rgba16:
            for (int i = 0; i < 4 * n; ++i) {
                std::uint16_t v;
                std::memcpy(&v, in + 2 * i, 2);
                o[i] = static_cast<std::uint8_t>(v >> 8);
            }
            break;
    }
    return scratch;
}

bool fullyOpaque(const Image& image) {
    if (image.layout != Layout::Rgba8) return isOpaque(image);
    // Eight bytes at a time: two pixels' alpha bytes under one mask.
    const std::size_t bytes = image.pixels.size();
    const std::uint8_t* p = image.pixels.data();
    static constexpr std::uint8_t kAlphaBytes[8] = {0, 0, 0, 255, 0, 0, 0, 255};
    std::uint64_t mask;
    // The mask is built from bytes rather than written as a number, so it lines up with the alpha
    // bytes on either byte order.
    std::memcpy(&mask, kAlphaBytes, 8);
    std::size_t i = 0;
    for (; i + 32 <= bytes; i += 32) {
        std::uint64_t w[4];
        std::memcpy(w, p + i, 32);
        if (((w[0] & w[1] & w[2] & w[3]) & mask) != mask) return false;
    }
    // Each block is 32 bytes, a multiple of four, so i + 3 is the alpha byte of the first pixel
    // the blocks left over; an empty image returns true.
    for (i += 3; i < bytes; i += 4)
        if (p[i] != 255) return false;
    return true;
}

}  // namespace marrowfen::converter::ops
