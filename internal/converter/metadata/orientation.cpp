/*
 * Turns stored pixels upright. applyOrientation makes an output of the upright size (width and
 * height swapped for 5 to 8) in the same layout, then turn fills it by looking up, for each output
 * pixel, the stored pixel it comes from. The pixel type is chosen by bytes per pixel so each pixel
 * moves as one unit. The work is split into bands of output rows by parallelRows, and each band is
 * walked in 64x64 tiles. Palette and metadata are moved over to the result.
 */
#include "orientation.hpp"

#include <algorithm>
#include <cstdint>
#include <cstring>

#include "converter/parallel.hpp"

namespace marrowfen::converter::metadata {

namespace {

// w and h are the stored size, and dst already has the upright size. Example: orientation 6 on a
// stored 4x3 gives a 3x4 output, and upright (0, 0) comes from stored (0, h-1) = (0, 2), the
// bottom-left pixel.
template <typename Pixel>
void turn(const Image& src, Image& dst, int orientation) {
    const int w = src.width, h = src.height;
    // Where upright pixel (x, y) comes from in the stored rows.
    auto source = [&](int x, int y) -> std::pair<int, int> {
        switch (orientation) {
            case 2: return {w - 1 - x, y};
            case 3: return {w - 1 - x, h - 1 - y};
            case 4: return {x, h - 1 - y};
            case 5: return {y, x};
            case 6: return {y, h - 1 - x};
            case 7: return {w - 1 - y, h - 1 - x};
            default: return {w - 1 - y, x};  // 8
        }
    };
    // Tiles keep both the rows read and the rows written in cache when the turn
    // reads the source column by column.
    constexpr int kTile = 64;
    // Each call gets output rows [begin, end). Tiles never cross that band, because yEnd is
    // clamped to end, so no two bands write the same row.
    parallelRows(
        dst.height,
        [&](int begin, int end) {
            for (int ty = begin; ty < end; ty += kTile) {
                const int yEnd = std::min(end, ty + kTile);
                for (int tx = 0; tx < dst.width; tx += kTile) {
                    const int xEnd = std::min(dst.width, tx + kTile);
                    for (int y = ty; y < yEnd; ++y) {
                        auto* out = reinterpret_cast<Pixel*>(dst.row(y));
                        for (int x = tx; x < xEnd; ++x) {
                            const auto [sx, sy] = source(x, y);
                            std::memcpy(&out[x], src.row(sy) + sizeof(Pixel) * sx, sizeof(Pixel));
                        }
                    }
                }
            }
        },
        static_cast<long long>(dst.width) * 2);
}

}  // namespace

std::pair<int, int> uprightSize(int width, int height, int orientation) {
    if (swapsSides(orientation)) return {height, width};
    return {width, height};
}

Image applyOrientation(Image image, int orientation) {
    if (orientation < 2 || orientation > 8 || image.empty()) return image;
    const auto [w, h] = uprightSize(image.width, image.height, orientation);
    Image out = Image::make(w, h, image.layout);
    switch (image.bytesPerPixel()) {
        case 1: turn<std::uint8_t>(image, out, orientation); break;
        case 2: turn<std::uint16_t>(image, out, orientation); break;
        case 4: turn<std::uint32_t>(image, out, orientation); break;
        default: turn<std::uint64_t>(image, out, orientation); break;
    }
    // image was taken by value and is not used again, so its palette and metadata can be moved.
    out.palette = std::move(image.palette);
    out.metadata = std::move(image.metadata);
    return out;
}

}  // namespace marrowfen::converter::metadata
