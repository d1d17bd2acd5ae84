/*
 * Decides whether a JPEG can go to JPEG XL as its own recompressed coefficients, and produces
 * those bytes. The checks run cheapest first: output format and quality, then the edits, then the
 * first two bytes, then the header's size against the resize settings. Only after all of them is
 * the whole file read, its metadata reduced to the chosen level, and the result handed to
 * codecs::recompressJpegAsJxl. Any failed step yields nullopt.
 */
#include "jpeg_to_jxl.hpp"

#include <fstream>
#include <iterator>

#include "codecs.hpp"
#include "codecs/codec.hpp"
#include "formats.hpp"
#include "lossless.hpp"
#include "metadata/level.hpp"

namespace marrowfen::converter {

namespace {

// Whether the resize settings leave a picture of this upright size as it is; the
// same conditions under which applyResize returns its input.
bool resizeKeepsSize(int width, int height, const Settings& settings) {
    const long long w = settings.ResizeWidth, h = settings.ResizeHeight;
    const std::string& mode = settings.ResizeMode;
    // A width or height below 1 means no target, so nothing changes. Fit keeps a 4000×3000 picture
    // inside a 5000×5000 box, while maxWidth 3000 would shrink it. An unrecognised mode counts as
    // unchanged.
    if (mode == "fit") return w < 1 || h < 1 || (width <= w && height <= h);
    if (mode == "exact") return w < 1 || h < 1 || (width == w && height == h);
    if (mode == "maxWidth") return w < 1 || w >= width;
    if (mode == "maxHeight") return h < 1 || h >= height;
    return true;
}

bool picturePassesUnchanged(const ImageEdits& edits, const Settings& settings) {
    // A crop counts only when it is enabled with a positive size, and only a positive sharpness
    // changes the pixels.
    const bool crop = edits.CropEnabled && edits.CropW > 0 && edits.CropH > 0;
    const bool filters = edits.Brightness != 0 || edits.Contrast != 0 ||
                         edits.Saturation != 0 || edits.Sharpness > 0;
    const bool watermark = settings.WatermarkEnabled && !settings.WatermarkPath.empty();
    return !crop && !filters && !watermark;
}

// The JPEG without its APP1 (EXIF, XMP) and COM segments; colour profiles (APP2)
// and the markers decoding needs stay. Empty when the segments cannot be walked.
std::vector<std::uint8_t> withoutMetadata(const std::vector<std::uint8_t>& jpeg) {
    std::vector<std::uint8_t> out(jpeg.begin(), jpeg.begin() + 2);
    std::size_t at = 2;
    while (at + 4 <= jpeg.size()) {
        if (jpeg[at] != 0xff) return {};
        const std::uint8_t marker = jpeg[at + 1];
        if (marker == 0xda) break;  // the rest is picture data
        // The length counts its own two bytes but not the marker, so a length of 16 spans 18 bytes
        // from the 0xff.
        const std::size_t length = std::size_t{jpeg[at + 2]} << 8 | jpeg[at + 3];
        if (length < 2 || at + 2 + length > jpeg.size()) return {};
        if (marker != 0xe1 && marker != 0xfe)
            out.insert(out.end(), jpeg.begin() + static_cast<std::ptrdiff_t>(at),
                       jpeg.begin() + static_cast<std::ptrdiff_t>(at + 2 + length));
        at += 2 + length;
    }
    // Copies everything from the scan marker on, or the last few bytes when fewer than four
    // remained for another segment header.
    out.insert(out.end(), jpeg.begin() + static_cast<std::ptrdiff_t>(at), jpeg.end());
    return out;
}

}  // namespace

std::optional<std::vector<std::uint8_t>> unchangedJpegAsJxl(const ImageFile& file,
                                                            const Settings& settings) {
    const auto format = lookupOutputFormat(settings.OutputFormat);
    if (!format || format->kind != OutputKind::Jxl) return std::nullopt;
    // Quality 90 without lossless falls back to pixels; quality 100 or more, or lossless at any
    // quality, goes on.
    if (settings.Quality < 100 && !settings.Lossless) return std::nullopt;
    if (!picturePassesUnchanged(file.Edits, settings)) return std::nullopt;

    std::ifstream in(file.Path, std::ios::binary);
    char head[2] = {};
    if (!in.read(head, 2) || codecs::sniff(codecs::Bytes(reinterpret_cast<std::uint8_t*>(head), 2)) !=
                                 codecs::Signature::Jpeg)
        return std::nullopt;
    const auto header = readImageHeader(file.Path);
    if (!header || !resizeKeepsSize(header->width, header->height, settings)) return std::nullopt;

    // Reading the head moved the stream two bytes on; without seeking back, the JPEG would lose
    // its start marker.
    in.seekg(0);
    std::vector<std::uint8_t> jpeg{std::istreambuf_iterator<char>(in),
                                   std::istreambuf_iterator<char>()};
    const auto level = metadata::levelFromText(settings.Metadata);
    if (!level) return std::nullopt;
    // The None level strips with withoutMetadata above, which keeps APP2 profiles. The partial
    // levels go through jpegWithheld, and Keep leaves the bytes as read.
    if (*level == metadata::Level::None) {
        jpeg = withoutMetadata(jpeg);
    } else if (*level != metadata::Level::Keep) {
        auto withheld = jpegWithheld(jpeg, *level);
        if (!withheld) return std::nullopt;
        jpeg = std::move(*withheld);
    }
    // An empty result means withoutMetadata could not walk the segments.
    if (jpeg.empty()) return std::nullopt;
    auto stored = codecs::recompressJpegAsJxl(jpeg);
    if (!stored) return std::nullopt;
    return std::move(*stored);
}

}  // namespace marrowfen::converter
