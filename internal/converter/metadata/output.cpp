#include "output.hpp"

#include "exif.hpp"
#include "xmp.hpp"

namespace marrowfen::converter::metadata {

ImageMetadata forOutput(const ImageMetadata& source, int width, int height) {
    ImageMetadata out;
    if (!source.exif.empty()) out.exif = exifForOutput(source.exif, width, height);
    if (!source.xmp.empty()) out.xmp = xmpForOutput(source.xmp);
    out.upright = true;
    return out;
}

}  // namespace marrowfen::converter::metadata
