/*
 * Checks the watermark from settings to pixels. watermarkWidth and watermarkPosition turn the
 * scale, the sides and the padding into a box. overlay composites a mark onto a base and is
 * compared with testing::ref::overlay. applyWatermarkImage resizes the mark to that box and
 * overlays it. applyWatermark also reads the mark from WatermarkPath, and when that cannot be used
 * it hands the input back untouched. Expected boxes are found by diffing solid images with
 * changedBox.
 */
#include <gtest/gtest.h>

#include <limits>
#include <string>

#include "converter/codecs.hpp"
#include "converter/ops.hpp"
#include "converter/ops/detail.hpp"
#include "reference_ops.hpp"
#include "testdata.hpp"

namespace marrowfen::converter {
namespace {

using testing::ref::Alpha;
using testing::ref::pixel;
using testing::ref::randomImage;
using testing::ref::solid;

// Opacity is a percentage, which reaches overlay divided by 100, so 80 becomes 0.8. A scale of 0
// falls back to a mark one fifth of the image wide.
Settings watermark(std::string h, std::string v, long long padding, double opacity = 100,
                   long long scale = 0) {
    Settings s;
    s.WatermarkEnabled = true;
    s.WatermarkPositionH = std::move(h);
    s.WatermarkPositionV = std::move(v);
    s.WatermarkPadding = padding;
    s.WatermarkOpacity = opacity;
    s.WatermarkScale = scale;
    return s;
}

TEST(Watermark, WidthFromScale) {
    // Width is imageWidth * scale / 100, truncated, where a scale of 0 or below means 20 and one
    // pixel is the floor. For example 999 at 20 % gives 199.8 and so 199, and 4 at 20 % gives 0.8
    // and so 1.
    struct Case {
        int imageWidth;
        long long scale, width;
    } cases[] = {
        {1000, 0, 200}, {1000, -5, 200}, {3, 0, 1},         {4, 20, 1}, {5, 20, 1},
        {999, 20, 199}, {1000, 50, 500}, {1000, 150, 1500}, {0, 20, 1}, {7, 1, 1},
    };
    for (const auto& c : cases)
        EXPECT_EQ(ops::watermarkWidth(c.imageWidth, c.scale), c.width)
            << c.imageWidth << " at " << c.scale << "%";
    // A product beyond 64 bits is simply too wide to use, not a wrapped-around width.
    EXPECT_GT(ops::watermarkWidth(1000, std::numeric_limits<long long>::max()),
              std::numeric_limits<int>::max());
}

TEST(Watermark, Position) {
    // Right and bottom give W - w - padding, as in 1000 - 200 - 20 = 780. Left and top give the
    // padding itself. Center gives (W - w) / 2 and ignores the padding, so a padding of 500 still
    // gives 400. Names are matched with their case: Left and middle fall to right and bottom,
    // giving 100 - 30 - 5 = 65.
    struct Case {
        const char* horizontal;
        const char* vertical;
        long long padding;
        int W, H, w, h;
        long long x, y;
    } cases[] = {
        {"right", "bottom", 20, 1000, 800, 200, 100, 780, 680},
        {"left", "top", 20, 1000, 800, 200, 100, 20, 20},
        {"center", "center", 20, 1000, 800, 200, 100, 400, 350},
        {"center", "center", 500, 1000, 800, 200, 100, 400, 350},
        {"center", "top", 7, 1001, 800, 200, 100, 400, 7},
        {"", "", 0, 100, 50, 30, 20, 70, 30},  // anything else counts as right and bottom
        {"Left", "middle", 5, 100, 50, 30, 20, 65, 25},
        // A mark larger than the image: the halves truncate toward zero.
        {"center", "center", 0, 100, 50, 301, 53, -100, -1},
        {"left", "top", -10, 100, 50, 30, 20, -10, -10},
    };
    for (const auto& c : cases) {
        const auto at = ops::watermarkPosition(c.W, c.H, c.w, c.h,
                                               watermark(c.horizontal, c.vertical, c.padding));
        EXPECT_EQ(at.x, c.x) << c.horizontal << "/" << c.vertical;
        EXPECT_EQ(at.y, c.y) << c.horizontal << "/" << c.vertical;
    }
}

TEST(Watermark, OverlayFollowsTheCompositingFormula) {
    const Image base = randomImage(30, 20, 41);
    const Image mark = randomImage(12, 9, 42);
    // The cases put the mark partly off every edge and wholly off it, ending at x = -8 or starting
    // at x = 30 on a base 30 wide. They also use opacities outside 0 to 1.
    struct Case {
        long long x, y;
        double opacity;
    } cases[] = {
        {3, 4, 1.0},   {3, 4, 0.7},   {3, 4, 0.0},  {-5, -3, 0.5}, {25, 15, 0.33},
        {0, 0, 0.999}, {-20, 0, 1.0}, {30, 0, 1.0}, {3, 4, 1.5},   {3, 4, -1},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE("at " + std::to_string(c.x) + "," + std::to_string(c.y) + " opacity " +
                     std::to_string(c.opacity));
        const Image out = ops::overlay(base, mark, c.x, c.y, c.opacity);
        // Colour within one level (the same formula in another order), alpha exact.
        EXPECT_TRUE(
            testing::ref::near(out, testing::ref::overlay(base, mark, c.x, c.y, c.opacity), 1, 0));
    }
}

// What an invisible watermark leaves: the base bit for bit, except that fully
// transparent pixels (nothing on either side) come out transparent black.
Image invisiblyMarked(const Image& base) {
    Image out = base;
    // Steps one RGBA pixel at a time, where byte 3 is alpha.
    for (std::size_t i = 0; i < out.pixels.size(); i += 4)
        if (out.pixels[i + 3] == 0) out.pixels[i] = out.pixels[i + 1] = out.pixels[i + 2] = 0;
    return out;
}

TEST(Watermark, InvisiblePartsLeaveTheBaseExactly) {
    const Image base = randomImage(25, 25, 43);
    const Image mark = randomImage(25, 25, 44);
    // Opacity 0 and a fully transparent mark must both leave the base exactly as invisiblyMarked
    // describes.
    EXPECT_EQ(ops::overlay(base, mark, 0, 0, 0.0).pixels, invisiblyMarked(base).pixels);
    const Image clear = randomImage(25, 25, 45, Alpha::Transparent);
    EXPECT_EQ(ops::overlay(base, clear, 0, 0, 1.0).pixels, invisiblyMarked(base).pixels);
}

TEST(Watermark, OpaqueMarkAtFullOpacityReplacesThePixels) {
    const Image base = randomImage(10, 10, 46);
    const Image mark = randomImage(4, 3, 47, Alpha::Opaque);
    // At (6, 7) the 4 by 3 mark fills columns 6 to 9 and rows 7 to 9, which is the base's corner
    // right up to both edges.
    const Image out = ops::overlay(base, mark, 6, 7, 1.0);
    for (int y = 0; y < 10; ++y)
        for (int x = 0; x < 10; ++x) {
            const bool covered = x >= 6 && y >= 7;
            EXPECT_EQ(pixel(out, x, y), covered ? pixel(mark, x - 6, y - 7) : pixel(base, x, y));
        }
}

// Bounding box of the pixels that differ between a and b: {x0, y0, x1, y1}.
std::array<int, 4> changedBox(const Image& a, const Image& b) {
    // The box starts inverted, so identical images give x1 < x0. Both x1 and y1 are exclusive.
    std::array<int, 4> box{a.width, a.height, -1, -1};
    for (int y = 0; y < a.height; ++y)
        for (int x = 0; x < a.width; ++x)
            if (pixel(a, x, y) != pixel(b, x, y)) {
                box[0] = std::min(box[0], x);
                box[1] = std::min(box[1], y);
                box[2] = std::max(box[2], x + 1);
                box[3] = std::max(box[3], y + 1);
            }
    return box;
}

TEST(Watermark, ScaledAndPlaced) {
    const Image base = solid(1000, 800, {10, 20, 30, 255});
    const Image mark = solid(400, 200, {250, 0, 0, 255});
    // The mark is scaled to 20 % of 1000, which is 200 by 100, and ends 20 pixels from the right
    // and the bottom: hence 780 to 980 and 680 to 780.
    const Image out = ops::applyWatermarkImage(base, mark, watermark("right", "bottom", 20));
    EXPECT_EQ(changedBox(base, out), (std::array<int, 4>{780, 680, 980, 780}));
    EXPECT_EQ(pixel(out, 780, 680), (std::array<std::uint8_t, 4>{250, 0, 0, 255}));

    // When centred, a padding of 99 does not move the mark: (1000 - 200) / 2 = 400 and (800 - 100)
    // / 2 = 350.
    const Image centred = ops::applyWatermarkImage(base, mark, watermark("center", "center", 99));
    EXPECT_EQ(changedBox(base, centred), (std::array<int, 4>{400, 350, 600, 450}));

    // Scale 50 gives a mark 500 wide, and keeping the 2:1 aspect makes it 250 high.
    const Image big = ops::applyWatermarkImage(base, mark, watermark("left", "top", 0, 100, 50));
    EXPECT_EQ(changedBox(base, big), (std::array<int, 4>{0, 0, 500, 250}));
}

TEST(Watermark, MarkIsResizedWithTheLanczosFilter) {
    const Image base = randomImage(200, 100, 48);
    const Image mark = randomImage(90, 70, 49);
    const Image out = ops::applyWatermarkImage(base, mark, watermark("left", "top", 3, 80, 30));
    // 30 % of 200 is 60 wide; 60 * 70 / 90 = 46.67 gives 47 high.
    const Image scaled = testing::ref::resize(mark, 60, 47).image;
    // Left and top with padding 3 place the mark at (3, 3), and opacity 80 becomes 0.8. Resizing
    // allows two levels of difference in colour and one in alpha.
    EXPECT_TRUE(testing::ref::near(out, testing::ref::overlay(base, scaled, 3, 3, 0.8), 2, 1));
}

TEST(Watermark, OpacityIsLimited) {
    const Image base = randomImage(60, 40, 50);
    const Image mark = randomImage(30, 30, 51);
    auto with = [&](double opacity) {
        return ops::applyWatermarkImage(base, mark, watermark("left", "top", 0, opacity, 100));
    };
    // At 100 % the mark covers the whole base.
    const Image untouched = invisiblyMarked(base);
    // Opacity above 100 acts as 100. Zero, negatives and NaN act as zero and leave only the
    // transparent-black change.
    EXPECT_EQ(with(150).pixels, with(100).pixels);
    EXPECT_EQ(with(0).pixels, untouched.pixels);
    EXPECT_EQ(with(-20).pixels, untouched.pixels);
    EXPECT_EQ(with(std::numeric_limits<double>::quiet_NaN()).pixels, untouched.pixels);
    EXPECT_NE(with(50).pixels, untouched.pixels);
}

TEST(Watermark, TinyImagesGetAOnePixelMark) {
    // 20 % of 3 is 0.6, which is raised to one pixel, and the square mark is then one pixel high
    // too.
    const Image base = solid(3, 3, {0, 0, 0, 255});
    const Image mark = solid(10, 10, {255, 255, 255, 255});
    const Image out = ops::applyWatermarkImage(base, mark, watermark("left", "top", 0));
    EXPECT_EQ(changedBox(base, out), (std::array<int, 4>{0, 0, 1, 1}));
}

TEST(Watermark, OutputIsANewRgbaImage) {
    Image grey = Image::make(50, 40, Layout::Gray8);
    const Image out = ops::applyWatermarkImage(grey, solid(10, 10, {1, 2, 3, 255}),
                                               watermark("far", "away", 1LL << 50));
    EXPECT_EQ(out.layout, Layout::Rgba8);
    EXPECT_EQ(out.pixels, toRgba8(grey).pixels);  // placed entirely outside
}

TEST(Watermark, UnusableSettingsReturnTheVeryImage) {
    Settings disabled = watermark("left", "top", 0);
    disabled.WatermarkPath = testing::sample("png/rgb_320x180.png");
    disabled.WatermarkEnabled = false;
    Settings noPath = watermark("left", "top", 0);
    Settings missing = watermark("left", "top", 0);
    const testing::TempDir empty;
    missing.WatermarkPath = empty.file("no_such_file.png");
    Settings undecodable = watermark("left", "top", 0);
    undecodable.WatermarkPath = testing::sample("damaged/random_bytes.png");
    for (const Settings& s : {disabled, noPath, missing, undecodable}) {
        // A paletted image is moved in. Getting back the same layout and the same pixel buffer
        // shows it was neither converted nor copied.
        Image src = Image::make(40, 30, Layout::Paletted);
        src.palette = {{9, 9, 9, 255}};
        const std::uint8_t* before = src.pixels.data();
        const Image out = applyWatermark(std::move(src), s);
        EXPECT_EQ(out.layout, Layout::Paletted) << s.WatermarkPath;
        EXPECT_EQ(out.pixels.data(), before) << s.WatermarkPath;
    }
}

TEST(Watermark, ReadsThePngFileAndPlacesIt) {
    testing::TempDir dir;
    const std::string path = dir.file("mark.png");
    Settings png;
    png.OutputFormat = "png";
    // Writes a red 400 by 200 PNG that is read back as the mark.
    ASSERT_TRUE(encodeImage(solid(400, 200, {250, 0, 0, 255}), path, png));

    Settings s = watermark("right", "bottom", 20);
    s.WatermarkPath = path;
    const Image base = solid(1000, 800, {10, 20, 30, 255});
    const Image out = applyWatermark(base, s);
    EXPECT_EQ(changedBox(base, out), (std::array<int, 4>{780, 680, 980, 780}));
    // Pixel (979, 779) is the last one inside the placed box.
    EXPECT_EQ(pixel(out, 979, 779), (std::array<std::uint8_t, 4>{250, 0, 0, 255}));

    // Read afresh each time: a changed file changes the next image.
    ASSERT_TRUE(encodeImage(solid(400, 200, {0, 0, 250, 255}), path, png));
    EXPECT_EQ(pixel(applyWatermark(base, s), 979, 779),
              (std::array<std::uint8_t, 4>{0, 0, 250, 255}));
}

TEST(Watermark, SampleWithAlphaAgreesWithItsDecodedPixels) {
    const std::string path = testing::sample("png/rgba_320x240.png");
    const auto mark = loadImage(path);
    ASSERT_TRUE(mark) << mark.error().message();
    Settings s = watermark("left", "bottom", 5, 60, 50);
    s.WatermarkPath = path;
    const Image base = randomImage(640, 400, 52);
    // 50 % of 640 is 320: the sample's own size, so it is laid on unscaled.
    const Image want = testing::ref::overlay(base, toRgba8(*mark), 5, 400 - 240 - 5, 0.6);
    EXPECT_TRUE(testing::ref::near(applyWatermark(base, s), want, 1, 0));
}

}  // namespace
}  // namespace marrowfen::converter
