// The resize's passes spend nearly all their time in four loops. Built for the
// oldest x86-64, they handle one pixel (four floats) per instruction; most
// processors in use take eight or sixteen floats at once. The wider sets here are
// compiled for AVX2 and AVX-512 and chosen at run time.
//
// They give the same bits as the plain loops: the horizontal filter keeps four
// running sums per output, over taps 0, 4, 8... 1, 5, 9... and so on, the last
// taps added to the first sum and the four summed as (s0 + s1) + (s2 + s3); a
// wide register holds those four sums side by side, so each lane sees the same
// multiplications and additions in the same order. The vertical filter, the
// loading and the clamping work lane by lane anyway. This file is compiled
// without contracting a multiply and an add into one rounding (-ffp-contract=off),
// which would change the last bit.

#include <cstddef>
#include <cstdint>
#include <vector>

#include "converter/ops/separable.hpp"

#if (defined(__GNUC__) || defined(__clang__)) && (defined(__x86_64__) || defined(__i386__))
#if !defined(__clang__)
// GCC 12 warns about a variable inside its own AVX-512 headers once they are
// inlined (_mm512_setzero_ps and friends); the code is fine.
#pragma GCC diagnostic ignored "-Wmaybe-uninitialized"
#endif
#include <immintrin.h>
#define MARROWFEN_WIDE_KERNELS 1
#endif

