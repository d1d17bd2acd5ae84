#include <gtest/gtest.h>

#include "codec_support.hpp"
#include "converter/metadata/exif.hpp"
#include "converter/metadata/orientation.hpp"
#include "converter/ops.hpp"
#include "exif_support.hpp"

namespace marrowfen::testing {
namespace {

using converter::DecodeHint;
using converter::loadImage;
namespace md = converter::metadata;

std::string uprightSample(int orientation) {
    return sample("orientation/upright-when-applied/orient_" + std::to_string(orientation) + ".jpg");
}

// The samples store their EXIF big-endian; the little-endian twin of each is made
// here from the same pixels, so both byte orders meet the same reference.
TEST(Orientation, EveryValueInBothByteOrdersTurnsUpright) {
    const Image reference = loadOrDie(sample("orientation/reference_upright.png"));
    TempDir dir;
    for (int orientation = 1; orientation <= 8; ++orientation) {
        for (const md::ByteOrder order : {md::ByteOrder::Big, md::ByteOrder::Little}) {
            SCOPED_TRACE("orientation " + std::to_string(orientation) +
                         (order == md::ByteOrder::Big ? " big-endian" : " little-endian"));
            std::string path = uprightSample(orientation);
            if (order == md::ByteOrder::Little) {
                path = dir.file("le_" + std::to_string(orientation) + ".jpg");
                writeBytes(path, jpegWithExif(readBytes(uprightSample(orientation)),
                                              buildExif({.order = order,
                                                         .orientation = orientation})));
            }
            auto image = loadImage(path);
            ASSERT_TRUE(image) << image.error().message();
            EXPECT_EQ(image->width, 480);
            EXPECT_EQ(image->height, 320);
            // JPEG noise stays far below the difference of a wrong turn (about 60).
            EXPECT_LT(meanDiff(*image, reference), 4.0);
            auto size = converter::GetImageDimensions(path);
            ASSERT_TRUE(size) << size.error().message();
            EXPECT_EQ(*size, std::make_pair(480, 320));
        }
    }
}

// Identical pixels, only the tag differs: each file must come out as the turn
// its tag names, applied to the first file's pixels.
TEST(Orientation, SamePixelsGiveTheEightTurns) {
    const Image stored = loadOrDie(sample("orientation/same-pixels/orient_1.jpg"));
    for (int orientation = 1; orientation <= 8; ++orientation) {
        SCOPED_TRACE(orientation);
        const Image loaded = loadOrDie(sample("orientation/same-pixels/orient_" +
                                              std::to_string(orientation) + ".jpg"));
        const Image expected = md::applyOrientation(stored, orientation);
        EXPECT_TRUE(samePixels(loaded, expected));
        EXPECT_EQ(loaded.width, orientation >= 5 ? 320 : 480);
    }
}

TEST(Orientation, MissingDamagedOrOutOfRangeValuesMeanUpright) {
    const auto jpeg = readBytes(uprightSample(1));
    const Image upright = loadOrDie(uprightSample(1));
    auto damaged = buildExif({.orientation = 6});
    damaged.resize(12);  // the first directory is cut off
    struct Case {
        const char* name;
        std::vector<std::uint8_t> exif;
    };
    const Case cases[] = {
        {"no EXIF", {}},
        {"no orientation entry", buildExif({.orientation = -1})},
        {"orientation 0", buildExif({.orientation = 0})},
        {"orientation 9", buildExif({.orientation = 9})},
        {"orientation 65535", buildExif({.orientation = 65535})},
        {"cut-off block", damaged},
        {"not a TIFF structure", {'I', 'I', 0, 0, 1, 2, 3, 4, 5}},
    };
    TempDir dir;
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        const std::string path = dir.file("x.jpg");
        writeBytes(path, jpegWithExif(jpeg, c.exif));
        auto image = loadImage(path);
        ASSERT_TRUE(image) << image.error().message();
        EXPECT_TRUE(samePixels(*image, upright));
        EXPECT_EQ(converter::GetImageDimensions(path).value(), std::make_pair(480, 320));
    }
}

// Thumbnails decode at a reduced DCT scale chosen for the upright fit box.
TEST(Orientation, ReducedScaleDecodingTurnsToo) {
    const Image reference = converter::fit(loadOrDie(sample("orientation/reference_upright.png")), 160, 120);
    for (int orientation : {1, 3, 6, 8}) {
        SCOPED_TRACE(orientation);
        auto image = loadImage(uprightSample(orientation), fitting(160, 120));
        ASSERT_TRUE(image) << image.error().message();
        EXPECT_GT(image->width, image->height);
        EXPECT_GE(image->width, 320);  // never below twice the fit
        EXPECT_LT(image->width, 480);  // but reduced
        EXPECT_LT(meanDiff(converter::fit(*image, 160, 120), reference), 6.0);
    }
}

TEST(Orientation, TurnsKeepLayoutPaletteAndBitDepth) {
    Image pal = paletted(5, 3, 4);
    const Image turned = md::applyOrientation(pal, 6);
    EXPECT_EQ(turned.layout, Layout::Paletted);
    EXPECT_EQ(turned.palette, pal.palette);
    ASSERT_EQ(turned.width, 3);
    ASSERT_EQ(turned.height, 5);
    // Rotating clockwise puts the stored bottom-left pixel at the top-left.
    EXPECT_EQ(turned.row(0)[0], pal.row(2)[0]);
    EXPECT_EQ(turned.row(0)[2], pal.row(0)[0]);

    const Image wide = rgba16(7, 4, true);
    const Image back = md::applyOrientation(md::applyOrientation(wide, 6), 8);
    EXPECT_TRUE(samePixels(back, wide));
    const Image g = grey16(6, 5);
    EXPECT_TRUE(samePixels(md::applyOrientation(md::applyOrientation(g, 5), 5), g));
    EXPECT_TRUE(samePixels(md::applyOrientation(md::applyOrientation(g, 7), 7), g));
}

}  // namespace
}  // namespace marrowfen::testing
