#include <algorithm>
#include <climits>
#include <cmath>
#include <string>

#include "converter/codecs.hpp"
#include "converter/ops.hpp"
#include "converter/ops/detail.hpp"
#include "converter/parallel.hpp"

namespace marrowfen::converter::ops {
namespace {

// Paddings beyond this put any mark entirely off any image; limiting them keeps
// the position arithmetic far from overflow without changing a result.
constexpr long long kFarAway = 1LL << 40;

// One coordinate of the mark's corner; `space` is the image's side minus the mark's.
long long place(bool atStart, bool centred, long long space, long long padding) {
    if (atStart) return padding;
    if (centred) return space / 2;  // truncates toward zero, also below 0
    return space - padding;
}

// One pixel of the mark over one of the base, in place.
void composite(std::uint8_t* d, const std::uint8_t* s, double o) {
    const double a1 = d[3], a2 = s[3];
    const double c2 = o * a2 / 255;
    const double c1 = (1 - c2) * a1 / 255;
    const double sum = c1 + c2;
    if (sum == 0) {
        d[0] = d[1] = d[2] = d[3] = 0;
        return;
    }
    // Normalising the two weights first keeps a zero-weight side exact: an
    // invisible mark pixel leaves the base's colour bit for bit.
    const double w1 = c1 / sum, w2 = c2 / sum;
    for (int c = 0; c < 3; ++c)
        d[c] = static_cast<std::uint8_t>(std::clamp(d[c] * w1 + s[c] * w2, 0.0, 255.0));
    d[3] = static_cast<std::uint8_t>(std::min(255.0, a1 + a2 * o * (255 - a1) / 255));
}

}  // namespace

long long watermarkWidth(int imageWidth, std::int64_t scalePercent) {
    const long long scale = scalePercent > 0 ? scalePercent : 20;
    // scale * width / 100 in integers; a product beyond 64 bits is simply huge.
    const long long width = imageWidth > 0 && scale > LLONG_MAX / imageWidth
                                ? LLONG_MAX / 100
                                : scale * imageWidth / 100;
    return width > 0 ? width : 1;
}

Position watermarkPosition(int imageW, int imageH, int markW, int markH, const Settings& settings) {
    const long long padding = std::clamp<long long>(settings.WatermarkPadding, -kFarAway, kFarAway);
    const std::string& h = settings.WatermarkPositionH;
    const std::string& v = settings.WatermarkPositionV;
    return {place(h == "left", h == "center", static_cast<long long>(imageW) - markW, padding),
            place(v == "top", v == "center", static_cast<long long>(imageH) - markH, padding)};
}

Image overlay(Image base, const Image& mark, long long x, long long y, double opacity) {
    Image out = toRgba8(std::move(base));
    const double o = std::isnan(opacity) ? 0 : std::clamp(opacity, 0.0, 1.0);
    const long long x0 = std::max(0LL, x), x1 = std::min<long long>(out.width, x + mark.width);
    const long long y0 = std::max(0LL, y), y1 = std::min<long long>(out.height, y + mark.height);
    if (x0 >= x1 || y0 >= y1) return out;

    parallelRows(
        static_cast<int>(y1 - y0),
        [&](int r0, int r1) {
            std::vector<std::uint8_t> scratch(static_cast<std::size_t>(mark.width) * 4);
            for (long long by = y0 + r0; by < y0 + r1; ++by) {
                const std::uint8_t* s = rgbaRow(mark, static_cast<int>(by - y), scratch.data());
                s += 4 * (x0 - x);
                std::uint8_t* d = out.row(static_cast<int>(by)) + 4 * x0;
                for (long long bx = x0; bx < x1; ++bx, s += 4, d += 4) composite(d, s, o);
            }
        },
        (x1 - x0) * 16);
    return out;
}

Image applyWatermarkImage(Image image, const Image& mark, const Settings& settings) {
    if (mark.empty()) return toRgba8(std::move(image));
    const long long width = watermarkWidth(image.width, settings.WatermarkScale);
    const long long height = sideFromAspect(width, mark.height, mark.width);
    // A mark too large to hold in memory cannot be used.
    if (width > INT_MAX || height < 0 ||
        static_cast<unsigned long long>(width) * static_cast<unsigned long long>(height) >
            kMaxPixels)
        return image;
    const Image scaled = resize(mark, static_cast<int>(width), 0);
    const Position at =
        watermarkPosition(image.width, image.height, scaled.width, scaled.height, settings);
    return overlay(std::move(image), scaled, at.x, at.y, settings.WatermarkOpacity / 100);
}

}  // namespace marrowfen::converter::ops
