#pragma once
// The per-format decoders and encoders behind loadImage and encodeToBytes. Every
// decoder works on the whole file in memory and every encoder returns the file's
// bytes, so no codec touches the file system and each call owns all of its state.

#include <cstdint>
#include <span>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "base/error.hpp"
#include "base/paths.hpp"
#include "converter/codecs.hpp"
#include "converter/image.hpp"

namespace marrowfen::converter::codecs {

using Bytes = std::span<const std::uint8_t>;
using Buffer = std::vector<std::uint8_t>;

// The formats generic decoding recognises by their first bytes.
enum class Signature { None, Gif, Jpeg, Png, WebP, Bmp, Tiff, Heif, Svg };
Signature sniff(Bytes head);

// Whether text starts as an SVG document does (plain, UTF-16 or gzip-compressed);
// Unfinished when `head` ends before that is known (a long comment first).
enum class SvgStart { Yes, No, Unfinished };
SvgStart svgStart(Bytes head);
bool isGzip(Bytes data);

// Fails when a header declares more than kMaxPixels pixels, so that no decoder
// allocates memory for a picture a hostile header made up.
Expected<void> checkPixelLimit(std::uint64_t width, std::uint64_t height);

// "<op> <path>: <reason>", shared with the rest of the backend.
using ::marrowfen::systemError;

Expected<Image> decodeJpeg(Bytes data, DecodeHint hint);
Expected<Image> decodePng(Bytes data);
Expected<Image> decodeGif(Bytes data);
Expected<Image> decodeBmp(Bytes data);
Expected<Image> decodeTiff(Bytes data);
// Of an animated WebP, the first frame as shown (composed on its canvas).
Expected<Image> decodeWebp(Bytes data);
// HEIC, HEIF and AVIF: the primary image, upright, with its alpha, EXIF, XMP and
// colour profile; deeper than 8 bits it stays 16-bit for the colour step.
Expected<Image> decodeHeif(Bytes data);
// `path` is the base for the files the drawing refers to; empty loads none.
Expected<Image> decodeSvg(Bytes data, const std::string& path, const DecodeHint& hint);

// Header-only sizes for the formats that need more than a fixed header.
Expected<std::pair<int, int>> heifFileSize(int fd, std::int64_t fileSize);
Expected<std::pair<int, int>> svgSize(Bytes data, const std::string& path);

// JPEG quality is limited to 1..100; lossy WebP takes its quality as given and
// refuses values libwebp does not accept. The encoders that take `metadata` write
// exactly its EXIF, XMP and ICC blocks (none when they are empty); the image's own
// metadata is never looked at, so what reaches a file is the caller's decision.
struct JpegOptions {
    bool progressive = false;  // progressive scans with optimised Huffman tables
};
Expected<Buffer> encodeJpeg(const Image& image, int quality, const JpegOptions& options = {},
                            const ImageMetadata& metadata = {});
Expected<Buffer> encodePng(const Image& image, const ImageMetadata& metadata = {});
Expected<Buffer> encodeGif(const Image& image);
Expected<Buffer> encodeBmp(const Image& image);
Expected<Buffer> encodeTiff(const Image& image, const ImageMetadata& metadata = {});
Expected<Buffer> encodeWebpLossy(const Image& image, float quality,
                                 const ImageMetadata& metadata = {});
Expected<Buffer> encodeWebpLossless(const Image& image, const ImageMetadata& metadata = {});

enum class HeifCompression { Hevc, Av1 };
struct HeifEncoding {
    HeifCompression compression;
    int quality;  // 0..100, libheif's scale
    std::vector<std::pair<std::string, std::string>> parameters;  // encoder's own settings
};
// Writes the EXIF, XMP and ICC blocks of `meta` as they are; keeps alpha.
Expected<Buffer> encodeHeif(const Image& image, const HeifEncoding& how, const ImageMetadata& meta);
Expected<Buffer> encodeHeic(const Image& image, int quality, const ImageMetadata& meta = {});
Expected<Buffer> encodeAvif(const Image& image, int quality, const ImageMetadata& meta = {});
bool heifCanEncode(HeifCompression compression);

// The fixed 256-colour palette used for GIF output of images without a palette
// of their own.
const std::vector<PaletteEntry>& plan9Palette();

}  // namespace marrowfen::converter::codecs
