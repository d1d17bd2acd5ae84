// A photo fitted to a screen keeps a small part of its pixels. When the resize
// shrinks the cropped picture a lot, a decoder that can hand out a smaller picture
// cheaply (JPEG's DCT scaling) saves most of the decoding; the Lanczos resize then
// starts from that picture instead of the full one, and still makes the size the
// full picture would have given.
//
// A reduced decode is not a Lanczos filter, and the less of the resize is left
// after it, the more the difference shows. Measured on the sample photos against
// the full decode and the same resize:
// - JPEG at 1/2, 1/4 or 1/8 and resized by a further 1.2 to 1.4 was up to 21 to
//   27 levels off in places; from 1.8 on, at most 13 (PSNR above 50 dB). So a
//   reduced picture must hold at least 7/4 of the target each way.
// - Most of the difference at 1/2 was colour: a full decode of 4:2:0 colour
//   upsamples it with a triangle filter, which softens it, while the half-size
//   decode has the colour at its own resolution. With the colour softened alike
//   (see the JPEG decoder), a half-size decode resized by a further 1.38 to 1.4 was
//   at most 16 levels off on every sample photo (12 MP, 16 MP, 1920x1080,
//   1400x1400; grey and 4:4:4 copies 12 to 15), and by 1.33, up to 20. So a matched
//   half-size picture must hold 11/8 of the target. The 16 MP photo fitted to
//   1920x1080 is just within it, at 1.383. 4:2:2 colour, 1/4, 1/8 and WebP's
//   scaler were, at worst, 17 to 27 levels off at 1.38 and keep 7/4.
//
// The scaled picture must also line up with the full one: a side that is not a
// whole multiple of the reduction is padded by the decoder, and crop edges off its
// grid would move by up to half a reduced pixel, which showed as errors of 40 to
// 110 levels on a detailed portrait.

#include "converter/ops.hpp"

namespace marrowfen::converter {

std::optional<std::pair<int, int>> reducedDecodeTarget(const ReducedDecode& offer,
                                                       const ImageEdits& edits,
                                                       const Settings& settings) {
    const int width = offer.width, height = offer.height;
    const int reducedWidth = offer.reducedWidth, reducedHeight = offer.reducedHeight;
    if (width <= 0 || height <= 0 || reducedWidth <= 0 || reducedHeight <= 0 ||
        reducedWidth >= width || reducedHeight >= height)
        return std::nullopt;
    const int by = width / reducedWidth;
    if (reducedWidth * by != width || reducedHeight * by != height) return std::nullopt;
    if (const auto rect = cropRect(width, height, edits);
        rect && (rect->left % by || rect->right % by || rect->top % by || rect->bottom % by))
        return std::nullopt;
    const auto [cropW, cropH] = croppedSize(width, height, edits);
    if (cropW <= 0 || cropH <= 0) return std::nullopt;
    const auto target = resizedSize(cropW, cropH, settings);
    if (!target) return std::nullopt;
    const auto [targetW, targetH] = *target;
    if (targetW < 1 || targetH < 1 || 2 * targetW > cropW || 2 * targetH > cropH)
        return std::nullopt;
    // The reduced crop must hold `num / den` of the target each way.
    const long long num = offer.matched ? 11 : 7, den = offer.matched ? 8 : 4;
    const auto [smallW, smallH] = croppedSize(reducedWidth, reducedHeight, edits);
    if (den * smallW < num * targetW || den * smallH < num * targetH) return std::nullopt;
    return std::pair{static_cast<int>(targetW), static_cast<int>(targetH)};
}

}  // namespace marrowfen::converter
