#pragma once
// The edit stage between decoding and encoding, and the resampling it is built on.
// None of these can fail; an operation whose settings ask for nothing returns the
// very image it was given, anything else returns a new Rgba8 image.

#include <cstdint>
#include <optional>
#include <span>
#include <utility>

#include "base/error.hpp"
#include "codecs.hpp"
#include "image.hpp"
#include "records.hpp"

namespace marrowfen::converter {

Image applyCrop(Image image, const ImageEdits& edits);
Image applyResize(Image image, const Settings& settings);
// The same for a picture that is kept for other uses as well: reads it without
// copying it, and answers nothing when the resize leaves it as it is.
std::optional<Image> resizedCopy(const Image& image, const Settings& settings);

// The region applyCrop keeps of a width x height picture, far edges exclusive and
// cut to the picture (possibly empty); nothing when the crop does not apply.
struct CropRect {
    int left = 0, top = 0, right = 0, bottom = 0;
};
std::optional<CropRect> cropRect(int width, int height, const ImageEdits& edits);
// The size applyResize turns a width x height picture into; nothing when it
// returns the picture as it is. A side that cannot be held is negative.
std::optional<std::pair<long long, long long>> resizedSize(int width, int height,
                                                           const Settings& settings);

// Whether a picture may be decoded reduced as `offer` says (both sides divided by
// the same whole number, as a decoder's own scaling does) for a conversion that
// crops and resizes it: only when the resize shrinks the cropped picture to half
// or less in both directions, the crop's edges fall on the reduced picture's grid,
// and the same crop of the reduced picture still holds enough of the resize's
// target in each direction to keep the result within a few levels of the full
// decode: 11/8 of it for a matched reduction, 7/4 otherwise. Answers that target,
// which the reduced crop is then resized to, so the output has the size a full
// decode would give.
std::optional<std::pair<int, int>> reducedDecodeTarget(const ReducedDecode& offer,
                                                       const ImageEdits& edits,
                                                       const Settings& settings);
// Whether applyResize would give `image` more pixels than it has: only an exact
// size can; fitting and the maximum sides never enlarge.
bool resizeEnlarges(const Image& image, const Settings& settings);
// The one resize that could ask for more than an image may hold: "exact" beyond
// kMaxPixels. Checked before decoding, so such a run fails each file with a clear
// message rather than passing the source through unscaled.
Expected<void> checkResize(const Settings& settings);
Image applyFilters(Image image, const ImageEdits& edits);

// The sizes applyCrop and applyResize give a picture of width x height, worked
// out without pixels (for names that tell the output's size before it exists).
std::pair<int, int> croppedSize(int width, int height, const ImageEdits& edits);
std::pair<int, int> outputSize(int width, int height, const Settings& settings);
// `profile`: the ICC profile the picture's pixels are in, when not sRGB (kept wide
// colours); the mark is brought into it first, so it shows its own colours.
Image applyWatermark(Image image, const Settings& settings,
                     std::span<const std::uint8_t> profile = {});

// Lanczos-3 resize to width x height. One side 0 is taken from the aspect ratio;
// both 0, a negative side or an empty source give an empty image.
Image resize(const Image& image, int width, int height);

// Shrinks to fit within maxWidth x maxHeight keeping the aspect ratio; never
// enlarges (a same-size copy when it already fits).
Image fit(const Image& image, int maxWidth, int maxHeight);

// How to draw a vector picture of the given own size so that it comes out as the
// crop and then the resize would make it: only the cropped region is drawn, at the
// final size. The crop and resize stages then have nothing left to do.
VectorPlan planVectorRender(double width, double height, const ImageEdits& edits,
                            const Settings& settings);
// The whole picture drawn as large as fits within the box (thumbnails, previews).
VectorPlan planVectorFit(double width, double height, int maxWidth, int maxHeight);

}  // namespace marrowfen::converter
