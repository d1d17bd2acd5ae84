// JPEG XL decoding and encoding. The samples in tests/data/jxl were made by cjxl
// from the corpus's own PNG, GIF and JPEG files (tests/data/tools/make_jxl.sh);
// lossless ones must decode to exactly their source's samples, lossy ones to what
// djxl makes of them.

#include <gtest/gtest.h>
#include <jxl/decode.h>
#include <jxl/decode_cxx.h>

#include <filesystem>

#include "codec_support.hpp"
#include "converter/codecs/codec.hpp"
#include "converter/metadata/exif.hpp"
#include "converter/pipeline.hpp"

namespace marrowfen::testing {
namespace {

namespace fs = std::filesystem;
namespace codecs = converter::codecs;
using converter::loadImage;

// Loads through the format-detecting loadImage path and throws with the path prepended, so a
// failing sample names itself.
Image load(const std::string& path) {
    auto img = loadImage(path);
    if (!img) throw std::runtime_error(path + ": " + img.error().message());
    return std::move(*img);
}

// The largest difference of any channel between two pictures of the same size,
// compared at 16 bits when both are 16-bit and at 8 otherwise; pixels that are
// fully transparent in `expected` compare only their alpha.
int largestDifference(const Image& actual, const Image& expected) {
    // When both images are Rgba16, all four 16-bit channels of every pixel are compared, alpha
    // included, with no special rule for transparency. x counts samples (width * 4), each two
    // bytes wide.
    if (actual.layout == Layout::Rgba16 && expected.layout == Layout::Rgba16) {
        int worst = 0;
        for (int y = 0; y < actual.height; ++y)
            for (int x = 0; x < actual.width * 4; ++x)
                worst = std::max(worst, std::abs(load16(actual.row(y) + 2 * x) -
                                                 load16(expected.row(y) + 2 * x)));
        return worst;
    }
    // In every other case both images go through toRgba8 first, so a 16-bit image against an 8-bit
    // one is compared at 8 bits.
    const Image a = converter::toRgba8(actual), e = converter::toRgba8(expected);
    int worst = 0;
    for (int y = 0; y < a.height; ++y)
        for (int x = 0; x < a.width; ++x) {
            const std::uint8_t* p = a.row(y) + 4 * x;
            const std::uint8_t* q = e.row(y) + 4 * x;
            // Starting c at 3 compares only alpha where expected is fully transparent. Example:
            // expected (9,9,9,0) against actual (12,40,7,0) gives 0.
            for (int c = q[3] == 0 ? 3 : 0; c < 4; ++c) worst = std::max(worst, std::abs(p[c] - q[c]));
        }
    return worst;
}

// One decoding case: the sample, its reference, the upright size and layout it must decode to, and
// the largest channel difference allowed.
struct DecodeCase {
    const char* file;
    const char* reference;  // the source it was made from, or djxl's decoding
    int width, height;      // upright
    Layout layout;
    int tolerance;  // at the compared depth
};

// The grey lossless file decodes to Rgba8 rather than Gray8. The 16-bit one stays Rgba16 and must
// match its PNG source exactly at 16 bits.
const DecodeCase kDecodeCases[] = {
    {"jxl/lossy_320x180.jxl", "jxl/lossy_320x180.djxl.png", 320, 180, Layout::Rgba8, 1},
    {"jxl/lossless16_320x180.jxl", "png/rgb16_320x180.png", 320, 180, Layout::Rgba16, 0},
    {"jxl/alpha_lossless_320x240.jxl", "png/rgba_320x240.png", 320, 240, Layout::Rgba8, 0},
    {"jxl/grey_lossless_320x180.jxl", "png/grey_320x180.png", 320, 180, Layout::Rgba8, 0},
    // Orientation 6 in the codestream: stored 320x480, shown 480x320.
    {"orientation/jxl/orient_6_320x480.jxl", "jxl/orient_6_320x480.djxl.png", 480, 320, Layout::Rgba8, 1},
    // An animation gives its first frame.
    {"jxl/animated_6frames_160x90.jxl", "gif/animated_6frames_160x90.gif", 160, 90, Layout::Rgba8, 0},
};

// Each case checks the decoded layout and upright size, agreement with its reference, and that
// readImageHeader reports the same upright size.
TEST(JxlDecode, MatchesItsSourceOrDjxl) {
    for (const DecodeCase& c : kDecodeCases) {
        SCOPED_TRACE(c.file);
        const Image img = load(sample(c.file));
        EXPECT_EQ(img.layout, c.layout);
        ASSERT_EQ(img.width, c.width);
        ASSERT_EQ(img.height, c.height);
        const Image reference = load(sample(c.reference));
        ASSERT_EQ(reference.width, c.width);
        ASSERT_EQ(reference.height, c.height);
        EXPECT_LE(largestDifference(img, reference), c.tolerance);

        auto header = converter::readImageHeader(sample(c.file));
        ASSERT_TRUE(header) << header.error().message();
        EXPECT_EQ(header->width, c.width);
        EXPECT_EQ(header->height, c.height);
    }
    // For orientation 6, the header gives the upright 480x320 as width and height, and the stored
    // 320x480 separately.
    auto turned = converter::readImageHeader(sample("orientation/jxl/orient_6_320x480.jxl"));
    ASSERT_TRUE(turned);
    EXPECT_EQ(turned->orientation, 6);
    EXPECT_EQ(turned->storedWidth, 320);
    EXPECT_EQ(turned->storedHeight, 480);
}

// The JPEG XL sample's boxes must yield the same EXIF and XMP bytes that the JPEG loader reads
// from the camera sample. The ASSERT makes sure the EXIF comparison is not between two empty
// blocks.
TEST(JxlDecode, ExifAndXmpBoxesGoToTheMetadataStep) {
    const Image jxl = load(sample("jxl/exif_xmp_640x360.jxl"));
    const Image jpeg = load(sample("jpeg/exif_camera_640x360.jpg"));
    ASSERT_FALSE(jpeg.metadata.exif.empty());
    EXPECT_EQ(jxl.metadata.exif, jpeg.metadata.exif);
    EXPECT_EQ(jxl.metadata.xmp, jpeg.metadata.xmp);
}

// Each damaged byte sequence is written to a file and converted to PNG through ConvertFile, the
// full pipeline. The error must carry the loader's prefix followed by the decoder's, and the input
// file must still hold exactly its bytes.
TEST(JxlDecode, DamagedFilesFail) {
    TempDir dir;
    const auto lossy = readBytes(sample("jxl/lossy_320x180.jxl"));
    struct Case {
        const char* name;
        std::vector<std::uint8_t> bytes;
    };
    const Case cases[] = {
        {"half.jxl", readBytes(sample("damaged/truncated_half.jxl"))},
        {"noise.jxl", readBytes(sample("damaged/noise_after_signature.jxl"))},
        {"signature-only.jxl", {0xff, 0x0a}},
        {"header-only.jxl", std::vector<std::uint8_t>(lossy.begin(), lossy.begin() + 40)},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        writeBytes(dir.file(c.name), c.bytes);
        converter::ImageFile file;
        file.ID = c.name;
        file.Path = dir.file(c.name);
        file.Name = "bad";
        file.Ext = "jxl";
        converter::Settings settings;
        settings.OutputFormat = "png";
        settings.NamingPattern = "{name}";
        const auto result = converter::ConvertFile(file, settings, 0);
        EXPECT_FALSE(result.Success);
        EXPECT_TRUE(result.Error.starts_with("cannot load image: jxl: ")) << result.Error;
        // A failed conversion must leave its input file untouched.
        EXPECT_EQ(readFile(file.Path), std::string(c.bytes.begin(), c.bytes.end()));
    }
}

TEST(JxlEncode, LosslessRoundTripsEverySample) {
    // A 16-bit RGBA picture whose alpha falls by 1000 per column. Colour sums are cast to 16 bits,
    // so large ones wrap: x=39, y=29, c=3 gives 88081, which is stored as 22545.
    Image deep = Image::make(40, 30, Layout::Rgba16);
    for (int y = 0; y < 30; ++y)
        for (int x = 0; x < 40; ++x)
            for (int c = 0; c < 4; ++c)
                store16(deep.row(y) + 8 * x + 2 * c,
                        static_cast<std::uint16_t>(c == 3 ? 65535 - x * 1000 : x * 1531 + y * 977 + c * 13));
    // An opaque 8-bit gradient, one with alpha, and the 16-bit picture.
    for (const Image& source : {gradient(64, 48), gradient(64, 48, true), deep}) {
        SCOPED_TRACE(static_cast<int>(source.layout));
        for (bool viaQuality : {true, false}) {
            // Lossless must follow both from quality 100 with the third argument false and from
            // the third argument true at quality 40. Both must return the same layout and
            // identical pixel bytes.
            auto bytes = viaQuality ? codecs::encodeJxl(source, 100, false)
                                    : codecs::encodeJxl(source, 40, true);
            ASSERT_TRUE(bytes) << bytes.error().message();
            auto back = codecs::decodeJxl(*bytes);
            ASSERT_TRUE(back) << back.error().message();
            EXPECT_EQ(back->layout, source.layout);
            EXPECT_EQ(back->pixels, source.pixels);
        }
    }
}

TEST(JxlEncode, LossyFollowsTheSlider) {
    const Image photo = load(sample("jpeg/photo_320x180.jpg"));
    std::size_t previous = 0;
    // File size must grow strictly from quality 30 to 60 to 90. The largest channel error allowed
    // is 40 at 90 and 120 below it.
    for (int quality : {30, 60, 90}) {
        SCOPED_TRACE(quality);
        auto bytes = codecs::encodeJxl(photo, quality, false);
        ASSERT_TRUE(bytes) << bytes.error().message();
        EXPECT_GT(bytes->size(), previous) << "a higher quality keeps more";
        previous = bytes->size();
        auto back = codecs::decodeJxl(*bytes);
        ASSERT_TRUE(back);
        EXPECT_EQ(back->width, 320);
        EXPECT_LE(largestDifference(*back, photo), quality >= 90 ? 40 : 120);
    }
}

// Converts the orientation-6 JPEG to JPEG XL with metadata kept and with it set to "none". The
// output is upright 480x320 either way. When EXIF is kept, its orientation must read 1, since the
// pixels are already turned.
TEST(JxlEncode, MetadataKeptOrStripped) {
    TempDir dir;
    for (bool strip : {false, true}) {
        SCOPED_TRACE(strip);
        converter::ImageFile file;
        file.ID = "x";
        file.Path = sample("orientation/upright-when-applied/orient_6.jpg");
        file.Name = strip ? "stripped" : "kept";
        file.Ext = "jpg";
        converter::Settings settings;
        settings.OutputFormat = "jxl";
        settings.Quality = 80;
        settings.Metadata = strip ? "none" : "keep";
        settings.NamingPattern = "{name}";
        settings.OutputDir = dir.path().string();
        const auto result = converter::ConvertFile(file, settings, 0);
        ASSERT_TRUE(result.Success) << result.Error;
        EXPECT_TRUE(result.Output.ends_with(".jxl"));
        const Image out = load(result.Output);
        EXPECT_EQ(out.width, 480);
        EXPECT_EQ(out.height, 320);
        EXPECT_EQ(out.metadata.exif.empty(), strip);
        if (!strip) {
            EXPECT_EQ(converter::metadata::exifOrientation(out.metadata.exif), 1);
        }
    }
}

// What djxl does when asked for a .jpg: the JPEG rebuilt from a JPEG XL file's
// reconstruction data; empty when the file holds none.
std::vector<std::uint8_t> rebuiltJpeg(const std::vector<std::uint8_t>& jxl) {
    // All input is handed over at once and closed, and only reconstruction and full-image events
    // are requested. The output buffer starts at 64 KiB.
    const auto dec = JxlDecoderMake(nullptr);
    JxlDecoderSubscribeEvents(dec.get(), JXL_DEC_JPEG_RECONSTRUCTION | JXL_DEC_FULL_IMAGE);
    JxlDecoderSetInput(dec.get(), jxl.data(), jxl.size());
    JxlDecoderCloseInput(dec.get());
    std::vector<std::uint8_t> out(1 << 16);
    bool reconstructing = false;
    for (;;) {
        const JxlDecoderStatus status = JxlDecoderProcessInput(dec.get());
        // The file carries JPEG reconstruction data, so the decoder gets a buffer to write the
        // rebuilt JPEG's bytes into.
        if (status == JXL_DEC_JPEG_RECONSTRUCTION) {
            reconstructing = true;
            JxlDecoderSetJPEGBuffer(dec.get(), out.data(), out.size());
        } else if (status == JXL_DEC_JPEG_NEED_MORE_OUTPUT) {
            // ReleaseJPEGBuffer returns the count of unwritten bytes, so used is what has been
            // written so far. The buffer doubles and the decoder resumes at offset used. Example:
            // a full 65536-byte buffer gives used 65536, the size becomes 131072, and the
            // remaining 65536 bytes are handed over.
            const std::size_t used = out.size() - JxlDecoderReleaseJPEGBuffer(dec.get());
            out.resize(out.size() * 2);
            JxlDecoderSetJPEGBuffer(dec.get(), out.data() + used, out.size() - used);
        } else if (status == JXL_DEC_NEED_IMAGE_OUT_BUFFER) {
            return {};  // pixels only
        } else if (status == JXL_DEC_FULL_IMAGE || status == JXL_DEC_SUCCESS) {
            // Without a reconstruction event, an image or success status means there is no JPEG to
            // return.
            if (!reconstructing) return {};
            // Trims out to the bytes actually written.
            out.resize(out.size() - JxlDecoderReleaseJPEGBuffer(dec.get()));
            return out;
        } else {
            return {};
        }
    }
}

// At quality 100, with no other change, the encoder keeps the JPEG's own data. A fit box that the
// picture already fits counts as no change. The result must rebuild the source byte for byte and
// be smaller than it. The orientation-6 source must still show upright as 480x320.
TEST(JxlEncode, UnchangedJpegIsRebuiltByteForByte) {
    TempDir dir;
    struct Case {
        const char* source;
        int width, height;  // upright, as the JPEG XL decodes
    };
    for (const Case& c : {Case{"jpeg/photo_640x360.jpg", 640, 360},
                          Case{"jpeg/exif_camera_640x360.jpg", 640, 360},
                          Case{"jpeg/progressive_640x360.jpg", 640, 360},
                          Case{"jpeg/icc_adobergb_640x360.jpg", 640, 360},
                          Case{"orientation/upright-when-applied/orient_6.jpg", 480, 320}}) {
        SCOPED_TRACE(c.source);
        converter::ImageFile file;
        file.ID = "j";
        file.Path = sample(c.source);
        file.Name = fs::path(c.source).stem().string();
        file.Ext = "jpg";
        converter::Settings settings;
        settings.OutputFormat = "jxl";
        settings.Quality = 100;
        settings.NamingPattern = "{name}";
        settings.OutputDir = dir.path().string();
        settings.ResizeMode = "fit";  // a box the picture already fits changes nothing
        settings.ResizeWidth = 1920;
        settings.ResizeHeight = 1080;
        const auto result = converter::ConvertFile(file, settings, 0);
        ASSERT_TRUE(result.Success) << result.Error;
        const auto jxl = readBytes(result.Output);
        EXPECT_EQ(rebuiltJpeg(jxl), readBytes(sample(c.source)));
        EXPECT_LT(jxl.size(), readBytes(sample(c.source)).size());
        const Image shown = load(result.Output);
        EXPECT_EQ(shown.width, c.width);
        EXPECT_EQ(shown.height, c.height);
    }
}

// Each case changes the quality or the pixels, so the output must carry no reconstruction data and
// must show the changed width.
TEST(JxlEncode, AnyChangeToThePictureEncodesPixelsInstead) {
    TempDir dir;
    const std::string source = sample("jpeg/photo_640x360.jpg");
    struct Case {
        const char* what;
        void (*change)(converter::ImageFile&, converter::Settings&);
        int width;  // of the output
    };
    // Cropping half the width and height of the 640x360 photograph leaves width 320; maxWidth 320
    // also gives 320.
    const Case cases[] = {
        {"quality below 100", [](auto&, auto& s) { s.Quality = 95; }, 640},
        {"resize", [](auto&, auto& s) { s.ResizeMode = "maxWidth"; s.ResizeWidth = 320; }, 320},
        {"crop", [](auto& f, auto&) { f.Edits.CropEnabled = true; f.Edits.CropW = 0.5; f.Edits.CropH = 0.5; }, 320},
        {"brightness", [](auto& f, auto&) { f.Edits.Brightness = 10; }, 640},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        converter::ImageFile file;
        file.ID = "j";
        file.Path = source;
        file.Name = "out";
        file.Ext = "jpg";
        converter::Settings settings;
        settings.OutputFormat = "jxl";
        settings.Quality = 100;
        settings.NamingPattern = "{name}";
        settings.OutputDir = dir.path().string();
        // Overwrite is needed because every case writes the same out.jxl.
        settings.Overwrite = true;
        c.change(file, settings);
        const auto result = converter::ConvertFile(file, settings, 0);
        ASSERT_TRUE(result.Success) << result.Error;
        const auto jxl = readBytes(result.Output);
        EXPECT_TRUE(rebuiltJpeg(jxl).empty());
        EXPECT_EQ(load(result.Output).width, c.width);
    }
}

// With metadata set to "none", the JPEG is still rebuilt from the JPEG XL file but without its
// EXIF and XMP. It must decode to exactly the source's pixels.
TEST(JxlEncode, StrippedJpegIsRebuiltWithoutItsMetadata) {
    TempDir dir;
    converter::ImageFile file;
    file.ID = "j";
    file.Path = sample("jpeg/exif_camera_640x360.jpg");
    file.Name = "out";
    file.Ext = "jpg";
    converter::Settings settings;
    settings.OutputFormat = "jxl";
    settings.Quality = 100;
    settings.Metadata = "none";
    settings.NamingPattern = "{name}";
    settings.OutputDir = dir.path().string();
    const auto result = converter::ConvertFile(file, settings, 0);
    ASSERT_TRUE(result.Success) << result.Error;
    const auto rebuilt = rebuiltJpeg(readBytes(result.Output));
    ASSERT_FALSE(rebuilt.empty());
    const std::string jpegPath = dir.file("rebuilt.jpg");
    writeBytes(jpegPath, rebuilt);
    const Image back = load(jpegPath);
    EXPECT_TRUE(back.metadata.exif.empty());
    EXPECT_TRUE(back.metadata.xmp.empty());
    // The same coefficients: the pictures are identical.
    EXPECT_EQ(back.pixels, load(sample("jpeg/exif_camera_640x360.jpg")).pixels);
}

// A CMYK JPEG at quality 100 must still convert, and its output must match, at 8 bits, exactly
// what the loader makes of the source.
TEST(JxlEncode, CmykJpegFallsBackToPixels) {
    TempDir dir;
    converter::ImageFile file;
    file.ID = "j";
    file.Path = sample("jpeg/cmyk_ycck_640x360.jpg");
    file.Name = "cmyk";
    file.Ext = "jpg";
    converter::Settings settings;
    settings.OutputFormat = "jxl";
    settings.Quality = 100;
    settings.NamingPattern = "{name}";
    settings.OutputDir = dir.path().string();
    const auto result = converter::ConvertFile(file, settings, 0);
    ASSERT_TRUE(result.Success) << result.Error;
    const Image out = load(result.Output);
    EXPECT_EQ(out.width, 640);
    EXPECT_EQ(largestDifference(out, load(file.Path)), 0) << "lossless from the decoded pixels";
}

}  // namespace
}  // namespace marrowfen::testing
