/*
 * Checks that images carrying an ICC profile are converted to sRGB when loaded and come out with
 * the profile dropped. References are built inside the test: a hand-written sRGB to CIE L*a*b*
 * conversion with a Euclidean colour difference, block means compared with fixed reference values,
 * and Little CMS used directly to build profiles (a gamma 1.8 grey, a CMYK profile with crossed
 * inks) and expected colours. libjpeg, libpng and libtiff writers produce the files that the
 * loader must read. The cases cover unusable profiles, CMYK, 16-bit data, grey and paletted
 * layouts, grey with alpha, resize order and conversions running on several threads at once.
 */
#include <gtest/gtest.h>

#include <lcms2.h>
// After <cstdio>: libjpeg's header uses FILE without including it.
#include <cstdio>
#include <jpeglib.h>
#include <png.h>
#include <tiffio.h>

#include <array>
#include <cmath>
#include <thread>

#include "codec_support.hpp"
#include "converter/codecs/codec.hpp"
#include "converter/colour/profile.hpp"
#include "converter/colour/srgb.hpp"
#include "converter/ops.hpp"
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
        // This is the sRGB transfer function, with a linear segment below 0.04045 and a 2.4 power
        // above.
        lin[c] = v <= 0.04045 ? v / 12.92 : std::pow((v + 0.055) / 1.055, 2.4);
    }
    // Linear RGB goes to XYZ through the sRGB matrix. X and Z are divided by the D65 white, so
    // white gives 1 on each axis. For example, (255, 255, 255) gives lin = 1, y = 1 and L = 116 -
    // 16 = 100, with a and b close to 0.
    const double x = (0.4124 * lin[0] + 0.3576 * lin[1] + 0.1805 * lin[2]) / 0.95047;
    const double y = 0.2126 * lin[0] + 0.7152 * lin[1] + 0.0722 * lin[2];
    const double z = (0.0193 * lin[0] + 0.1192 * lin[1] + 0.9505 * lin[2]) / 1.08883;
    // This is the CIE cube root, with a linear piece near black so that small values stay finite
    // and continuous.
    auto f = [](double t) { return t > 0.008856 ? std::cbrt(t) : 7.787 * t + 16.0 / 116; };
    return {116 * f(y) - 16, 500 * (f(x) - f(y)), 200 * (f(y) - f(z))};
}

double deltaE(const Rgb& a, const Rgb& b) {
    const Rgb la = lab(a), lb = lab(b);
    // This is the plain Euclidean distance in L*a*b* (CIE76), so a difference of about 1 is near
    // the limit of what can be seen.
    return std::hypot(la[0] - lb[0], la[1] - lb[1], la[2] - lb[2]);
}

Rgb blockMean(const Image& image, int x0, int y0) {
    // The image is converted to Rgba8 first, so images of any layout or depth are measured on the
    // same 0 to 255 scale.
    const Image rgba = converter::toRgba8(image);
    Rgb sum{};
    // The block is averaged over the 8x8 square whose top-left corner is (x0, y0), which is 64
    // samples per channel. Nothing is bounds-checked, so the block must fit inside the image.
    for (int y = y0; y < y0 + 8; ++y)
        for (int x = x0; x < x0 + 8; ++x)
            for (int c = 0; c < 3; ++c) sum[c] += rgba.row(y)[4 * x + c];
    for (double& v : sum) v /= 64;
    return sum;
}

// 8x8 block means of the Adobe RGB sample converted to sRGB by libvips
// (`vips icc_transform in.jpg ref.png srgb --intent perceptual`), on a 4x4 grid.
struct Block {
    // This is the top-left corner of the block, passed straight to blockMean.
    int x, y;
    Rgb srgb;
};
// Columns step by 160 and rows by 90, a quarter of the 640x360 sample's width and height.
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

// This averages the colour difference over all 16 reference blocks. A well-converted image scores
// low, and the unconverted stored pixels score high.
double meanDeltaE(const Image& image) {
    double sum = 0;
    for (const Block& b : kAdobeReference) sum += deltaE(blockMean(image, b.x, b.y), b.srgb);
    return sum / std::size(kAdobeReference);
}

