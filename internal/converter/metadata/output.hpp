#pragma once
// What of a source's metadata goes with its converted picture.

#include "converter/image.hpp"

namespace marrowfen::converter::metadata {

// The blocks to write beside upright sRGB pixels of width x height: the EXIF
// rewritten (orientation 1, no embedded preview, the new pixel size), the XMP with
// orientation 1, and no ICC profile, since an untagged file means sRGB. A damaged
// or oversized block is left out; nothing here can fail.
ImageMetadata forOutput(const ImageMetadata& source, int width, int height);

}  // namespace marrowfen::converter::metadata
