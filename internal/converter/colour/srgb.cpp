#include "srgb.hpp"

#include <lcms2.h>

#include <algorithm>
#include <cmath>
#include <cstring>
#include <functional>
#include <list>
#include <memory>
#include <mutex>
#include <string>
#include <string_view>
#include <vector>

#include "converter/parallel.hpp"

#include "lcms_handles.hpp"

namespace marrowfen::converter::colour {

namespace {

// A matrix-shaper profile (tone curves and primaries, as Adobe RGB, Display P3 and
// most camera profiles are) to sRGB, 8 bits in and out, as tables: a curve to
// linear light per channel, one 3x3 matrix, and sRGB's curve back. Little CMS
// computes the same thing pixel by pixel at several times the cost.
struct MatrixShaper {
    static constexpr int kSteps = 16383;  // linear values to the output table
    float toLinear[3][256];
    float matrix[3][3];
    std::uint8_t toSrgb[kSteps + 1];

    void apply(std::uint8_t* px, std::size_t n) const {
        for (std::size_t i = 0; i < n; ++i, px += 4) {
            const float r = toLinear[0][px[0]], g = toLinear[1][px[1]], b = toLinear[2][px[2]];
            for (int c = 0; c < 3; ++c) {
                float v = matrix[c][0] * r + matrix[c][1] * g + matrix[c][2] * b;
                v = v < 0 ? 0 : v > 1 ? 1 : v;
                px[c] = toSrgb[static_cast<int>(v * kSteps + 0.5f)];
            }
        }
    }
};

// What a profile does for one pair of pixel formats.
struct Transform {
    enum class Kind { Unusable, Identity, Convert } kind = Kind::Unusable;
    cmsHTRANSFORM handle = nullptr;
    std::unique_ptr<MatrixShaper> fast;  // set when the tables match Little CMS
    ~Transform() {
        if (handle) cmsDeleteTransform(handle);
    }
};

Profile openProfile(std::span<const std::uint8_t> icc) {
    if (icc.size() < 128) return nullptr;
    return Profile(cmsOpenProfileFromMem(icc.data(), static_cast<cmsUInt32Number>(icc.size())));
}

// Grey output keeps one channel with sRGB's tone curve.
Profile srgbGrey() {
    const cmsFloat64Number params[] = {2.4, 1.0 / 1.055, 0.055 / 1.055, 1.0 / 12.92, 0.04045};
    cmsToneCurve* curve = cmsBuildParametricToneCurve(nullptr, 4, params);
    if (!curve) return nullptr;
    Profile p(cmsCreateGrayProfile(cmsD50_xyY(), curve));
    cmsFreeToneCurve(curve);
    return p;
}

// Signatures are compared as the numbers a profile stores: a damaged one may hold
// a value outside Little CMS's enums, and reading that as the enum is undefined.
bool sameSpace(cmsUInt32Number space, cmsUInt32Number format) {
    switch (T_COLORSPACE(format)) {
        case PT_RGB: return space == cmsSigRgbData;
        case PT_GRAY: return space == cmsSigGrayData;
        case PT_CMYK: return space == cmsSigCmykData;
        default: return false;
    }
}

// Whether the transform leaves every colour where it was (to within one step of
// 8 bits), tried on a grid through the whole cube or the whole grey ramp.
bool isIdentity(cmsHTRANSFORM t, cmsUInt32Number format) {
    const bool wide = T_BYTES(format) == 2;
    const int channels = T_CHANNELS(format) + T_EXTRA(format);
    std::vector<int> levels;
    if (T_COLORSPACE(format) == PT_GRAY) {
        for (int v = 0; v < 256; ++v) {
            levels.push_back(v);
            for (int e = 0; e < channels - 1; ++e) levels.push_back(255);
        }
    } else {
        for (int r = 0; r < 256; r += 15)
            for (int g = 0; g < 256; g += 15)
                for (int b = 0; b < 256; b += 15) {
                    levels.push_back(r);
                    levels.push_back(g);
                    levels.push_back(b);
                    if (channels == 4) levels.push_back(255);
                }
    }
    const std::size_t pixels = levels.size() / static_cast<std::size_t>(channels);
    std::vector<std::uint8_t> in(levels.size() * (wide ? 2 : 1)), out(in.size());
    for (std::size_t i = 0; i < levels.size(); ++i) {
        if (wide) {
            const auto v = static_cast<std::uint16_t>(levels[i] * 257);
            std::memcpy(&in[2 * i], &v, 2);
        } else {
            in[i] = static_cast<std::uint8_t>(levels[i]);
        }
    }
    cmsDoTransform(t, in.data(), out.data(), static_cast<cmsUInt32Number>(pixels));
    const int tolerance = wide ? 257 : 1;
    for (std::size_t i = 0; i < levels.size(); ++i) {
        int a, b;
        if (wide) {
            std::uint16_t x, y;
            std::memcpy(&x, &in[2 * i], 2);
            std::memcpy(&y, &out[2 * i], 2);
            a = x, b = y;
        } else {
            a = in[i], b = out[i];
        }
        if (std::abs(a - b) > tolerance) return false;
    }
    return true;
}

bool readColorants(cmsHPROFILE p, double m[3][3]) {
    const cmsTagSignature tags[] = {cmsSigRedColorantTag, cmsSigGreenColorantTag,
                                    cmsSigBlueColorantTag};
    for (int c = 0; c < 3; ++c) {
        const auto* xyz = static_cast<const cmsCIEXYZ*>(cmsReadTag(p, tags[c]));
        if (!xyz) return false;
        m[0][c] = xyz->X, m[1][c] = xyz->Y, m[2][c] = xyz->Z;
    }
    return true;
}

bool invert(const double a[3][3], double out[3][3]) {
    const double det = a[0][0] * (a[1][1] * a[2][2] - a[1][2] * a[2][1]) -
                       a[0][1] * (a[1][0] * a[2][2] - a[1][2] * a[2][0]) +
                       a[0][2] * (a[1][0] * a[2][1] - a[1][1] * a[2][0]);
    if (std::abs(det) < 1e-9) return false;
    for (int i = 0; i < 3; ++i)
        for (int j = 0; j < 3; ++j) {
            const int i1 = (j + 1) % 3, i2 = (j + 2) % 3, j1 = (i + 1) % 3, j2 = (i + 2) % 3;
            out[i][j] = (a[i1][j1] * a[i2][j2] - a[i1][j2] * a[i2][j1]) / det;
        }
    return true;
}

double srgbEncode(double v) {
    return v <= 0.0031308 ? 12.92 * v : 1.055 * std::pow(v, 1 / 2.4) - 0.055;
}

// The tables for a matrix-shaper RGB profile, or null when the profile has
// lookup tables (which Little CMS prefers for the perceptual intent) or when the
// tables disagree with Little CMS's own transform by more than one step anywhere
// on a grid through the cube.
std::unique_ptr<MatrixShaper> matrixShaper(cmsHPROFILE source, cmsHTRANSFORM reference) {
    if (!cmsIsMatrixShaper(source) || cmsIsTag(source, cmsSigAToB0Tag) ||
        cmsIsTag(source, cmsSigAToB1Tag) || cmsIsTag(source, cmsSigAToB2Tag) ||
        cmsIsTag(source, cmsSigDToB0Tag))
        return nullptr;
    Profile srgb(cmsCreate_sRGBProfile());
    double src[3][3], dst[3][3], dstInv[3][3];
    if (!srgb || !readColorants(source, src) || !readColorants(srgb.get(), dst) ||
        !invert(dst, dstInv))
        return nullptr;
    auto t = std::make_unique<MatrixShaper>();
    const cmsTagSignature curves[] = {cmsSigRedTRCTag, cmsSigGreenTRCTag, cmsSigBlueTRCTag};
    for (int c = 0; c < 3; ++c) {
        const auto* curve = static_cast<const cmsToneCurve*>(cmsReadTag(source, curves[c]));
        if (!curve) return nullptr;
        for (int v = 0; v < 256; ++v)
            t->toLinear[c][v] = cmsEvalToneCurveFloat(curve, static_cast<cmsFloat32Number>(v / 255.0));
    }
    for (int i = 0; i < 3; ++i)
        for (int j = 0; j < 3; ++j) {
            double sum = 0;
            for (int k = 0; k < 3; ++k) sum += dstInv[i][k] * src[k][j];
            t->matrix[i][j] = static_cast<float>(sum);
        }
    for (int i = 0; i <= MatrixShaper::kSteps; ++i)
        t->toSrgb[i] = static_cast<std::uint8_t>(
            std::lround(std::clamp(srgbEncode(double(i) / MatrixShaper::kSteps), 0.0, 1.0) * 255));

    std::vector<std::uint8_t> grid, mine, theirs;
    for (int r = 0; r < 256; r += 15)
        for (int g = 0; g < 256; g += 15)
            for (int b = 0; b < 256; b += 15) grid.insert(grid.end(), {std::uint8_t(r), std::uint8_t(g), std::uint8_t(b), 255});
    mine = grid;
    theirs.resize(grid.size());
    t->apply(mine.data(), grid.size() / 4);
    cmsDoTransform(reference, grid.data(), theirs.data(), static_cast<cmsUInt32Number>(grid.size() / 4));
    for (std::size_t i = 0; i < grid.size(); ++i)
        if (i % 4 != 3 && std::abs(int(mine[i]) - int(theirs[i])) > 1) return nullptr;
    return t;
}

std::shared_ptr<const Transform> build(std::span<const std::uint8_t> icc, cmsUInt32Number in,
                                       cmsUInt32Number out) {
    auto result = std::make_shared<Transform>();
    Profile source = openProfile(icc);
    if (!source) return result;
    const cmsUInt32Number cls = cmsGetDeviceClass(source.get());
    if (cls == cmsSigLinkClass || cls == cmsSigAbstractClass || cls == cmsSigNamedColorClass)
        return result;
    if (!sameSpace(cmsGetColorSpace(source.get()), in)) return result;
    Profile target(T_COLORSPACE(out) == PT_GRAY ? srgbGrey().release() : cmsCreate_sRGBProfile());
    if (!target) return result;
    cmsUInt32Number flags = cmsFLAGS_BLACKPOINTCOMPENSATION | cmsFLAGS_NOCACHE;
    if (T_EXTRA(in) > 0 && T_EXTRA(in) == T_EXTRA(out)) flags |= cmsFLAGS_COPY_ALPHA;
    result->handle =
        cmsCreateTransform(source.get(), in, target.get(), out, INTENT_PERCEPTUAL, flags);
    if (!result->handle) return result;
    result->kind = T_COLORSPACE(in) == T_COLORSPACE(out) && isIdentity(result->handle, in)
                       ? Transform::Kind::Identity
                       : Transform::Kind::Convert;
    if (result->kind == Transform::Kind::Convert && in == TYPE_RGBA_8 && out == TYPE_RGBA_8)
        result->fast = matrixShaper(source.get(), result->handle);
    return result;
}

// A few dozen profiles cover any real collection; the oldest is let go beyond that.
// Entries are shared, so a transform in use outlives its eviction.
class Cache {
  public:
    std::shared_ptr<const Transform> get(std::span<const std::uint8_t> icc, cmsUInt32Number in,
                                         cmsUInt32Number out) {
        const std::string_view bytes(reinterpret_cast<const char*>(icc.data()), icc.size());
        const std::size_t hash = std::hash<std::string_view>{}(bytes);
        {
            std::lock_guard lock(mutex_);
            for (auto it = entries_.begin(); it != entries_.end(); ++it) {
                if (it->hash == hash && it->in == in && it->out == out && it->profile == bytes) {
                    entries_.splice(entries_.begin(), entries_, it);
                    return it->transform;
                }
            }
        }
        // Built outside the lock: a slow profile must not hold up other files.
        auto transform = build(icc, in, out);
        std::lock_guard lock(mutex_);
        entries_.push_front({hash, in, out, std::string(bytes), transform});
        if (entries_.size() > kCapacity) entries_.pop_back();
        return transform;
    }