// The picture as stored, before any colour management.
Image rawDecode(const std::string& path) {
    const auto bytes = readBytes(path);
    // Calling the JPEG decoder directly with empty options skips the loader's colour conversion,
    // and the embedded profile stays in metadata.icc.
    auto image = converter::codecs::decodeJpeg(bytes, {});
    if (!image) throw std::runtime_error(image.error().message());
    return *image;
}

std::vector<std::uint8_t> adobeProfile() {
    // Each call decodes the sample again, so every caller gets its own copy of the profile bytes.
    return rawDecode(sample("jpeg/icc_adobergb_640x360.jpg")).metadata.icc;
}

TEST(Colour, AdobeRgbSampleMatchesAReferenceConversion) {
    const std::string path = sample("jpeg/icc_adobergb_640x360.jpg");
    // loadOrDie goes through the loader, which applies the embedded profile.
    const Image converted = loadOrDie(path);
    for (const Block& b : kAdobeReference) {
        SCOPED_TRACE(std::to_string(b.x) + "," + std::to_string(b.y));
        EXPECT_LT(deltaE(blockMean(converted, b.x, b.y), b.srgb), 1.5);
    }
    EXPECT_TRUE(converted.metadata.icc.empty());
    // The stored values are visibly off: the reference tells the two apart.
    EXPECT_GT(meanDeltaE(rawDecode(path)), 3.0);

    // The thumbnail load with fitting(160, 120) decodes at a reduced size. The raw decode below
    // uses the same options, so the two differ only by colour conversion.
    auto thumb = converter::loadImage(path, fitting(160, 120));
    ASSERT_TRUE(thumb);
    EXPECT_TRUE(thumb->metadata.icc.empty());
    const Image rawThumb = [&] {
        auto img = converter::codecs::decodeJpeg(readBytes(path), fitting(160, 120));
        return *img;
    }();
    EXPECT_GT(meanDiff(*thumb, rawThumb), 1.0);  // converted at reduced scale too
}

TEST(Colour, ProfileIsDescribed) {
    // The loader must report the profile's colour space and description text.
    auto info = colour::inspectProfile(adobeProfile());
    ASSERT_TRUE(info) << info.error().message();
    EXPECT_EQ(info->space, colour::ProfileSpace::Rgb);
    EXPECT_NE(info->description.find("Adobe RGB"), std::string::npos) << info->description;
}

std::vector<std::uint8_t> savedProfile(cmsHPROFILE p) {
    cmsUInt32Number size = 0;
    // The first call, with a null buffer, only reports the size, and the second fills the buffer.
    cmsSaveProfileToMem(p, nullptr, &size);
    std::vector<std::uint8_t> bytes(size);
    cmsSaveProfileToMem(p, bytes.data(), &size);
    // The function takes ownership of p and closes it, so callers pass a fresh profile and must
    // not use it afterwards.
    cmsCloseProfile(p);
    return bytes;
}

std::vector<std::uint8_t> greyProfile() {
    // A gamma of 1.8 makes mid greys differ from the same numbers read as sRGB, so any conversion
    // is visible in the pixels.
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
    // At 200 bytes, the profile is cut off partway through its data.
    truncated.resize(200);
    struct Case {
        const char* name;
        Image image;
        std::vector<std::uint8_t> icc;
    };
    // Mismatched spaces, a grey profile on RGB and an RGB profile on grey, are rejected like
    // broken ones. An sRGB profile needs no work.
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
        // convertToSrgb reports false in every case, including the valid sRGB profile, yet still
        // leaves the pixels unchanged and clears metadata.icc.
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
    // This finds the first APP2 profile marker, and the assertion makes sure the sample really has
    // one.
    auto at = std::search(jpeg.begin(), jpeg.end(), marker.begin(), marker.end());
    ASSERT_NE(at, jpeg.end());
    *(at + 14 + 36) = 'x';
    TempDir dir;
    const std::string path = dir.file("damaged_icc.jpg");
    writeBytes(path, jpeg);
    // Loading must not fail. It falls back to the stored pixels, which are exactly what the raw
    // decode gives.
    const Image image = loadOrDie(path);
    EXPECT_TRUE(samePixels(image, rawDecode(path)));

    converter::ImageFile file;
    file.Path = path;
    file.Name = "out";
    converter::Settings settings;
    settings.OutputFormat = "png";
    settings.OutputDir = dir.path().string();
    // A whole conversion to PNG must also succeed with the broken profile.
    EXPECT_TRUE(converter::ConvertFile(file, settings, 0).Success);
}

