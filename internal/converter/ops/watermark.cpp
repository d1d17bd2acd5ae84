#include "converter/codecs.hpp"
#include "converter/ops.hpp"
#include "converter/ops/detail.hpp"

namespace marrowfen::converter {

Image applyWatermark(Image image, const Settings& settings) {
    if (!settings.WatermarkEnabled || settings.WatermarkPath.empty()) return image;
    // Read afresh for every image; a watermark that cannot be read is left out
    // without a word, and the conversion goes on.
    auto mark = loadImage(settings.WatermarkPath);
    if (!mark) return image;
    return ops::applyWatermarkImage(std::move(image), *mark, settings);
}

}  // namespace marrowfen::converter
