// The resize's wide row loops (AVX2, AVX-512) must give the plain loops' bits
// exactly, so that a picture does not depend on the processor it was made on.
// Sizes are chosen around the register widths: a tap count under four or not a
// multiple of it, and rows that leave pixels over after the widest blocks.

#include <gtest/gtest.h>

#include <cmath>
#include <cstring>
#include <limits>
#include <random>
#include <string>
#include <vector>

#include "converter/ops/separable.hpp"

namespace marrowfen::converter::ops {
namespace {

bool sameBits(const std::vector<F4>& a, const std::vector<F4>& b) {
    return a.size() == b.size() && std::memcmp(a.data(), b.data(), a.size() * sizeof(F4)) == 0;
}

std::vector<F4> randomSums(std::size_t n, std::mt19937& rng, float lo, float hi) {
    std::uniform_real_distribution<float> value(lo, hi);
    std::vector<F4> v(n);
    for (F4& f : v) f = makeF4(value(rng), value(rng), value(rng), value(rng));
    return v;
}

std::vector<const RowKernels*> wideKernels() {
    auto sets = runnableRowKernels();
    EXPECT_STREQ(sets.front()->name, "plain");
    EXPECT_EQ(&rowKernels(), sets.back());
    sets.erase(sets.begin());
    return sets;
}

TEST(RowKernels, WideLoopsGiveThePlainLoopsBits) {
    const auto wide = wideKernels();
    if (wide.empty()) GTEST_SKIP() << "this processor runs only the plain loops";
    const RowKernels& plain = *runnableRowKernels().front();
    std::mt19937 rng(7);
    for (const RowKernels* k : wide) {
        SCOPED_TRACE(k->name);

        for (const int n : {0, 1, 2, 3, 4, 5, 7, 16, 17, 33}) {
            SCOPED_TRACE("load " + std::to_string(n));
            std::vector<std::uint8_t> bytes(4 * static_cast<std::size_t>(n));
            for (auto& b : bytes) b = static_cast<std::uint8_t>(rng());
            std::vector<F4> want(n), got(n);
            plain.loadOpaque(bytes.data(), n, want.data());
            k->loadOpaque(bytes.data(), n, got.data());
            EXPECT_TRUE(sameBits(want, got));
        }

        for (const std::size_t n : {1u, 3u, 4u, 6u, 9u, 21u}) {
            SCOPED_TRACE("settle " + std::to_string(n));
            std::vector<F4> want = randomSums(n, rng, -40, 300);
            // The values a filter's overshoot can leave, NaN among them.
            const float nan = std::numeric_limits<float>::quiet_NaN();
            const float inf = std::numeric_limits<float>::infinity();
            want[0] = makeF4(nan, -0.0f, inf, -inf);
            std::vector<F4> got = want;
            plain.settleOpaque(want.data(), n);
            k->settleOpaque(got.data(), n);
            EXPECT_TRUE(sameBits(want, got));
        }

        // Shrinking by a lot (many taps), a little, enlarging (six taps or fewer).
        const std::pair<int, int> sizes[] = {{4000, 1440}, {1000, 997}, {37, 5},  {12, 30},
                                             {3, 2},       {2, 1},      {50, 17}, {801, 100}};
        for (const auto& [from, to] : sizes) {
            SCOPED_TRACE("convolve " + std::to_string(from) + " -> " + std::to_string(to));
            const Taps taps = lanczosTaps(from, to);
            const std::vector<F4> in = randomSums(static_cast<std::size_t>(from), rng, 0, 255);
            std::vector<F4> want(to), got(to);
            plain.convolveRow(in.data(), taps, to, want.data());
            k->convolveRow(in.data(), taps, to, got.data());
            EXPECT_TRUE(sameBits(want, got));
        }

        for (const int rows : {1, 2, 5, 13}) {
            for (const std::size_t width : {1u, 7u, 8u, 15u, 16u, 17u, 33u, 100u}) {
                SCOPED_TRACE("vertical " + std::to_string(rows) + " rows of " +
                             std::to_string(width));
                std::vector<std::vector<F4>> data;
                std::vector<const F4*> pointers;
                std::vector<float> weights;
                std::uniform_real_distribution<float> weight(-0.2f, 0.6f);
                for (int r = 0; r < rows; ++r) {
                    data.push_back(randomSums(width, rng, 0, 255));
                    pointers.push_back(data.back().data());
                    weights.push_back(weight(rng));
                }
                std::vector<F4> want(width), got(width);
                plain.verticalSum(pointers.data(), weights.data(), rows, width, want.data());
                k->verticalSum(pointers.data(), weights.data(), rows, width, got.data());
                EXPECT_TRUE(sameBits(want, got));
            }
        }
    }
}

}  // namespace
}  // namespace marrowfen::converter::ops