// A conversion converts a photo's colours on the smaller of the picture before and
// after the resize. Either way the file must show what converting the whole decoded
// photo first shows, to within rounding.
TEST(Colour, ConvertingAfterTheResizeMatchesConvertingFirst) {
    struct Case {
        const char* name;
        const char* mode;
        int width, height;
    };
    // One case shrinks, one enlarges and one keeps the 640x360 size, so the conversion runs both
    // before and after the resize.
    const Case cases[] = {
        {"a fit that halves the photo", "fit", 320, 180},
        {"an exact size that doubles it", "exact", 1280, 720},
        {"no resize", "none", 0, 0},
    };
    const std::string source = sample("jpeg/icc_adobergb_640x360.jpg");
    TempDir dir;
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        converter::Settings settings;
        settings.OutputFormat = "bmp";
        settings.OutputDir = dir.path().string();
        settings.Overwrite = true;
        settings.ResizeMode = c.mode;
        settings.ResizeWidth = c.width;
        settings.ResizeHeight = c.height;
        // The comparison is with the whole decoded photo.
        settings.ExactDecode = true;
        converter::ImageFile file;
        file.Path = source;
        file.Name = "out";
        const auto result = converter::ConvertFile(file, settings, 0);
        ASSERT_TRUE(result.Success) << result.Error;
        const Image written = loadOrDie(dir.file("out.bmp"));

        // convertedFirst converts the full photo and then resizes it. neverConverted resizes the
        // stored pixels without conversion. The written file must be close to the first and far
        // from the second, so skipping the conversion cannot pass.
        const Image convertedFirst = converter::applyResize(loadOrDie(source), settings);
        const Image neverConverted = converter::applyResize(rawDecode(source), settings);
        EXPECT_LT(meanDiff(written, convertedFirst), 0.5);
        EXPECT_GT(meanDiff(written, neverConverted), 2.0);
    }
}

// A CMYK printer profile whose colours are known without colour management: its
// cyan and yellow inks are crossed (cyan takes away blue, yellow takes away red), so
// a decoder that goes through the profile and one that ignores it disagree.
Rgb crossedInks(const std::array<int, 4>& ink) {
    // For example, full cyan {255, 0, 0, 0} gives c = 1 and the result (255, 255, 0), which is
    // yellow, while plainInks gives (0, 255, 255).
    const double c = ink[0] / 255.0, m = ink[1] / 255.0, y = ink[2] / 255.0, k = ink[3] / 255.0;
    return {255 * (1 - y) * (1 - k), 255 * (1 - m) * (1 - k), 255 * (1 - c) * (1 - k)};
}

// What a decoder without a profile does: the usual inks.
Rgb plainInks(const std::array<int, 4>& ink) {
    const double c = ink[0] / 255.0, m = ink[1] / 255.0, y = ink[2] / 255.0, k = ink[3] / 255.0;
    return {255 * (1 - c) * (1 - k), 255 * (1 - m) * (1 - k), 255 * (1 - y) * (1 - k)};
}

