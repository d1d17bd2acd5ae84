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
// Raw is a camera RAW file, TIFF-based ones included: those are told from plain
// TIFFs by their own marks (a DNG version, a camera maker's header, sensor data in a
// sub-directory behind a reduced first image).
enum class Signature { None, Gif, Jpeg, Png, WebP, Bmp, Tiff, Heif, Svg, Raw, Jxl };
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
// Of an animated WebP, the first frame as shown (composed on its canvas), which
// is never reduced.
Expected<Image> decodeWebp(Bytes data, const DecodeHint& hint = {});
// HEIC, HEIF and AVIF: the primary image, upright, with its alpha, EXIF, XMP and
// colour profile; deeper than 8 bits it stays 16-bit for the colour step.
Expected<Image> decodeHeif(Bytes data);
// `path` is the base for the files the drawing refers to; empty loads none.
Expected<Image> decodeSvg(Bytes data, const std::string& path, const DecodeHint& hint);
// A camera RAW developed to 16-bit sRGB, upright, with the camera's EXIF; or, when
// the hint allows it and it is large enough for the fit box, its embedded preview.
Expected<Image> decodeRaw(Bytes data, const DecodeHint& hint);
// JPEG XL: the first frame as shown, upright, 8 or 16 bits, with alpha, EXIF, XMP
// and the colour profile it is stored in.
Expected<Image> decodeJxl(Bytes data);

// What a RAW's metadata tells without developing it: the developed size as
// stored and the orientation that turns it upright.
struct RawHeader {
    int width = 0, height = 0;
    int orientation = 1;
};
Expected<RawHeader> rawHeader(const std::string& path);
// Whether a file with this lower-case extension is a camera RAW.
bool isRawExtension(std::string_view ext);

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
// The encoder's own setting a slider value (1..100) comes to: x265's rate factor
// for HEIC, aom's quantiser level for AVIF, each lower for a higher quality. Slider
// values with the same setting encode a picture to the same bytes.
int heicRateFactor(int quality);
int avifQuantiser(int quality);

// JPEG XL from pixels: `quality` on the slider's scale (1..100, mapped to libjxl's
// distance), 100 and `lossless` store the pixels exactly.
Expected<Buffer> encodeJxl(const Image& image, int quality, bool lossless,
                           const ImageMetadata& meta = {});
// libjxl's distance for a lossy slider value.
float jxlDistance(int quality);
// A JPEG file's own coefficients stored as JPEG XL with what it takes to rebuild
// that JPEG byte for byte; fails for JPEGs libjxl cannot take this way (CMYK, say).
Expected<Buffer> recompressJpegAsJxl(Bytes jpeg);

// The fixed 256-colour palette used for GIF output of images without a palette
// of their own.
const std::vector<PaletteEntry>& plan9Palette();

}  // namespace marrowfen::converter::codecs
