#include "output.hpp"

#include "exif.hpp"
#include "xmp.hpp"

namespace marrowfen::converter::metadata {

ImageMetadata forOutput(const ImageMetadata& source, int width, int height, Level level) {
    ImageMetadata out;
    // The profile describes the pixels, not the photo: without it they would show
    // other colours, so no level takes it away.
    out.icc = source.icc;
    out.upright = true;
    if (level == Level::None) return out;
    const bool srgb = source.icc.empty();
    if (!source.exif.empty()) out.exif = exifForOutput(source.exif, width, height, level, srgb);
    if (!source.xmp.empty()) out.xmp = xmpForOutput(source.xmp, width, height, level, srgb);
    return out;
}

ImageMetadata forCroppedPicture(ImageMetadata source) {
    if (!source.exif.empty()) source.exif = exifForCrop(source.exif);
    return source;
}

}  // namespace marrowfen::converter::metadata
