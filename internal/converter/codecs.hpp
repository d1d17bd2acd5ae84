#pragma once
// Decoding and encoding of image files. Each format lives in its own file under
// codecs/; this header is what the pipeline, previews and tools use.

#include <cstdint>
#include <functional>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "base/error.hpp"
#include "image.hpp"
#include "records.hpp"

namespace marrowfen::converter {

// Images whose header declares more pixels than this fail before any pixel memory
// is allocated.
inline constexpr std::uint64_t kMaxPixels = std::uint64_t{1} << 28;

// How a drawing without pixels of its own (SVG) is turned into pixels: the region of
// the picture to draw, in fractions of its width and height, and the raster size
// that region fills.
struct VectorPlan {
    double x = 0, y = 0, w = 1, h = 1;
    int width = 0, height = 0;
};

// A smaller picture a decoder can hand out cheaply, offered to DecodeHint::reduce.
// Sides are upright.
struct ReducedDecode {
    int width = 0, height = 0;                // the whole picture
    int reducedWidth = 0, reducedHeight = 0;  // the reduced one
    // The reduced picture's colour is made as a full decode makes it: JPEG at half
    // size, grey or with every channel at full resolution, or with 4:2:0 colour
    // softened as a full decode's upsampling softens it. Less of a resize is then
    // needed to keep the result close to the full decode's.
    bool matched = false;
    bool operator==(const ReducedDecode&) const = default;
};

// Optional help for callers that will shrink the picture to fit a box anyway
// (thumbnails, previews): a JPEG may then be decoded at a reduced DCT scale, never
// below twice the size the fit will produce.
struct DecodeHint {
    int fitWidth = 0;
    int fitHeight = 0;
    // Given a drawing's own size in pixels, where and how large to draw it. Without
    // it a drawing comes out whole at its own size. Raster formats never call it.
    std::function<VectorPlan(double width, double height)> vector;
    // Leaves an 8-bit RGBA picture's colours as stored, its profile still in
    // metadata.icc, for a caller that converts them once it has made the picture
    // smaller. Deeper, grey and paletted pictures are converted as usual.
    bool deferColour = false;
    // Leaves a picture whose RGB profile is wider than sRGB (Display P3, Adobe RGB)
    // in that profile's colours, whatever its depth, the profile in metadata.icc.
    // Others are converted, or deferred, as usual.
    bool keepWideColour = false;
    // A camera RAW may give its embedded preview JPEG instead of developing its
    // sensor data, when that preview is at least as large as the fit box asks.
    bool embeddedPreview = false;
    // For a caller that shrinks the picture anyway: whether a reduced decode still
    // holds enough. A decoder that can reduce cheaply (JPEG's DCT scaling to 1/8,
    // 1/4 or 1/2, WebP's scaler) asks from the smallest size up and decodes at the
    // first one accepted; when none is, or the decoder cannot reduce, the picture
    // is decoded whole. Takes precedence over the fit box.
    std::function<bool(const ReducedDecode& offer)> reduce;
};

// Decodes one file, choosing the decoder by extension ("bmp", "tif"/"tiff", "webp",
// camera RAW extensions) or else by the file's first bytes (which also finds HEIC,
// HEIF, AVIF, SVG, JPEG XL and RAWs).
// Errors carry the decoder's own text, for example "image: unknown format".
Expected<Image> loadImage(const std::string& path, DecodeHint hint = {});

// Encodes to the bytes of a file in the format that `settings.OutputFormat` names;
// "unsupported output format: <value>" for anything else. JPEG is progressive when
// `settings.Progressive` is set. JPEG, PNG, WebP, TIFF, HEIC, AVIF and JPEG XL
// carry the image's EXIF and XMP, rewritten for upright pixels of the image's size
// (orientation 1, no embedded preview) and without what `settings.Metadata`
// withholds (an unknown value fails), and the image's ICC profile when it still
// has one (kept wide colours); GIF and BMP carry none.
Expected<std::vector<std::uint8_t>> encodeToBytes(const Image& image, const Settings& settings);

// The error text for a `Metadata` value that names no level.
std::string unknownMetadataLevel(std::string_view value);

// Writes the encoded image to `path`. The bytes go to a temporary file in the same
// folder that is renamed over `path` only after encoding and writing succeeded, so a
// failure never leaves a partial file behind and never damages what was there.
Expected<void> encodeImage(const Image& image, const std::string& path, const Settings& settings);

// The writing half of encodeImage, for callers that encode first and pick the
// path afterwards.
Expected<void> writeImageFile(const std::string& path, const std::vector<std::uint8_t>& bytes);

// Baseline JPEG in memory without any metadata (thumbnails and previews).
Expected<std::vector<std::uint8_t>> encodeJpeg(const Image& image, int quality);

// What the header alone tells, format recognised by signature: the size shown
// upright (an EXIF orientation of 5 to 8 swaps the stored sides), the orientation
// 1..8 and whether an ICC profile is embedded.
struct ImageHeader {
    int width = 0, height = 0;
    int storedWidth = 0, storedHeight = 0;
    int orientation = 1;
    bool colourProfile = false;
    bool drawing = false;  // a vector picture (SVG): drawn at whatever size is asked
};
Expected<ImageHeader> readImageHeader(const std::string& path);

// The upright width and height from the header only: the upright size of a HEIF or
// AVIF picture, the own size of an SVG drawing.
Expected<std::pair<int, int>> GetImageDimensions(const std::string& path);

// The output formats the encoders of this build can write, as `OutputFormat`
// values in the order the page shows them (aliases such as "jpeg" included).
std::vector<std::string> writableOutputFormats();

}  // namespace marrowfen::converter
