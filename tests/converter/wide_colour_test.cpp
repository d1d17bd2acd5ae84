// Keeping a wide-gamut photo's colours and profile instead of converting to sRGB.

#include <gtest/gtest.h>

#include <lcms2.h>

#include <algorithm>
#include <cstdlib>
#include <filesystem>
#include <string>
#include <vector>

#include "codec_support.hpp"
#include "converter/codecs/codec.hpp"
#include "converter/colour/srgb.hpp"
#include "converter/colour/wide.hpp"
#include "converter/metadata/exif.hpp"
#include "converter/metadata/tiff_structure.hpp"
#include "converter/pipeline.hpp"
#include "exif_support.hpp"

namespace marrowfen::testing {
namespace {

namespace fs = std::filesystem;
namespace colour = converter::colour;
namespace md = converter::metadata;
using converter::ImageFile;
using converter::Settings;

// The JPEG sample that carries an Adobe RGB profile; every test here uses it as a source or takes
// its profile bytes as the wide-gamut reference.
const char* const kAdobeSample = "jpeg/icc_adobergb_640x360.jpg";

// The sample as stored: Adobe RGB values, its profile beside them.
Image rawAdobe() {
    // Decoding with empty options is what "as stored" relies on: the comparisons below need these
    // values to differ from what loadOrDie gives for the same file. It throws rather than
    // asserting because it is also called inside initialisers such as the case tables.
    auto image = converter::codecs::decodeJpeg(readBytes(sample(kAdobeSample)), {});
    if (!image) throw std::runtime_error(image.error().message());
    return *image;
}

// Uses the two-call pattern: the first call, with a null buffer, only reports the size, and the
// second fills the buffer. It also closes the profile, so callers hand over a freshly created
// profile and must not use it afterwards.
std::vector<std::uint8_t> saved(cmsHPROFILE p) {
    cmsUInt32Number size = 0;
    cmsSaveProfileToMem(p, nullptr, &size);
    std::vector<std::uint8_t> bytes(size);
    cmsSaveProfileToMem(p, bytes.data(), &size);
    cmsCloseProfile(p);
    return bytes;
}

// An RGB profile with sRGB's tone curve and the given primaries (D65 white).
std::vector<std::uint8_t> rgbProfile(cmsCIExyY red, cmsCIExyY green, cmsCIExyY blue) {
    // Parametric type 4 in lcms is Y = (aX + b)^g for X >= d and Y = cX below it; with g = 2.4, a
    // = 1/1.055, b = 0.055/1.055, c = 1/12.92 and d = 0.04045 this is the sRGB curve.
    const cmsFloat64Number params[] = {2.4, 1.0 / 1.055, 0.055 / 1.055, 1.0 / 12.92, 0.04045};
    cmsToneCurve* curve = cmsBuildParametricToneCurve(nullptr, 4, params);
    // The same curve serves all three channels. It is freed only after saved() has serialised and
    // closed the profile.
    cmsToneCurve* curves[3] = {curve, curve, curve};
    const cmsCIExyY white = {0.3127, 0.3290, 1.0};
    const cmsCIExyYTRIPLE primaries = {red, green, blue};
    auto bytes = saved(cmsCreateRGBProfile(&white, &primaries, curves));
    cmsFreeToneCurve(curve);
    return bytes;
}

// Display P3 counts as wide and a rebuilt profile with sRGB's own primaries does not, so the
// answer must come from the primaries rather than from recognising a known profile. Grey, garbage
// (300 bytes of 7) and empty input must all give false rather than fail.
TEST(WideColour, TellsProfilesWiderThanSrgbFromTheRest) {
    // A grey profile (D50 white, gamma 2.2) has no primaries at all; it is freed after saving, as
    // in rgbProfile.
    const auto grey = [] {
        cmsToneCurve* gamma = cmsBuildGamma(nullptr, 2.2);
        auto bytes = saved(cmsCreateGrayProfile(cmsD50_xyY(), gamma));
        cmsFreeToneCurve(gamma);
        return bytes;
    }();
    struct Case {
        const char* name;
        std::vector<std::uint8_t> icc;
        bool wide;
    };
    const Case cases[] = {
        {"Adobe RGB (the sample's)", rawAdobe().metadata.icc, true},
        {"Display P3", rgbProfile({0.680, 0.320, 1}, {0.265, 0.690, 1}, {0.150, 0.060, 1}), true},
        {"sRGB", saved(cmsCreate_sRGBProfile()), false},
        {"sRGB's primaries rebuilt", rgbProfile({0.64, 0.33, 1}, {0.30, 0.60, 1}, {0.15, 0.06, 1}), false},
        {"narrower than sRGB", rgbProfile({0.55, 0.33, 1}, {0.31, 0.50, 1}, {0.18, 0.12, 1}), false},
        {"grey", grey, false},
        {"not a profile", std::vector<std::uint8_t>(300, 7), false},
        {"nothing", {}, false},
    };
    for (const Case& c : cases) {
        EXPECT_EQ(colour::isWideGamut(c.icc), c.wide) << c.name;
        // Each case is asked twice, so anything the first call caches or leaves behind must not
        // change the second answer.
        EXPECT_EQ(colour::isWideGamut(c.icc), c.wide) << c.name << ", asked again";
    }
}

// Quality 100 and lossless keep compression from blurring the colour differences under test. The
// suffix differs between kept and converted runs, so both outputs of one source can sit in the
// same directory without one replacing the other.
Settings wideSettings(const TempDir& dir, const char* format, bool keep) {
    Settings s;
    s.OutputFormat = format;
    s.Quality = 100;
    s.Lossless = true;
    s.KeepWideColour = keep;
    s.OutputDir = dir.path().string();
    s.NamingPattern = std::string("{name}-") + (keep ? "kept" : "converted");
    return s;
}

// Name is the path's stem and fills {name} in the naming pattern, so "adobe.jpg" with keep set
// becomes "adobe-kept" plus the format's extension.
ImageFile queued(const std::string& path) {
    ImageFile file;
    file.ID = "w";
    file.Path = path;
    file.Name = fs::path(path).stem().string();
    return file;
}

// The output as stored, with the profile it carries.
Image rawOutput(const std::string& path) {
    const auto bytes = readBytes(path);
    // Starting from a failure makes an extension outside this list throw with "unknown" at the
    // check below. Note that ".avif" files are read with the HEIF decoder.
    Expected<Image> image = fail("unknown");
    if (path.ends_with(".png")) image = converter::codecs::decodePng(bytes);
    if (path.ends_with(".webp")) image = converter::codecs::decodeWebp(bytes);
    if (path.ends_with(".tiff")) image = converter::codecs::decodeTiff(bytes);
    if (path.ends_with(".jpg")) image = converter::codecs::decodeJpeg(bytes, {});
    if (path.ends_with(".gif")) image = converter::codecs::decodeGif(bytes);
    if (path.ends_with(".jxl")) image = converter::codecs::decodeJxl(bytes);
    if (path.ends_with(".avif")) image = converter::codecs::decodeHeif(bytes);
    if (!image) throw std::runtime_error(path + ": " + image.error().message());
    return *image;
}

TEST(WideColour, KeptInFormatsThatCarryAProfileAndConvertedOtherwise) {
    TempDir dir;
    const std::string source = dir.file("adobe.jpg");
    fs::copy_file(sample(kAdobeSample), source);
    const Image stored = rawAdobe();
    const Image converted = loadOrDie(source);  // what every output held so far
    // Stored and converted values must differ by more than 3 on average, or the later checks could
    // not tell kept output from converted output.
    ASSERT_GT(meanDiff(stored, converted), 3.0);

    struct Case {
        const char* format;
        bool carries;    // the format can say which colours it holds
        double within;   // mean difference allowed to the source's own values
    };
    // within is 0 for lossless formats and small for JPEG and AVIF, which stay lossy even at
    // quality 100. GIF cannot carry a profile, so its output must come out converted.
    const Case cases[] = {
        {"png", true, 0.0}, {"webp", true, 0.0}, {"tiff", true, 0.0},
        {"jpg", true, 1.5}, {"avif", true, 2.0}, {"gif", false, 0},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.format);
        const auto kept = converter::ConvertFile(queued(source), wideSettings(dir, c.format, true), 0);
        const auto plain = converter::ConvertFile(queued(source), wideSettings(dir, c.format, false), 0);
        ASSERT_TRUE(kept.Success) << kept.Error;
        ASSERT_TRUE(plain.Success) << plain.Error;
        const Image out = rawOutput(kept.Output);
        const Image off = rawOutput(plain.Output);
        // A run without the setting never writes a profile.
        EXPECT_TRUE(off.metadata.icc.empty());
        if (!c.carries) {
            // Converted as before: the very same file as without the setting.
            EXPECT_EQ(readBytes(kept.Output), readBytes(plain.Output));
            continue;
        }
        // The kept output carries the source's profile byte for byte and stays close to its stored
        // values.
        EXPECT_EQ(out.metadata.icc, stored.metadata.icc);
        EXPECT_LE(meanDiff(out, stored), c.within);
        EXPECT_GT(meanDiff(off, stored), 3.0);
        // std::max gives lossless formats a 0.01 margin, since their within is 0.
        EXPECT_LE(meanDiff(off, converted), std::max(c.within, 0.01));
        // Read with its profile, the kept file shows what the converted one shows.
        auto shown = converter::loadImage(kept.Output);
        ASSERT_TRUE(shown);
        EXPECT_LT(meanDiff(*shown, converted), 1.5);
    }

