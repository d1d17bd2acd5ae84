// A conversion whose resize shrinks a photo enough decodes it reduced (JPEG's DCT
// scaling, WebP's scaler) and resizes from there. The output must keep the size a
// full decode gives and differ from it only by little; without the shrink, or with
// ExactDecode, it must be the full decode's output bit for bit.

#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <cstdlib>
#include <optional>
#include <string>

#include "codec_support.hpp"
#include "converter/codecs/codec.hpp"
#include "converter/codecs/jpeg_softened.hpp"
#include "converter/ops.hpp"
#include "converter/pipeline.hpp"
#include "exif_support.hpp"

namespace marrowfen::testing {
namespace {

using converter::ImageEdits;
using converter::ImageFile;
using converter::Settings;

struct Crop {
    double x, y, w, h;
};

Settings resizing(const char* mode, int w, int h) {
    Settings s;
    s.OutputFormat = "bmp";
    s.NamingPattern = "{name}";
    s.Overwrite = true;
    s.ResizeMode = mode;
    s.ResizeWidth = w;
    s.ResizeHeight = h;
    return s;
}

ImageEdits cropping(std::optional<Crop> crop) {
    ImageEdits e;
    if (crop) {
        e.CropEnabled = true;
        e.CropX = crop->x, e.CropY = crop->y, e.CropW = crop->w, e.CropH = crop->h;
    }
    return e;
}

// ---------------------------------------------------------------- the plan

TEST(ReducedDecodeTarget, OnlyWhenTheResizeAtLeastHalvesAndTheReducedCropStillSuffices) {
    struct Case {
        const char* name;
        int width, height, reducedW, reducedH;
        std::optional<Crop> crop;
        const char* mode;
        int w, h;
        std::optional<std::pair<int, int>> want;
        bool matched = false;
    };
    using P = std::pair<int, int>;
    const Case cases[] = {
        {"fit, half size leaves too little to resize", 4000, 3000, 2000, 1500, {}, "fit", 1920,
         1080, {}},
        // A matched reduction needs 11/8 of the target: 2000 / 1440 is 1.39.
        {"fit, matched half size", 4000, 3000, 2000, 1500, {}, "fit", 1920, 1080, P{1440, 1080},
         true},
        {"fit, a 16 MP photo at 1.383", 5312, 2988, 2656, 1494, {}, "fit", 1920, 1080,
         P{1920, 1080}, true},
        {"11/8 of the target exactly", 4400, 3000, 2200, 1500, {}, "exact", 1600, 1000,
         P{1600, 1000}, true},
        {"just under 11/8", 4000, 3000, 2000, 1500, {}, "maxWidth", 1455, 0, {}, true},
        {"matched, the height short of 11/8", 4000, 3000, 2000, 1500, {}, "exact", 1000, 1100, {},
         true},
        {"7/4 of the target is enough", 4000, 3000, 2000, 1500, {}, "maxWidth", 1000, 0,
         P{1000, 750}},
        {"less than 7/4 is not", 4000, 3000, 2000, 1500, {}, "maxWidth", 1200, 0, {}},
        {"an eighth for 250 wide", 4000, 3000, 500, 375, {}, "maxWidth", 250, 0, P{250, 188}},
        {"shrinks by just under 2", 4000, 3000, 2000, 1500, {}, "maxWidth", 2001, 0, {}},
        {"exact halves one side only", 4000, 3000, 2000, 1500, {}, "exact", 2000, 200, {}},
        {"exact shrinks both", 4000, 3000, 2000, 1500, {}, "exact", 600, 800, P{600, 800}},
        {"fit that already fits", 800, 600, 400, 300, {}, "fit", 1920, 1080, {}},
        {"no resize", 4000, 3000, 2000, 1500, {}, "none", 0, 0, {}},
        {"fit with a missing side", 4000, 3000, 2000, 1500, {}, "fit", 0, 1080, {}},
        {"sides not a whole multiple of the reduction", 4002, 3000, 1001, 750, {}, "maxWidth",
         200, 0, {}},
        // The crop leaves 2000x1800; its half-size counterpart is 1000x900.
        {"crop, then exact", 4000, 3000, 2000, 1500, Crop{0.1, 0.2, 0.5, 0.6}, "exact", 500, 500,
         P{500, 500}},
        {"crop whose reduced part is too small", 4000, 3000, 1000, 750, Crop{0.1, 0.2, 0.5, 0.6},
         "exact", 500, 500, {}},
        {"crop edge off the reduced grid", 4000, 3000, 2000, 1500, Crop{0.10025, 0.2, 0.5, 0.6},
         "exact", 500, 500, {}},
        {"a small crop no longer halves", 4000, 3000, 2000, 1500, Crop{0, 0, 0.2, 0.2}, "fit",
         1920, 1080, {}},
        {"crop off the picture", 4000, 3000, 2000, 1500, Crop{2, 2, 0.5, 0.5}, "fit", 100, 100,
         {}},
        {"maxHeight from a tall picture", 3000, 4000, 1500, 2000, {}, "maxHeight", 0, 1080,
         P{810, 1080}},
        {"the reduced size is not smaller", 4000, 3000, 4000, 3000, {}, "fit", 100, 100, {}},
        {"empty picture", 0, 0, 0, 0, {}, "fit", 100, 100, {}},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        converter::ReducedDecode offer{c.width, c.height, c.reducedW, c.reducedH};
        offer.matched = c.matched;
        EXPECT_EQ(converter::reducedDecodeTarget(offer, cropping(c.crop),
                                                 resizing(c.mode, c.w, c.h)),
                  c.want);
    }
}

// ---------------------------------------------------------------- the decoders

using Offer = converter::ReducedDecode;

// Accepts every reduced size of at least minW x minH and records what was offered.
converter::DecodeHint accepting(int minW, int minH, std::vector<Offer>& offers) {
    converter::DecodeHint hint;
    hint.reduce = [minW, minH, &offers](const Offer& offer) {
        offers.push_back(offer);
        return offer.reducedWidth >= minW && offer.reducedHeight >= minH;
    };
    return hint;
}

TEST(ReducedDecode, JpegTakesTheSmallestAcceptedScaleOfAnUprightPicture) {
    const auto upright = readBytes(sample("jpeg/photo_4000x3000.jpg"));
    const auto sideways = jpegWithExif(upright, buildExif({.orientation = 6}));
    struct Case {
        const char* name;
        const std::vector<std::uint8_t>* bytes;
        int minW, minH;
        int wantW, wantH;  // as stored
        std::vector<Offer> offers;
    };
    const Case cases[] = {
        {"an eighth", &upright, 400, 300, 500, 375, {{4000, 3000, 500, 375}}},
        {"a quarter", &upright, 501, 300, 1000, 750,
         {{4000, 3000, 500, 375}, {4000, 3000, 1000, 750}}},
        {"a half", &upright, 1440, 1080, 2000, 1500,
         {{4000, 3000, 500, 375}, {4000, 3000, 1000, 750}, {4000, 3000, 2000, 1500, true}}},
        {"none accepted", &upright, 2001, 1, 4000, 3000,
         {{4000, 3000, 500, 375}, {4000, 3000, 1000, 750}, {4000, 3000, 2000, 1500, true}}},
        // Offered upright (3000x4000), decoded as stored.
        {"sideways", &sideways, 810, 1080, 2000, 1500,
         {{3000, 4000, 375, 500}, {3000, 4000, 750, 1000}, {3000, 4000, 1500, 2000, true}}},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        std::vector<Offer> offers;
        auto image = converter::codecs::decodeJpeg(*c.bytes, accepting(c.minW, c.minH, offers));
        ASSERT_TRUE(image) << image.error().message();
        EXPECT_EQ(image->width, c.wantW);
        EXPECT_EQ(image->height, c.wantH);
        EXPECT_EQ(offers, c.offers);
    }
    // Sides that do not divide are rounded up, as libjpeg scales them.
    std::vector<Offer> offers;
    auto odd = converter::codecs::decodeJpeg(readBytes(sample("jpeg/portrait_800x1202.jpg")),
                                             accepting(200, 300, offers));
    ASSERT_TRUE(odd);
    EXPECT_EQ(odd->width, 200);
    EXPECT_EQ(odd->height, 301);
}

// A half-size picture is matched to the full decode where its colour is made the
// same way: grey, every channel at full resolution, or 4:2:0 colour softened.
TEST(ReducedDecode, JpegHalfSizeIsMatchedByHowTheColourIsStored) {
    const struct {
        const char* file;
        bool matched;
    } cases[] = {
        {"jpeg/photo_640x360.jpg", true},  // 4:2:0
        {"jpeg/ycc444_640x360.jpg", true},
        {"jpeg/grey_640x360.jpg", true},
        {"jpeg/ycc422_640x360.jpg", false},
        {"jpeg/cmyk_plain_640x360.jpg", false},
        {"jpeg/cmyk_ycck_640x360.jpg", false},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.file);
        std::vector<Offer> offers;
        ASSERT_TRUE(converter::codecs::decodeJpeg(readBytes(sample(c.file)),
                                                  accepting(320, 180, offers)));
        EXPECT_EQ(offers, (std::vector<Offer>{{640, 360, 80, 45},
                                              {640, 360, 160, 90},
                                              {640, 360, 320, 180, c.matched}}));
    }
}

// The softened colour of a half-size 4:2:0 decode keeps a flat colour as the full
// decode gives it, up to the edges of pictures of one or two pixels.
TEST(ReducedDecode, SoftenedColourKeepsAFlatColourToTheEdges) {
    const std::uint8_t colours[][3] = {{200, 40, 90}, {12, 250, 130}, {255, 255, 0}};
    const std::pair<int, int> sizes[] = {{2, 2}, {3, 1}, {1, 3}, {17, 9}, {64, 48}};
    for (const auto& colour : colours) {
        for (const auto& [w, h] : sizes) {
            SCOPED_TRACE(std::to_string(w) + "x" + std::to_string(h) + " colour " +
                         std::to_string(colour[0]));
            Image flat = Image::make(w, h);
            for (int y = 0; y < h; ++y)
                for (int x = 0; x < w; ++x)
                    std::copy(colour, colour + 3, flat.row(y) + 4 * x), flat.row(y)[4 * x + 3] = 255;
            const auto bytes = converter::codecs::encodeJpeg(flat, 95);
            ASSERT_TRUE(bytes);
            const auto full = converter::codecs::decodeJpeg(*bytes, {});
            converter::DecodeHint halfSize;  // the half-size offer, the only matched one
            halfSize.reduce = [](const Offer& offer) { return offer.matched; };
            const auto half = converter::codecs::decodeJpeg(*bytes, halfSize);
            ASSERT_TRUE(full && half);
            ASSERT_EQ(half->width, (w + 1) / 2);
            ASSERT_EQ(half->height, (h + 1) / 2);
            const std::uint8_t* want = full->row(0);
            for (int y = 0; y < half->height; ++y)
                for (int x = 0; x < half->width; ++x)
                    for (int c = 0; c < 4; ++c)
                        EXPECT_NEAR(half->row(y)[4 * x + c], want[c], 1) << x << "," << y;
        }
    }
}

// The softening by its definition, for every pixel on its own: 3x3 weights
// (1, 6, 1) x (1, 6, 1) over the colour planes, edges repeated, then libjpeg's
// conversion to RGB. Covers the loops' blocks of 8 and the pixels left over, at
// strides wider than the rows, with extreme samples that saturate.
TEST(ReducedDecode, SoftenedColourFollowsItsDefinitionAtEveryWidth) {
    std::uint32_t seed = 12345;
    const auto next = [&] {
        seed = seed * 1664525u + 1013904223u;
        const std::uint32_t v = seed >> 24;
        return static_cast<std::uint8_t>(v < 32 ? 0 : v > 224 ? 255 : v);
    };
    for (int width = 1; width <= 35; width += (width < 20 ? 1 : 5)) {
        for (int height = 1; height <= 5; ++height) {
            SCOPED_TRACE(std::to_string(width) + "x" + std::to_string(height));
            const std::size_t stride = static_cast<std::size_t>(width) + 7;
            std::vector<std::uint8_t> planes[3];
            for (auto& plane : planes) {
                plane.resize(stride * height);
                for (auto& v : plane) v = next();
            }
            Image out = Image::make(width, height);
            converter::codecs::softenedYccToRgba(
                {planes[0].data(), planes[1].data(), planes[2].data(), stride}, out);
            const auto at = [&](int plane, int y, int x) {
                y = std::clamp(y, 0, height - 1), x = std::clamp(x, 0, width - 1);
                return int(planes[plane][static_cast<std::size_t>(y) * stride + x]);
            };
            for (int y = 0; y < height; ++y) {
                for (int x = 0; x < width; ++x) {
                    long long sum[3] = {0, 0, 0};
                    for (int dy = -1; dy <= 1; ++dy)
                        for (int dx = -1; dx <= 1; ++dx)
                            for (int c : {1, 2})
                                sum[c] += (dy ? 1 : 6) * (dx ? 1 : 6) * at(c, y + dy, x + dx);
                    // Over 2^20, the colour in 64ths: libjpeg's 1.402, 0.34414,
                    // 0.71414 and 1.772 times 16384, rounded.
                    const long long b = sum[1] - 128 * 64, r = sum[2] - 128 * 64;
                    const auto level = [&](long long offset) {
                        return std::clamp<long long>(at(0, y, x) + ((offset + (1 << 19)) >> 20),
                                                     0, 255);
                    };
                    const long long want[4] = {level(22970 * r), level(-5638 * b - 11700 * r),
                                               level(29032 * b), 255};
                    for (int c = 0; c < 4; ++c)
                        ASSERT_EQ(out.row(y)[4 * x + c], want[c]) << x << "," << y << " c" << c;
                }
            }
        }
    }
}

TEST(ReducedDecode, WebpScalesWhileDecoding) {
    // A 640x360 photo as lossy WebP, and the same with an alpha channel.
    Image photo = loadOrDie(sample("jpeg/photo_640x360.jpg"));
    Image translucent = converter::toRgba8(photo);
    for (int y = 0; y < translucent.height; ++y)
        for (int x = 0; x < translucent.width; ++x)
            translucent.row(y)[4 * x + 3] = static_cast<std::uint8_t>(x < 320 ? 255 : 128);
    for (const Image* source : {&photo, &translucent}) {
        const bool alpha = source == &translucent;
        SCOPED_TRACE(alpha ? "with alpha" : "opaque");
        const auto bytes = converter::codecs::encodeWebpLossy(*source, 90);
        ASSERT_TRUE(bytes);
        std::vector<Offer> offers;
        auto reduced = converter::codecs::decodeWebp(*bytes, accepting(150, 80, offers));
        ASSERT_TRUE(reduced) << reduced.error().message();
        EXPECT_EQ(offers, (std::vector<Offer>{{640, 360, 80, 45}, {640, 360, 160, 90}}));
        ASSERT_EQ(reduced->width, 160);
        ASSERT_EQ(reduced->height, 90);
        // Close to the full decode shrunk by the same factor.
        auto full = converter::codecs::decodeWebp(*bytes);
        ASSERT_TRUE(full);
        const Image shrunk = converter::resize(*full, 160, 90);
        EXPECT_LT(meanDiff(*reduced, shrunk), 3.0);
        EXPECT_EQ(reduced->row(45)[4 * 10 + 3], 255);
        EXPECT_EQ(reduced->row(45)[4 * 150 + 3], alpha ? 128 : 255);
    }
}

// ---------------------------------------------------------------- whole conversions

// Peak signal-to-noise ratio over the colour channels, and the largest difference.
struct Difference {
    double psnr = 0;
    int worst = 0;
};

Difference compare(const Image& a0, const Image& b0) {
    const Image a = converter::toRgba8(a0), b = converter::toRgba8(b0);
    double squares = 0;
    Difference d;
    for (std::size_t i = 0; i < a.pixels.size(); ++i) {
        if (i % 4 == 3) continue;
        const int e = std::abs(int(a.pixels[i]) - int(b.pixels[i]));
        squares += double(e) * e;
        d.worst = std::max(d.worst, e);
    }
    const double mse = squares / (double(a.pixels.size()) * 3 / 4);
    d.psnr = mse == 0 ? INFINITY : 10 * std::log10(255.0 * 255.0 / mse);
    return d;
}

TEST(ReducedDecode, ConversionsStayWithinAFewLevelsOfTheFullDecode) {
    TempDir dir;
    // The large photo turned by its EXIF: clockwise (6) and anticlockwise (8).
    const auto large = readBytes(sample("jpeg/photo_4000x3000.jpg"));
    writeBytes(dir.file("turned6.jpg"), jpegWithExif(large, buildExif({.orientation = 6})));
    writeBytes(dir.file("turned8.jpg"), jpegWithExif(large, buildExif({.orientation = 8})));
    // And as WebP at half size.
    {
        auto webp = converter::codecs::encodeWebpLossy(
            converter::resize(loadOrDie(sample("jpeg/photo_4000x3000.jpg")), 2000, 1500), 90);
        ASSERT_TRUE(webp);
        writeBytes(dir.file("photo.webp"), *webp);
    }
    struct Case {
        std::string source;
        std::optional<Crop> crop;
        const char* mode;
        int w, h;
        int wantW, wantH;
        bool reduced;
    };
    const Case cases[] = {
        {sample("jpeg/photo_original_5312x2988.jpg"), {}, "exact", 800, 800, 800, 800, true},
        {sample("jpeg/photo_4000x3000.jpg"), {}, "maxWidth", 400, 0, 400, 300, true},
        {sample("jpeg/photo_4000x3000.jpg"), Crop{0.1, 0.2, 0.5, 0.6}, "exact", 500, 500, 500,
         500, true},
        {dir.file("turned6.jpg"), {}, "fit", 1920, 1080, 810, 1080, true},
        {dir.file("turned8.jpg"), Crop{0.25, 0.1, 0.7, 0.5}, "maxHeight", 0, 500, 525, 500, true},
        {sample("jpeg/portrait_800x1202.jpg"), {}, "maxHeight", 0, 300, 200, 300, true},
        {dir.file("photo.webp"), {}, "fit", 400, 400, 400, 300, true},
        // Half size, resized by a further 1.39 and 1.38: near the most a matched
        // reduction allows. Unsoftened, the 16 MP photo's colour is 19 levels off.
        {sample("jpeg/photo_4000x3000.jpg"), {}, "fit", 1920, 1080, 1440, 1080, true},
        {sample("jpeg/photo_original_5312x2988.jpg"), {}, "fit", 1920, 1080, 1920, 1080, true},
        {dir.file("turned6.jpg"), {}, "fit", 1080, 1920, 1080, 1440, true},
        // Too little left for the resize after a reduced decode, or less than half:
        // decoded whole, the same pixels as before. 4:2:2 colour is not matched
        // at half size and needs 7/4.
        {sample("jpeg/ycc422_640x360.jpg"), {}, "fit", 232, 232, 232, 130, false},
        {sample("jpeg/photo_4000x3000.jpg"), {}, "fit", 1600, 1200, 1600, 1200, false},
        {sample("jpeg/photo_1920x1080.jpg"), {}, "fit", 1280, 720, 1280, 720, false},
        {sample("jpeg/photo_4000x3000.jpg"), {}, "maxWidth", 2001, 0, 2001, 1501, false},
        {sample("jpeg/photo_4000x3000.jpg"), Crop{0, 0, 0.3, 0.3}, "fit", 1920, 1080, 1200, 900,
         false},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.source + " " + c.mode + " " + std::to_string(c.w) + "x" +
                     std::to_string(c.h) + (c.crop ? " cropped" : ""));
        ImageFile file;
        file.Path = c.source;
        file.Name = "out";
        file.Edits = cropping(c.crop);
        std::optional<Image> outputs[2];
        for (const bool exact : {false, true}) {
            Settings s = resizing(c.mode, c.w, c.h);
            s.ExactDecode = exact;
            s.OutputDir = dir.file(exact ? "exact" : "reduced");
            const auto result = converter::ConvertFile(file, s, 0);
            ASSERT_TRUE(result.Success) << result.Error;
            outputs[exact] = loadOrDie(result.Output);
        }
        const Image& reduced = *outputs[0];
        const Image& exact = *outputs[1];
        ASSERT_EQ(exact.width, c.wantW);
        ASSERT_EQ(exact.height, c.wantH);
        ASSERT_EQ(reduced.width, c.wantW);
        ASSERT_EQ(reduced.height, c.wantH);
        EXPECT_EQ(samePixels(reduced, exact), !c.reduced);
        const Difference d = compare(reduced, exact);
        EXPECT_GE(d.psnr, 45.0);
        EXPECT_LE(d.worst, 16);
    }
}

}  // namespace
}  // namespace marrowfen::testing
