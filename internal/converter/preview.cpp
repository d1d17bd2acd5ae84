#include "preview.hpp"

#include <algorithm>

#include "base/base64.hpp"
#include "codecs.hpp"
#include "ops.hpp"

namespace marrowfen::converter {

namespace {

// Decoding help for a picture that will be fitted into the box: a JPEG may decode
// at a reduced scale, a drawing is drawn as large as the box allows, and a camera
// RAW shows its embedded preview instead of being developed.
DecodeHint fitHint(int width, int height) {
    DecodeHint hint;
    hint.fitWidth = width;
    hint.fitHeight = height;
    hint.embeddedPreview = true;
    hint.vector = [width, height](double w, double h) { return planVectorFit(w, h, width, height); };
    return hint;
}

// The pixel memory a picture fitted into the box needs: the decoded picture
// (a drawing is drawn at the box's size) and the fitted copy, in 8-bit RGBA. A
// JPEG may decode smaller than its size; that is not counted on.
std::uint64_t boxedBuffers(const std::string& path, int width, int height) {
    auto header = readImageHeader(path);
    if (!header) return 0;  // the decoder will say what is wrong
    std::uint64_t decoded = std::uint64_t(std::max(0, header->width)) * std::max(0, header->height);
    if (header->drawing) {
        const VectorPlan plan = planVectorFit(header->width, header->height, width, height);
        decoded = std::uint64_t(plan.width) * plan.height;
    }
    const std::uint64_t fitted = std::min(decoded, std::uint64_t(width) * height);
    return (decoded + fitted) * 4 + (std::uint64_t{4} << 20);
}

}  // namespace

MemoryBudget& previewMemory() {
    static MemoryBudget budget(kPreviewMemoryBudget);
    return budget;
}

Expected<std::vector<std::uint8_t>> thumbnailJpeg(const std::string& path) {
    const auto hold = previewMemory().take(boxedBuffers(path, kThumbnailWidth, kThumbnailHeight));
    auto image = loadImage(path, fitHint(kThumbnailWidth, kThumbnailHeight));
    if (!image) return std::unexpected(image.error());
    return encodeJpeg(fit(*image, kThumbnailWidth, kThumbnailHeight), kThumbnailQuality);
}

Expected<std::vector<std::uint8_t>> previewJpeg(const std::string& path, int maxSize) {
    // A box of no pixels would leave nothing to show.
    if (maxSize < 1) return fail("preview size must be positive, not " + std::to_string(maxSize));
    const auto hold = previewMemory().take(boxedBuffers(path, maxSize, maxSize));
    auto image = loadImage(path, fitHint(maxSize, maxSize));
    if (!image) return std::unexpected(image.error());
    if (image->width > maxSize || image->height > maxSize)
        return encodeJpeg(fit(*image, maxSize, maxSize), kPreviewQuality);
    return encodeJpeg(*image, kPreviewQuality);
}

Expected<std::string> GenerateThumbnail(const std::string& path) {
    auto jpeg = thumbnailJpeg(path);
    if (!jpeg) return std::unexpected(jpeg.error());
    return jpegDataUrl(*jpeg);
}

Expected<std::string> GeneratePreview(const std::string& path, int maxSize) {
    auto jpeg = previewJpeg(path, maxSize);
    if (!jpeg) return std::unexpected(jpeg.error());
    return jpegDataUrl(*jpeg);
}

std::string jpegDataUrl(const std::vector<std::uint8_t>& jpeg) {
    return "data:image/jpeg;base64," + base64Encode(jpeg.data(), jpeg.size());
}

}  // namespace marrowfen::converter