    // Lossy JPEG XL works in a colour space of its own: what it shows must still be
    // the photo's colours, which taking the kept values for sRGB would not give.
    Settings lossy = wideSettings(dir, "jxl", true);
    // Lossy quality 90 makes JPEG XL encode in its own colour space instead of storing the values
    // as given.
    lossy.Quality = 90;
    lossy.Lossless = false;
    const auto jxl = converter::ConvertFile(queued(source), lossy, 0);
    ASSERT_TRUE(jxl.Success) << jxl.Error;
    auto shown = converter::loadImage(jxl.Output);
    ASSERT_TRUE(shown);
    EXPECT_LT(meanDiff(*shown, converted), 2.0);
}

TEST(WideColour, DeepPicturesKeepTheirValuesToo) {
    // A 16-bit PNG tagged Adobe RGB: the decoder converts such pictures itself
    // unless told to keep them. (A JPEG source would go to JPEG XL through its own
    // coefficients at full quality, so JPEG XL is tried from this one.)
    TempDir dir;
    // 48 by 32 pixels at 8 bytes each (four 16-bit channels). Red runs from 7 to 47*1361+7 =
    // 63974, green from 3 to 31*2039+3 = 63212, and blue from 65535 down to 65535-47*977 = 19616.
    // So the channels span most of the 16-bit range without overflowing, and neighbouring pixels
    // differ. Alpha is fully opaque.
    Image deep = Image::make(48, 32, Layout::Rgba16);
    for (int y = 0; y < deep.height; ++y)
        for (int x = 0; x < deep.width; ++x) {
            std::uint8_t* p = deep.row(y) + 8 * x;
            store16(p, static_cast<std::uint16_t>(x * 1361 + 7));
            store16(p + 2, static_cast<std::uint16_t>(y * 2039 + 3));
            store16(p + 4, static_cast<std::uint16_t>(65535 - x * 977));
            store16(p + 6, 65535);
        }
    converter::ImageMetadata meta;
    meta.icc = rawAdobe().metadata.icc;
    // Passing meta tags the PNG with the Adobe profile, which is what makes the decoder convert
    // unless told to keep.
    auto png = converter::codecs::encodePng(deep, meta);
    ASSERT_TRUE(png);
    const std::string source = dir.file("deep.png");
    writeBytes(source, *png);

    for (const char* format : {"png", "jxl"}) {
        SCOPED_TRACE(format);
        const auto kept = converter::ConvertFile(queued(source), wideSettings(dir, format, true), 0);
        const auto plain = converter::ConvertFile(queued(source), wideSettings(dir, format, false), 0);
        ASSERT_TRUE(kept.Success && plain.Success) << kept.Error << plain.Error;
        const Image out = rawOutput(kept.Output);
        EXPECT_EQ(out.metadata.icc, meta.icc);
        // An exact match is required because both formats run lossless here.
        EXPECT_TRUE(samePixels(out, deep));
        // Converted, the file says sRGB (JPEG XL by a description of its own).
        const Image off = rawOutput(plain.Output);
        EXPECT_NE(off.metadata.icc, meta.icc);
        EXPECT_FALSE(colour::isWideGamut(off.metadata.icc));
        EXPECT_FALSE(samePixels(off, deep));
    }
}

// The block from cameraExif is written out twice: once for output that will be sRGB (last argument
// true) and once for kept colours (false).
TEST(WideColour, ExifNoLongerCallsKeptColoursSrgb) {
    const md::ByteOrder o = md::ByteOrder::Big;
    const auto camera = cameraExif(o);  // ColorSpace "uncalibrated", InteropIndex "R03"
    // Follows IFD0 to the Exif directory and reads tag 0xa001 (Exif ColorSpace), giving nullopt
    // when the tag is absent.
    auto colourSpace = [&](const std::vector<std::uint8_t>& exif) -> std::optional<std::uint32_t> {
        const auto reader = md::TiffReader::open(exif);
        const auto ifd0 = reader->directory(reader->firstDirectory());
        const auto at = reader->number(*ifd0->find(md::tag::kExifIfd));
        const auto dir = reader->directory(*at);
        const md::Entry* e = dir->find(0xa001);
        return e ? reader->number(*e) : std::nullopt;
    };
    // Reads the first three characters of tag 0x0001 (InteroperabilityIndex) in the
    // interoperability directory. A missing directory and a missing tag give different answers, so
    // the checks can tell which of the two was removed.
    auto interop = [&](const std::vector<std::uint8_t>& exif) -> std::string {
        const auto reader = md::TiffReader::open(exif);
        const auto ifd0 = reader->directory(reader->firstDirectory());
        const auto exifDir = reader->directory(*reader->number(*ifd0->find(md::tag::kExifIfd)));
        const md::Entry* p = exifDir->find(md::tag::kInteropIfd);
        if (!p) return "no interoperability directory";
        const auto dir = reader->directory(*reader->number(*p));
        const md::Entry* e = dir->find(0x0001);
        if (!e) return "";
        return std::string(exif.begin() + static_cast<long>(e->valueAt),
                           exif.begin() + static_cast<long>(e->valueAt + 3));
    };
    const auto srgb = md::exifForOutput(camera, 64, 64, md::Level::Keep, true);
    // ColorSpace 1 means sRGB, and the index is set to "R98" to match.
    EXPECT_EQ(colourSpace(srgb), 1u);
    EXPECT_EQ(interop(srgb), "R98");
    const auto wide = md::exifForOutput(camera, 64, 64, md::Level::Keep, false);
    // 0xffff means uncalibrated; the camera's "R03" stays.
    EXPECT_EQ(colourSpace(wide), 0xffffu);
    EXPECT_EQ(interop(wide), "R03");
    // A block that says sRGB (as one rewritten after a crop does) loses that claim.
    const auto relabelled = md::exifForOutput(srgb, 64, 64, md::Level::Keep, false);
    EXPECT_EQ(colourSpace(relabelled), 0xffffu);
    EXPECT_EQ(interop(relabelled), "");
}

// A mid-grey photo tagged Adobe RGB is watermarked with an untagged sRGB green mark. Viewed
// through the output's profile, the centre must show the mark's own green whether or not the
// photo's colours are kept.
TEST(WideColour, TheWatermarkKeepsItsOwnColoursOverWidePixels) {
    TempDir dir;
    const auto adobe = rawAdobe().metadata.icc;
    Image photo = Image::make(64, 64, Layout::Rgba8);
    for (std::size_t i = 0; i < photo.pixels.size(); i += 4)
        photo.pixels[i] = photo.pixels[i + 1] = photo.pixels[i + 2] = photo.pixels[i + 3] = 128;
    // Alpha is set to 255 after the loop above set every byte, alpha included, to 128.
    for (std::size_t i = 3; i < photo.pixels.size(); i += 4) photo.pixels[i] = 255;
    converter::ImageMetadata meta;
    meta.icc = adobe;
    writeBytes(dir.file("photo.png"), *converter::codecs::encodePng(photo, meta));
    // An sRGB green mark, untagged.
    Image mark = Image::make(16, 16, Layout::Rgba8);
    for (std::size_t i = 0; i < mark.pixels.size(); i += 4) {
        mark.pixels[i] = 60, mark.pixels[i + 1] = 180, mark.pixels[i + 2] = 90;
        mark.pixels[i + 3] = 255;
    }
    writeBytes(dir.file("mark.png"), *converter::codecs::encodePng(mark));

    for (bool keep : {true, false}) {
        SCOPED_TRACE(keep ? "kept" : "converted");
        Settings s = wideSettings(dir, "png", keep);
        s.WatermarkEnabled = true;
        s.WatermarkPath = dir.file("mark.png");
        // At full opacity and centred, the centre pixel shows the mark alone, with no grey blended
        // in.
        s.WatermarkOpacity = 100;
        s.WatermarkScale = 50;
        s.WatermarkPositionH = "center";
        s.WatermarkPositionV = "center";
        const auto result = converter::ConvertFile(queued(dir.file("photo.png")), s, 0);
        ASSERT_TRUE(result.Success) << result.Error;
        // Shown as a viewer shows it: through the profile it carries, if any.
        auto shown = converter::loadImage(result.Output);
        ASSERT_TRUE(shown);
        EXPECT_EQ(rawOutput(result.Output).metadata.icc.empty(), !keep);
        // 4 bytes per pixel, so this is pixel (32, 32), the centre of the 64 by 64 picture, which
        // lies under the centred mark.
        const std::uint8_t* centre = shown->row(32) + 4 * 32;
        EXPECT_LE(std::abs(centre[0] - 60), 2);
        EXPECT_LE(std::abs(centre[1] - 180), 2);
        EXPECT_LE(std::abs(centre[2] - 90), 2);
    }
}

}  // namespace
}  // namespace marrowfen::testing
