#pragma once
// What of a source's metadata goes with its converted picture.

#include "converter/image.hpp"

namespace marrowfen::converter::metadata {

// The blocks to write beside upright sRGB pixels of width x height: the EXIF
// rewritten (orientation 1, no embedded preview, the new pixel size, sRGB), the
// XMP likewise and without its embedded pictures, and no ICC profile, since an untagged file means sRGB. A
// damaged or oversized block is left out; nothing here can fail.
ImageMetadata forOutput(const ImageMetadata& source, int width, int height);

// The source's blocks once the picture is cropped: without what would still show
// the whole picture (the EXIF maker note; the embedded previews that every output
// loses go later, in forOutput).
ImageMetadata forCroppedPicture(ImageMetadata source);

}  // namespace marrowfen::converter::metadata
