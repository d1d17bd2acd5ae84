#pragma once
// The edit stage between decoding and encoding, and the resampling it is built on.
// None of these can fail; an operation whose settings ask for nothing returns the
// very image it was given, anything else returns a new Rgba8 image.

#include "base/error.hpp"
#include "codecs.hpp"
#include "image.hpp"
#include "records.hpp"

namespace marrowfen::converter {

Image applyCrop(Image image, const ImageEdits& edits);
Image applyResize(Image image, const Settings& settings);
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
std::pair<int, int> resizedSize(int width, int height, const Settings& settings);
Image applyWatermark(Image image, const Settings& settings);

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
