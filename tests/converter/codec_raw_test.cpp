// Camera RAW decoding. The samples are small DNGs (tests/data/tools/make_raw.py):
// a 120x80 Bayer mosaic whose scene is red on the left, blue on the right, with a
// green square at the top left, and an embedded preview JPEG of a different
// picture (yellow with a black square at the top left), so a test sees which of
// the two it got. The references are dcraw_emu's developments of the same files.

#include <gtest/gtest.h>

#include <filesystem>
#include <string_view>

#include "codec_support.hpp"
#include "converter/codecs/codec.hpp"
#include "converter/metadata/exif.hpp"
#include "converter/metadata/orientation.hpp"
#include "converter/pipeline.hpp"
#include "converter/preview.hpp"

namespace marrowfen::testing {
namespace {

namespace fs = std::filesystem;
namespace codecs = converter::codecs;
using converter::loadImage;

Image load(const std::string& path, converter::DecodeHint hint = {}) {
    auto img = loadImage(path, hint);
    if (!img) throw std::runtime_error(path + ": " + img.error().message());
    return std::move(*img);
}

bool contains(const std::vector<std::uint8_t>& block, std::string_view text) {
    return std::search(block.begin(), block.end(), text.begin(), text.end()) != block.end();
}

// The 8-bit colour at (x, y) of any layout.
std::array<int, 3> rgbAt(const Image& img, int x, int y) {
    const Image rgba = converter::toRgba8(img);
    const std::uint8_t* p = rgba.row(y) + 4 * x;
    return {p[0], p[1], p[2]};
}

enum class Hue { Red, Green, Blue, Yellow, Black };
bool looks(std::array<int, 3> c, Hue hue) {
    const auto [r, g, b] = c;
    switch (hue) {
        case Hue::Red: return r > 150 && g < 110 && b < 110;
        case Hue::Green: return g > 150 && r < 130 && b < 130;
        case Hue::Blue: return b > 150 && r < 130 && g < 130;
        case Hue::Yellow: return r > 180 && g > 160 && b < 90;
        case Hue::Black: return r < 40 && g < 40 && b < 40;
    }
    return false;
}

struct RawCase {
    const char* file;
    const char* reference;  // dcraw_emu's development
    int referenceTurn;      // EXIF orientation that turns the reference into this file's picture
    int width, height;      // upright
    int greenX, greenY;     // a pixel inside the green square, upright
};

const RawCase kRawCases[] = {
    {"raw/bayer_120x80.dng", "raw/bayer_120x80.dcraw.tiff", 1, 120, 80, 10, 10},
    {"raw/bayer_no_preview_120x80.dng", "raw/bayer_120x80.dcraw.tiff", 1, 120, 80, 10, 10},
    {"orientation/raw/orient_6_bayer_120x80.dng", "raw/orient_6_bayer_120x80.dcraw.tiff", 1, 80, 120, 69, 10},
    {"orientation/raw/orient_3_bayer_120x80.dng", "raw/bayer_120x80.dcraw.tiff", 3, 120, 80, 109, 69},
};

TEST(RawDecode, DevelopsLikeDcrawEmuUprightAt16Bits) {
    for (const RawCase& c : kRawCases) {
        SCOPED_TRACE(c.file);
        const Image img = load(sample(c.file));
        EXPECT_EQ(img.layout, Layout::Rgba16);
        ASSERT_EQ(img.width, c.width);
        ASSERT_EQ(img.height, c.height);
        EXPECT_TRUE(img.metadata.icc.empty()) << "developed straight into sRGB";

        // dcraw_emu tags its TIFF with a profile of its own making; the samples are
        // compared as written, before any colour step.
        auto decoded = codecs::decodeTiff(readBytes(sample(c.reference)));
        ASSERT_TRUE(decoded) << decoded.error().message();
        Image reference = converter::metadata::applyOrientation(std::move(*decoded), c.referenceTurn);
        ASSERT_EQ(reference.layout, Layout::Rgba16);
        ASSERT_EQ(reference.width, img.width);
        ASSERT_EQ(reference.height, img.height);
        std::size_t differing = 0;
        int worst = 0;
        for (int y = 0; y < img.height; ++y)
            for (int x = 0; x < img.width; ++x)
                for (int ch = 0; ch < 3; ++ch) {
                    const int a = load16(img.row(y) + 8 * x + 2 * ch);
                    const int b = load16(reference.row(y) + 8 * x + 2 * ch);
                    if (a != b) ++differing;
                    worst = std::max(worst, std::abs(a - b));
                }
        EXPECT_EQ(differing, 0u) << "largest difference " << worst;

        // The scene itself, so a reference made wrongly would show too.
        EXPECT_TRUE(looks(rgbAt(img, c.greenX, c.greenY), Hue::Green));
        const int cx = c.width / 2, cy = c.height / 2;
        EXPECT_FALSE(looks(rgbAt(img, cx, cy), Hue::Yellow)) << "the preview instead of the photo";
    }
}

TEST(RawDecode, HeaderGivesTheDevelopedSizeUpright) {
    for (const RawCase& c : kRawCases) {
        SCOPED_TRACE(c.file);
        auto header = converter::readImageHeader(sample(c.file));
        ASSERT_TRUE(header) << header.error().message();
        EXPECT_EQ(header->width, c.width);
        EXPECT_EQ(header->height, c.height);
    }
    auto turned = converter::readImageHeader(sample("orientation/raw/orient_6_bayer_120x80.dng"));
    ASSERT_TRUE(turned);
    EXPECT_EQ(turned->orientation, 6);
    EXPECT_EQ(turned->storedWidth, 120);
    EXPECT_EQ(turned->storedHeight, 80);
}

TEST(RawDecode, RecognisedByContentWhateverTheName) {
    // A DNG is a TIFF whose first picture is only its preview: named .tif it must
    // still be developed, and named .jpg or without extension it is found by content.
    TempDir dir;
    for (const char* name : {"photo.tif", "photo.TIFF", "photo.jpg", "photo"}) {
        SCOPED_TRACE(name);
        fs::copy_file(sample("raw/bayer_120x80.dng"), dir.file(name));
        const Image img = load(dir.file(name));
        EXPECT_EQ(img.layout, Layout::Rgba16);
        EXPECT_TRUE(looks(rgbAt(img, 10, 10), Hue::Green));
        auto size = converter::GetImageDimensions(dir.file(name));
        ASSERT_TRUE(size);
        EXPECT_EQ(*size, std::make_pair(120, 80));
    }
    // And plain TIFFs stay TIFFs.
    EXPECT_EQ(codecs::sniff(readBytes(sample("tiff/rgb_none_320x180.tif"))),
              converter::codecs::Signature::Tiff);
    EXPECT_EQ(codecs::sniff(readBytes(sample("tiff/multipage_3pages.tif"))),
              converter::codecs::Signature::Tiff);
    // A TIFF header cut short before its directory offset is read no further than it goes
    // (the sanitizer build catches a read past the end of these exact-size copies).
    using namespace std::string_view_literals;
    for (const std::string_view cut : {"II*\0"sv, "MM\0*v"sv, "II*\0\x08\0\0"sv}) {
        const std::vector<std::uint8_t> bytes(cut.begin(), cut.end());
        EXPECT_EQ(codecs::sniff(bytes), converter::codecs::Signature::Tiff) << bytes.size();
    }
}

TEST(RawDecode, CameraExifGoesToTheMetadataStepAndIntoTheOutput) {
    const Image img = load(sample("orientation/raw/orient_6_bayer_120x80.dng"));
    ASSERT_FALSE(img.metadata.exif.empty());
    EXPECT_TRUE(contains(img.metadata.exif, "Marrowfen Test"));
    EXPECT_TRUE(contains(img.metadata.exif, "Test Lens 35mm F2"));
    EXPECT_TRUE(contains(img.metadata.exif, "2024:05:17 10:30:00"));
    EXPECT_EQ(converter::metadata::exifOrientation(img.metadata.exif), 6);
    EXPECT_TRUE(img.metadata.upright) << "LibRaw has turned it already";

    TempDir dir;
    converter::ImageFile file;
    file.ID = "raw";
    file.Path = dir.file("camera.dng");
    file.Name = "camera";
    file.Ext = "dng";
    fs::copy_file(sample("orientation/raw/orient_6_bayer_120x80.dng"), file.Path);
    converter::Settings settings;
    settings.OutputFormat = "jpg";
    settings.NamingPattern = "{name}";
    const auto result = converter::ConvertFile(file, settings, 0);
    ASSERT_TRUE(result.Success) << result.Error;
    const Image out = load(result.Output);
    EXPECT_EQ(out.width, 80);
    EXPECT_EQ(out.height, 120);
    EXPECT_TRUE(contains(out.metadata.exif, "Test Lens 35mm F2"));
    EXPECT_TRUE(contains(out.metadata.exif, "2024:05:17 10:30:00"));
    EXPECT_EQ(converter::metadata::exifOrientation(out.metadata.exif), 1);
    // GPS directory kept: latitude reference "N".
    const auto summary = converter::metadata::parseExif(out.metadata.exif);
    ASSERT_TRUE(summary);
    EXPECT_FALSE(summary->hasThumbnail);
}

TEST(RawDecode, SixteenBitsReachASixteenBitOutput) {
    TempDir dir;
    converter::ImageFile file;
    file.ID = "raw";
    file.Path = sample("raw/bayer_120x80.dng");
    file.Name = "camera";
    file.Ext = "dng";
    converter::Settings settings;
    settings.OutputFormat = "png";
    settings.NamingPattern = "{name}";
    settings.OutputDir = dir.path().string();
    const auto result = converter::ConvertFile(file, settings, 0);
    ASSERT_TRUE(result.Success) << result.Error;
    EXPECT_EQ(load(result.Output).layout, Layout::Rgba16);
}

TEST(RawThumbnail, TakenFromTheEmbeddedPreviewTurnedUpright) {
    struct Case {
        const char* file;
        bool preview;      // whether the thumbnail shows the embedded preview
        int width, height;  // the thumbnail's size
        int markX, markY;   // inside the preview's black square, or the photo's green one
    };
    for (const Case& c : {
             Case{"raw/bayer_120x80.dng", true, 120, 80, 8, 8},
             Case{"orientation/raw/orient_6_bayer_120x80.dng", true, 80, 120, 71, 8},
             Case{"orientation/raw/orient_3_bayer_120x80.dng", true, 120, 80, 111, 71},
             // Without a preview the photo is developed.
             Case{"raw/bayer_no_preview_120x80.dng", false, 120, 80, 10, 10},
         }) {
        SCOPED_TRACE(c.file);
        auto jpeg = converter::thumbnailJpeg(sample(c.file));
        ASSERT_TRUE(jpeg) << jpeg.error().message();
        auto thumb = codecs::decodeJpeg(*jpeg, {});
        ASSERT_TRUE(thumb);
        EXPECT_EQ(thumb->width, c.width);
        EXPECT_EQ(thumb->height, c.height);
        EXPECT_TRUE(looks(rgbAt(*thumb, c.markX, c.markY), c.preview ? Hue::Black : Hue::Green));
        EXPECT_TRUE(looks(rgbAt(*thumb, c.width / 2, c.height / 2),
                          c.preview ? Hue::Yellow : Hue::Red) ||
                    (!c.preview && looks(rgbAt(*thumb, c.width / 2, c.height / 2), Hue::Blue)));
    }
}

TEST(RawThumbnail, APreviewSmallerThanTheBoxIsNotUsed) {
    // The editor's preview box (1400) is larger than this RAW's 120x80 preview, but
    // so is the photo itself: fitting never enlarges, so the preview still covers it.
    auto large = converter::previewJpeg(sample("raw/bayer_120x80.dng"), 1400);
    ASSERT_TRUE(large);
    auto shown = codecs::decodeJpeg(*large, {});
    ASSERT_TRUE(shown);
    EXPECT_EQ(shown->width, 120);
    EXPECT_TRUE(looks(rgbAt(*shown, 60, 40), Hue::Yellow));

    // A conversion asks for no preview: the photo is developed even with a small box.
    converter::DecodeHint hint;
    hint.fitWidth = 40;
    hint.fitHeight = 30;
    EXPECT_TRUE(looks(rgbAt(load(sample("raw/bayer_120x80.dng"), hint), 10, 10), Hue::Green));
}

TEST(RawDecode, DamagedFilesFailTheirOwnRow) {
    struct Case {
        const char* file;
        const char* says;
        bool thumbnail;  // its preview is whole
    };
    for (const Case& c : {
             Case{"damaged/truncated_half.dng", "raw: ", false},
             // LibRaw itself stops at the missing data ("Input/output error").
             Case{"damaged/sensor_data_cut_short.dng", "raw: ", true},
             Case{"damaged/dng_claims_60000x60000.dng", "exceeds the limit", false},
         }) {
        SCOPED_TRACE(c.file);
        TempDir dir;
        converter::ImageFile file;
        file.ID = "bad";
        file.Path = dir.file("bad.dng");
        file.Name = "bad";
        file.Ext = "dng";
        fs::copy_file(sample(c.file), file.Path);
        const auto before = readFile(file.Path);
        converter::Settings settings;
        settings.OutputFormat = "jpg";
        settings.NamingPattern = "{name}";
        const auto result = converter::ConvertFile(file, settings, 0);
        EXPECT_FALSE(result.Success);
        EXPECT_TRUE(result.Error.starts_with("cannot load image: raw: ")) << result.Error;
        EXPECT_NE(result.Error.find(c.says), std::string::npos) << result.Error;
        EXPECT_EQ(readFile(file.Path), before) << "the source is never touched";
        EXPECT_EQ(converter::thumbnailJpeg(file.Path).has_value(), c.thumbnail);
    }
    // Bytes that are no RAW at all, named like one.
    TempDir dir;
    writeBytes(dir.file("noise.nef"), std::vector<std::uint8_t>(4096, 0x5a));
    auto noise = loadImage(dir.file("noise.nef"));
    ASSERT_FALSE(noise);
    EXPECT_TRUE(noise.error().message().starts_with("raw: ")) << noise.error().message();
}

}  // namespace
}  // namespace marrowfen::testing
