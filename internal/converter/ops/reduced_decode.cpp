// A photo fitted to a screen keeps a small part of its pixels. When the resize at
// least halves the cropped picture both ways, a decoder that can hand out a
// smaller picture cheaply (JPEG's DCT scaling) saves most of the decoding; the
// Lanczos resize then starts from that picture instead of the full one, and
// still makes the size the full picture would have given.

#include "converter/ops.hpp"

namespace marrowfen::converter {

namespace {

// What applyCrop leaves of a width x height picture.
std::pair<int, int> croppedSize(int width, int height, const ImageEdits& edits) {
    const auto rect = cropRect(width, height, edits);
    if (!rect) return {width, height};
    return {rect->right - rect->left, rect->bottom - rect->top};
}

}  // namespace

std::optional<std::pair<int, int>> reducedDecodeTarget(int width, int height, int reducedWidth,
                                                       int reducedHeight,
                                                       const ImageEdits& edits,
                                                       const Settings& settings) {
    if (width <= 0 || height <= 0 || reducedWidth <= 0 || reducedHeight <= 0 ||
        reducedWidth >= width || reducedHeight >= height)
        return std::nullopt;
    const auto [cropW, cropH] = croppedSize(width, height, edits);
    if (cropW <= 0 || cropH <= 0) return std::nullopt;
    const auto target = resizedSize(cropW, cropH, settings);
    if (!target) return std::nullopt;
    const auto [targetW, targetH] = *target;
    if (targetW < 1 || targetH < 1 || 2 * targetW > cropW || 2 * targetH > cropH)
        return std::nullopt;
    const auto [smallW, smallH] = croppedSize(reducedWidth, reducedHeight, edits);
    if (smallW < targetW || smallH < targetH) return std::nullopt;
    return std::pair{static_cast<int>(targetW), static_cast<int>(targetH)};
}

}  // namespace marrowfen::converter
