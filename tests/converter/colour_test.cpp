#include <gtest/gtest.h>

#include <lcms2.h>

#include <array>
#include <cmath>
#include <thread>

#include "codec_support.hpp"
#include "converter/codecs/codec.hpp"
#include "converter/colour/profile.hpp"
#include "converter/colour/srgb.hpp"
#include "converter/pipeline.hpp"

namespace marrowfen::testing {
namespace {

namespace colour = converter::colour;

using Rgb = std::array<double, 3>;

// CIE L*a*b* (D65) of an 8-bit sRGB colour.
Rgb lab(const Rgb& srgb) {
    double lin[3];
    for (int c = 0; c < 3; ++c) {
        const double v = srgb[c] / 255.0;
        lin[c] = v <= 0.04045 ? v / 12.92 : std::pow((v + 0.055) / 1.055, 2.4);
    }
    const double x = (0.4124 * lin[0] + 0.3576 * lin[1] + 0.1805 * lin[2]) / 0.95047;
    const double y = 0.2126 * lin[0] + 0.7152 * lin[1] + 0.0722 * lin[2];
    const double z = (0.0193 * lin[0] + 0.1192 * lin[1] + 0.9505 * lin[2]) / 1.08883;
    auto f = [](double t) { return t > 0.008856 ? std::cbrt(t) : 7.787 * t + 16.0 / 116; };
    return {116 * f(y) - 16, 500 * (f(x) - f(y)), 200 * (f(y) - f(z))};
}

double deltaE(const Rgb& a, const Rgb& b) {
    const Rgb la = lab(a), lb = lab(b);
    return std::hypot(la[0] - lb[0], la[1] - lb[1], la[2] - lb[2]);
}

Rgb blockMean(const Image& image, int x0, int y0) {
    const Image rgba = converter::toRgba8(image);
    Rgb sum{};
    for (int y = y0; y < y0 + 8; ++y)
        for (int x = x0; x < x0 + 8; ++x)
            for (int c = 0; c < 3; ++c) sum[c] += rgba.row(y)[4 * x + c];
    for (double& v : sum) v /= 64;
    return sum;
}

// 8x8 block means of the Adobe RGB sample converted to sRGB by libvips
// (`vips icc_transform in.jpg ref.png srgb --intent perceptual`), on a 4x4 grid.
struct Block {
    int x, y;
    Rgb srgb;
};
constexpr Block kAdobeReference[] = {
    {76, 41, {92.5, 82.2, 25.2}},     {236, 41, {219.0, 196.9, 153.0}},
    {396, 41, {247.8, 231.4, 188.5}}, {556, 41, {200.9, 188.6, 146.9}},
    {76, 131, {45.9, 53.3, 9.8}},     {236, 131, {191.7, 154.1, 104.2}},
    {396, 131, {86.4, 71.0, 34.0}},   {556, 131, {71.6, 66.6, 5.2}},
    {76, 221, {68.8, 57.2, 26.9}},    {236, 221, {44.5, 43.3, 19.9}},
    {396, 221, {88.1, 77.8, 55.8}},   {556, 221, {26.5, 34.8, 4.9}},
    {76, 311, {18.5, 25.9, 5.7}},     {236, 311, {15.2, 23.4, 0.3}},
    {396, 311, {17.8, 21.7, 5.9}},    {556, 311, {10.2, 15.5, 0.2}},
};

double meanDeltaE(const Image& image) {
    double sum = 0;
    for (const Block& b : kAdobeReference) sum += deltaE(blockMean(image, b.x, b.y), b.srgb);
    return sum / std::size(kAdobeReference);
}

// The picture as stored, before any colour management.
Image rawDecode(const std::string& path) {
    const auto bytes = readBytes(path);
    auto image = converter::codecs::decodeJpeg(bytes, {});
    if (!image) throw std::runtime_error(image.error().message());
    return *image;
}

std::vector<std::uint8_t> adobeProfile() {
    return rawDecode(sample("jpeg/icc_adobergb_640x360.jpg")).metadata.icc;
}

TEST(Colour, AdobeRgbSampleMatchesAReferenceConversion) {
    const std::string path = sample("jpeg/icc_adobergb_640x360.jpg");
    const Image converted = loadOrDie(path);
    for (const Block& b : kAdobeReference) {
        SCOPED_TRACE(std::to_string(b.x) + "," + std::to_string(b.y));
        EXPECT_LT(deltaE(blockMean(converted, b.x, b.y), b.srgb), 1.5);
    }
    EXPECT_TRUE(converted.metadata.icc.empty());
    // The stored values are visibly off: the reference tells the two apart.
    EXPECT_GT(meanDeltaE(rawDecode(path)), 3.0);

    auto thumb = converter::loadImage(path, converter::DecodeHint{160, 120});
    ASSERT_TRUE(thumb);
    EXPECT_TRUE(thumb->metadata.icc.empty());
    const Image rawThumb = [&] {
        auto img = converter::codecs::decodeJpeg(readBytes(path), {160, 120});
        return *img;
    }();
    EXPECT_GT(meanDiff(*thumb, rawThumb), 1.0);  // converted at reduced scale too
}

TEST(Colour, ProfileIsDescribed) {
    auto info = colour::inspectProfile(adobeProfile());
    ASSERT_TRUE(info) << info.error().message();
    EXPECT_EQ(info->space, colour::ProfileSpace::Rgb);
    EXPECT_NE(info->description.find("Adobe RGB"), std::string::npos) << info->description;
}

std::vector<std::uint8_t> savedProfile(cmsHPROFILE p) {
    cmsUInt32Number size = 0;
    cmsSaveProfileToMem(p, nullptr, &size);
    std::vector<std::uint8_t> bytes(size);
    cmsSaveProfileToMem(p, bytes.data(), &size);
    cmsCloseProfile(p);
    return bytes;
}

std::vector<std::uint8_t> greyProfile() {
    cmsToneCurve* gamma = cmsBuildGamma(nullptr, 1.8);
    auto bytes = savedProfile(cmsCreateGrayProfile(cmsD50_xyY(), gamma));
    cmsFreeToneCurve(gamma);
    return bytes;
}

// Unusable or unfitting profiles are dropped and the pixels taken as sRGB.
TEST(Colour, ProfilesThatCannotApplyLeaveThePixels) {
    auto damaged = adobeProfile();
    damaged[36] = 'x';  // the "acsp" signature
    auto truncated = adobeProfile();
    truncated.resize(200);
    struct Case {
        const char* name;
        Image image;
        std::vector<std::uint8_t> icc;
    };
    const Case cases[] = {
        {"damaged signature", gradient(16, 8), damaged},
        {"cut short", gradient(16, 8), truncated},
        {"random bytes", gradient(16, 8), std::vector<std::uint8_t>(3000, 0x5a)},
        {"grey profile on colour", gradient(16, 8), greyProfile()},
        {"colour profile on grey", grey(16, 8), adobeProfile()},
        {"sRGB profile", gradient(16, 8), savedProfile(cmsCreate_sRGBProfile())},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        Image image = c.image;
        image.metadata.icc = c.icc;
        EXPECT_FALSE(colour::convertToSrgb(image));
        EXPECT_TRUE(samePixels(image, c.image));
        EXPECT_TRUE(image.metadata.icc.empty());
    }
}

TEST(Colour, DamagedProfileInAFileStillConverts) {
    auto jpeg = readBytes(sample("jpeg/icc_adobergb_640x360.jpg"));
    // Break the profile's signature inside its APP2 chunk ("ICC_PROFILE\0", two
    // bytes of sequence, then the profile, whose signature is at 36).
    const std::string marker = "ICC_PROFILE";
    auto at = std::search(jpeg.begin(), jpeg.end(), marker.begin(), marker.end());
    ASSERT_NE(at, jpeg.end());
    *(at + 14 + 36) = 'x';
    TempDir dir;
    const std::string path = dir.file("damaged_icc.jpg");
    writeBytes(path, jpeg);
    const Image image = loadOrDie(path);
    EXPECT_TRUE(samePixels(image, rawDecode(path)));

    converter::ImageFile file;
    file.Path = path;
    file.Name = "out";
    converter::Settings settings;
    settings.OutputFormat = "png";
    settings.OutputDir = dir.path().string();
    EXPECT_TRUE(converter::ConvertFile(file, settings, 0).Success);
}

// Sixteen-bit pixels are converted in sixteen bits: the result keeps its depth and
// agrees with the 8-bit conversion to within rounding.
TEST(Colour, SixteenBitImagesConvertBeforeReduction) {
    const Image source = rgba16(64, 32, true);
    Image wide = source;
    wide.metadata.icc = adobeProfile();
    ASSERT_TRUE(colour::convertToSrgb(wide));
    EXPECT_EQ(wide.layout, Layout::Rgba16);
    Image narrow = converter::toRgba8(source);
    narrow.metadata.icc = adobeProfile();
    ASSERT_TRUE(colour::convertToSrgb(narrow));
    EXPECT_LT(meanDiff(wide, narrow), 1.0);
    EXPECT_GT(meanDiff(wide, source), 2.0);
    bool lowBitsUsed = false;
    for (std::size_t i = 0; i < wide.pixels.size(); i += 2)
        lowBitsUsed = lowBitsUsed || load16(&wide.pixels[i]) % 257 != 0;
    EXPECT_TRUE(lowBitsUsed);
    // Alpha passes through untouched.
    for (std::size_t i = 6; i < wide.pixels.size(); i += 8)
        ASSERT_EQ(load16(&wide.pixels[i]), load16(&source.pixels[i]));
}

TEST(Colour, GreyAndPalettedImagesConvertInTheirLayout) {
    Image g = grey(32, 8);
    g.metadata.icc = greyProfile();
    ASSERT_TRUE(colour::convertToSrgb(g));
    EXPECT_EQ(g.layout, Layout::Gray8);
    // Gamma 1.8 greys are lighter than the same numbers in sRGB.
    EXPECT_GT(meanDiff(g, grey(32, 8)), 1.0);

    Image p = paletted(16, 16, 8, true);
    p.metadata.icc = adobeProfile();
    ASSERT_TRUE(colour::convertToSrgb(p));
    EXPECT_EQ(p.layout, Layout::Paletted);
    EXPECT_EQ(p.palette[1][3], 0);  // alpha kept
    EXPECT_NE(p.palette[2], paletted(16, 16, 8, true).palette[2]);
}

// One transform per profile, shared by every thread at once.
TEST(Colour, ConcurrentConversionsAgree) {
    Image expected = gradient(300, 200);
    expected.metadata.icc = adobeProfile();
    ASSERT_TRUE(colour::convertToSrgb(expected));
    std::vector<Image> results(6, gradient(300, 200));
    std::vector<std::jthread> threads;
    for (Image& r : results)
        threads.emplace_back([&r] {
            r.metadata.icc = adobeProfile();
            colour::convertToSrgb(r);
        });
    threads.clear();
    for (const Image& r : results) EXPECT_TRUE(samePixels(r, expected));
}

}  // namespace
}  // namespace marrowfen::testing
