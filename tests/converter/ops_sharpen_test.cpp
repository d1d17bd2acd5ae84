/*
 * Checks the sharpen step that applyFilters runs when ImageEdits carries a Sharpness, taken as the
 * Gaussian sigma. The radius and the Gaussian tap layout are tested directly. Whole images are
 * then compared with testing::ref::sharpen within one level per channel: random colour and alpha,
 * opaque images, single rows and columns, one pixel, a sigma larger than the image, and a step in
 * alpha.
 */
#include <gtest/gtest.h>

#include <string>

#include "converter/ops.hpp"
#include "converter/ops/detail.hpp"
#include "reference_ops.hpp"

namespace marrowfen::converter {
namespace {

using testing::ref::Alpha;
using testing::ref::pixel;
using testing::ref::randomImage;

// Builds edits that set only Sharpness, so any change in the output comes from sharpening.
ImageEdits sharpness(double sigma) {
    ImageEdits e;
    e.Sharpness = sigma;
    return e;
}

TEST(Sharpen, RadiusIsThreeSigmaRoundedUp) {
    // The radius is ceil(3 * sigma): 0.34 gives 1.02 and so 2, and 1.5 gives 4.5 and so 5.
    struct Case {
        double sigma;
        int radius;
    } cases[] = {{0.5, 2}, {0.1, 1}, {1, 3}, {1.5, 5}, {0.34, 2}, {10, 30}};
    for (const auto& c : cases) {
        EXPECT_EQ(ops::gaussianRadius(c.sigma), c.radius) << c.sigma;
        // A sample in the middle of a long line reaches exactly radius samples each way.
        const ops::Taps taps = ops::gaussianTaps(200, c.sigma);
        // The taps hold count weights per output sample, so sample 100 starts at 100 * count. Its
        // nonzero weights number 2 * radius + 1, which is 7 for sigma 1.
        int reach = 0;
        for (int k = 0; k < taps.count; ++k)
            if (taps.weights[100 * taps.count + k] != 0) ++reach;
        EXPECT_EQ(reach, 2 * c.radius + 1) << c.sigma;
    }
}

TEST(Sharpen, AgreesWithTheFormula) {
    struct Case {
        int w, h;
        double sigma;
        Alpha alpha;
    } cases[] = {
        {20, 15, 0.5, Alpha::Mixed}, {20, 15, 0.5, Alpha::Opaque}, {33, 8, 1.0, Alpha::Mixed},
        {12, 30, 2.5, Alpha::Mixed}, {9, 7, 10, Alpha::Mixed},     {1, 25, 1.5, Alpha::Mixed},
        {25, 1, 1.5, Alpha::Opaque}, {1, 1, 3, Alpha::Mixed},      {40, 40, 0.8, Alpha::Opaque},
    };
    // Incremented per case, so every case draws a different random image.
    unsigned seed = 100;
    for (const auto& c : cases) {
        SCOPED_TRACE(std::to_string(c.w) + "x" + std::to_string(c.h) + " sigma " +
                     std::to_string(c.sigma));
        const Image src = randomImage(c.w, c.h, seed++, c.alpha);
        const Image out = applyFilters(src, sharpness(c.sigma));
        EXPECT_TRUE(testing::ref::near(out, testing::ref::sharpen(src, c.sigma), 1));
    }
}

TEST(Sharpen, ImagesLargeEnoughToSplitOverCoresAgree) {
    for (Alpha alpha : {Alpha::Mixed, Alpha::Opaque}) {
        const Image src = randomImage(400, 300, 200, alpha);
        EXPECT_TRUE(
            testing::ref::near(applyFilters(src, sharpness(2)), testing::ref::sharpen(src, 2), 1));
    }
}

TEST(Sharpen, ChangesAlphaAtSoftEdges) {
    // Alpha 100 on the left, 200 on the right: the step gets steeper on both sides,
    // and far from it nothing changes.
    Image src = Image::make(30, 4);
    for (int y = 0; y < 4; ++y)
        for (int x = 0; x < 30; ++x) {
            std::uint8_t* p = src.row(y) + 4 * x;
            p[0] = 50;
            p[1] = 100;
            p[2] = 150;
            p[3] = x < 15 ? 100 : 200;
        }
    // Sigma 0.5 gives radius 2, so columns 5 and 25 lie beyond the reach of the step between
    // columns 14 and 15 and must keep their exact bytes.
    const Image out = applyFilters(src, sharpness(0.5));
    EXPECT_LT(pixel(out, 14, 2)[3], 100);
    EXPECT_GT(pixel(out, 15, 2)[3], 200);
    EXPECT_EQ(pixel(out, 5, 2), pixel(src, 5, 2));
    EXPECT_EQ(pixel(out, 25, 2), pixel(src, 25, 2));
    // Colour is weighted by alpha, and it is the same on both sides: it stays.
    for (int x = 0; x < 30; ++x) {
        const auto p = pixel(out, x, 2);
        EXPECT_EQ(p[0], 50);
        EXPECT_EQ(p[1], 100);
        EXPECT_EQ(p[2], 150);
    }
    EXPECT_TRUE(testing::ref::near(out, testing::ref::sharpen(src, 0.5), 1));
}

}  // namespace
}  // namespace marrowfen::converter