std::vector<std::uint8_t> crossedInksProfile() {
    // The sRGB-to-Lab transform is created first so that the sampler can use it. The two profiles
    // can be closed right away, because only the transform is kept.
    cmsHPROFILE srgb = cmsCreate_sRGBProfile();
    cmsHPROFILE labSpace = cmsCreateLab2Profile(nullptr);
    cmsHTRANSFORM toLab = cmsCreateTransform(srgb, TYPE_RGB_DBL, labSpace, TYPE_Lab_DBL,
                                             INTENT_RELATIVE_COLORIMETRIC, 0);
    cmsCloseProfile(srgb);
    cmsCloseProfile(labSpace);
    // Grid inputs are 16-bit, and dividing by 257 returns them to 0 to 255 (65535 / 257 = 255).
    // RGB is scaled to 0 to 1 for TYPE_RGB_DBL, then encoded as version-2 Lab to match the version
    // set on the profile.
    auto sample = [](const cmsUInt16Number in[], cmsUInt16Number out[], void* cargo) -> cmsInt32Number {
        std::array<int, 4> ink;
        for (int i = 0; i < 4; ++i) ink[i] = in[i] / 257;
        const Rgb rgb = crossedInks(ink);
        const double unit[3] = {rgb[0] / 255, rgb[1] / 255, rgb[2] / 255};
        cmsCIELab lab;
        cmsDoTransform(static_cast<cmsHTRANSFORM>(cargo), unit, &lab, 1);
        cmsFloat2LabEncodedV2(out, &lab);
        return TRUE;
    };
    cmsHPROFILE p = cmsCreateProfilePlaceholder(nullptr);
    cmsSetProfileVersion(p, 2.1);
    // This is an output-class profile: CMYK device data on one side and Lab as the connection
    // space on the other.
    cmsSetDeviceClass(p, cmsSigOutputClass);
    cmsSetColorSpace(p, cmsSigCmykData);
    cmsSetPCS(p, cmsSigLabData);
    cmsWriteTag(p, cmsSigMediaWhitePointTag, cmsD50_XYZ());
    // Six grid points put a node on every ink value the test uses (multiples of 51).
    cmsPipeline* lut = cmsPipelineAlloc(nullptr, 4, 3);
    cmsStage* grid = cmsStageAllocCLut16bit(nullptr, 6, 4, 3, nullptr);
    // The sampler fills every node of the 6x6x6x6 grid, passing toLab as cargo to the callback.
    cmsStageSampleCLut16bit(grid, sample, toLab, 0);
    cmsPipelineInsertStage(lut, cmsAT_BEGIN, grid);
    // The AToB0 tag is what turns the profile's CMYK into Lab when the loader converts through it.
    cmsWriteTag(p, cmsSigAToB0Tag, lut);
    cmsPipelineFree(lut);
    // The transform is deleted only after sampling, because the callback uses it.
    cmsDeleteTransform(toLab);
    return savedProfile(p);
}

// A CMYK JPEG as Adobe applications write it (inverted, with the Adobe marker), one
// 16x16 patch per ink, carrying `icc` when it is not empty.
std::vector<std::uint8_t> cmykJpeg(const std::vector<std::array<int, 4>>& inks,
                                   const std::vector<std::uint8_t>& icc) {
    jpeg_compress_struct cinfo;
    jpeg_error_mgr jerr;
    cinfo.err = jpeg_std_error(&jerr);
    jpeg_create_compress(&cinfo);
    unsigned char* out = nullptr;
    unsigned long size = 0;
    // libjpeg allocates the output buffer into out and size. It is copied into the vector and then
    // released with std::free.
    jpeg_mem_dest(&cinfo, &out, &size);
    cinfo.image_width = static_cast<JDIMENSION>(16 * inks.size());
    cinfo.image_height = 16;
    cinfo.input_components = 4;
    cinfo.in_color_space = JCS_CMYK;
    jpeg_set_defaults(&cinfo);
    // Setting the colour space to JCS_CMYK stores the four channels as given, without a YCCK
    // transform.
    jpeg_set_colorspace(&cinfo, JCS_CMYK);
    // Quality 100 keeps the flat patches close to their ink values.
    jpeg_set_quality(&cinfo, 100, TRUE);
    jpeg_start_compress(&cinfo, TRUE);
    // The profile is written after jpeg_start_compress and before any scanline, which is the point
    // where libjpeg accepts markers.
    if (!icc.empty()) jpeg_write_icc_profile(&cinfo, icc.data(), static_cast<unsigned>(icc.size()));
    std::vector<JSAMPLE> row(4 * cinfo.image_width);
    for (std::size_t x = 0; x < cinfo.image_width; ++x)
        for (int c = 0; c < 4; ++c) row[4 * x + c] = static_cast<JSAMPLE>(255 - inks[x / 16][c]);
    // All 16 rows are identical, so the same buffer is written for each row.
    while (cinfo.next_scanline < cinfo.image_height) {
        JSAMPROW rows[] = {row.data()};
        jpeg_write_scanlines(&cinfo, rows, 1);
    }
    jpeg_finish_compress(&cinfo);
    jpeg_destroy_compress(&cinfo);
    std::vector<std::uint8_t> bytes(out, out + size);
    std::free(out);
    return bytes;
}