  private:
    static constexpr std::size_t kCapacity = 32;
    struct Entry {
        std::size_t hash;
        cmsUInt32Number in, out;
        std::string profile;
        std::shared_ptr<const Transform> transform;
    };
    std::mutex mutex_;
    std::list<Entry> entries_;
};

Cache& cache() {
    static Cache instance;
    return instance;
}

// Runs the transform over every row, a band of rows per worker, through a
// scratch row so input and output never share memory.
void run(const Transform& t, Image& image, std::size_t outBytes, int cost) {
    const int width = image.width;
    if (t.fast) {
        parallelRows(
            image.height,
            [&](int begin, int end) {
                for (int y = begin; y < end; ++y) t.fast->apply(image.row(y), static_cast<std::size_t>(width));
            },
            static_cast<long long>(width) * 4);
        return;
    }
    parallelRows(
        image.height,
        [&](int begin, int end) {
            std::vector<std::uint8_t> scratch(static_cast<std::size_t>(width) * outBytes);
            for (int y = begin; y < end; ++y) {
                std::uint8_t* row = image.row(y);
                cmsDoTransform(t.handle, row, scratch.data(), static_cast<cmsUInt32Number>(width));
                std::memcpy(row, scratch.data(), scratch.size());
            }
        },
        static_cast<long long>(width) * cost);
}

// Whether every pixel of an RGBA picture has equal red, green and blue: how a
// decoder delivers grey with alpha, which has no layout of its own.
template <typename T>
bool allGrey(const Image& image) {
    const auto* px = reinterpret_cast<const T*>(image.pixels.data());
    const std::size_t n = static_cast<std::size_t>(image.width) * image.height;
    for (std::size_t i = 0; i < n; ++i, px += 4)
        if (px[0] != px[1] || px[0] != px[2]) return false;
    return true;
}

template <typename T>
void spreadFirstChannel(Image& image) {
    auto* px = reinterpret_cast<T*>(image.pixels.data());
    const std::size_t n = static_cast<std::size_t>(image.width) * image.height;
    for (std::size_t i = 0; i < n; ++i, px += 4) px[1] = px[2] = px[0];
}

// A grey profile on grey pixels that carry alpha: the first of the four channels
// goes through the grey transform, the other three ride along as extra channels
// (alpha untouched) and then take the converted grey.
bool convertGreyWithAlpha(Image& image, std::span<const std::uint8_t> icc) {
    const bool wide = image.layout == Layout::Rgba16;
    const cmsUInt32Number format =
        COLORSPACE_SH(PT_GRAY) | CHANNELS_SH(1) | EXTRA_SH(3) | BYTES_SH(wide ? 2 : 1);
    const auto t = cache().get(icc, format, format);
    if (t->kind != Transform::Kind::Convert) return false;
    if (wide ? !allGrey<std::uint16_t>(image) : !allGrey<std::uint8_t>(image)) return false;
    run(*t, image, image.bytesPerPixel(), 16);
    wide ? spreadFirstChannel<std::uint16_t>(image) : spreadFirstChannel<std::uint8_t>(image);
    return true;
}

}  // namespace

bool convertToSrgb(Image& image) {
    std::vector<std::uint8_t> icc = std::move(image.metadata.icc);
    image.metadata.icc.clear();
    if (icc.empty() || image.empty()) return false;
    cmsUInt32Number format = 0;
    switch (image.layout) {
        case Layout::Rgba8:
        case Layout::Paletted: format = TYPE_RGBA_8; break;
        case Layout::Rgba16: format = TYPE_RGBA_16; break;
        case Layout::Gray8: format = TYPE_GRAY_8; break;
        case Layout::Gray16: format = TYPE_GRAY_16; break;
    }
    const auto t = cache().get(icc, format, format);
    if (t->kind == Transform::Kind::Unusable &&
        (image.layout == Layout::Rgba8 || image.layout == Layout::Rgba16))
        return convertGreyWithAlpha(image, icc);
    if (t->kind != Transform::Kind::Convert) return false;
    if (image.layout == Layout::Paletted) {
        std::vector<PaletteEntry> converted(image.palette.size());
        // Always Little CMS: a palette is a handful of colours.
        cmsDoTransform(t->handle, image.palette.data(), converted.data(),
                       static_cast<cmsUInt32Number>(image.palette.size()));
        image.palette = std::move(converted);
        return true;
    }
    run(*t, image, image.bytesPerPixel(), 16);
    return true;
}

bool cmykToSrgb(Image& image, std::span<const std::uint8_t> icc, bool inverted) {
    if (icc.empty() || image.empty() || image.layout != Layout::Rgba8) return false;
    const auto t = cache().get(icc, inverted ? TYPE_CMYK_8_REV : TYPE_CMYK_8, TYPE_RGBA_8);
    if (t->kind == Transform::Kind::Unusable) return false;
    run(*t, image, 4, 32);
    const std::size_t n = static_cast<std::size_t>(image.width) * image.height;
    std::uint8_t* p = image.pixels.data();
    for (std::size_t i = 0; i < n; ++i) p[4 * i + 3] = 255;
    return true;
}

}  // namespace marrowfen::converter::colour
