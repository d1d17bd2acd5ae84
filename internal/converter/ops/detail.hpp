#pragma once
// Building blocks of the edit stage that the operations share and tests reach
// directly; not part of the engine's interface.

#include <array>
#include <cstdint>
#include <vector>

#include "converter/image.hpp"
#include "converter/records.hpp"

namespace marrowfen::converter::ops {

// Sampling windows of a one-dimensional filter: for every output sample the first
// source sample and `count` normalised weights. All windows have the same length
// (zero weights pad the shorter ones) and lie inside the source, so the inner
// loops need no bounds checks.
struct Taps {
    int count = 0;
    std::vector<int> start;
    std::vector<float> weights;  // count per output sample
};

// Lanczos-3 from srcSize to dstSize samples; both at least 1.
Taps lanczosTaps(int srcSize, int dstSize);
// Gaussian of standard deviation sigma over size samples, window radius
// ceil(3 sigma), weights renormalised over the part inside the image.
Taps gaussianTaps(int size, double sigma);
int gaussianRadius(double sigma);

// The missing side of a resize from the source's aspect ratio:
// max(1, floor(given * otherSource / givenSource + 0.5)), or -1 when it would not
// fit an int.
long long sideFromAspect(long long given, int otherSource, int givenSource);

// One row of any layout as 8-bit RGBA: the image's own row when it already is
// Rgba8, else `scratch` (4 * width bytes) filled with the converted row.
const std::uint8_t* rgbaRow(const Image& image, int y, std::uint8_t* scratch);
bool fullyOpaque(const Image& image);

// Colour tables of the adjustments (alpha never goes through them).
std::array<std::uint8_t, 256> brightnessTable(double percent);
std::array<std::uint8_t, 256> contrastTable(double percent);
// Scales the HSL saturation of every pixel of an Rgba8 image in place.
void saturate(Image& rgba, double percent);
// Unsharp mask of an Rgba8 image: 2 * original - Gaussian blur, alpha included.
Image unsharpMask(const Image& rgba, double sigma);

// Watermark geometry: width in pixels for an image `imageWidth` wide, and the
// top-left corner for a mark of markW x markH.
long long watermarkWidth(int imageWidth, std::int64_t scalePercent);
struct Position {
    long long x = 0;
    long long y = 0;
};
Position watermarkPosition(int imageW, int imageH, int markW, int markH, const Settings& settings);

// Lays `mark` over a copy of `base` with its top-left corner at (x, y); opacity
// 0..1 (clamped); the parts outside the base are dropped.
Image overlay(Image base, const Image& mark, long long x, long long y, double opacity);
// Everything applyWatermark does once the watermark file is decoded.
Image applyWatermarkImage(Image image, const Image& mark, const Settings& settings);

}  // namespace marrowfen::converter::ops