// A CMYK TIFF as it is usually stored (0 is no ink), one 16x16 patch per ink, at
// 8 or 16 bits, carrying `icc` when it is not empty.
void cmykTiff(const std::string& path, const std::vector<std::array<int, 4>>& inks,
              const std::vector<std::uint8_t>& icc, int depth) {
    TIFF* tif = TIFFOpen(path.c_str(), "w");
    ASSERT_NE(tif, nullptr);
    const int width = static_cast<int>(16 * inks.size());
    TIFFSetField(tif, TIFFTAG_IMAGEWIDTH, width);
    TIFFSetField(tif, TIFFTAG_IMAGELENGTH, 16);
    TIFFSetField(tif, TIFFTAG_BITSPERSAMPLE, depth);
    TIFFSetField(tif, TIFFTAG_SAMPLESPERPIXEL, 4);
    // Separated with the CMYK ink set marks the four samples as CMYK inks, where 0 means no ink.
    TIFFSetField(tif, TIFFTAG_PHOTOMETRIC, PHOTOMETRIC_SEPARATED);
    TIFFSetField(tif, TIFFTAG_INKSET, INKSET_CMYK);
    TIFFSetField(tif, TIFFTAG_PLANARCONFIG, PLANARCONFIG_CONTIG);
    TIFFSetField(tif, TIFFTAG_COMPRESSION, COMPRESSION_LZW);
    if (!icc.empty())
        TIFFSetField(tif, TIFFTAG_ICCPROFILE, static_cast<std::uint32_t>(icc.size()), icc.data());
    const int bytes = depth / 8;
    std::vector<std::uint8_t> row(static_cast<std::size_t>(width) * 4 * bytes);
    for (int x = 0; x < width; ++x)
        for (int c = 0; c < 4; ++c) {
            const int v = inks[x / 16][c];
            if (bytes == 1) {
                row[4 * x + c] = static_cast<std::uint8_t>(v);
            } else {
                // Multiplying by 257 maps 255 to 65535. memcpy keeps the machine's byte order,
                // which is the order TIFFWriteScanline takes samples in.
                const auto wide = static_cast<std::uint16_t>(v * 257);
                std::memcpy(&row[2 * (4 * x + c)], &wide, 2);
            }
        }
    for (std::uint32_t y = 0; y < 16; ++y) TIFFWriteScanline(tif, row.data(), y, 0);
    TIFFClose(tif);
}

// A CMYK JPEG or TIFF with a profile is converted through it; without one, or with
// one that cannot be read, the inks take their usual meaning.
TEST(Colour, CmykPicturesGoThroughTheirProfile) {
    // The patches are cyan, yellow, magenta, no ink, full black and two mixes. Every value is a
    // multiple of 51, so each one lands on a node of the profile's grid.
    const std::vector<std::array<int, 4>> inks = {
        {255, 0, 0, 0}, {0, 0, 255, 0}, {0, 255, 0, 0},    {0, 0, 0, 0},
        {0, 0, 0, 255}, {102, 51, 204, 51}, {153, 0, 51, 0},
    };
    // Breaking the signature must make the loader ignore the profile, so the damaged case expects
    // plain inks.
    auto damaged = crossedInksProfile();
    damaged[36] = 'x';  // the "acsp" signature
    struct Profile {
        const char* name;
        std::vector<std::uint8_t> icc;
        Rgb (*expected)(const std::array<int, 4>&);
    };
    const Profile profiles[] = {
        {"through its profile", crossedInksProfile(), crossedInks},
        {"without a profile", {}, plainInks},
        {"with a damaged profile", damaged, plainInks},
    };
    struct Container {
        const char* name;
        void (*write)(const std::string&, const std::vector<std::array<int, 4>>&,
                      const std::vector<std::uint8_t>&);
    };
    // Each writer is a captureless lambda, which converts to the function pointer in Container.
    const Container containers[] = {
        {"cmyk.jpg",
         [](const std::string& path, const std::vector<std::array<int, 4>>& i,
            const std::vector<std::uint8_t>& icc) { writeBytes(path, cmykJpeg(i, icc)); }},
        {"cmyk8.tif",
         [](const std::string& path, const std::vector<std::array<int, 4>>& i,
            const std::vector<std::uint8_t>& icc) { cmykTiff(path, i, icc, 8); }},
        {"cmyk16.tif",
         [](const std::string& path, const std::vector<std::array<int, 4>>& i,
            const std::vector<std::uint8_t>& icc) { cmykTiff(path, i, icc, 16); }},
    };
    TempDir dir;
    for (const Container& k : containers)
        for (const Profile& c : profiles) {
            SCOPED_TRACE(std::string(k.name) + " " + c.name);
            // Each container reuses one file name, which is overwritten for each profile case.
            const std::string path = dir.file(k.name);
            k.write(path, inks, c.icc);
            const Image image = loadOrDie(path);
            ASSERT_EQ(image.width, static_cast<int>(16 * inks.size()));
            EXPECT_TRUE(image.metadata.icc.empty());
            EXPECT_TRUE(converter::isOpaque(image));
            for (std::size_t i = 0; i < inks.size(); ++i) {
                SCOPED_TRACE(i);
                // The 8x8 block at (16i + 4, 4) is the centre of patch i, clear of the
                // neighbouring patches. Within a difference of 2, crossed and plain inks cannot be
                // confused, since full cyan alone moves from cyan to yellow.
                EXPECT_LT(deltaE(blockMean(image, static_cast<int>(16 * i + 4), 4), c.expected(inks[i])), 2.0);
            }
        }
}

