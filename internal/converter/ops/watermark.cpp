#include <algorithm>
#include <climits>
#include <cmath>

#include "converter/codecs.hpp"
#include "converter/colour/wide.hpp"
#include "converter/ops.hpp"
#include "converter/ops/detail.hpp"

namespace marrowfen::converter {

Image applyWatermark(Image image, const Settings& settings, std::span<const std::uint8_t> profile) {
    if (!settings.WatermarkEnabled || settings.WatermarkPath.empty()) return image;
    // Read afresh for every image; a watermark that cannot be read is left out
    // without a word, and the conversion goes on.
    // A drawn watermark (SVG) is drawn at the width it will have, so it stays sharp.
    DecodeHint hint;
    hint.vector = [&](double width, double height) {
        const long long target = ops::watermarkWidth(image.width, settings.WatermarkScale);
        VectorPlan plan;
        if (target < 1 || target > INT_MAX || !(width > 0 && height > 0)) return plan;
        plan.width = static_cast<int>(target);
        plan.height = static_cast<int>(
            std::clamp(std::floor(double(target) * height / width + 0.5), 1.0, double{INT_MAX}));
        return plan;
    };
    auto mark = loadImage(settings.WatermarkPath, hint);
    if (!mark) return image;
    if (!profile.empty()) {
        *mark = toRgba8(std::move(*mark));
        colour::convertFromSrgb(*mark, profile);
    }
    return ops::applyWatermarkImage(std::move(image), *mark, settings);
}

}  // namespace marrowfen::converter
