// A conversion whose resize shrinks a photo enough decodes it reduced (JPEG's DCT
// scaling, WebP's scaler) and resizes from there. The output must keep the size a
// full decode gives and differ from it only by little; without the shrink, or with
// ExactDecode, it must be the full decode's output bit for bit.

#include <gtest/gtest.h>

#include <cmath>
#include <cstdlib>
#include <optional>
#include <string>

#include "codec_support.hpp"
#include "converter/codecs/codec.hpp"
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
    };
    using P = std::pair<int, int>;
    const Case cases[] = {
        {"fit, half size leaves too little to resize", 4000, 3000, 2000, 1500, {}, "fit", 1920,
         1080, {}},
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
        EXPECT_EQ(converter::reducedDecodeTarget(c.width, c.height, c.reducedW, c.reducedH,
                                                 cropping(c.crop), resizing(c.mode, c.w, c.h)),
                  c.want);
    }
}

// ---------------------------------------------------------------- the decoders

struct Offer {
    int width, height, reducedW, reducedH;
    bool operator==(const Offer&) const = default;
};

// Accepts every reduced size of at least minW x minH and records what was offered.
converter::DecodeHint accepting(int minW, int minH, std::vector<Offer>& offers) {
    converter::DecodeHint hint;
    hint.reduce = [minW, minH, &offers](int w, int h, int rw, int rh) {
        offers.push_back({w, h, rw, rh});
        return rw >= minW && rh >= minH;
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
         {{4000, 3000, 500, 375}, {4000, 3000, 1000, 750}, {4000, 3000, 2000, 1500}}},
        {"none accepted", &upright, 2001, 1, 4000, 3000,
         {{4000, 3000, 500, 375}, {4000, 3000, 1000, 750}, {4000, 3000, 2000, 1500}}},
        // Offered upright (3000x4000), decoded as stored.
        {"sideways", &sideways, 810, 1080, 2000, 1500,
         {{3000, 4000, 375, 500}, {3000, 4000, 750, 1000}, {3000, 4000, 1500, 2000}}},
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
        // Too little left for the resize after a reduced decode, or less than half:
        // decoded whole, the same pixels as before.
        {sample("jpeg/photo_4000x3000.jpg"), {}, "fit", 1920, 1080, 1440, 1080, false},
        {sample("jpeg/photo_original_5312x2988.jpg"), {}, "fit", 1920, 1080, 1920, 1080, false},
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