// Sixteen-bit pixels are converted in sixteen bits: the result keeps its depth and
// agrees with the 8-bit conversion to within rounding.
TEST(Colour, SixteenBitImagesConvertBeforeReduction) {
    // The source is 16-bit RGBA with alpha, converted once at full depth and once after reduction
    // to 8 bits.
    const Image source = rgba16(64, 32, true);
    Image wide = source;
    wide.metadata.icc = adobeProfile();
    ASSERT_TRUE(colour::convertToSrgb(wide));
    // Conversion keeps the 16-bit layout instead of reducing it first.
    EXPECT_EQ(wide.layout, Layout::Rgba16);
    Image narrow = converter::toRgba8(source);
    narrow.metadata.icc = adobeProfile();
    ASSERT_TRUE(colour::convertToSrgb(narrow));
    EXPECT_LT(meanDiff(wide, narrow), 1.0);
    EXPECT_GT(meanDiff(wide, source), 2.0);
    bool lowBitsUsed = false;
    // Samples are 2 bytes, so the loop advances by 2. A 16-bit value that is a multiple of 257 is
    // an 8-bit value with its byte repeated (128 is 0x8080). Any other value shows that the
    // conversion produced real 16-bit precision.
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
    // A grey profile keeps the image grey instead of expanding it to RGB.
    EXPECT_EQ(g.layout, Layout::Gray8);
    // Gamma 1.8 greys are lighter than the same numbers in sRGB.
    EXPECT_GT(meanDiff(g, grey(32, 8)), 1.0);

    Image p = paletted(16, 16, 8, true);
    p.metadata.icc = adobeProfile();
    // For a paletted image, the palette entries are converted and the indices kept, so the layout
    // stays Paletted.
    ASSERT_TRUE(colour::convertToSrgb(p));
    EXPECT_EQ(p.layout, Layout::Paletted);
    // Entry 1 is fully transparent and keeps alpha 0, while entry 2's colour must change.
    EXPECT_EQ(p.palette[1][3], 0);  // alpha kept
    EXPECT_NE(p.palette[2], paletted(16, 16, 8, true).palette[2]);
}

// Grey pictures with alpha, written as their formats store them: a grey value per
// pixel rising left to right and, per row, an alpha of 255, 128 or 0 (or, with a
// tRNS chunk, grey 0 fully transparent). Sixteen-bit samples repeat the byte.
struct GreyPicture {
    int width = 64, height = 6;
    // This spreads 0 to 255 across the row: x = 0 gives 0, x = 63 gives 255, and x = 32 gives 8160
    // / 63 = 129.
    int grey(int x) const { return x * 255 / (width - 1); }
    // Rows 0 and 3 are opaque, rows 1 and 4 are at 128, and rows 2 and 5 are transparent.
    int alpha(int y) const { return y % 3 == 0 ? 255 : y % 3 == 1 ? 128 : 0; }
};