namespace marrowfen::converter::ops {
namespace {

void loadOpaquePlain(const std::uint8_t* p, int n, F4* out) {
    loadRow<true>(p, n, out);
}

void settleOpaquePlain(F4* sums, std::size_t n) {
    for (std::size_t x = 0; x < n; ++x) sums[x] = settle<true>(sums[x]);
}

constexpr RowKernels kPlain{"plain", loadOpaquePlain, settleOpaquePlain, convolveRowPlain,
                            verticalSumPlain};

#ifdef MARROWFEN_WIDE_KERNELS

// ---------------------------------------------------------------- AVX2

#define WIDE2 __attribute__((target("avx2")))

WIDE2 void loadOpaque2(const std::uint8_t* p, int n, F4* out) {
    float* o = reinterpret_cast<float*>(out);
    int i = 0;
    for (; i + 2 <= n; i += 2, p += 8, o += 8) {
        const __m128i bytes = _mm_loadl_epi64(reinterpret_cast<const __m128i*>(p));
        _mm256_storeu_ps(o, _mm256_cvtepi32_ps(_mm256_cvtepu8_epi32(bytes)));
    }
    loadRow<true>(p, n - i, reinterpret_cast<F4*>(o));
}

WIDE2 void settleOpaque2(F4* sums, std::size_t n) {
    float* s = reinterpret_cast<float*>(sums);
    const __m256 zero = _mm256_setzero_ps();
    const __m256 top = _mm256_set1_ps(255.0f);
    std::size_t x = 0;
    for (; x + 2 <= n; x += 2, s += 8) {
        // max() with NaN as its first operand gives 0, as clamp255 does.
        const __m256 v = _mm256_min_ps(_mm256_max_ps(_mm256_loadu_ps(s), zero), top);
        _mm256_storeu_ps(s, _mm256_blend_ps(v, top, 0x88));
    }
    settleOpaquePlain(reinterpret_cast<F4*>(s), n - x);
}

// One output: its four sums as two registers of two (0 and 1, 2 and 3) over the
// whole groups of four taps, the taps left over added to sum 0.
WIDE2 inline __m128 output2(const float* p, const float* w, int n) {
    const __m256i firstTwo = _mm256_setr_epi32(0, 0, 0, 0, 1, 1, 1, 1);
    const __m256i lastTwo = _mm256_setr_epi32(2, 2, 2, 2, 3, 3, 3, 3);
    __m256 s01 = _mm256_setzero_ps(), s23 = _mm256_setzero_ps();
    int k = 0;
    for (; k + 4 <= n; k += 4, p += 16, w += 4) {
        const __m256 w4 = _mm256_castps128_ps256(_mm_loadu_ps(w));
        s01 = _mm256_add_ps(s01, _mm256_mul_ps(_mm256_loadu_ps(p),
                                               _mm256_permutevar8x32_ps(w4, firstTwo)));
        s23 = _mm256_add_ps(s23, _mm256_mul_ps(_mm256_loadu_ps(p + 8),
                                               _mm256_permutevar8x32_ps(w4, lastTwo)));
    }
    __m128 s0 = _mm256_castps256_ps128(s01);
    for (; k < n; ++k, p += 4, ++w) s0 = _mm_add_ps(s0, _mm_mul_ps(_mm_loadu_ps(p), _mm_set1_ps(*w)));
    return _mm_add_ps(_mm_add_ps(s0, _mm256_extractf128_ps(s01, 1)),
                      _mm_add_ps(_mm256_castps256_ps128(s23), _mm256_extractf128_ps(s23, 1)));
}

WIDE2 void convolveRow2(const F4* in, const Taps& taps, int outN, F4* out) {
    const int n = taps.count;
    for (int x = 0; x < outN; ++x)
        _mm_storeu_ps(reinterpret_cast<float*>(out + x),
                      output2(reinterpret_cast<const float*>(in + taps.start[x]),
                              taps.weights.data() + static_cast<std::size_t>(x) * n, n));
}

WIDE2 void verticalSum2(const F4* const* rows, const float* w, int n, std::size_t width,
                        F4* out) {
    std::size_t x = 0;
    // Eight pixels, in four registers, at a time.
    for (; x + 8 <= width; x += 8) {
        __m256 a0 = _mm256_setzero_ps(), a1 = a0, a2 = a0, a3 = a0;
        for (int k = 0; k < n; ++k) {
            const float* r = reinterpret_cast<const float*>(rows[k] + x);
            const __m256 wk = _mm256_set1_ps(w[k]);
            a0 = _mm256_add_ps(a0, _mm256_mul_ps(_mm256_loadu_ps(r), wk));
            a1 = _mm256_add_ps(a1, _mm256_mul_ps(_mm256_loadu_ps(r + 8), wk));
            a2 = _mm256_add_ps(a2, _mm256_mul_ps(_mm256_loadu_ps(r + 16), wk));
            a3 = _mm256_add_ps(a3, _mm256_mul_ps(_mm256_loadu_ps(r + 24), wk));
        }
        float* o = reinterpret_cast<float*>(out + x);
        _mm256_storeu_ps(o, a0);
        _mm256_storeu_ps(o + 8, a1);
        _mm256_storeu_ps(o + 16, a2);
        _mm256_storeu_ps(o + 24, a3);
    }
    verticalSumFrom(x, rows, w, n, width, out);
}

constexpr RowKernels kAvx2{"avx2", loadOpaque2, settleOpaque2, convolveRow2, verticalSum2};

// ---------------------------------------------------------------- AVX-512

#define WIDE3 __attribute__((target("avx512f")))

WIDE3 void loadOpaque3(const std::uint8_t* p, int n, F4* out) {
    float* o = reinterpret_cast<float*>(out);
    int i = 0;
    for (; i + 4 <= n; i += 4, p += 16, o += 16) {
        const __m128i bytes = _mm_loadu_si128(reinterpret_cast<const __m128i*>(p));
        _mm512_storeu_ps(o, _mm512_cvtepi32_ps(_mm512_cvtepu8_epi32(bytes)));
    }
    loadOpaque2(p, n - i, reinterpret_cast<F4*>(o));
}

WIDE3 void settleOpaque3(F4* sums, std::size_t n) {
    float* s = reinterpret_cast<float*>(sums);
    const __m512 zero = _mm512_setzero_ps();
    const __m512 top = _mm512_set1_ps(255.0f);
    std::size_t x = 0;
    for (; x + 4 <= n; x += 4, s += 16) {
        const __m512 v = _mm512_min_ps(_mm512_max_ps(_mm512_loadu_ps(s), zero), top);
        _mm512_storeu_ps(s, _mm512_mask_blend_ps(0x8888, v, top));
    }
    settleOpaque2(reinterpret_cast<F4*>(s), n - x);
}

// The four sums of an output side by side in one register; the taps left over
// after the whole groups are added to sum 0 (the lowest four lanes) alone.
WIDE3 inline __m512 sums3(const float* p, const float* w, int n) {
    const __m512i spread = _mm512_setr_epi32(0, 0, 0, 0, 1, 1, 1, 1, 2, 2, 2, 2, 3, 3, 3, 3);
    __m512 s = _mm512_setzero_ps();
    int k = 0;
    for (; k + 4 <= n; k += 4, p += 16, w += 4) {
        const __m512 w4 = _mm512_permutexvar_ps(spread, _mm512_castps128_ps512(_mm_loadu_ps(w)));
        s = _mm512_add_ps(s, _mm512_mul_ps(_mm512_loadu_ps(p), w4));
    }
    for (; k < n; ++k, p += 4, ++w)
        s = _mm512_mask_add_ps(s, 0x000f, s,
                               _mm512_maskz_mul_ps(0x000f, _mm512_maskz_loadu_ps(0x000f, p),
                                                   _mm512_set1_ps(*w)));
    return s;
}

WIDE3 void convolveRow3(const F4* in, const Taps& taps, int outN, F4* out) {
    const int n = taps.count;
    const std::size_t step = static_cast<std::size_t>(n);
    // Two outputs at a time: each output's sums are one chain of additions, and
    // two chains keep the processor busy while an addition waits for the last.
    // Their sums s0..s3 are then added as (s0 + s1) + (s2 + s3) for both at once.
    int x = 0;
    for (; x + 2 <= outN; x += 2) {
        const float* w = taps.weights.data() + static_cast<std::size_t>(x) * step;
        const __m512 a = sums3(reinterpret_cast<const float*>(in + taps.start[x]), w, n);
        const __m512 b = sums3(reinterpret_cast<const float*>(in + taps.start[x + 1]), w + step, n);
        // [a0 + a1, a2 + a3, b0 + b1, b2 + b3], then its first and second halves added.
        const __m512 pairs = _mm512_add_ps(_mm512_shuffle_f32x4(a, b, 0x88),   // a0 a2 b0 b2
                                           _mm512_shuffle_f32x4(a, b, 0xdd));  // a1 a3 b1 b3
        const __m512 both = _mm512_add_ps(_mm512_shuffle_f32x4(pairs, pairs, 0x08),  // a01 b01
                                          _mm512_shuffle_f32x4(pairs, pairs, 0x0d));  // a23 b23
        _mm256_storeu_ps(reinterpret_cast<float*>(out + x), _mm512_castps512_ps256(both));
    }
    if (x < outN) {
        const __m512 a = sums3(reinterpret_cast<const float*>(in + taps.start[x]),
                               taps.weights.data() + static_cast<std::size_t>(x) * step, n);
        const __m128 sum = _mm_add_ps(
            _mm_add_ps(_mm512_castps512_ps128(a), _mm512_extractf32x4_ps(a, 1)),
            _mm_add_ps(_mm512_extractf32x4_ps(a, 2), _mm512_extractf32x4_ps(a, 3)));
        _mm_storeu_ps(reinterpret_cast<float*>(out + x), sum);
    }
}

WIDE3 void verticalSum3(const F4* const* rows, const float* w, int n, std::size_t width,
                        F4* out) {
    std::size_t x = 0;
    // Sixteen pixels, in four registers, at a time.
    for (; x + 16 <= width; x += 16) {
        __m512 a0 = _mm512_setzero_ps(), a1 = a0, a2 = a0, a3 = a0;
        for (int k = 0; k < n; ++k) {
            const float* r = reinterpret_cast<const float*>(rows[k] + x);
            const __m512 wk = _mm512_set1_ps(w[k]);
            a0 = _mm512_add_ps(a0, _mm512_mul_ps(_mm512_loadu_ps(r), wk));
            a1 = _mm512_add_ps(a1, _mm512_mul_ps(_mm512_loadu_ps(r + 16), wk));
            a2 = _mm512_add_ps(a2, _mm512_mul_ps(_mm512_loadu_ps(r + 32), wk));
            a3 = _mm512_add_ps(a3, _mm512_mul_ps(_mm512_loadu_ps(r + 48), wk));
        }
        float* o = reinterpret_cast<float*>(out + x);
        _mm512_storeu_ps(o, a0);
        _mm512_storeu_ps(o + 16, a1);
        _mm512_storeu_ps(o + 32, a2);
        _mm512_storeu_ps(o + 48, a3);
    }
    verticalSumFrom(x, rows, w, n, width, out);
}

constexpr RowKernels kAvx512{"avx512", loadOpaque3, settleOpaque3, convolveRow3, verticalSum3};

#endif  // MARROWFEN_WIDE_KERNELS

}  // namespace

std::vector<const RowKernels*> runnableRowKernels() {
    std::vector<const RowKernels*> sets{&kPlain};
#ifdef MARROWFEN_WIDE_KERNELS
    __builtin_cpu_init();
    if (__builtin_cpu_supports("avx2")) sets.push_back(&kAvx2);
    if (__builtin_cpu_supports("avx2") && __builtin_cpu_supports("avx512f"))
        sets.push_back(&kAvx512);
#endif
    return sets;
}

const RowKernels& rowKernels() {
    static const RowKernels* const chosen = runnableRowKernels().back();
    return *chosen;
}

}  // namespace marrowfen::converter::ops
