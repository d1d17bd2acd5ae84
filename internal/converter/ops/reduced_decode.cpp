// A photo fitted to a screen keeps a small part of its pixels. When the resize
// shrinks the cropped picture a lot, a decoder that can hand out a smaller picture
// cheaply (JPEG's DCT scaling) saves most of the decoding; the Lanczos resize then
// starts from that picture instead of the full one, and still makes the size the
// full picture would have given.
//
// A reduced decode is not a Lanczos filter: measured on the sample photos against
// the full decode and the same resize, a JPEG decoded at 1/2, 1/4 or 1/8 and
// resized by a further 1.2 to 1.4 was up to 21 to 27 levels off in places; from
// 1.8 on, at most 13 (PSNR above 50 dB). So the reduced picture must hold at
// least 7/4 of the target each way. The scaled picture must also line up with the
// full one: a side that is not a whole multiple of the reduction is padded by the
// decoder, and crop edges off its grid would move by up to half a reduced pixel,
// which showed as errors of 40 to 110 levels on a detailed portrait.

#include "converter/ops.hpp"

namespace marrowfen::converter {

std::optional<std::pair<int, int>> reducedDecodeTarget(int width, int height, int reducedWidth,
                                                       int reducedHeight,
                                                       const ImageEdits& edits,
                                                       const Settings& settings) {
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
    const auto [smallW, smallH] = croppedSize(reducedWidth, reducedHeight, edits);
    if (4LL * smallW < 7 * targetW || 4LL * smallH < 7 * targetH) return std::nullopt;
    return std::pair{static_cast<int>(targetW), static_cast<int>(targetH)};
}

}  // namespace marrowfen::converter
