/*
 * Tests the scaling operations. resize is compared with testing::ref::resize over many size pairs,
 * alpha kinds and layouts, and the reference also returns a mask of unstable pixels that the
 * comparison is given. fit shrinks into a box, keeping the aspect ratio, and never enlarges.
 * applyResize and resizedSize turn a Settings mode into a target size or into nothing. Unusable
 * sizes give an empty image, while modes that change nothing return the input buffer itself.
 */
#include <gtest/gtest.h>

#include <cstring>
#include <string>

#include "converter/ops.hpp"
#include "converter/ops/detail.hpp"
#include "reference_ops.hpp"

namespace marrowfen::converter {
namespace {

using testing::ref::Alpha;
using testing::ref::pixel;
using testing::ref::randomImage;
using testing::ref::solid;

struct SizeCase {
    int srcW, srcH, dstW, dstH;
};

// Both directions, one direction only, shrinking and enlarging by small and large
// factors, and lines one pixel thin.
const SizeCase kSizes[] = {
    {16, 12, 8, 6},   {16, 12, 5, 7}, {17, 13, 31, 29}, {40, 30, 7, 3},  {9, 9, 9, 4},
    {9, 9, 4, 9},     {10, 3, 23, 3}, {3, 10, 3, 23},   {64, 1, 5, 1},   {1, 64, 1, 9},
    {1, 1, 7, 5},     {2, 2, 13, 1},  {100, 7, 3, 2},   {5, 6, 60, 61},  {33, 20, 32, 21},
    {12, 12, 11, 13}, {7, 5, 1, 1},   {200, 3, 1, 1},   {24, 18, 9, 27},
};

TEST(Resize, AgreesWithTheFormulaForManySizes) {
    // Increments per case, so each case draws a different image.
    unsigned seed = 1;
    for (const auto& c : kSizes)
        for (Alpha alpha : {Alpha::Opaque, Alpha::Mixed}) {
            SCOPED_TRACE(std::to_string(c.srcW) + "x" + std::to_string(c.srcH) + " -> " +
                         std::to_string(c.dstW) + "x" + std::to_string(c.dstH) +
                         (alpha == Alpha::Opaque ? " opaque" : " with alpha"));
            const Image src = randomImage(c.srcW, c.srcH, seed++, alpha);
            const Image got = resize(src, c.dstW, c.dstH);
            const auto want = testing::ref::resize(src, c.dstW, c.dstH);
            EXPECT_TRUE(testing::ref::near(got, want.image, 1, 1, &want.unstable));
        }
}

TEST(Resize, SmoothPicturesAgreeClosely) {
    // A gradient with a soft alpha ramp: no ill-conditioned pixels to excuse.
    Image src = Image::make(61, 47);
    for (int y = 0; y < src.height; ++y)
        for (int x = 0; x < src.width; ++x) {
            std::uint8_t* p = src.row(y) + 4 * x;
            p[0] = static_cast<std::uint8_t>(x * 4);
            p[1] = static_cast<std::uint8_t>(y * 5);
            p[2] = static_cast<std::uint8_t>((x * y) % 256);
            p[3] = static_cast<std::uint8_t>(40 + x * 3);
        }
    for (const auto& [w, h] : {std::pair{20, 15}, {150, 90}, {61, 20}, {13, 47}}) {
        const auto want = testing::ref::resize(src, w, h);
        EXPECT_TRUE(testing::ref::near(resize(src, w, h), want.image, 1)) << w << "x" << h;
        // The reference marks no pixel unstable here, so the tolerance of 1 applies to every
        // pixel.
        for (bool u : want.unstable) ASSERT_FALSE(u);
    }
}

TEST(Resize, ImagesLargeEnoughToSplitOverCoresAgree) {
    // Big enough that rows are shared among threads, each starting its own window.
    const Image src = randomImage(640, 480, 21);
    for (const auto& [w, h] : {std::pair{300, 170}, {640, 97}, {1001, 480}}) {
        const auto want = testing::ref::resize(src, w, h);
        EXPECT_TRUE(testing::ref::near(resize(src, w, h), want.image, 1, 1, &want.unstable))
            << w << "x" << h;
    }
    // An opaque source enlarged to an odd size is compared without any unstable mask.
    const Image small = randomImage(150, 100, 22, Alpha::Opaque);
    const auto want = testing::ref::resize(small, 641, 433);
    EXPECT_TRUE(testing::ref::near(resize(small, 641, 433), want.image, 1));
}

// Every source pixel has alpha 0, so every output byte, colour included, must come out 0 rather
// than some weighted colour.
TEST(Resize, ZeroAlphaWeightGivesTransparentBlack) {
    const Image src = randomImage(20, 10, 7, Alpha::Transparent);
    const Image out = resize(src, 9, 23);
    ASSERT_EQ(out.width, 9);
    ASSERT_EQ(out.height, 23);
    for (auto v : out.pixels) ASSERT_EQ(v, 0);
}

TEST(Resize, ColourUnderTransparencyDoesNotBleed) {
    // Opaque red beside transparent green: the green must not tint the result.
    Image src = solid(12, 4, {255, 0, 0, 255});
    for (int y = 0; y < 4; ++y)
        for (int x = 6; x < 12; ++x) std::memcpy(src.row(y) + 4 * x, "\x00\xff\x00\x00", 4);
    const Image out = resize(src, 5, 3);
    for (int y = 0; y < out.height; ++y)
        for (int x = 0; x < out.width; ++x) {
            const auto p = pixel(out, x, y);
            // Fully transparent output pixels are skipped. Every other pixel must be pure red, so
            // the transparent green carries no weight.
            if (p[3] == 0) continue;
            EXPECT_EQ(p[1], 0) << x << "," << y;
            EXPECT_EQ(p[0], 255) << x << "," << y;
        }
}

TEST(Resize, OtherLayoutsAreReadAsRgba) {
    Image grey = Image::make(30, 20, Layout::Gray8);
    for (std::size_t i = 0; i < grey.pixels.size(); ++i) grey.pixels[i] = (i * 37) % 256;

    Image pal = Image::make(30, 20, Layout::Paletted);
    pal.palette = {{255, 0, 0, 255}, {0, 0, 255, 128}, {10, 200, 30, 0}};
    for (std::size_t i = 0; i < pal.pixels.size(); ++i) pal.pixels[i] = i % 4;  // 3 is missing

    Image deep = Image::make(30, 20, Layout::Rgba16);
    for (std::size_t i = 0; i < deep.pixels.size(); ++i) deep.pixels[i] = (i * 91) % 256;

    for (const Image* img : {&grey, &pal, &deep}) {
        // The expected result is the reference resize of the plain Rgba8 conversion, so resize
        // must read each layout the way toRgba8 does.
        const Image rgba = toRgba8(*img);
        const auto want = testing::ref::resize(rgba, 11, 27);
        const Image got = resize(*img, 11, 27);
        EXPECT_TRUE(testing::ref::near(got, want.image, 1, 1, &want.unstable))
            << "layout " << static_cast<int>(img->layout);
    }
}

TEST(Resize, MissingSideFollowsTheAspectRatio) {
    const Image src = randomImage(400, 300, 3);
    struct Case {
        int w, h, wantW, wantH;
    } cases[] = {
        {0, 150, 200, 150}, {200, 0, 200, 150}, {0, 1, 1, 1},
        {1, 0, 1, 1},       {0, 299, 399, 299}, {0, 3, 4, 3},  // 3 * 400 / 300 = 4
        {5, 0, 5, 4},                                          // 5 * 300 / 400 + 0.5 = 4.25
        {6, 0, 6, 5},                                          // 4.5 + 0.5 = 5: halves go up
    };
    // The missing side is the given side times the aspect ratio, rounded half up and never below
    // 1.
    for (const auto& c : cases) {
        const Image out = resize(src, c.w, c.h);
        EXPECT_EQ(out.width, c.wantW) << c.w << "x" << c.h;
        EXPECT_EQ(out.height, c.wantH) << c.w << "x" << c.h;
    }
    const Image line = randomImage(1000, 1, 4);
    const Image thin = resize(line, 10, 0);
    EXPECT_EQ(thin.width, 10);
    EXPECT_EQ(thin.height, 1);  // 0.01 rounds to 0, raised to 1
}

TEST(Resize, UnusableSizesGiveAnEmptyImage) {
    const Image src = randomImage(8, 8, 5);
    // Zero or negative sides, and a size as large as 100000 by 100000, all give an empty image
    // with no pixel buffer.
    for (const auto& [w, h] : {std::pair{0, 0}, {-1, 5}, {5, -1}, {-3, 0}, {100000, 100000}}) {
        const Image out = resize(src, w, h);
        EXPECT_TRUE(out.empty()) << w << "x" << h;
        EXPECT_TRUE(out.pixels.empty());
    }
    EXPECT_TRUE(resize(Image{}, 10, 10).empty());
}

TEST(Resize, SameSizeIsACopyInRgba) {
    Image pal = Image::make(6, 4, Layout::Paletted);
    pal.palette = {{1, 2, 3, 255}, {9, 8, 7, 6}};
    for (std::size_t i = 0; i < pal.pixels.size(); ++i) pal.pixels[i] = i % 2;
    // An unchanged size still converts the paletted image, giving the same pixels as toRgba8.
    const Image out = resize(pal, 6, 4);
    EXPECT_EQ(out.layout, Layout::Rgba8);
    EXPECT_EQ(out.pixels, toRgba8(pal).pixels);
}

TEST(Resize, LanczosWindowsAreNormalisedAndInsideTheSource) {
    for (const auto& [s, t] : {std::pair{100, 7}, {7, 100}, {5, 5}, {1, 9}, {9, 1}, {3000, 1080}}) {
        // For each target pixel the taps give a start index and count weights. The window must lie
        // within the source, and the weights must sum to 1 within 1e-5, for enlarging (1 to 9) and
        // shrinking (3000 to 1080) alike.
        const ops::Taps taps = ops::lanczosTaps(s, t);
        ASSERT_EQ(static_cast<int>(taps.start.size()), t);
        for (int v = 0; v < t; ++v) {
            ASSERT_GE(taps.start[v], 0);
            ASSERT_LE(taps.start[v] + taps.count, s);
            double sum = 0;
            for (int k = 0; k < taps.count; ++k) sum += taps.weights[v * taps.count + k];
            EXPECT_NEAR(sum, 1.0, 1e-5) << s << "->" << t << " at " << v;
        }
    }
}

TEST(Fit, SizesAndCopies) {
    struct Case {
        int srcW, srcH, maxW, maxH, wantW, wantH;
    } cases[] = {
        {4000, 3000, 1920, 1080, 1440, 1080}, {800, 600, 1920, 1080, 800, 600},
        {10000, 1, 100, 100, 100, 1},         {1, 10000, 100, 100, 1, 100},
        {300, 200, 150, 150, 150, 100},       {200, 300, 150, 150, 100, 150},
        {300, 300, 100, 50, 50, 50},          {1920, 1080, 1920, 1080, 1920, 1080},
        {1921, 1080, 1920, 1080, 1920, 1079},  // 1920 / (1921 / 1080) = 1079.43
    };
    for (const auto& c : cases) {
        // Grey keeps the large cases small; the result is Rgba8 all the same.
        const Image src = Image::make(c.srcW, c.srcH, Layout::Gray8);
        // 4000x3000 into 1920x1080: the height limits, and 1080 * 4000 / 3000 = 1440. 800x600
        // already fits and keeps its size.
        const Image out = fit(src, c.maxW, c.maxH);
        EXPECT_EQ(out.width, c.wantW) << c.srcW << "x" << c.srcH;
        EXPECT_EQ(out.height, c.wantH) << c.srcW << "x" << c.srcH;
        EXPECT_EQ(out.layout, Layout::Rgba8);
    }
    // A box side of zero or below gives an empty image.
    for (const auto& [w, h] : {std::pair{0, 10}, {10, 0}, {-5, 10}}) {
        EXPECT_TRUE(fit(randomImage(20, 20, 1), w, h).empty());
    }
    EXPECT_TRUE(fit(Image{}, 10, 10).empty());
}

TEST(Fit, ShrinksWithTheResizeFormula) {
    const Image src = randomImage(90, 40, 11);
    // 90x40 fitted into 45x45 is a shrink by exactly half, so the result must match the reference
    // resize to 45x20.
    const auto want = testing::ref::resize(src, 45, 20);
    EXPECT_TRUE(testing::ref::near(fit(src, 45, 45), want.image, 1, 1, &want.unstable));
}

// ---------------------------------------------------------------- applyResize

Settings resizeSettings(std::string mode, long long w, long long h) {
    Settings s;
    s.ResizeMode = std::move(mode);
    s.ResizeWidth = w;
    s.ResizeHeight = h;
    return s;
}

TEST(ApplyResize, ModesThatApply) {
    struct Case {
        const char* mode;
        long long w, h;
        int srcW, srcH, wantW, wantH;
    } cases[] = {
        {"maxWidth", 1000, 0, 4000, 3000, 1000, 750},
        {"maxWidth", 1000, 123, 4000, 3000, 1000, 750},  // the height is ignored
        {"maxHeight", 0, 300, 4000, 3000, 400, 300},
        {"fit", 1920, 1080, 4000, 3000, 1440, 1080},
        {"fit", 1920, 1080, 800, 600, 800, 600},
        {"fit", 100, 100, 10000, 1, 100, 1},
        {"exact", 100, 100, 400, 200, 100, 100},
        {"exact", 900, 50, 400, 200, 900, 50},  // enlarges
        {"exact", 400, 200, 400, 200, 400, 200},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(std::string(c.mode) + " " + std::to_string(c.w) + "x" + std::to_string(c.h) +
                     " on " + std::to_string(c.srcW) + "x" + std::to_string(c.srcH));
        Image src = Image::make(c.srcW, c.srcH, Layout::Gray8);
        const std::uint8_t* before = src.pixels.data();
        // The size is known without pixels, as a reduced decode plans it.
        EXPECT_EQ(resizedSize(c.srcW, c.srcH, resizeSettings(c.mode, c.w, c.h)),
                  (std::pair<long long, long long>{c.wantW, c.wantH}));
        const Image out = applyResize(std::move(src), resizeSettings(c.mode, c.w, c.h));
        EXPECT_EQ(out.width, c.wantW);
        EXPECT_EQ(out.height, c.wantH);
        EXPECT_EQ(out.layout, Layout::Rgba8);
        // A new buffer in every applying mode, even where the size stays the same, such as fit
        // 800x600 into 1920x1080 or exact 400x200: the layout becomes Rgba8.
        EXPECT_NE(out.pixels.data(), before);
    }
}

TEST(ApplyResize, ModesThatDoNothingReturnTheVeryImage) {
    struct Case {
        const char* mode;
        long long w, h;
    } cases[] = {
        {"", 100, 100},          {"none", 100, 100},
        {"Fit", 10, 10},         {"fit", 0, 10},
        {"fit", 10, 0},          {"fit", -10, 10},
        {"exact", 0, 10},        {"exact", 10, -1},
        {"maxWidth", 0, 0},      {"maxWidth", 64, 0},
        {"maxWidth", 65, 0},     {"maxWidth", -5, 0},
        {"maxHeight", 0, 48},    {"maxHeight", 0, 100},
        {"maxHeight", 0, 0},     {"exact", 100000, 100000},  // more pixels than any image may have
        {"exact", 1LL << 40, 1},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(std::string(c.mode) + " " + std::to_string(c.w) + "x" + std::to_string(c.h));
        // nullopt in every row: mode names are case-sensitive ('Fit' does nothing). The same holds
        // for non-positive sides that the mode needs, a max side at or above the image's 64 or 48,
        // and exact sizes too large.
        EXPECT_EQ(resizedSize(64, 48, resizeSettings(c.mode, c.w, c.h)), std::nullopt);
        Image src = Image::make(64, 48, Layout::Paletted);
        src.palette = {{1, 2, 3, 255}};
        const std::uint8_t* before = src.pixels.data();
        const Image out = applyResize(std::move(src), resizeSettings(c.mode, c.w, c.h));
        EXPECT_EQ(out.layout, Layout::Paletted);
        EXPECT_EQ(out.pixels.data(), before);
        EXPECT_EQ(out.width, 64);
        EXPECT_EQ(out.height, 48);
    }
}

TEST(ApplyResize, HugeFitBoxNeverEnlarges) {
    Image src = randomImage(30, 20, 9);
    // A 2^40 box is far larger than the 30x20 image. fit only shrinks, so the pixels come out
    // equal to the source's.
    const Image out = applyResize(src, resizeSettings("fit", 1LL << 40, 1LL << 40));
    EXPECT_EQ(out.pixels, src.pixels);
}

TEST(ApplyResize, EmptyImagePassesThrough) {
    // An empty image stays empty in each mode, rather than taking on the target size.
    EXPECT_TRUE(applyResize(Image{}, resizeSettings("fit", 10, 10)).empty());
    EXPECT_TRUE(applyResize(Image{}, resizeSettings("exact", 10, 10)).empty());
    EXPECT_TRUE(applyResize(Image{}, resizeSettings("maxWidth", 10, 0)).empty());
}

}  // namespace
}  // namespace marrowfen::converter