std::vector<std::uint8_t> greyPng(const GreyPicture& g, int depth, bool trns,
                                  const std::vector<std::uint8_t>& icc) {
    std::vector<std::uint8_t> out;
    png_structp png = png_create_write_struct(PNG_LIBPNG_VER_STRING, nullptr, nullptr, nullptr);
    png_infop info = png_create_info_struct(png);
    // The write callback appends each block that libpng produces to the vector passed as the io
    // pointer.
    png_set_write_fn(png, &out, [](png_structp p, png_bytep data, png_size_t n) {
        auto* o = static_cast<std::vector<std::uint8_t>*>(png_get_io_ptr(p));
        o->insert(o->end(), data, data + n);
    }, nullptr);
    // With tRNS the picture is plain grey, otherwise grey with an alpha channel.
    png_set_IHDR(png, info, g.width, g.height, depth,
                 trns ? PNG_COLOR_TYPE_GRAY : PNG_COLOR_TYPE_GRAY_ALPHA, PNG_INTERLACE_NONE,
                 PNG_COMPRESSION_TYPE_DEFAULT, PNG_FILTER_TYPE_DEFAULT);
    // The profile is always embedded under the name "grey".
    png_set_iCCP(png, info, "grey", 0, icc.data(), static_cast<png_uint_32>(icc.size()));
    if (trns) {
        png_color_16 transparent{};
        transparent.gray = 0;
        // Grey 0 becomes fully transparent, which in this picture is only column x = 0.
        png_set_tRNS(png, info, nullptr, 0, &transparent);
    }
    png_write_info(png, info);
    const int bytes = depth / 8;
    // The row holds one or two samples per pixel, each 1 or 2 bytes.
    std::vector<std::uint8_t> row(static_cast<std::size_t>(g.width) * (trns ? 1 : 2) * bytes);
    for (int y = 0; y < g.height; ++y) {
        std::size_t i = 0;
        for (int x = 0; x < g.width; ++x) {
            // Repeating the byte makes a 16-bit sample equal to v * 257 in either byte order.
            for (int b = 0; b < bytes; ++b) row[i++] = static_cast<std::uint8_t>(g.grey(x));
            if (!trns)
                for (int b = 0; b < bytes; ++b) row[i++] = static_cast<std::uint8_t>(g.alpha(y));
        }
        png_write_row(png, row.data());
    }
    png_write_end(png, info);
    png_destroy_write_struct(&png, &info);
    return out;
}

void greyAlphaTiff(const std::string& path, const GreyPicture& g, int depth,
                   const std::vector<std::uint8_t>& icc) {
    TIFF* tif = TIFFOpen(path.c_str(), "w");
    ASSERT_NE(tif, nullptr);
    TIFFSetField(tif, TIFFTAG_IMAGEWIDTH, g.width);
    TIFFSetField(tif, TIFFTAG_IMAGELENGTH, g.height);
    TIFFSetField(tif, TIFFTAG_BITSPERSAMPLE, depth);
    TIFFSetField(tif, TIFFTAG_SAMPLESPERPIXEL, 2);
    TIFFSetField(tif, TIFFTAG_PHOTOMETRIC, PHOTOMETRIC_MINISBLACK);
    TIFFSetField(tif, TIFFTAG_PLANARCONFIG, PLANARCONFIG_CONTIG);
    // Unassociated alpha means the stored grey is not premultiplied, so it is the colour the
    // profile converts.
    const std::uint16_t extra[] = {EXTRASAMPLE_UNASSALPHA};
    TIFFSetField(tif, TIFFTAG_EXTRASAMPLES, 1, extra);
    TIFFSetField(tif, TIFFTAG_ICCPROFILE, static_cast<std::uint32_t>(icc.size()), icc.data());
    const int bytes = depth / 8;
    std::vector<std::uint8_t> row(static_cast<std::size_t>(g.width) * 2 * bytes);
    for (int y = 0; y < g.height; ++y) {
        std::size_t i = 0;
        for (int x = 0; x < g.width; ++x) {
            for (int b = 0; b < bytes; ++b) row[i++] = static_cast<std::uint8_t>(g.grey(x));
            for (int b = 0; b < bytes; ++b) row[i++] = static_cast<std::uint8_t>(g.alpha(y));
        }
        TIFFWriteScanline(tif, row.data(), static_cast<std::uint32_t>(y), 0);
    }
    TIFFClose(tif);
}

