/*
 * Sharpens by unsharp masking: a Gaussian blur from separable() is subtracted from twice the
 * original, pixel by pixel, and rounded into a new image.
 */
#include "converter/ops/detail.hpp"
#include "converter/ops/separable.hpp"

namespace marrowfen::converter::ops {
namespace {

template <bool Opaque>
void sharpenInto(const Image& src, const Taps& h, const Taps& v, Image& out) {
    separable<Opaque>(src, &h, src.width, &v, src.height, [&](int y, const F4* sums) {
        const std::uint8_t* o = src.row(y);
        std::uint8_t* d = out.row(y);
        for (int x = 0; x < src.width; ++x, o += 4, d += 4) {
            // The source bytes are straight colour, so the premultiplied sums go through
            // straight() first; storeRounded clamps any overshoot to 0..255.
            storeRounded(bytesToF4(o) * 2.0f - straight<Opaque>(sums[x]), d);
        }
    });
}

}  // namespace

Image unsharpMask(const Image& rgba, double sigma) {
    // An empty image, or a sigma that is zero, negative or NaN, comes back unchanged.
    if (rgba.empty() || !(sigma > 0)) return rgba;
    const Taps h = gaussianTaps(rgba.width, sigma);
    const Taps v = gaussianTaps(rgba.height, sigma);
    Image out = Image::make(rgba.width, rgba.height);
    if (fullyOpaque(rgba))
        sharpenInto<true>(rgba, h, v, out);
    else
        sharpenInto<false>(rgba, h, v, out);
    return out;
}

}  // namespace marrowfen::converter::ops
