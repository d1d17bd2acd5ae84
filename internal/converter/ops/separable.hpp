#pragma once
// The two-pass filter behind resizing and blurring. Colour is weighted by alpha:
// every loaded pixel is premultiplied once, as (c * a / 255, a), so a pass is a
// plain weighted sum and "divided by the summed weight x alpha" becomes one
// division when a pixel is finished. Fully opaque sources skip the alpha
// weighting altogether; the results are the same.
//
// Rows are split over the cores. Within one share, horizontally filtered rows go
// into a ring just deep enough for one vertical window, so the intermediate image
// never exists in full and stays in cache. Between the passes values are clamped
// to the 8-bit range but not rounded.

#include <algorithm>
#include <cstdint>
#include <cstring>
#include <vector>

#if defined(__SSE2__)
#include <emmintrin.h>
#endif

#include "converter/image.hpp"
#include "converter/ops/detail.hpp"
#include "converter/parallel.hpp"

namespace marrowfen::converter::ops {

#if defined(__GNUC__) || defined(__clang__)
using F4 = float __attribute__((vector_size(16)));
inline F4 makeF4(float a, float b, float c, float d) {
    return F4{a, b, c, d};
}
#else
struct F4 {
    float v[4] = {0, 0, 0, 0};
    float& operator[](int i) { return v[i]; }
    float operator[](int i) const { return v[i]; }
    F4& operator+=(const F4& o) {
        for (int i = 0; i < 4; ++i) v[i] += o.v[i];
        return *this;
    }
    friend F4 operator+(F4 a, const F4& b) { return a += b; }
    friend F4 operator-(F4 a, const F4& b) {
        for (int i = 0; i < 4; ++i) a.v[i] -= b.v[i];
        return a;
    }
    friend F4 operator*(F4 a, float w) {
        for (int i = 0; i < 4; ++i) a.v[i] *= w;
        return a;
    }
};
inline F4 makeF4(float a, float b, float c, float d) {
    return F4{{a, b, c, d}};
}
#endif

// Rounds by adding 0.5 and truncating, limited to 0..255 (NaN gives 0).
inline std::uint8_t round8(float x) {
    if (!(x > 0)) return 0;
    if (!(x < 255)) return 255;
    return static_cast<std::uint8_t>(x + 0.5f);
}

inline float clamp255(float x) {
    return x > 0 ? (x < 255 ? x : 255) : 0;
}

#if (defined(__GNUC__) || defined(__clang__)) && defined(__SSE2__)
inline F4 bytesToF4(const std::uint8_t* p) {
    int bits;
    std::memcpy(&bits, p, 4);
    const __m128i zero = _mm_setzero_si128();
    const __m128i words = _mm_unpacklo_epi8(_mm_cvtsi32_si128(bits), zero);
    return reinterpret_cast<F4>(_mm_cvtepi32_ps(_mm_unpacklo_epi16(words, zero)));
}
#else
inline F4 bytesToF4(const std::uint8_t* p) {
    return makeF4(p[0], p[1], p[2], p[3]);
}
#endif

// round8 of all four lanes, stored as four bytes.
inline void storeRounded(F4 v, std::uint8_t* dst) {
#if (defined(__GNUC__) || defined(__clang__)) && defined(__SSE2__)
    // max() with NaN as its first operand gives the second one, 0.
    __m128 x = _mm_max_ps(reinterpret_cast<__m128>(v), _mm_setzero_ps());
    x = _mm_min_ps(x, _mm_set1_ps(255.0f));
    __m128i i = _mm_cvttps_epi32(_mm_add_ps(x, _mm_set1_ps(0.5f)));
    i = _mm_packs_epi32(i, i);
    i = _mm_packus_epi16(i, i);
    const int bits = _mm_cvtsi128_si32(i);
    std::memcpy(dst, &bits, 4);
#else
    for (int c = 0; c < 4; ++c) dst[c] = round8(v[c]);
#endif
}

template <bool Opaque>
inline void loadRow(const std::uint8_t* p, int n, F4* out) {
    for (int i = 0; i < n; ++i, p += 4) {
        const F4 v = bytesToF4(p);
        if constexpr (Opaque) {
            // Alpha is 255 throughout; colour needs no weighting.
            out[i] = v;
        } else {
            const float f = v[3] * (1.0f / 255.0f);
            out[i] = makeF4(v[0] * f, v[1] * f, v[2] * f, v[3]);
        }
    }
}

// Straight colour and alpha of a finished sum; transparent black where the summed
// alpha weight is exactly 0. A negative alpha sum keeps its colour ratio but has
// alpha 0 once clamped.
template <bool Opaque>
inline F4 straight(F4 v) {
    if constexpr (Opaque) {
        return makeF4(v[0], v[1], v[2], 255.0f);
    } else {
        const float a = v[3];
        if (a == 0) return F4{};
        const float k = 255.0f / a;
        return makeF4(v[0] * k, v[1] * k, v[2] * k, a);
    }
}

// A horizontal result as the vertical pass takes it: clamped, premultiplied again.
template <bool Opaque>
inline F4 settle(F4 v) {
    if constexpr (Opaque) {
        return makeF4(clamp255(v[0]), clamp255(v[1]), clamp255(v[2]), 255.0f);
    } else {
        const float a = v[3];
        if (!(a > 0)) return F4{};
        const float k = 255.0f / a;
        const float f = clamp255(a) * (1.0f / 255.0f);
        return makeF4(clamp255(v[0] * k) * f, clamp255(v[1] * k) * f, clamp255(v[2] * k) * f,
                      clamp255(a));
    }
}

inline void convolveRowPlain(const F4* in, const Taps& taps, int outN, F4* out) {
    const int n = taps.count;
    for (int x = 0; x < outN; ++x) {
        const F4* p = in + taps.start[x];
        const float* w = taps.weights.data() + static_cast<std::size_t>(x) * n;
        // Four running sums keep the additions independent of each other.
        F4 a0{}, a1{}, a2{}, a3{};
        int k = 0;
        for (; k + 4 <= n; k += 4) {
            a0 += p[k] * w[k];
            a1 += p[k + 1] * w[k + 1];
            a2 += p[k + 2] * w[k + 2];
            a3 += p[k + 3] * w[k + 3];
        }
        for (; k < n; ++k) a0 += p[k] * w[k];
        out[x] = (a0 + a1) + (a2 + a3);
    }
}

// out[x] = sum over k of rows[k][x] * w[k] for the pixels from `x` on, one at a
// time: the end of a row that the blocks of the loops below leave over.
inline void verticalSumFrom(std::size_t x, const F4* const* rows, const float* w, int n,
                            std::size_t width, F4* out) {
    for (; x < width; ++x) {
        F4 a{};
        for (int k = 0; k < n; ++k) a += rows[k][x] * w[k];
        out[x] = a;
    }
}

// out[x] = sum over k of rows[k][x] * w[k], eight pixels at a time in registers.
inline void verticalSumPlain(const F4* const* rows, const float* w, int n, std::size_t width,
                             F4* out) {
    std::size_t x = 0;
    for (; x + 8 <= width; x += 8) {
        F4 a0{}, a1{}, a2{}, a3{}, a4{}, a5{}, a6{}, a7{};
        for (int k = 0; k < n; ++k) {
            const F4* r = rows[k] + x;
            const float wk = w[k];
            a0 += r[0] * wk;
            a1 += r[1] * wk;
            a2 += r[2] * wk;
            a3 += r[3] * wk;
            a4 += r[4] * wk;
            a5 += r[5] * wk;
            a6 += r[6] * wk;
            a7 += r[7] * wk;
        }
        out[x] = a0;
        out[x + 1] = a1;
        out[x + 2] = a2;
        out[x + 3] = a3;
        out[x + 4] = a4;
        out[x + 5] = a5;
        out[x + 6] = a6;
        out[x + 7] = a7;
    }
    verticalSumFrom(x, rows, w, n, width, out);
}

// The loops a pass spends its time in, as one set per instruction width. The
// wider sets do the same float operations in the same order as the plain one,
// lane for lane, so every set gives the same bits and a picture does not depend
// on the processor it was made on.
struct RowKernels {
    const char* name;
    // loadRow<true> of a row of `n` pixels.
    void (*loadOpaque)(const std::uint8_t* p, int n, F4* out);
    // settle<true> of `n` sums in place.
    void (*settleOpaque)(F4* sums, std::size_t n);
    void (*convolveRow)(const F4* in, const Taps& taps, int outN, F4* out);
    void (*verticalSum)(const F4* const* rows, const float* w, int n, std::size_t width,
                        F4* out);
};
// The widest set this processor runs, chosen once.
const RowKernels& rowKernels();
// Every set this processor runs, the plain one first (for tests and benchmarks).
std::vector<const RowKernels*> runnableRowKernels();

// Filters `src` horizontally with `h` (to outW columns) and then vertically with
// `v` (to outH rows); a null pass is skipped and leaves that side's size as it is.
// emit(y, sums) receives every finished row of premultiplied sums (see straight()),
// from several threads at once for different rows.
template <bool Opaque, typename Emit>
void separable(const Image& src, const Taps* h, int outW, const Taps* v, int outH, Emit&& emit) {
    const int srcW = src.width;
    const RowKernels& kernels = rowKernels();
    const long long rowsPerOut = v ? (src.height + outH - 1) / outH : 1;
    const long long workPerRow =
        static_cast<long long>(outW) * ((h ? h->count : 1) * rowsPerOut + (v ? v->count : 0));

    parallelRows(
        outH,
        [&](int y0, int y1) {
            std::vector<std::uint8_t> scratch(
                src.layout == Layout::Rgba8 ? 0 : static_cast<std::size_t>(srcW) * 4);
            std::vector<F4> line(h ? srcW : 0);
            // One source row at output width, as the vertical pass takes it.
            auto produce = [&](int sy, F4* out) {
                const std::uint8_t* p = rgbaRow(src, sy, scratch.data());
                F4* loaded = h ? line.data() : out;
                if constexpr (Opaque)
                    kernels.loadOpaque(p, srcW, loaded);
                else
                    loadRow<Opaque>(p, srcW, loaded);
                if (h) kernels.convolveRow(loaded, *h, outW, out);
            };

            if (!v) {
                std::vector<F4> row(outW);
                for (int y = y0; y < y1; ++y) {
                    produce(y, row.data());
                    emit(y, row.data());
                }
                return;
            }

            const int n = v->count;
            const std::size_t width = static_cast<std::size_t>(outW);
            std::vector<F4> ring(static_cast<std::size_t>(n) * width);
            std::vector<F4> acc(width);
            std::vector<const F4*> rows(n);
            std::vector<float> weights(n);
            int ringEnd = -1;  // rows before this one have been produced
            for (int y = y0; y < y1; ++y) {
                const int first = v->start[y];
                // Windows only move forward; rows before `first` are never needed again.
                if (ringEnd < first) ringEnd = first;
                for (; ringEnd < first + n; ++ringEnd) {
                    F4* slot = ring.data() + static_cast<std::size_t>(ringEnd % n) * width;
                    produce(ringEnd, slot);
                    if (!h) continue;
                    if constexpr (Opaque)
                        kernels.settleOpaque(slot, width);
                    else
                        for (std::size_t x = 0; x < width; ++x) slot[x] = settle<Opaque>(slot[x]);
                }
                // The rows with a weight, then blocks of pixels summed in registers.
                int used = 0;
                const float* w = v->weights.data() + static_cast<std::size_t>(y) * n;
                for (int k = 0; k < n; ++k) {
                    if (w[k] == 0) continue;
                    rows[used] = ring.data() + static_cast<std::size_t>((first + k) % n) * width;
                    weights[used++] = w[k];
                }
                kernels.verticalSum(rows.data(), weights.data(), used, width, acc.data());
                emit(y, acc.data());
            }
        },
        workPerRow);
}

}  // namespace marrowfen::converter::ops
