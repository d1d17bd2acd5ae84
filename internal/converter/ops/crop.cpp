#include <algorithm>
#include <cmath>
#include <cstring>
#include <optional>

#include "converter/ops.hpp"

namespace marrowfen::converter {
namespace {

// A crop edge in pixels: the fraction of `size`, halves rounded away from zero, cut
// to the image (which is all the intersection with it needs). Nothing for NaN.
std::optional<int> edge(double fraction, int size) {
    const double v = std::round(fraction * size);
    if (std::isnan(v)) return std::nullopt;
    return static_cast<int>(std::clamp(v, 0.0, static_cast<double>(size)));
}

}  // namespace

std::optional<CropRect> cropRect(int width, int height, const ImageEdits& edits) {
    if (!edits.CropEnabled || edits.CropW <= 0 || edits.CropH <= 0) return std::nullopt;
    const auto x0 = edge(edits.CropX, width);
    const auto x1 = edge(edits.CropX + edits.CropW, width);
    const auto y0 = edge(edits.CropY, height);
    const auto y1 = edge(edits.CropY + edits.CropH, height);
    // A rectangle that is not a number cannot be used.
    if (!x0 || !x1 || !y0 || !y1) return std::nullopt;
    return CropRect{std::min(*x0, *x1), std::min(*y0, *y1), std::max(*x0, *x1),
                    std::max(*y0, *y1)};
}

Image applyCrop(Image image, const ImageEdits& edits) {
    const auto rect = cropRect(image.width, image.height, edits);
    if (!rect) return image;
    const int left = rect->left, right = rect->right, top = rect->top, bottom = rect->bottom;
    if (right <= left || bottom <= top) return Image::make(0, 0);

    // Cut in the decoded layout, then convert only what is kept.
    Image part = Image::make(right - left, bottom - top, image.layout);
    part.palette = image.palette;
    const std::size_t bpp = image.bytesPerPixel();
    for (int y = top; y < bottom; ++y)
        std::memcpy(part.row(y - top), image.row(y) + bpp * left, part.stride());
    return toRgba8(std::move(part));
}

std::pair<int, int> croppedSize(int width, int height, const ImageEdits& edits) {
    const auto rect = cropRect(width, height, edits);
    if (!rect) return {width, height};
    if (rect->right <= rect->left || rect->bottom <= rect->top) return {0, 0};
    return {rect->right - rect->left, rect->bottom - rect->top};
}

}  // namespace marrowfen::converter
