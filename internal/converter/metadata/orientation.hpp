#pragma once
// Turning stored pixels upright by an EXIF orientation.

#include <utility>

#include "converter/image.hpp"

namespace marrowfen::converter::metadata {

// Orientation values as EXIF defines them: how the stored rows must be turned to
// show the picture upright. 1 is upright; 5 to 8 swap width and height.
inline bool swapsSides(int orientation) { return orientation >= 5 && orientation <= 8; }

// The size shown upright for a stored width x height.
std::pair<int, int> uprightSize(int width, int height, int orientation);

// The upright picture. Every layout keeps its layout, palette and metadata; an
// orientation outside 2..8 returns the image itself, untouched and uncopied.
Image applyOrientation(Image image, int orientation);

}  // namespace marrowfen::converter::metadata