// A grey profile applies whether or not the grey picture has alpha: each visible
// pixel comes out as Little CMS converts its grey through the profile to sRGB, and
// alpha stays as stored.
TEST(Colour, GreyProfileAppliesToGreyWithAlpha) {
    const GreyPicture g;
    const auto icc = greyProfile();
    std::array<std::array<int, 3>, 256> expected{};
    {
        // Little CMS converts every 8-bit grey through the profile, giving the table that the
        // loaded pixels are compared with.
        cmsHPROFILE source = cmsOpenProfileFromMem(icc.data(), static_cast<cmsUInt32Number>(icc.size()));
        cmsHPROFILE srgb = cmsCreate_sRGBProfile();
        cmsHTRANSFORM t = cmsCreateTransform(source, TYPE_GRAY_8, srgb, TYPE_RGB_8,
                                             INTENT_PERCEPTUAL, cmsFLAGS_BLACKPOINTCOMPENSATION);
        for (int v = 0; v < 256; ++v) {
            const std::uint8_t in = static_cast<std::uint8_t>(v);
            std::uint8_t rgb[3];
            cmsDoTransform(t, &in, rgb, 1);
            expected[v] = {rgb[0], rgb[1], rgb[2]};
        }
        cmsDeleteTransform(t);
        cmsCloseProfile(srgb);
        cmsCloseProfile(source);
    }
    // Gamma 1.8 greys differ visibly from the same numbers taken as sRGB.
    EXPECT_GT(std::abs(expected[128][0] - 128), 10);

    struct Case {
        const char* name;
        std::vector<std::uint8_t> bytes;  // empty: written below as TIFF
        const char* file;
        int depth;
        bool trns;
    };
    const Case cases[] = {
        {"grey and alpha PNG", greyPng(g, 8, false, icc), "a.png", 8, false},
        {"16-bit grey and alpha PNG", greyPng(g, 16, false, icc), "b.png", 16, false},
        {"grey PNG with tRNS", greyPng(g, 8, true, icc), "c.png", 8, true},
        {"grey and alpha TIFF", {}, "d.tif", 8, false},
        {"16-bit grey and alpha TIFF", {}, "e.tif", 16, false},
    };
    TempDir dir;
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        const std::string path = dir.file(c.file);
        // Cases with no bytes are written straight to the path as TIFF at the case's depth.
        if (c.bytes.empty()) {
            greyAlphaTiff(path, g, c.depth, icc);
        } else {
            writeBytes(path, c.bytes);
        }
        // Converting to Rgba8 lets the 8-bit and 16-bit files be checked against the same 8-bit
        // table.
        const Image image = converter::toRgba8(loadOrDie(path));
        ASSERT_EQ(image.width, g.width);
        EXPECT_TRUE(image.metadata.icc.empty());
        for (int y = 0; y < g.height; ++y)
            for (int x = 0; x < g.width; ++x) {
                const std::uint8_t* p = image.row(y) + 4 * x;
                // With tRNS, only grey 0 is transparent and every other pixel is opaque. Otherwise
                // alpha follows the row.
                const int alpha = c.trns ? (g.grey(x) == 0 ? 0 : 255) : g.alpha(y);
                ASSERT_NEAR(p[3], alpha, 1) << x << "," << y;
                // Colour is checked only where alpha is non-zero, within 2 levels, which covers
                // rounding between the 16-bit files and the 8-bit table.
                if (alpha == 0) continue;
                for (int ch = 0; ch < 3; ++ch)
                    ASSERT_NEAR(p[ch], expected[g.grey(x)][ch], 2) << x << "," << y << " channel " << ch;
            }
    }
}

// One transform per profile, shared by every thread at once.
TEST(Colour, ConcurrentConversionsAgree) {
    Image expected = gradient(300, 200);
    expected.metadata.icc = adobeProfile();
    ASSERT_TRUE(colour::convertToSrgb(expected));
    // Each of the six copies starts as the same gradient, and each thread converts its own copy.
    std::vector<Image> results(6, gradient(300, 200));
    std::vector<std::jthread> threads;
    for (Image& r : results)
        threads.emplace_back([&r] {
            r.metadata.icc = adobeProfile();
            colour::convertToSrgb(r);
        });
    // Clearing the vector destroys each jthread, which joins it, so all conversions finish before
    // the comparisons.
    threads.clear();
    for (const Image& r : results) EXPECT_TRUE(samePixels(r, expected));
}

}  // namespace
}  // namespace marrowfen::testing
