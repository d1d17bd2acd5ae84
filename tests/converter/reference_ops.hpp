/*
 * Reference formulas for resizing, tone adjustments, saturation, sharpening and watermark
 * composition, each worked in plain double arithmetic, together with generators for test images
 * and a per-channel comparison. A test builds an input with randomImage or solid, runs both the
 * engine and the matching function here on it, and checks the two results with near. The
 * image-level functions unpack bytes into Px values and keep intermediate steps in doubles. They
 * round to bytes once at the end with round8, except compose, which truncates. resize also returns
 * the pixels whose colour cannot be trusted, and near accepts these as skipColour.
 */
#pragma once
// Plain double-precision versions of the image operations' formulas, written to be
// read rather than to be fast, and the helpers the operation tests share. The
// engine must agree with these within one level per channel.

#include <gtest/gtest.h>

#include <algorithm>
#include <array>
#include <cmath>
#include <cstdint>
#include <numbers>
#include <random>
#include <sstream>
#include <string>
#include <vector>

#include "converter/image.hpp"

namespace marrowfen::testing::ref {

using converter::Image;
using converter::Layout;

using Px = std::array<double, 4>;  // straight colour and alpha, 0..255, not rounded

// ---------------------------------------------------------------- test images

enum class Alpha { Opaque, Mixed, Transparent };

// Random colours; Mixed alpha has fully transparent, fully opaque and partial pixels.
inline Image randomImage(int w, int h, unsigned seed, Alpha alpha = Alpha::Mixed) {
    // mt19937 gives the same stream for a seed everywhere, but uniform_int_distribution is
    // implementation-defined, so one seed can yield different images under different standard
    // libraries.
    std::mt19937 rng(seed);
    std::uniform_int_distribution<int> byte(0, 255), pick(0, 3);
    Image img = Image::make(w, h);
    for (std::size_t i = 0; i < img.pixels.size(); i += 4) {
        for (int c = 0; c < 3; ++c) img.pixels[i + c] = static_cast<std::uint8_t>(byte(rng));
        int a = 255;
        if (alpha == Alpha::Transparent) a = 0;
        if (alpha == Alpha::Mixed) {
            // pick gives 0 for transparent, 1 for opaque and 2 or 3 for a random byte. The extra
            // draw happens only in that branch, so later colours depend on earlier choices.
            const int k = pick(rng);
            a = k == 0 ? 0 : k == 1 ? 255 : byte(rng);
        }
        // Colour is drawn even when alpha ends up 0, so transparent pixels carry arbitrary RGB
        // that every formula must ignore.
        img.pixels[i + 3] = static_cast<std::uint8_t>(a);
    }
    return img;
}

inline Image solid(int w, int h, std::array<std::uint8_t, 4> rgba) {
    Image img = Image::make(w, h);
    for (std::size_t i = 0; i < img.pixels.size(); i += 4)
        std::copy(rgba.begin(), rgba.end(), img.pixels.begin() + i);
    return img;
}

inline std::array<std::uint8_t, 4> pixel(const Image& img, int x, int y) {
    // No bounds check: x and y must lie inside the image.
    const std::uint8_t* p = img.row(y) + 4 * x;
    return {p[0], p[1], p[2], p[3]};
}

// Adds 0.5 and truncates, limited to 0..255.
inline std::uint8_t round8(double v) {
    // Examples: 127.5 gives 128 and 127.49 gives 127. -0.6 truncates to -0 and clamps to 0, and
    // 300 clamps to 255.
    return static_cast<std::uint8_t>(std::clamp(std::trunc(v + 0.5), 0.0, 255.0));
}

// Compares two Rgba8 images channel by channel. `colourTol` applies to R, G, B and
// `alphaTol` to A; `skipColour` (optional, one flag per pixel) marks pixels whose
// colour the formula itself leaves ill-defined.
inline ::testing::AssertionResult near(const Image& got, const Image& want, int colourTol,
                                       int alphaTol = -1,
                                       const std::vector<bool>* skipColour = nullptr) {
    // The default -1 makes alpha share the colour tolerance.
    if (alphaTol < 0) alphaTol = colourTol;
    // Only got's layout is checked; want is read as four bytes per pixel without a check.
    if (got.layout != Layout::Rgba8) return ::testing::AssertionFailure() << "not Rgba8";
    if (got.width != want.width || got.height != want.height)
        return ::testing::AssertionFailure() << "size " << got.width << "x" << got.height
                                             << ", want " << want.width << "x" << want.height;
    for (int y = 0; y < want.height; ++y)
        for (int x = 0; x < want.width; ++x) {
            const auto g = pixel(got, x, y), w = pixel(want, x, y);
            const bool skip =
                skipColour && (*skipColour)[static_cast<std::size_t>(y) * want.width + x];
            for (int c = 0; c < 4; ++c) {
                // Alpha is still compared on skipped pixels; only R, G and B are exempt.
                if (c < 3 && skip) continue;
                const int tol = c == 3 ? alphaTol : colourTol;
                // The bytes promote to int before subtracting, so a negative difference keeps its
                // true size for std::abs.
                if (std::abs(g[c] - w[c]) > tol) {
                    std::ostringstream s;
                    s << "pixel (" << x << "," << y << ") channel " << c << ": got " << int(g[c])
                      << ", want " << int(w[c]) << " (got " << int(g[0]) << "," << int(g[1]) << ","
                      << int(g[2]) << "," << int(g[3]) << " want " << int(w[0]) << "," << int(w[1])
                      << "," << int(w[2]) << "," << int(w[3]) << ")";
                    // The first mismatch in row-major order ends the check, reporting that channel
                    // and both full pixels.
                    return ::testing::AssertionFailure() << s.str();
                }
            }
        }
    return ::testing::AssertionSuccess();
}

// ---------------------------------------------------------------- resize

inline double lanczos3(double x) {
    auto sinc = [](double t) {
        return t == 0 ? 1.0 : std::sin(std::numbers::pi * t) / (std::numbers::pi * t);
    };
    return std::abs(x) < 3 ? sinc(x) * sinc(x / 3) : 0.0;
}

// One direction, S samples to T. `unstable[v]` is set where the colour is a ratio of
// two sums that nearly cancel, so that any rounding in them decides the outcome.
inline std::vector<Px> resampleLine(const std::vector<Px>& in, int T,
                                    std::vector<bool>* unstable = nullptr) {
    const int S = static_cast<int>(in.size());
    // s is source samples per target sample. When shrinking, r stretches the kernel by s so it
    // spans 3·s source samples per side and filters out detail the target cannot hold. Enlarging
    // keeps the plain 3-sample reach.
    const double s = static_cast<double>(S) / T;
    const double r = std::max(1.0, s);
    std::vector<Px> out(T);
    if (unstable) unstable->assign(T, false);
    for (int v = 0; v < T; ++v) {
        // Pixel centres map onto each other. For S = 4 and T = 2: s = 2, and v = 0 gives c = 0.5,
        // the midpoint of samples 0 and 1, with the window clipped to 0..3.
        const double c = (v + 0.5) * s - 0.5;
        const int lo = std::max(0, static_cast<int>(std::ceil(c - 3 * r)));
        const int hi = std::min(S - 1, static_cast<int>(std::floor(c + 3 * r)));
        double wsum = 0;
        // Normalising by the sum over the clipped window keeps the weights summing to one at the
        // ends of the line, where part of the kernel falls outside.
        for (int u = lo; u <= hi; ++u) wsum += lanczos3((u - c) / r);
        double wa = 0, wabs = 0, col[3] = {0, 0, 0};
        for (int u = lo; u <= hi; ++u) {
            const double w = lanczos3((u - c) / r) / wsum;
            // Colour is weighted by each sample's alpha and later divided by the total alpha.
            // Fully transparent samples therefore add nothing to the colour, whatever their RGB.
            wa += w * in[u][3];
            wabs += std::abs(w * in[u][3]);
            for (int k = 0; k < 3; ++k) col[k] += w * in[u][3] * in[u][k];
        }
        // With no alpha in reach, or lobes that cancel exactly, colour is undefined and the result
        // is transparent black.
        if (wa == 0) {
            out[v] = {0, 0, 0, 0};
            continue;
        }
        // Negative lobes can push alpha below 0 or above 255 and colour outside the byte range, so
        // both are clamped.
        for (int k = 0; k < 3; ++k) out[v][k] = std::clamp(col[k] / wa, 0.0, 255.0);
        out[v][3] = std::clamp(wa, 0.0, 255.0);
        // A pixel is flagged when the summed magnitudes exceed 1000 times the net alpha. For
        // example, wabs = 300 against wa = 0.2 makes the colour a quotient of small leftovers.
        if (unstable && wabs > 1e3 * std::abs(wa)) (*unstable)[v] = true;
    }
    return out;
}

struct Resized {
    Image image;
    std::vector<bool> unstable;  // per pixel, see resampleLine
};

// Resize of an Rgba8 image to exactly w x h (both at least 1): horizontal pass, then
// vertical, each only when that side changes; results clamped between the passes.
inline Resized resize(const Image& src, int w, int h) {
    // The source is unpacked to doubles once. Between passes the values stay unrounded, clamped
    // only inside resampleLine.
    std::vector<Px> px(static_cast<std::size_t>(src.width) * src.height);
    for (int y = 0; y < src.height; ++y)
        for (int x = 0; x < src.width; ++x) {
            const auto p = pixel(src, x, y);
            px[static_cast<std::size_t>(y) * src.width + x] = {double(p[0]), double(p[1]),
                                                               double(p[2]), double(p[3])};
        }
    int cw = src.width, ch = src.height;
    std::vector<bool> unstable(px.size(), false);
    // A side that keeps its size skips its pass. For 100x50 to 100x25 only the vertical pass runs,
    // and only its flags count.
    if (w != cw) {
        std::vector<Px> next(static_cast<std::size_t>(w) * ch);
        std::vector<bool> flags(next.size(), false);
        for (int y = 0; y < ch; ++y) {
            std::vector<Px> line(px.begin() + static_cast<std::ptrdiff_t>(y) * cw,
                                 px.begin() + static_cast<std::ptrdiff_t>(y + 1) * cw);
            std::vector<bool> f;
            const auto outLine = resampleLine(line, w, &f);
            for (int x = 0; x < w; ++x) {
                next[static_cast<std::size_t>(y) * w + x] = outLine[x];
                flags[static_cast<std::size_t>(y) * w + x] = f[x];
            }
        }
        px = std::move(next);
        // Flags replace rather than merge: when both passes run, unstable holds only what the
        // vertical pass found.
        unstable = std::move(flags);
        cw = w;
    }
    if (h != ch) {
        std::vector<Px> next(static_cast<std::size_t>(cw) * h);
        std::vector<bool> flags(next.size(), false);
        for (int x = 0; x < cw; ++x) {
            std::vector<Px> line(ch);
            // Each column is gathered into a contiguous line so resampleLine treats both
            // directions alike.
            for (int y = 0; y < ch; ++y) line[y] = px[static_cast<std::size_t>(y) * cw + x];
            std::vector<bool> f;
            const auto outLine = resampleLine(line, h, &f);
            for (int y = 0; y < h; ++y) {
                next[static_cast<std::size_t>(y) * cw + x] = outLine[y];
                flags[static_cast<std::size_t>(y) * cw + x] = f[y];
            }
        }
        px = std::move(next);
        unstable = std::move(flags);
        ch = h;
    }
    // With no size change neither pass runs, the flags stay false and the bytes round back to the
    // source exactly.
    Resized r{Image::make(cw, ch), std::move(unstable)};
    for (std::size_t i = 0; i < px.size(); ++i)
        for (int k = 0; k < 4; ++k) r.image.pixels[4 * i + k] = round8(px[i][k]);
    return r;
}

// ---------------------------------------------------------------- adjustments

inline double percent(double p) {
    return std::clamp(p, -100.0, 100.0);
}

inline std::uint8_t brightness(int v, double p) {
    // Full scale shifts by 255. p = 50 moves v = 100 to 227.5, which rounds to 228.
    return round8(v + 255 * percent(p) / 100);
}

inline std::uint8_t contrast(int v, double p) {
    // k runs from 0 to 2. Up to 1 it shrinks the distance from mid-grey; above 1 the factor 1/(2 −
    // k) grows without bound, so k = 2 is a hard threshold at 127 instead of a division by zero.
    const double k = (100 + percent(p)) / 100;
    if (k == 2) return v <= 127 ? 0 : 255;
    // Example: p = 50 gives k = 1.5 and f = 2, so v = 200 becomes (0.284·2 + 0.5)·255 ≈ 272.5 and
    // clamps to 255. p = −100 turns every value into 127.5, which rounds to 128.
    const double f = k <= 1 ? k : 1 / (2 - k);
    return round8(((v / 255.0 - 0.5) * f + 0.5) * 255);
}

// HSL by chroma and hue in degrees (the textbook form, independent of the engine's).
inline std::array<std::uint8_t, 3> saturate(std::array<std::uint8_t, 3> rgb, double p) {
    const double r = rgb[0] / 255.0, g = rgb[1] / 255.0, b = rgb[2] / 255.0;
    const double mx = std::max({r, g, b}), mn = std::min({r, g, b});
    const double chroma = mx - mn;
    const double l = (mx + mn) / 2;
    // Saturation is chroma relative to the largest chroma this lightness allows. Grey inputs get s
    // = 0 and hue 0.
    const double s = chroma == 0 ? 0 : chroma / (1 - std::abs(2 * l - 1));
    double hue = 0;  // degrees
    if (chroma != 0) {
        // Adding 6 before fmod keeps a red-dominant hue within 0..360 when g < b. Ties between
        // maxima resolve in the order red, green, blue.
        if (mx == r)
            hue = 60 * std::fmod((g - b) / chroma + 6, 6.0);
        else if (mx == g)
            hue = 60 * ((b - r) / chroma + 2);
        else
            hue = 60 * ((r - g) / chroma + 4);
    }
    // Saturation scales by 1 + p/100 and is capped at 1, while hue and lightness stay fixed. For
    // pure red at p = −50: s2 = 0.5, c2 = 0.5 and m = 0.25, giving (191, 64, 64).
    const double s2 = std::min(1.0, s * (1 + percent(p) / 100));
    const double c2 = (1 - std::abs(2 * l - 1)) * s2;
    const double hp = hue / 60;
    const double x = c2 * (1 - std::abs(std::fmod(hp, 2.0) - 1));
    double r1 = 0, g1 = 0, b1 = 0;
    // hp lies in [0, 6), and each sextant puts c2 and x on the two channels that lead that part of
    // the hue circle.
    if (hp < 1)
        r1 = c2, g1 = x;
    else if (hp < 2)
        r1 = x, g1 = c2;
    else if (hp < 3)
        g1 = c2, b1 = x;
    else if (hp < 4)
        g1 = x, b1 = c2;
    else if (hp < 5)
        r1 = x, b1 = c2;
    else
        r1 = c2, b1 = x;
    const double m = l - c2 / 2;
    return {round8((r1 + m) * 255), round8((g1 + m) * 255), round8((b1 + m) * 255)};
}

// Gaussian blur of one line, window clipped to the line and renormalised, colour
// weighted by alpha; transparent black where no alpha is in reach.
inline std::vector<Px> blurLine(const std::vector<Px>& in, double sigma) {
    const int n = static_cast<int>(in.size());
    // The window reaches ceil(3σ) samples each side; σ = 1.5 gives 5.
    const int radius = static_cast<int>(std::ceil(3 * sigma));
    std::vector<Px> out(n);
    for (int x = 0; x < n; ++x) {
        double wsum = 0, wa = 0, col[3] = {0, 0, 0};
        for (int u = std::max(0, x - radius); u <= std::min(n - 1, x + radius); ++u) {
            // Weights are not normalised in advance. Alpha is divided by their clipped sum and
            // colour by the alpha-weighted sum, so the ends of a line do not darken.
            const double w = std::exp(-double(u - x) * (u - x) / (2 * sigma * sigma));
            wsum += w;
            wa += w * in[u][3];
            for (int k = 0; k < 3; ++k) col[k] += w * in[u][3] * in[u][k];
        }
        if (wa == 0) {
            out[x] = {0, 0, 0, 0};
            continue;
        }
        // All Gaussian weights are positive, so unlike resampleLine the results need no clamping.
        out[x] = {col[0] / wa, col[1] / wa, col[2] / wa, wa / wsum};
    }
    return out;
}

inline Image sharpen(const Image& src, double sigma) {
    // Unsharp masking with amount 1: the result is 2·original − blur on all four channels, alpha
    // included. The blur runs horizontally, then vertically, in doubles.
    const int W = src.width, H = src.height;
    std::vector<Px> px(static_cast<std::size_t>(W) * H);
    for (int y = 0; y < H; ++y)
        for (int x = 0; x < W; ++x) {
            const auto p = pixel(src, x, y);
            px[static_cast<std::size_t>(y) * W + x] = {double(p[0]), double(p[1]), double(p[2]),
                                                       double(p[3])};
        }
    for (int y = 0; y < H; ++y) {
        std::vector<Px> line(px.begin() + static_cast<std::ptrdiff_t>(y) * W,
                             px.begin() + static_cast<std::ptrdiff_t>(y + 1) * W);
        const auto b = blurLine(line, sigma);
        std::copy(b.begin(), b.end(), px.begin() + static_cast<std::ptrdiff_t>(y) * W);
    }
    for (int x = 0; x < W; ++x) {
        std::vector<Px> line(H);
        for (int y = 0; y < H; ++y) line[y] = px[static_cast<std::size_t>(y) * W + x];
        const auto b = blurLine(line, sigma);
        for (int y = 0; y < H; ++y) px[static_cast<std::size_t>(y) * W + x] = b[y];
    }
    Image out = Image::make(W, H);
    for (int y = 0; y < H; ++y)
        for (int x = 0; x < W; ++x) {
            const auto o = pixel(src, x, y);
            const Px& b = px[static_cast<std::size_t>(y) * W + x];
            // Example: an original of 200 against a blur of 180 gives 220. Where the blur is
            // transparent black, the original doubles before round8 clamps it.
            for (int k = 0; k < 4; ++k) out.row(y)[4 * x + k] = round8(2.0 * o[k] - b[k]);
        }
    return out;
}

// ---------------------------------------------------------------- watermark

inline std::array<std::uint8_t, 4> compose(std::array<std::uint8_t, 4> base,
                                           std::array<std::uint8_t, 4> mark, double opacity) {
    // Straight-alpha source-over. c2 is the mark's coverage scaled by opacity, and c1 is what the
    // base still shows through it. Colour is their coverage-weighted mean.
    const double o = std::clamp(opacity, 0.0, 1.0);
    const double a1 = base[3], a2 = mark[3];
    const double c2 = o * a2 / 255, c1 = (1 - c2) * a1 / 255;
    // With both coverages zero there is nothing to weight, so the result is transparent black.
    if (c1 + c2 == 0) return {0, 0, 0, 0};
    std::array<std::uint8_t, 4> out;
    for (int k = 0; k < 3; ++k)
        out[k] = static_cast<std::uint8_t>(std::trunc((mark[k] * c2 + base[k] * c1) / (c1 + c2)));
    // Alpha is a1 + o·a2·(255 − a1)/255, capped at 255 and truncated, so an opaque base stays at
    // 255.
    out[3] = static_cast<std::uint8_t>(std::trunc(std::min(255.0, a1 + a2 * o * (255 - a1) / 255)));
    return out;
}

inline Image overlay(const Image& base, const Image& mark, long long x0, long long y0,
                     double opacity) {
    // out starts as a copy of base, so pixels the mark does not cover keep their bytes.
    Image out = base;
    for (int y = 0; y < base.height; ++y)
        for (int x = 0; x < base.width; ++x) {
            // The mark's top-left sits at (x0, y0), which may be negative or past the base. The
            // subtraction is done in long long, and the range check comes before the narrowing
            // casts.
            const long long mx = x - x0, my = y - y0;
            if (mx < 0 || my < 0 || mx >= mark.width || my >= mark.height) continue;
            const auto p =
                compose(pixel(base, x, y), pixel(mark, static_cast<int>(mx), static_cast<int>(my)),
                        opacity);
            std::copy(p.begin(), p.end(), out.row(y) + 4 * x);
        }
    return out;
}

}  // namespace marrowfen::testing::ref
