#pragma once
// A decoded raster. Decoders keep the layout of their format where an encoder can
// use it (a paletted GIF keeps its palette, a grey JPEG stays grey, a 16-bit PNG
// stays 16-bit); every image operation produces Rgba8 with straight alpha.

#include <array>
#include <cstddef>
#include <cstdint>
#include <vector>

namespace marrowfen::converter {

enum class Layout {
    Gray8,     // 1 byte per pixel
    Gray16,    // 2 bytes per pixel, native-endian uint16
    Paletted,  // 1 byte index per pixel into `palette`
    Rgba8,     // 4 bytes per pixel, straight (not premultiplied) alpha
    Rgba16,    // 4 native-endian uint16 per pixel, straight alpha
};

using PaletteEntry = std::array<std::uint8_t, 4>;  // r, g, b, a (straight)

// What a decoder found beside the pixels. Codecs only hand these blocks over and
// write the blocks they are given; the pipeline decides what reaches the output.
struct ImageMetadata {
    std::vector<std::uint8_t> exif;  // TIFF structure ("II*\0" or "MM\0*" first), no "Exif\0\0"
    std::vector<std::uint8_t> xmp;   // the XMP packet as stored
    std::vector<std::uint8_t> icc;   // the embedded ICC profile
    // The decoder has already turned the picture upright (HEIF applies its own
    // rotation and mirroring), so an EXIF orientation must not be applied again.
    bool upright = false;

    bool empty() const { return exif.empty() && xmp.empty() && icc.empty(); }
};

struct Image {
    int width = 0;
    int height = 0;
    Layout layout = Layout::Rgba8;
    std::vector<std::uint8_t> pixels;  // rows top to bottom, no padding between rows
    std::vector<PaletteEntry> palette;  // only for Paletted
    ImageMetadata metadata;

    bool empty() const { return width <= 0 || height <= 0; }
    std::size_t bytesPerPixel() const;
    std::size_t stride() const { return static_cast<std::size_t>(width) * bytesPerPixel(); }
    std::uint8_t* row(int y) { return pixels.data() + static_cast<std::size_t>(y) * stride(); }
    const std::uint8_t* row(int y) const {
        return pixels.data() + static_cast<std::size_t>(y) * stride();
    }

    // A zero-filled image of the given layout (transparent black for Rgba8).
    static Image make(int width, int height, Layout layout = Layout::Rgba8);
};

std::size_t bytesPerPixel(Layout layout);

// Copies any layout into 8-bit RGBA with straight alpha, keeping the high byte of
// 16-bit channels. Returns the input itself when it already is Rgba8.
Image toRgba8(Image image);

// True when every pixel's alpha is fully opaque.
bool isOpaque(const Image& image);

}  // namespace marrowfen::converter
