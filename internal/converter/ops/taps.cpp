#include <algorithm>
#include <cmath>
#include <limits>
#include <numbers>

#include "converter/ops/detail.hpp"

namespace marrowfen::converter::ops {
namespace {

double sinc(double x) {
    if (x == 0) return 1;
    const double px = std::numbers::pi * x;
    return std::sin(px) / px;
}

double lanczos3(double x) {
    return std::abs(x) < 3 ? sinc(x) * sinc(x / 3) : 0;
}

// Per output sample a window [first, first + weights.size()) inside the source with
// its raw weights; normalised and padded to one common length here.
struct Window {
    int first = 0;
    std::vector<double> weights;
};

template <typename WindowFor>
Taps makeTaps(int srcSize, int dstSize, WindowFor windowFor) {
    std::vector<Window> windows(dstSize);
    int longest = 1;
    for (int v = 0; v < dstSize; ++v) {
        windows[v] = windowFor(v);
        longest = std::max(longest, static_cast<int>(windows[v].weights.size()));
    }
    Taps taps;
    taps.count = std::min(longest, srcSize);
    taps.start.resize(dstSize);
    taps.weights.assign(static_cast<std::size_t>(dstSize) * taps.count, 0.0f);
    for (int v = 0; v < dstSize; ++v) {
        const Window& w = windows[v];
        double sum = 0;
        for (double x : w.weights) sum += x;
        const double scale = sum != 0 ? 1 / sum : 1;
        // Shifting the start back keeps the padded window inside the source; the
        // window itself then sits `shift` samples into it.
        const int start = std::min(w.first, srcSize - taps.count);
        const int shift = w.first - start;
        taps.start[v] = start;
        float* out = taps.weights.data() + static_cast<std::size_t>(v) * taps.count + shift;
        for (std::size_t k = 0; k < w.weights.size(); ++k)
            out[k] = static_cast<float>(w.weights[k] * scale);
    }
    return taps;
}

}  // namespace

Taps lanczosTaps(int srcSize, int dstSize) {
    const double s = static_cast<double>(srcSize) / dstSize;
    const double r = std::max(1.0, s);
    return makeTaps(srcSize, dstSize, [&](int v) {
        const double c = (v + 0.5) * s - 0.5;
        const double lo = std::max(0.0, std::ceil(c - 3 * r));
        const double hi = std::min(srcSize - 1.0, std::floor(c + 3 * r));
        Window w;
        w.first = static_cast<int>(lo);
        for (double u = lo; u <= hi; u += 1) w.weights.push_back(lanczos3((u - c) / r));
        if (w.weights.empty()) {
            // Cannot happen for sizes of at least 1 (the nearest sample is always in
            // reach); a lone zero weight keeps the table well formed regardless.
            w.first = std::clamp(static_cast<int>(c), 0, srcSize - 1);
            w.weights.push_back(0);
        }
        return w;
    });
}

int gaussianRadius(double sigma) {
    const double r = std::ceil(3 * sigma);
    return r >= std::numeric_limits<int>::max() ? std::numeric_limits<int>::max()
                                                : static_cast<int>(r);
}

Taps gaussianTaps(int size, double sigma) {
    // Samples further away than the image is long never fall inside it.
    const int radius = std::min(gaussianRadius(sigma), size);
    const double denom = 2 * sigma * sigma;
    std::vector<double> kernel(radius + 1);
    for (int d = 0; d <= radius; ++d) kernel[d] = std::exp(-static_cast<double>(d) * d / denom);
    return makeTaps(size, size, [&](int x) {
        const int lo = std::max(0, x - radius);
        const int hi = std::min(size - 1, x + radius);
        Window w;
        w.first = lo;
        for (int u = lo; u <= hi; ++u) w.weights.push_back(kernel[std::abs(u - x)]);
        return w;
    });
}

long long sideFromAspect(long long given, int otherSource, int givenSource) {
    const double v = std::floor(static_cast<double>(given) * otherSource / givenSource + 0.5);
    if (!(v <= std::numeric_limits<int>::max())) return -1;
    return std::max(1LL, static_cast<long long>(v));
}

}  // namespace marrowfen::converter::ops
