// A drawing is rendered straight at the size the crop and resize would give, so it
// is never a small raster scaled up. The resize modes keep their meaning, except
// that a drawing has no pixel size to protect: "fit", "maxWidth" and "maxHeight"
// scale it up as well as down.

#include <algorithm>
#include <cmath>
#include <limits>

#include "converter/ops.hpp"

namespace marrowfen::converter {

namespace {

int side(double v) {
    if (!(v >= 1)) return 1;
    return static_cast<int>(std::min(v, double{std::numeric_limits<int>::max()}));
}

// The same size arithmetic as fit() and resize() use for rasters.
std::pair<int, int> fitInto(double width, double height, double maxW, double maxH) {
    const double aspect = width / height;
    if (aspect > maxW / maxH) return {side(maxW), side(std::trunc(maxW / aspect))};
    return {side(std::trunc(maxH * aspect)), side(maxH)};
}

}  // namespace

VectorPlan planVectorFit(double width, double height, int maxWidth, int maxHeight) {
    VectorPlan plan;
    if (!(width > 0 && height > 0) || maxWidth < 1 || maxHeight < 1) return plan;
    std::tie(plan.width, plan.height) = fitInto(width, height, maxWidth, maxHeight);
    return plan;
}

VectorPlan planVectorRender(double width, double height, const ImageEdits& edits,
                            const Settings& settings) {
    VectorPlan plan;
    if (!(width > 0 && height > 0)) return plan;
    if (edits.CropEnabled && edits.CropW > 0 && edits.CropH > 0) {
        // Fractions outside the picture are cut off, as the crop of a raster does.
        const double x0 = std::max(edits.CropX, 0.0), x1 = std::min(edits.CropX + edits.CropW, 1.0);
        const double y0 = std::max(edits.CropY, 0.0), y1 = std::min(edits.CropY + edits.CropH, 1.0);
        if (!(x1 > x0 && y1 > y0)) return plan;  // nothing of the picture is left
        plan.x = x0, plan.y = y0, plan.w = x1 - x0, plan.h = y1 - y0;
    }
    const double cw = plan.w * width, ch = plan.h * height;
    const std::string& mode = settings.ResizeMode;
    const long long w = settings.ResizeWidth, h = settings.ResizeHeight;
    auto sideFromAspect = [](double given, double other, double givenSource) {
        return side(std::floor(given * other / givenSource + 0.5));
    };
    if (mode == "fit" && w >= 1 && h >= 1) {
        std::tie(plan.width, plan.height) = fitInto(cw, ch, double(w), double(h));
    } else if (mode == "exact" && w >= 1 && h >= 1) {
        plan.width = side(double(w)), plan.height = side(double(h));
    } else if (mode == "maxWidth" && w >= 1) {
        plan.width = side(double(w)), plan.height = sideFromAspect(double(w), ch, cw);
    } else if (mode == "maxHeight" && h >= 1) {
        plan.height = side(double(h)), plan.width = sideFromAspect(double(h), cw, ch);
    } else {
        // The drawing's own size, as its header-only size reports it.
        plan.width = side(std::ceil(cw - 1e-6)), plan.height = side(std::ceil(ch - 1e-6));
    }
    return plan;
}

}  // namespace marrowfen::converter
