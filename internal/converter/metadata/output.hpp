#pragma once
// What of a source's metadata goes with its converted picture.

#include "converter/image.hpp"
#include "level.hpp"

namespace marrowfen::converter::metadata {

// The blocks to write beside upright pixels of width x height: the EXIF rewritten
// (orientation 1, no embedded preview, the new pixel size, sRGB), the XMP likewise
// and without its embedded pictures, each without what `level` withholds. No ICC
// profile, since an untagged file means sRGB, unless the pixels still carry one
// (kept wide colours): then that profile goes with them, and neither block calls
// them sRGB. At Level::None only such a profile is left. A damaged or oversized
// block is left out; nothing here can fail.
ImageMetadata forOutput(const ImageMetadata& source, int width, int height,
                        Level level = Level::Keep);

// The source's blocks once the picture is cropped: without what would still show
// the whole picture (the EXIF maker note; the embedded previews that every output
// loses go later, in forOutput).
ImageMetadata forCroppedPicture(ImageMetadata source);

}  // namespace marrowfen::converter::metadata
