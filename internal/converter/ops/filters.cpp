/*
 * Changes the colours of a picture in a fixed order: applyFilters turns it into Rgba8 as soon as
 * any adjustment is set, then applies brightness and contrast together as one 256-entry lookup
 * table, then HSL saturation, then the unsharp mask. The tables come from brightnessTable and
 * contrastTable. applyTable and saturate work on the image in place, handing row ranges to
 * parallelRows. Only sharpening touches alpha.
 */
#include <algorithm>
#include <cmath>

#include "converter/ops.hpp"
#include "converter/ops/detail.hpp"
#include "converter/parallel.hpp"

namespace marrowfen::converter {
namespace ops {
namespace {

// A percentage limited to -100..100. NaN is never sent by the page; it still
// selects the step (the image becomes a new Rgba8 one) but changes no colour.
double percentOf(double p) {
    // NaN becomes 0, so it takes the no-change path of each formula.
    return std::isnan(p) ? 0 : std::clamp(p, -100.0, 100.0);
}

// Adds 0.5, truncates toward zero, then limits to 0..255.
std::uint8_t roundLimit(double x) {
    // Halves go up for positive inputs: 127.5 gives 128. A value just below zero such as -0.7
    // truncates to 0, and anything past 255 is limited to 255.
    const double t = std::trunc(x + 0.5);
    return static_cast<std::uint8_t>(std::clamp(t, 0.0, 255.0));
}

struct Hsl {
    double h, s, l;
};

Hsl toHsl(double r, double g, double b) {
    const double hi = std::max({r, g, b}), lo = std::min({r, g, b});
    const double l = (hi + lo) / 2;
    // Grey has no hue or saturation. fromHsl turns s == 0 straight back into l for all three
    // channels.
    if (hi == lo) return {0, 0, l};
    const double d = hi - lo;
    const double s = l > 0.5 ? d / (2 - hi - lo) : d / (hi + lo);
    double h;
    // Hue is counted in sixths of the circle. The +6 wraps a negative red hue: r=1, g=0, b=0.5
    // gives d=1, h=(0-0.5)+6=5.5, and 5.5/6 ≈ 0.917.
    if (hi == r)
        h = (g - b) / d + (g < b ? 6 : 0);
    else if (hi == g)
        h = (b - r) / d + 2;
    else
        h = (r - g) / d + 4;
    return {h / 6, s, l};
}

double hueToChannel(double p, double q, double t) {
    // The callers shift the hue by ±1/3, so t can fall up to a third outside 0..1. One wrap brings
    // it back.
    if (t < 0) t += 1;
    if (t > 1) t -= 1;
    if (t < 1.0 / 6) return p + (q - p) * 6 * t;
    if (t < 0.5) return q;
    if (t < 2.0 / 3) return p + (q - p) * (2.0 / 3 - t) * 6;
    return p;
}

void fromHsl(const Hsl& c, double& r, double& g, double& b) {
    if (c.s == 0) {
        r = g = b = c.l;
        return;
    }
    const double q = c.l < 0.5 ? c.l * (1 + c.s) : c.l + c.s - c.l * c.s;
    const double p = 2 * c.l - q;
    r = hueToChannel(p, q, c.h + 1.0 / 3);
    g = hueToChannel(p, q, c.h);
    b = hueToChannel(p, q, c.h - 1.0 / 3);
}

void applyTable(Image& rgba, const std::array<std::uint8_t, 256>& table) {
    parallelRows(
        rgba.height,
        [&](int y0, int y1) {
            for (int y = y0; y < y1; ++y) {
                std::uint8_t* p = rgba.row(y);
                for (int x = 0; x < rgba.width; ++x, p += 4) {
                    // Only the three colour channels go through the table. p[3], alpha, is left as
                    // it is.
                    p[0] = table[p[0]];
                    p[1] = table[p[1]];
                    p[2] = table[p[2]];
                }
            }
        },
        rgba.width);
}

}  // namespace

std::array<std::uint8_t, 256> brightnessTable(double percent) {
    // Each percent moves every value by 2.55 levels. +50 gives a shift of 127.5, so 100 becomes
    // 228 and 200 is limited to 255.
    const double shift = 255 * percentOf(percent) / 100;
    std::array<std::uint8_t, 256> table;
    for (int v = 0; v < 256; ++v) table[v] = roundLimit(v + shift);
    return table;
}

std::array<std::uint8_t, 256> contrastTable(double percent) {
    const double k = (100 + percentOf(percent)) / 100;
    std::array<std::uint8_t, 256> table;
    for (int v = 0; v < 256; ++v) {
        // At +100 the slope would be 1/0, so that case is a hard step at the middle. At -100, k=0
        // flattens every value to 128. At +50, f=2, so 64 maps to 1.
        if (k == 2) {
            table[v] = v <= 127 ? 0 : 255;
        } else {
            // Above 1 the curve steepens as 1 / (2 - k), reaching a step at k = 2.
            const double f = k <= 1 ? k : 1 / (2 - k);
            table[v] = roundLimit(((v / 255.0 - 0.5) * f + 0.5) * 255);
        }
    }
    return table;
}

void saturate(Image& rgba, double percent) {
    // The factor runs from 0 (grey) to 2, and the saturation it scales is capped at 1.
    const double factor = 1 + percentOf(percent) / 100;
    parallelRows(
        rgba.height,
        [&](int y0, int y1) {
            for (int y = y0; y < y1; ++y) {
                std::uint8_t* p = rgba.row(y);
                for (int x = 0; x < rgba.width; ++x, p += 4) {
                    Hsl c = toHsl(p[0] / 255.0, p[1] / 255.0, p[2] / 255.0);
                    c.s = std::min(1.0, c.s * factor);
                    double r, g, b;
                    fromHsl(c, r, g, b);
                    p[0] = roundLimit(r * 255);
                    p[1] = roundLimit(g * 255);
                    p[2] = roundLimit(b * 255);
                }
            }
        },
        static_cast<long long>(rgba.width) * 32);
}

}  // namespace ops

Image applyFilters(Image image, const ImageEdits& edits) {
    // `!= 0` holds for NaN, `> 0` does not: a NaN sharpness skips the step.
    const bool brightness = edits.Brightness != 0;
    const bool contrast = edits.Contrast != 0;
    const bool saturation = edits.Saturation != 0;
    const bool sharpness = edits.Sharpness > 0;
    if (!brightness && !contrast && !saturation && !sharpness) return image;

    // Even sharpening alone gets an Rgba8 copy, because the steps below assume four bytes per
    // pixel.
    Image out = toRgba8(std::move(image));
    if (brightness || contrast) {
        // Both tables in one pass: contrast applies to the brightened values.
        std::array<std::uint8_t, 256> table;
        // Chaining the tables onto the identity makes table[v] = contrast[brightness[v]], so a
        // single pass over the pixels does both.
        for (int v = 0; v < 256; ++v) table[v] = static_cast<std::uint8_t>(v);
        if (brightness) {
            const auto t = ops::brightnessTable(edits.Brightness);
            for (auto& v : table) v = t[v];
        }
        if (contrast) {
            const auto t = ops::contrastTable(edits.Contrast);
            for (auto& v : table) v = t[v];
        }
        ops::applyTable(out, table);
    }
    if (saturation) ops::saturate(out, edits.Saturation);
    // unsharpMask reads `out` and returns a new image that replaces it.
    if (sharpness) out = ops::unsharpMask(out, edits.Sharpness);
    return out;
}

}  // namespace marrowfen::converter
