/*
 * Tests applyCrop, which cuts a rectangle given as fractions of the image's width and height and
 * returns it as Rgba8. The rows show each edge is scaled, rounded half away from zero and clipped
 * to the image, with the width taken between the rounded edges. Pixels are compared with the
 * source rows, or with toRgba8 of the source for other layouts. Settings that cannot describe a
 * crop return the input unconverted, and a rectangle missing the image gives an empty one.
 */
#include <gtest/gtest.h>

#include <cmath>
#include <cstring>
#include <limits>
#include <string>

#include "converter/ops.hpp"
#include "reference_ops.hpp"

namespace marrowfen::converter {
namespace {

using testing::ref::pixel;
using testing::ref::randomImage;

// Edits with cropping on, and the rectangle's left, top, width and height, all as fractions of the
// image size.
ImageEdits crop(double x, double y, double w, double h) {
    ImageEdits e;
    e.CropEnabled = true;
    e.CropX = x;
    e.CropY = y;
    e.CropW = w;
    e.CropH = h;
    return e;
}

TEST(Crop, RectanglesFromFractions) {
    struct Case {
        int W, H;
        double x, y, w, h;
        int left, top, width, height;
    } cases[] = {
        // 250.25 rounds to 250 and 750.75 to 751.
        {1001, 1000, 0.25, 0.25, 0.5, 0.5, 250, 250, 501, 500},
        // 0.5 pixels round away from zero, to 1.
        {5, 4, 0.1, 0, 0.5, 1, 1, 0, 2, 4},
        // Past the right edge: cut there, the right tenth remains.
        {100, 50, 0.9, 0, 0.5, 1, 90, 0, 10, 50},
        // Starting left of the image.
        {100, 50, -0.2, -0.5, 0.5, 1, 0, 0, 30, 25},
        {10, 10, 0, 0, 1, 1, 0, 0, 10, 10},
        {10, 10, 0, 0, 5, 5, 0, 0, 10, 10},
        {7, 3, 0.5, 0.5, 0.01, 0.01, 4, 2, 0, 0},  // 3.5 and 3.57 both round to 4: empty
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(std::to_string(c.W) + "x" + std::to_string(c.H) + " at " +
                     std::to_string(c.x) + "," + std::to_string(c.y));
        const Image src = randomImage(c.W, c.H, 17);
        const Image out = applyCrop(src, crop(c.x, c.y, c.w, c.h));
        ASSERT_EQ(out.layout, Layout::Rgba8);
        // A zero expected width marks a rectangle that rounds to nothing. The result then has no
        // size and no pixels.
        if (c.width == 0) {
            EXPECT_EQ(out.width, 0);
            EXPECT_EQ(out.height, 0);
            EXPECT_TRUE(out.pixels.empty());
            continue;
        }
        ASSERT_EQ(out.width, c.width);
        ASSERT_EQ(out.height, c.height);
        // Each output row must equal the source row c.top rows further down, shifted right by
        // c.left pixels of 4 bytes, over the output's stride.
        for (int y = 0; y < out.height; ++y)
            ASSERT_EQ(0, std::memcmp(out.row(y), src.row(y + c.top) + 4 * c.left, out.stride()))
                << "row " << y;
    }
}

TEST(Crop, MissingTheImageGivesAnEmptyImage) {
    // Starting at x 1.5, ending at y -1.5, or starting exactly at the far corner: none of these
    // overlaps the image.
    for (const ImageEdits& e : {crop(1.5, 0, 0.5, 1), crop(0, -2, 1, 0.5), crop(1, 1, 1, 1)}) {
        const Image out = applyCrop(randomImage(20, 10, 2), e);
        EXPECT_EQ(out.width, 0);
        EXPECT_EQ(out.height, 0);
    }
}

TEST(Crop, ReadsEveryLayout) {
    // A paletted image and a 16-bit grey image, which the crop must read through the same
    // conversion toRgba8 does.
    Image pal = Image::make(6, 5, Layout::Paletted);
    pal.palette = {{10, 20, 30, 255}, {40, 50, 60, 0}, {70, 80, 90, 128}};
    for (std::size_t i = 0; i < pal.pixels.size(); ++i) pal.pixels[i] = i % 3;
    Image deep = Image::make(6, 5, Layout::Gray16);
    for (std::size_t i = 0; i < deep.pixels.size(); ++i) deep.pixels[i] = (i * 29) % 256;
    for (const Image* img : {&pal, &deep}) {
        // 0.5 of 6 is column 3 and 0.2 of 5 is row 1. The edges 6 and 4 give 3 by 3, so out(x, y)
        // must equal whole(x + 3, y + 1).
        const Image out = applyCrop(*img, crop(0.5, 0.2, 0.5, 0.6));
        const Image whole = toRgba8(*img);
        ASSERT_EQ(out.layout, Layout::Rgba8);
        ASSERT_EQ(out.width, 3);
        ASSERT_EQ(out.height, 3);
        for (int y = 0; y < 3; ++y)
            for (int x = 0; x < 3; ++x) EXPECT_EQ(pixel(out, x, y), pixel(whole, x + 3, y + 1));
    }
}

TEST(Crop, UnusableSettingsReturnTheVeryImage) {
    const double nan = std::numeric_limits<double>::quiet_NaN();
    ImageEdits disabled = crop(0.1, 0.1, 0.5, 0.5);
    disabled.CropEnabled = false;
    const ImageEdits cases[] = {
        ImageEdits{},  // what intake attaches: everything 0
        disabled,
        crop(0.1, 0.1, 0, 0.5),
        crop(0.1, 0.1, 0.5, 0),
        crop(0.1, 0.1, -1, 0.5),
        crop(nan, 0, 0.5, 0.5),
        crop(0, 0, nan, 0.5),
    };
    for (const auto& e : cases) {
        Image src = Image::make(8, 8, Layout::Paletted);
        src.palette = {{1, 2, 3, 255}};
        // The buffer's address is taken before the move. The same address afterwards shows the
        // image was passed through, neither copied nor converted.
        const std::uint8_t* before = src.pixels.data();
        const Image out = applyCrop(std::move(src), e);
        EXPECT_EQ(out.layout, Layout::Paletted);
        EXPECT_EQ(out.pixels.data(), before);
    }
}

TEST(Crop, HugeFractionsAreCutOffByTheImage) {
    const Image src = randomImage(10, 10, 4);
    // -1e300 to 1e300 covers the whole width. 0.5 to past 1 of the height keeps rows 5 to 9, so
    // the result is 10 by 5.
    const Image out = applyCrop(src, crop(-1e300, 0.5, 2e300, 1e300));
    EXPECT_EQ(out.width, 10);
    EXPECT_EQ(out.height, 5);
    // An infinite width runs from 0.2 to the right edge, 8 columns. 0.2 to 0.5 of 10 rows is 3
    // rows.
    const Image inf = applyCrop(src, crop(0.2, 0.2, std::numeric_limits<double>::infinity(), 0.3));
    EXPECT_EQ(inf.width, 8);
    EXPECT_EQ(inf.height, 3);
}

}  // namespace
}  // namespace marrowfen::converter
