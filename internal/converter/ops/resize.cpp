/*
 * Resizes pictures and works out their sizes. resizedSize turns the settings into a target size,
 * or into none when nothing changes. resizedCopy, applyResize and outputSize all go through it, so
 * the size a file is named for matches the pixels that are produced. resize does the Lanczos work:
 * it derives a missing side, refuses sizes beyond int or kMaxPixels, and copies a same-size
 * picture instead of filtering it. fit shrinks to a box by way of fitSize.
 */
#include <climits>
#include <cstdint>
#include <optional>
#include <string>
#include <utility>

#include "converter/codecs.hpp"
#include "converter/ops.hpp"
#include "converter/ops/detail.hpp"
#include "converter/ops/separable.hpp"

namespace marrowfen::converter {
namespace {

using ops::F4;

// Each side must fit an int before the product is formed. Two values of at most INT_MAX multiply
// within 64 bits, so the comparison with kMaxPixels cannot wrap.
bool tooLarge(long long width, long long height) {
    return width > INT_MAX || height > INT_MAX ||
           static_cast<std::uint64_t>(width) * static_cast<std::uint64_t>(height) > kMaxPixels;
}

template <bool Opaque>
void resample(const Image& src, Image& out) {
    // Taps are built only for a side whose length changes. The other side gets a null pointer.
    const bool horizontal = out.width != src.width;
    const bool vertical = out.height != src.height;
    ops::Taps h, v;
    if (horizontal) h = ops::lanczosTaps(src.width, out.width);
    if (vertical) v = ops::lanczosTaps(src.height, out.height);
    ops::separable<Opaque>(src, horizontal ? &h : nullptr, out.width, vertical ? &v : nullptr,
                           out.height, [&](int y, const F4* sums) {
                               std::uint8_t* o = out.row(y);
                               for (int x = 0; x < out.width; ++x, o += 4)
                                   ops::storeRounded(ops::straight<Opaque>(sums[x]), o);
                           });
}

// The size fit() resizes to; the source does not fit the box.
std::pair<long long, long long> fitSize(int width, int height, long long maxW, long long maxH) {
    // The side of the box that binds is fixed, and the other is truncated from the aspect ratio.
    // 4000x3000 in 1920x1080 gives 1440x1080. 10000x1 in 100x100 gives 100x0, and callers repair
    // that zero.
    const double aspect = static_cast<double>(width) / height;
    if (aspect > static_cast<double>(maxW) / static_cast<double>(maxH))
        return {maxW, static_cast<long long>(static_cast<double>(maxW) / aspect)};
    return {static_cast<long long>(static_cast<double>(maxH) * aspect), maxH};
}

Image fitWithin(const Image& image, long long maxW, long long maxH) {
    if (maxW <= 0 || maxH <= 0 || image.empty()) return Image::make(0, 0);
    // A picture that already fits is only converted to Rgba8, so fit never enlarges.
    if (image.width <= maxW && image.height <= maxH) return toRgba8(image);
    const auto [w, h] = fitSize(image.width, image.height, maxW, maxH);
    return resize(image, static_cast<int>(w), static_cast<int>(h));
}

}  // namespace

Image resize(const Image& image, int width, int height) {
    if (width < 0 || height < 0 || (width == 0 && height == 0) || image.empty())
        return Image::make(0, 0);
    long long w = width, h = height;
    // Example: a 1000x500 source asked for 0x250 gets w = floor(250*1000/500 + 0.5) = 500.
    if (w == 0) w = ops::sideFromAspect(h, image.width, image.height);
    if (h == 0) h = ops::sideFromAspect(w, image.height, image.width);
    // A size that cannot be held is as unusable as a negative one.
    if (w < 0 || h < 0 || tooLarge(w, h)) return Image::make(0, 0);
    // At the same size there is nothing to filter, and only the layout conversion is done.
    if (w == image.width && h == image.height) return toRgba8(image);

    Image out = Image::make(static_cast<int>(w), static_cast<int>(h));
    // The template chosen here depends on whether every pixel is opaque.
    if (ops::fullyOpaque(image))
        resample<true>(image, out);
    else
        resample<false>(image, out);
    return out;
}

Image fit(const Image& image, int maxWidth, int maxHeight) {
    return fitWithin(image, maxWidth, maxHeight);
}

Expected<void> checkResize(const Settings& settings) {
    const long long w = settings.ResizeWidth, h = settings.ResizeHeight;
    // fit, maxWidth and maxHeight never go above the source size, so only an exact size can break
    // the limit.
    if (settings.ResizeMode == "exact" && w >= 1 && h >= 1 && tooLarge(w, h)) {
        return fail("resize: " + std::to_string(w) + "x" + std::to_string(h) +
                    " is larger than the limit of " + std::to_string(kMaxPixels) + " pixels");
    }
    return {};
}

bool resizeEnlarges(const Image& image, const Settings& settings) {
    const long long w = settings.ResizeWidth, h = settings.ResizeHeight;
    // tooLarge has already bounded w*h to kMaxPixels, so the product cannot overflow.
    return settings.ResizeMode == "exact" && w >= 1 && h >= 1 && !tooLarge(w, h) &&
           w * h > static_cast<long long>(image.width) * image.height;
}

std::optional<std::pair<long long, long long>> resizedSize(int width, int height,
                                                          const Settings& settings) {
    const std::string& mode = settings.ResizeMode;
    const long long w = settings.ResizeWidth, h = settings.ResizeHeight;
    if (mode == "fit") {
        // Fit mode without a complete box means no resize at all.
        if (w < 1 || h < 1) return std::nullopt;
        if (width <= 0 || height <= 0) return std::pair{0LL, 0LL};
        if (width <= w && height <= h) return std::pair<long long, long long>{width, height};
        // A side that truncated to 0 comes from the aspect ratio, as resize() does.
        auto [fw, fh] = fitSize(width, height, w, h);
        if (fw == 0) fw = ops::sideFromAspect(fh, width, height);
        if (fh == 0) fh = ops::sideFromAspect(fw, height, width);
        return std::pair{fw, fh};
    }
    if (mode == "exact") {
        if (w < 1 || h < 1 || tooLarge(w, h)) return std::nullopt;
        return std::pair{w, h};
    }
    if (mode == "maxWidth") {
        // maxWidth only ever shrinks. A limit of the source's width or more leaves the picture
        // untouched. 4000x3000 with maxWidth 1000 becomes 1000x750.
        if (w < 1 || w >= width) return std::nullopt;
        return std::pair{w, ops::sideFromAspect(w, height, width)};
    }
    if (mode == "maxHeight") {
        if (h < 1 || h >= height) return std::nullopt;
        return std::pair{ops::sideFromAspect(h, width, height), h};
    }
    // An unknown mode resizes nothing.
    return std::nullopt;
}

std::optional<Image> resizedCopy(const Image& image, const Settings& settings) {
    const auto size = resizedSize(image.width, image.height, settings);
    if (!size) return std::nullopt;
    const auto [w, h] = *size;
    // A side that cannot be held leaves nothing, as in resize().
    if (w < 0 || h < 0 || w > INT_MAX || h > INT_MAX) return Image::make(0, 0);
    return resize(image, static_cast<int>(w), static_cast<int>(h));
}

Image applyResize(Image image, const Settings& settings) {
    auto resized = resizedCopy(image, settings);
    return resized ? std::move(*resized) : std::move(image);
}

std::pair<int, int> outputSize(int width, int height, const Settings& settings) {
    // Empty or invalid sizes are passed through unchanged, with no resize worked out for them.
    if (width <= 0 || height <= 0) return {width, height};
    const auto size = resizedSize(width, height, settings);
    if (!size) return {width, height};
    const auto [w, h] = *size;
    if (w < 0 || h < 0 || w > INT_MAX || h > INT_MAX) return {0, 0};
    return {static_cast<int>(w), static_cast<int>(h)};
}

}  // namespace marrowfen::converter

