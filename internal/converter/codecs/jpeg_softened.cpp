// The plain loops give the same values as the SSE2 ones: every step is exact in
// integers, so a picture does not depend on the processor it was made on.

#include "jpeg_softened.hpp"

#include <vector>

#if defined(__SSE2__)
#include <emmintrin.h>
#endif

namespace marrowfen::converter::codecs {
namespace {

// A colour sum of 64 weights, centred: (1, 6, 1) x (1, 6, 1) of samples less 128.
constexpr std::int16_t kCentre = 128 * 64;
// libjpeg's 1.40200, -0.34414, -0.71414 and 1.77200, for a centred sum over
// 2^20: times 2^20 / 64.
constexpr std::int16_t kCrR = 22970, kCbG = -5638, kCrG = -11700, kCbB = 29032;
constexpr int kShift = 20;
constexpr std::int32_t kHalf = std::int32_t{1} << (kShift - 1);

std::uint8_t clamp8(std::int32_t v) {
    return static_cast<std::uint8_t>(v < 0 ? 0 : v > 255 ? 255 : v);
}

// (1, 6, 1) across a row of n samples, edges repeated.
void filterAcross(const std::uint8_t* p, std::size_t n, std::int16_t* out) {
    if (n == 1) {
        out[0] = static_cast<std::int16_t>(8 * p[0]);
        return;
    }
    out[0] = static_cast<std::int16_t>(7 * p[0] + p[1]);
    std::size_t x = 1;
#if defined(__SSE2__)
    const __m128i zero = _mm_setzero_si128();
    const auto load = [&](std::size_t at) {
        return _mm_unpacklo_epi8(_mm_loadl_epi64(reinterpret_cast<const __m128i*>(p + at)), zero);
    };
    for (; x + 8 < n; x += 8) {
        const __m128i c = load(x);
        const __m128i six = _mm_add_epi16(_mm_slli_epi16(c, 2), _mm_slli_epi16(c, 1));
        _mm_storeu_si128(reinterpret_cast<__m128i*>(out + x),
                         _mm_add_epi16(_mm_add_epi16(load(x - 1), load(x + 1)), six));
    }
#endif
    for (; x + 1 < n; ++x) out[x] = static_cast<std::int16_t>(p[x - 1] + 6 * p[x] + p[x + 1]);
    out[n - 1] = static_cast<std::int16_t>(p[n - 2] + 7 * p[n - 1]);
}

// One row of RGBA from its luma and the across-filtered colour of the rows above,
// at and below it.
void convertRow(const std::uint8_t* luma, const std::int16_t* const cb[3],
                const std::int16_t* const cr[3], std::size_t n, std::uint8_t* out) {
    std::size_t x = 0;
#if defined(__SSE2__)
    const __m128i zero = _mm_setzero_si128();
    const __m128i centre = _mm_set1_epi16(kCentre);
    const __m128i half = _mm_set1_epi32(kHalf);
    const __m128i opaque = _mm_set1_epi8(-1);
    // Coefficients for (Cb, Cr) pairs, as _mm_madd_epi16 takes them.
    const __m128i toR = _mm_set_epi16(kCrR, 0, kCrR, 0, kCrR, 0, kCrR, 0);
    const __m128i toG = _mm_set_epi16(kCrG, kCbG, kCrG, kCbG, kCrG, kCbG, kCrG, kCbG);
    const __m128i toB = _mm_set_epi16(0, kCbB, 0, kCbB, 0, kCbB, 0, kCbB);
    for (; x + 8 <= n; x += 8) {
        const auto down = [&](const std::int16_t* const rows[3]) {
            const auto at = [&](int k) {
                return _mm_loadu_si128(reinterpret_cast<const __m128i*>(rows[k] + x));
            };
            const __m128i c = at(1);
            const __m128i six = _mm_add_epi16(_mm_slli_epi16(c, 2), _mm_slli_epi16(c, 1));
            return _mm_sub_epi16(_mm_add_epi16(_mm_add_epi16(at(0), at(2)), six), centre);
        };
        const __m128i b = down(cb), r = down(cr);
        const __m128i lo = _mm_unpacklo_epi16(b, r), hi = _mm_unpackhi_epi16(b, r);
        const __m128i y =
            _mm_unpacklo_epi8(_mm_loadl_epi64(reinterpret_cast<const __m128i*>(luma + x)), zero);
        // Luma plus the rounded offset, saturated to 0..255.
        const auto channel = [&](__m128i k) {
            const __m128i l = _mm_srai_epi32(_mm_add_epi32(_mm_madd_epi16(lo, k), half), kShift);
            const __m128i h = _mm_srai_epi32(_mm_add_epi32(_mm_madd_epi16(hi, k), half), kShift);
            const __m128i v = _mm_add_epi16(y, _mm_packs_epi32(l, h));
            return _mm_packus_epi16(v, v);
        };
        const __m128i rg = _mm_unpacklo_epi8(channel(toR), channel(toG));
        const __m128i ba = _mm_unpacklo_epi8(channel(toB), opaque);
        _mm_storeu_si128(reinterpret_cast<__m128i*>(out + 4 * x), _mm_unpacklo_epi16(rg, ba));
        _mm_storeu_si128(reinterpret_cast<__m128i*>(out + 4 * x + 16), _mm_unpackhi_epi16(rg, ba));
    }
#endif
    for (; x < n; ++x) {
        const std::int32_t b = cb[0][x] + 6 * cb[1][x] + cb[2][x] - kCentre;
        const std::int32_t r = cr[0][x] + 6 * cr[1][x] + cr[2][x] - kCentre;
        const std::int32_t y = luma[x];
        std::uint8_t* o = out + 4 * x;
        o[0] = clamp8(y + ((kCrR * r + kHalf) >> kShift));
        o[1] = clamp8(y + ((kCbG * b + kCrG * r + kHalf) >> kShift));
        o[2] = clamp8(y + ((kCbB * b + kHalf) >> kShift));
        o[3] = 255;
    }
}

}  // namespace

void softenedYccToRgba(const YccPlanes& planes, Image& out) {
    const int height = out.height;
    const std::size_t w = static_cast<std::size_t>(out.width);
    if (out.empty()) return;
    // The across-filtered colour of three rows, a Cb and a Cr row each.
    std::vector<std::int16_t> across(6 * w);
    const auto slot = [&](int y, int plane) {
        return across.data() + static_cast<std::size_t>(2 * (y % 3) + plane) * w;
    };
    const auto filterRow = [&](int y) {
        const std::size_t at = static_cast<std::size_t>(y) * planes.stride;
        filterAcross(planes.cb + at, w, slot(y, 0));
        filterAcross(planes.cr + at, w, slot(y, 1));
    };
    filterRow(0);
    if (height > 1) filterRow(1);
    for (int y = 0; y < height; ++y) {
        if (y >= 1 && y + 1 < height) filterRow(y + 1);
        const int up = y > 0 ? y - 1 : 0, down = y + 1 < height ? y + 1 : y;
        const std::int16_t* const cb[3] = {slot(up, 0), slot(y, 0), slot(down, 0)};
        const std::int16_t* const cr[3] = {slot(up, 1), slot(y, 1), slot(down, 1)};
        convertRow(planes.y + static_cast<std::size_t>(y) * planes.stride, cb, cr, w, out.row(y));
    }
}

}  // namespace marrowfen::converter::codecs
