/*
 * Sizes and allocates rasters, converts any layout to 8-bit RGBA, and tests for full opacity.
 * Image::make computes the byte size from width, height and the per-layout pixel size, asks the
 * kernel for huge pages on large buffers, then zero-fills. toRgba8 and isOpaque switch on the
 * layout to decide how to walk the pixel bytes.
 */
#include "image.hpp"

#include <cstring>

#include <sys/mman.h>

namespace marrowfen::converter {

std::size_t bytesPerPixel(Layout layout) {  // free function
    switch (layout) {
        case Layout::Gray8:
        case Layout::Paletted: return 1;
        case Layout::Gray16: return 2;
        case Layout::Rgba8: return 4;
        case Layout::Rgba16: return 8;
    }
    // Reached only for a value outside the enum's cases.
    return 4;
}

std::size_t Image::bytesPerPixel() const { return converter::bytesPerPixel(this->layout); }

namespace {

// A photograph's raster spans tens of megabytes; faulting it in 4 KiB pages costs
// more system time than decoding it. Asking for huge pages on the part of the
// allocation they can cover, before the buffer is first touched, removes most of that.
void adviseHugePages(std::vector<std::uint8_t>& buffer, std::size_t size) {
    constexpr std::size_t kHugePage = std::size_t{2} << 20;
    if (size < 4 * kHugePage) return;
    // Reserving first fixes the buffer's address, so the advised range is the same memory that is
    // later filled.
    buffer.reserve(size);
    auto begin = reinterpret_cast<std::uintptr_t>(buffer.data());
    // Only whole 2 MiB pages inside the buffer are advised, because the start rounds up and the
    // end rounds down. With begin 0x200100 and size 10 MiB, first is 0x400000 and last is
    // 0xC00000, so 8 MiB (four pages) is advised.
    std::uintptr_t first = (begin + kHugePage - 1) & ~(kHugePage - 1);
    std::uintptr_t last = (begin + size) & ~(kHugePage - 1);
    if (last > first) ::madvise(reinterpret_cast<void*>(first), last - first, MADV_HUGEPAGE);
}

}  // namespace

Image Image::make(int width, int height, Layout layout) {
    Image img;
    img.width = width > 0 ? width : 0;
    img.height = height > 0 ? height : 0;
    img.layout = layout;
    const std::size_t size =
        static_cast<std::size_t>(img.width) * img.height * converter::bytesPerPixel(layout);
    // The advice must come before assign, because assign writes the zeros that first touch the
    // pages. Assign stays within the reserved capacity, so the buffer does not move. Negative
    // sizes were clamped to 0 above, which gives an empty buffer.
    adviseHugePages(img.pixels, size);
    img.pixels.assign(size, 0);
    return img;
}

// Taking the image by value lets an Rgba8 input return without a copy when the caller moves it in;
// the palette is not carried into the output.
Image toRgba8(Image src) {
    if (src.layout == Layout::Rgba8) return src;
    Image out = Image::make(src.width, src.height, Layout::Rgba8);
    out.metadata = std::move(src.metadata);
    const std::size_t n = static_cast<std::size_t>(src.width) * src.height;
    const std::uint8_t* in = src.pixels.data();
    std::uint8_t* o = out.pixels.data();
    switch (src.layout) {
        case Layout::Gray8:
            for (std::size_t i = 0; i < n; ++i) {
                o[4 * i] = o[4 * i + 1] = o[4 * i + 2] = in[i];
                o[4 * i + 3] = 255;
            }
            break;
        case Layout::Gray16:
            for (std::size_t i = 0; i < n; ++i) {
                std::uint16_t v;
                std::memcpy(&v, in + 2 * i, 2);
                // Keeps the high byte of each sample, so 0x12AB becomes 0x12.
                o[4 * i] = o[4 * i + 1] = o[4 * i + 2] = static_cast<std::uint8_t>(v >> 8);
                o[4 * i + 3] = 255;
            }
            break;
        case Layout::Paletted:
            for (std::size_t i = 0; i < n; ++i) {
                // An index past the palette's end becomes opaque black.
                PaletteEntry c = in[i] < src.palette.size() ? src.palette[in[i]]
                                                            : PaletteEntry{0, 0, 0, 255};
                std::memcpy(o + 4 * i, c.data(), 4);
            }
            break;
        case Layout::Rgba16:
            for (std::size_t i = 0; i < 4 * n; ++i) {
                std::uint16_t v;
                std::memcpy(&v, in + 2 * i, 2);
                o[i] = static_cast<std::uint8_t>(v >> 8);
            }
            break;
        case Layout::Rgba8: break;
    }
    return out;
}

bool isOpaque(const Image& img) {
    const std::size_t n = static_cast<std::size_t>(img.width) * img.height;
    switch (img.layout) {
        case Layout::Gray8:
        case Layout::Gray16: return true;
        case Layout::Paletted:
            for (std::size_t i = 0; i < n; ++i) {
                auto idx = img.pixels[i];
                // An index past the palette's end counts as not opaque here.
                if (idx >= img.palette.size() || img.palette[idx][3] != 255) return false;
            }
            return true;
        case Layout::Rgba8:
            for (std::size_t i = 0; i < n; ++i)
                if (img.pixels[4 * i + 3] != 255) return false;
            return true;
        case Layout::Rgba16:
            for (std::size_t i = 0; i < n; ++i) {
                std::uint16_t a;
                // Alpha is the fourth uint16, at byte 6 of each 8-byte pixel.
                std::memcpy(&a, img.pixels.data() + 8 * i + 6, 2);
                if (a != 0xffff) return false;
            }
            return true;
    }
    return true;
}

}  // namespace marrowfen::converter
