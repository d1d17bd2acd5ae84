#include "output.hpp"

#include "exif.hpp"
#include "xmp.hpp"

namespace marrowfen::converter::metadata {

ImageMetadata forOutput(const ImageMetadata& source, int width, int height) {
    ImageMetadata out;
    if (!source.exif.empty()) out.exif = exifForOutput(source.exif, width, height);
    if (!source.xmp.empty()) out.xmp = xmpForOutput(source.xmp, width, height);
    out.upright = true;
    return out;
}

ImageMetadata forCroppedPicture(ImageMetadata source) {
    if (!source.exif.empty()) source.exif = exifForCrop(source.exif);
    return source;
}

}  // namespace marrowfen::converter::metadata
