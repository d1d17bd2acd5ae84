// Encoding to bytes by output format, and writing them so that a failure never
// leaves a partial file or damages what was at the output path.

#include <algorithm>
#include <new>

#include "codecs.hpp"
#include "codecs/codec.hpp"
#include "formats.hpp"
#include "metadata/level.hpp"
#include "metadata/output.hpp"
#include "output_file.hpp"

namespace marrowfen::converter {

// The error text for a metadata setting that levelFromText rejects; it lists the four accepted
// spellings after the value given.
std::string unknownMetadataLevel(std::string_view value) {
    return "unknown metadata setting \"" + std::string(value) +
           "\" (keep, no-location, no-personal or none)";
}

Expected<std::vector<std::uint8_t>> encodeToBytes(const Image& image, const Settings& settings) {
    // Format and metadata level are both checked before the try block, so a bad setting fails with
    // its own message before any metadata is built.
    const auto format = lookupOutputFormat(settings.OutputFormat);
    if (!format) return fail("unsupported output format: " + settings.OutputFormat);
    const auto level = metadata::levelFromText(settings.Metadata);
    if (!level) return fail(unknownMetadataLevel(settings.Metadata));
    // A quality of 0 or below means 85. The JPEG, HEIC, AVIF and JPEG XL branches clamp it to
    // 1..100, so 250 becomes 100 there, while lossy WebP receives the value unclamped as a float.
    const std::int64_t quality = settings.Quality <= 0 ? 85 : settings.Quality;
    try {
        // The pixels are upright by now, and sRGB unless they carry a profile of
        // their own; GIF and BMP carry no metadata.
        const ImageMetadata meta =
            metadata::forOutput(image.metadata, image.width, image.height, *level);
        switch (format->kind) {
            case OutputKind::Jpeg:
                return codecs::encodeJpeg(
                    image, static_cast<int>(std::clamp<std::int64_t>(quality, 1, 100)),
                    {.progressive = settings.Progressive}, meta);
            case OutputKind::Png:
                return codecs::encodePng(image, meta);
            case OutputKind::Gif:
                return codecs::encodeGif(image);
            case OutputKind::Bmp:
                return codecs::encodeBmp(image);
            case OutputKind::Tiff:
                return codecs::encodeTiff(image, meta);
            case OutputKind::WebP:
                // With lossless set, the quality setting plays no part for WebP.
                if (settings.Lossless) return codecs::encodeWebpLossless(image, meta);
                return codecs::encodeWebpLossy(image, static_cast<float>(quality), meta);
            case OutputKind::Heic:
                return codecs::encodeHeic(
                    image, static_cast<int>(std::clamp<std::int64_t>(quality, 1, 100)), meta);
            case OutputKind::Avif:
                return codecs::encodeAvif(
                    image, static_cast<int>(std::clamp<std::int64_t>(quality, 1, 100)), meta);
            case OutputKind::Jxl:
                return codecs::encodeJxl(
                    image, static_cast<int>(std::clamp<std::int64_t>(quality, 1, 100)),
                    settings.Lossless, meta);
        }
    } catch (const std::bad_alloc&) {
        // Running out of memory while building metadata or encoding becomes an ordinary failure
        // instead of an exception leaving this function. That covers bad_alloc and also
        // length_error from an oversized container.
        return fail("image: not enough memory to encode");
    } catch (const std::length_error&) {
        return fail("image: not enough memory to encode");
    }
    // Reached only when the kind matches none of the cases above.
    return fail("unsupported output format: " + settings.OutputFormat);
}

// Encodes fully in memory first, so nothing is written when encoding fails, and the encoder's
// message is passed on as it is.
Expected<void> encodeImage(const Image& image, const std::string& path, const Settings& settings) {
    auto bytes = encodeToBytes(image, settings);
    if (!bytes) return fail(bytes.error());
    return writeImageFile(path, *bytes);
}

Expected<void> writeImageFile(const std::string& path, const std::vector<std::uint8_t>& bytes) {
    try {
        // Only an allocation failure is turned into a message here; other write failures come back
        // through writeOutputFile's own result.
        return writeOutputFile(path, bytes);
    } catch (const std::bad_alloc&) {
        return fail("image: not enough memory to write " + path);
    }
}

// Lists the table's values in table order, so aliases such as jpg and jpeg both appear. HEIC is
// left out when heifCanEncode reports no HEVC encoder, and AVIF when it reports no AV1 encoder.
std::vector<std::string> writableOutputFormats() {
    std::vector<std::string> values;
    for (auto value : outputFormatValues()) {
        // Every value comes from the same table, so this lookup always finds an entry.
        const auto format = lookupOutputFormat(value);
        if (format->kind == OutputKind::Heic &&
            !codecs::heifCanEncode(codecs::HeifCompression::Hevc))
            continue;
        if (format->kind == OutputKind::Avif &&
            !codecs::heifCanEncode(codecs::HeifCompression::Av1))
            continue;
        values.emplace_back(value);
    }
    return values;
}

// A plain JPEG encode from a quality alone, clamped to 1..100 as in encodeToBytes, with no
// metadata or progressive option passed; only bad_alloc is caught here.
Expected<std::vector<std::uint8_t>> encodeJpeg(const Image& image, int quality) {
    try {
        return codecs::encodeJpeg(image, std::clamp(quality, 1, 100));
    } catch (const std::bad_alloc&) {
        return fail("image: not enough memory to encode");
    }
}

}  // namespace marrowfen::converter
