/*
 * Tests the tone steps of applyFilters against the formulas in reference_ops. The brightness and
 * contrast lookup tables are compared value by value over a spread of percentages. Whole images
 * are checked for the extremes, for HSL saturation within 1, and for the fixed order brightness,
 * then contrast, then saturation. Sixteen-bit channels are read by their high byte. Output is
 * Rgba8 with alpha kept, except that neutral edits return the very input image.
 */
#include <gtest/gtest.h>

#include <algorithm>
#include <cstring>
#include <limits>

#include "converter/ops.hpp"
#include "converter/ops/detail.hpp"
#include "reference_ops.hpp"

namespace marrowfen::converter {
namespace {

using testing::ref::Alpha;
using testing::ref::pixel;
using testing::ref::randomImage;

// Percentages at and beyond both ends, plus small fractions on either side of zero, so the tables
// are checked where rounding and limits matter.
const double kPercents[] = {-150, -100, -99.9, -73.5, -50, -1,   -0.25, 0.4,
                            1,    33,   50,    75,    99,  99.9, 100,   150};

TEST(Adjustments, BrightnessAndContrastTablesFollowTheFormulas) {
    for (double p : kPercents) {
        const auto b = ops::brightnessTable(p);
        const auto c = ops::contrastTable(p);
        for (int v = 0; v < 256; ++v) {
            ASSERT_EQ(b[v], testing::ref::brightness(v, p)) << "brightness " << p << " at " << v;
            ASSERT_EQ(c[v], testing::ref::contrast(v, p)) << "contrast " << p << " at " << v;
        }
    }
}

// Edits with only the four tone settings filled in. Sharpness defaults to 0.
ImageEdits adjust(double brightness, double contrast, double saturation, double sharpness = 0) {
    ImageEdits e;
    e.Brightness = brightness;
    e.Contrast = contrast;
    e.Saturation = saturation;
    e.Sharpness = sharpness;
    return e;
}

// Checks every pixel: colour from fn(original colour), alpha kept.
template <typename Fn>
void expectEveryPixel(const Image& src, const Image& out, Fn fn) {
    ASSERT_EQ(out.layout, Layout::Rgba8);
    ASSERT_EQ(out.width, src.width);
    ASSERT_EQ(out.height, src.height);
    for (int y = 0; y < src.height; ++y)
        for (int x = 0; x < src.width; ++x) {
            const auto s = pixel(src, x, y), o = pixel(out, x, y);
            for (int c = 0; c < 3; ++c) ASSERT_EQ(o[c], fn(s[c])) << x << "," << y << " ch " << c;
            ASSERT_EQ(o[3], s[3]) << "alpha at " << x << "," << y;
        }
}

TEST(Adjustments, Extremes) {
    const Image src = randomImage(23, 17, 5);
    // Expected colour for every channel. Brightness 100 or more gives white and -100 black.
    // Contrast -100 gives grey 128, and contrast 100 or more gives a threshold at 128.
    auto full = [](int) { return 255; };
    auto none = [](int) { return 0; };
    auto mid = [](int) { return 128; };
    auto step = [](int v) { return v < 128 ? 0 : 255; };
    expectEveryPixel(src, applyFilters(src, adjust(100, 0, 0)), full);
    expectEveryPixel(src, applyFilters(src, adjust(150, 0, 0)), full);
    expectEveryPixel(src, applyFilters(src, adjust(-100, 0, 0)), none);
    expectEveryPixel(src, applyFilters(src, adjust(0, -100, 0)), mid);
    expectEveryPixel(src, applyFilters(src, adjust(0, 100, 0)), step);
    expectEveryPixel(src, applyFilters(src, adjust(0, 1000, 0)), step);
}

TEST(Adjustments, SaturationMinusHundredGivesGrey) {
    const Image src = randomImage(31, 9, 6);
    const Image out = applyFilters(src, adjust(0, 0, -100));
    for (int y = 0; y < src.height; ++y)
        for (int x = 0; x < src.width; ++x) {
            const auto s = pixel(src, x, y), o = pixel(out, x, y);
            // Twice the HSL lightness, max plus min. Scaled by 255/510 it is the grey each channel
            // should get, within rounding.
            const int lightness2 = std::max({s[0], s[1], s[2]}) + std::min({s[0], s[1], s[2]});
            EXPECT_EQ(o[0], o[1]);
            EXPECT_EQ(o[1], o[2]);
            EXPECT_NEAR(o[0], lightness2 * 255.0 / 510.0, 0.51);
            EXPECT_EQ(o[3], s[3]);
        }
}

TEST(Adjustments, SaturationFollowsTheHslModel) {
    const Image src = randomImage(40, 25, 7);
    for (double p : {-100.0, -60.0, -5.0, 20.0, 100.0, 150.0}) {
        // Starts as a copy so the source's alpha is kept; each pixel's colour is then replaced by
        // the reference saturation.
        Image want = src;
        for (int y = 0; y < src.height; ++y)
            for (int x = 0; x < src.width; ++x) {
                const auto s = pixel(src, x, y);
                const auto c = testing::ref::saturate({s[0], s[1], s[2]}, p);
                std::copy(c.begin(), c.end(), want.row(y) + 4 * x);
            }
        EXPECT_TRUE(testing::ref::near(applyFilters(src, adjust(0, 0, p)), want, 1, 0))
            << "saturation " << p;
    }
}

TEST(Adjustments, AppliedInOrderBrightnessContrastSaturation) {
    const Image src = randomImage(20, 20, 8);
    Image want = src;
    for (int y = 0; y < src.height; ++y)
        for (int x = 0; x < src.width; ++x) {
            auto s = pixel(src, x, y);
            std::array<std::uint8_t, 3> c;
            // Brightness -20, then contrast 60, per channel, then saturation 45 on the colour
            // triple: the order the test's name asserts.
            for (int k = 0; k < 3; ++k)
                c[k] = testing::ref::contrast(testing::ref::brightness(s[k], -20), 60);
            c = testing::ref::saturate(c, 45);
            std::copy(c.begin(), c.end(), want.row(y) + 4 * x);
        }
    EXPECT_TRUE(testing::ref::near(applyFilters(src, adjust(-20, 60, 45)), want, 1, 0));
}

TEST(Adjustments, SixteenBitChannelsUseTheirHighByte) {
    Image deep = Image::make(4, 1, Layout::Rgba16);
    // Each channel is written as a native uint16_t, and the expected output uses its high byte.
    // 0x1234 goes through the table at 0x12 and 0x80ff at 0x80, while 0xffff alpha stays 0xff.
    const std::uint16_t values[16] = {0x1234, 0x80ff, 0xff00, 0xffff, 0x0001, 0x7f80,
                                      0x4000, 0x8000, 0,      0,      0,      0,
                                      0xffff, 1,      2,      0xffff};
    std::memcpy(deep.pixels.data(), values, sizeof values);
    const Image out = applyFilters(deep, adjust(10, 0, 0));
    ASSERT_EQ(out.layout, Layout::Rgba8);
    const auto bt = ops::brightnessTable(10);
    EXPECT_EQ(pixel(out, 0, 0), (std::array<std::uint8_t, 4>{bt[0x12], bt[0x80], bt[0xff], 0xff}));
    EXPECT_EQ(pixel(out, 3, 0), (std::array<std::uint8_t, 4>{bt[0xff], bt[0], bt[0], 0xff}));
}

TEST(Adjustments, NeutralEditsReturnTheVeryImage) {
    const double nan = std::numeric_limits<double>::quiet_NaN();
    // Besides the default edits, a sharpness of -1 or NaN is neutral too. The Gray8 buffer comes
    // back at the same address.
    for (const ImageEdits& e : {ImageEdits{}, adjust(0, 0, 0, -1), adjust(0, 0, 0, nan)}) {
        Image grey = Image::make(9, 7, Layout::Gray8);
        const std::uint8_t* before = grey.pixels.data();
        const Image out = applyFilters(std::move(grey), e);
        EXPECT_EQ(out.layout, Layout::Gray8);
        EXPECT_EQ(out.pixels.data(), before);
    }
}

TEST(Adjustments, NotANumberStillMakesAnRgbaImage) {
    // Never sent by the page; the step runs but has nothing to change.
    const double nan = std::numeric_limits<double>::quiet_NaN();
    Image pal = Image::make(5, 5, Layout::Paletted);
    pal.palette = {{10, 200, 30, 255}, {0, 0, 0, 0}};
    for (std::size_t i = 0; i < pal.pixels.size(); ++i) pal.pixels[i] = i % 2;
    for (const ImageEdits& e : {adjust(nan, 0, 0), adjust(0, nan, 0), adjust(0, 0, nan)}) {
        const Image out = applyFilters(pal, e);
        EXPECT_EQ(out.layout, Layout::Rgba8);
        // The output equals plain conversion to Rgba8: the NaN setting changes no value, but the
        // layout is still converted.
        EXPECT_EQ(out.pixels, toRgba8(pal).pixels);
    }
}

}  // namespace
}  // namespace marrowfen::converter
