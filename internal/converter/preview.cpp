#include "preview.hpp"

#include "base/base64.hpp"
#include "codecs.hpp"
#include "ops.hpp"

namespace marrowfen::converter {

namespace {

// Decoding help for a picture that will be fitted into the box: a JPEG may decode
// at a reduced scale, a drawing is drawn as large as the box allows, and a camera
// RAW shows its embedded preview instead of being developed.
DecodeHint fitHint(int width, int height) {
    DecodeHint hint{width, height, {}};
    hint.embeddedPreview = true;
    hint.vector = [width, height](double w, double h) { return planVectorFit(w, h, width, height); };
    return hint;
}

}  // namespace

Expected<std::vector<std::uint8_t>> thumbnailJpeg(const std::string& path) {
    auto image = loadImage(path, fitHint(kThumbnailWidth, kThumbnailHeight));
    if (!image) return std::unexpected(image.error());
    return encodeJpeg(fit(*image, kThumbnailWidth, kThumbnailHeight), kThumbnailQuality);
}

Expected<std::vector<std::uint8_t>> previewJpeg(const std::string& path, int maxSize) {
    // A box of no pixels would leave nothing to show.
    if (maxSize < 1) return fail("preview size must be positive, not " + std::to_string(maxSize));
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
