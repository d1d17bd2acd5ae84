/*
 * Builds an ICC profile from a HEIF nclx colour description, using the chromaticities it carries
 * and the curve for its transfer code point. sRGB or unspecified primaries with an sRGB or
 * unspecified transfer return an empty profile, as do implausible chromaticities and unknown
 * transfers. Otherwise lcms2 builds an RGB profile with one tone curve for all three channels and
 * saves it to memory.
 */
#include "nclx_profile.hpp"

#include <lcms2.h>

#include <algorithm>
#include <cmath>
#include <memory>

namespace marrowfen::converter::codecs {

namespace {

// Transfer characteristics code points (ISO/IEC 23091-2).
enum Transfer {
    kBt709 = 1,
    kUnspecified = 2,
    kGamma22 = 4,
    kGamma28 = 5,
    kBt601 = 6,
    kSmpte240 = 7,
    kLinear = 8,
    kSrgb = 13,
    kBt2020_10 = 14,
    kBt2020_12 = 15,
    kPq = 16,
    kHlg = 18,
};

// These deleters let unique_ptr free lcms2 curves and profiles on every early return.
struct CurveDeleter {
    void operator()(cmsToneCurve* c) const { cmsFreeToneCurve(c); }
};
struct ProfileDeleter {
    void operator()(void* p) const { cmsCloseProfile(p); }
};
using Curve = std::unique_ptr<cmsToneCurve, CurveDeleter>;

// lcms2 parametric type 4: Y = (aX + b)^g for X >= d, else cX.
Curve parametric(double g, double a, double b, double c, double d) {
    // The array order (g, a, b, c, d) is what lcms2 expects for type 4.
    const double params[5] = {g, a, b, c, d};
    return Curve(cmsBuildParametricToneCurve(nullptr, 4, params));
}

// High-dynamic-range signals are mapped so that their reference white (203 cd/m²
// for PQ, 75 % signal for HLG) becomes the SDR white; brighter highlights clip.
Curve tabulated(double (*toLinear)(double)) {
    // Values are clamped to 0..1, so anything brighter than reference white is cut to SDR white.
    constexpr int kSteps = 4096;
    std::vector<float> values(kSteps);
    for (int i = 0; i < kSteps; ++i)
        values[i] = static_cast<float>(std::clamp(toLinear(i / double(kSteps - 1)), 0.0, 1.0));
    return Curve(cmsBuildTabulatedToneCurveFloat(nullptr, kSteps, values.data()));
}

double pqToLinear(double e) {
    constexpr double m1 = 2610.0 / 16384, m2 = 2523.0 / 4096 * 128;
    constexpr double c1 = 3424.0 / 4096, c2 = 2413.0 / 4096 * 32, c3 = 2392.0 / 4096 * 32;
    const double p = std::pow(e, 1 / m2);
    const double nits = 10000 * std::pow(std::max(p - c1, 0.0) / (c2 - c3 * p), 1 / m1);
    // At e = 1 this gives 10000 / 203 ≈ 49, which the table clamps to 1.
    return nits / 203;
}

double hlgToLinear(double e) {
    constexpr double a = 0.17883277, b = 0.28466892, c = 0.55991073;
    auto scene = [](double v) {
        return v <= 0.5 ? v * v / 3 : (std::exp((v - c) / a) + b) / 12;
    };
    // Dividing by scene(0.75) maps 75 % signal to 1. For example, e = 0.5 gives 0.0833 / 0.265 ≈
    // 0.31.
    return scene(e) / scene(0.75);
}

Curve curveFor(int transfer) {
    switch (transfer) {
        case kBt709:
        case kBt601:
        case kBt2020_10:
        case kBt2020_12:
            // This is the BT.709 inverse curve: X below 0.081 is divided by 4.5, and above it ((X
            // + 0.099) / 1.099)^(1/0.45).
            return parametric(1 / 0.45, 1 / 1.099, 0.099 / 1.099, 1 / 4.5, 0.081);
        case kSmpte240:
            return parametric(1 / 0.45, 1 / 1.1115, 0.1115 / 1.1115, 1 / 4.0, 0.0913);
        case kGamma22:
            return Curve(cmsBuildGamma(nullptr, 2.2));
        case kGamma28:
            return Curve(cmsBuildGamma(nullptr, 2.8));
        case kLinear:
            return Curve(cmsBuildGamma(nullptr, 1.0));
        case kSrgb:
        case kUnspecified:
            // For sRGB, X = 0.5 gives ((0.5 + 0.055) / 1.055)^2.4 ≈ 0.214.
            return parametric(2.4, 1 / 1.055, 0.055 / 1.055, 1 / 12.92, 0.04045);
        case kPq:
            return tabulated(pqToLinear);
        case kHlg:
            return tabulated(hlgToLinear);
        default:
            // Any code point not listed gives null, so iccFromNclx returns an empty profile.
            return nullptr;
    }
}

bool plausible(const Chromaticity& c) {
    return c.x > 0 && c.x < 1 && c.y > 0 && c.y < 1;
}

}  // namespace

std::vector<std::uint8_t> iccFromNclx(const NclxColour& colour) {
    constexpr int kBt709Primaries = 1, kUnspecifiedPrimaries = 2;
    const bool srgbPrimaries =
        colour.primaries == kBt709Primaries || colour.primaries == kUnspecifiedPrimaries;
    const bool srgbTransfer = colour.transfer == kSrgb || colour.transfer == kUnspecified;
    if (srgbPrimaries && srgbTransfer) return {};
    // Each coordinate must lie strictly between 0 and 1, which rejects an all-zero description.
    if (!plausible(colour.red) || !plausible(colour.green) || !plausible(colour.blue) ||
        !plausible(colour.white))
        return {};

    Curve curve = curveFor(colour.transfer);
    if (!curve) return {};
    const cmsCIExyY white{colour.white.x, colour.white.y, 1.0};
    const cmsCIExyYTRIPLE primaries{{colour.red.x, colour.red.y, 1.0},
                                    {colour.green.x, colour.green.y, 1.0},
                                    {colour.blue.x, colour.blue.y, 1.0}};
    // All three channels use the one curve owned by `curve`, which stays alive until the function
    // returns.
    cmsToneCurve* curves[3] = {curve.get(), curve.get(), curve.get()};
    std::unique_ptr<void, ProfileDeleter> profile(cmsCreateRGBProfile(&white, &primaries, curves));
    if (!profile) return {};

    if (cmsMLU* description = cmsMLUalloc(nullptr, 1)) {
        cmsMLUsetASCII(description, "en", "US", "HEIF colour description (nclx)");
        cmsWriteTag(profile.get(), cmsSigProfileDescriptionTag, description);
        cmsMLUfree(description);
    }
    cmsUInt32Number size = 0;
    // The first call, with a null buffer, only reports the size needed.
    if (!cmsSaveProfileToMem(profile.get(), nullptr, &size) || size == 0) return {};
    std::vector<std::uint8_t> icc(size);
    if (!cmsSaveProfileToMem(profile.get(), icc.data(), &size)) return {};
    // This trims the buffer to the byte count the second save reports.
    icc.resize(size);
    return icc;
}

}  // namespace marrowfen::converter::codecs
