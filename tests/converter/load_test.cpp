/*
 * Checks that loadImage and GetImageDimensions decode images from samples and temporary files, and
 * that they pick a decoder from the content first and from the extension only when no signature
 * matches. Each test builds a path with sample() or in a TempDir, calls the loader, and compares
 * width, height, layout or the start of the error message. The tests cover every good sample in a
 * JSON manifest, mismatched and damaged files, how the extension is read from a name, open and
 * read failures, and a size hint that only JPEG decoding uses.
 */
#include <gtest/gtest.h>

#include <filesystem>

#include <nlohmann/json.hpp>

#include "codec_support.hpp"

namespace marrowfen::testing {
namespace {

using converter::GetImageDimensions;
using converter::loadImage;

// The manifest lists each sample with its expected outcome and header size. Entries not marked
// "ok" and all entries under other/ are skipped here; the next test checks several other/ files by
// name.
TEST(LoadImage, EverySampleThatShouldDecodeDoes) {
    std::ifstream in(sample("manifest.json"));
    const auto manifest = nlohmann::json::parse(in);
    int checked = 0;
    for (const auto& e : manifest) {
        const std::string path = e["path"];
        if (e["expect"] != "ok" || path.starts_with("other/")) continue;
        SCOPED_TRACE(path);
        auto img = loadImage(sample(path));
        // ASSERT ends the whole test at the first sample that fails to load. SCOPED_TRACE names
        // that sample in the report.
        ASSERT_TRUE(img) << img.error().message();
        // Pictures come out upright: a sideways EXIF orientation swaps the sides.
        const bool swap = shownSideways(path);
        // A sideways sample is compared with its sides crossed: a 320x180 header then expects a
        // 180-wide, 320-high image.
        EXPECT_EQ(img->width, e[swap ? "header_height" : "header_width"].get<int>());
        EXPECT_EQ(img->height, e[swap ? "header_width" : "header_height"].get<int>());
        ++checked;
    }
    // The lower bound fails the test if the filter leaves almost nothing, so the loop cannot pass
    // by checking nothing.
    EXPECT_GT(checked, 60);
}

// What each awkward file must do: the extension picks the BMP, TIFF and WebP
// decoders; everything else (HEIF, AVIF and SVG included) is recognised by content.
TEST(LoadImage, MismatchedDamagedAndUnsupportedFiles) {
    // A null error means the file must decode. Width, height and layout are read only then.
    // Otherwise error is a prefix the message must start with.
    struct Case {
        const char* file;
        const char* error;  // null: decodes
        int width, height;
        Layout layout;
    };
    const Case cases[] = {
        {"mismatch/png_content.jpg", nullptr, 320, 180, Layout::Rgba8},
        {"mismatch/gif_content.png", nullptr, 320, 180, Layout::Paletted},
        {"mismatch/jpeg_content.bmp", nullptr, 320, 180, Layout::Rgba8},
        {"mismatch/png_content.webp", nullptr, 320, 180, Layout::Rgba8},
        {"mismatch/jpeg_content.tif", nullptr, 320, 180, Layout::Rgba8},
        {"names/noextension", nullptr, 320, 180, Layout::Rgba8},
        {"names/UPPERCASE.JPG", nullptr, 160, 90, Layout::Rgba8},
        {"names/.png", nullptr, 320, 180, Layout::Rgba8},
        {"other/photo_320x180.heic", nullptr, 320, 180, Layout::Rgba8},
        {"other/photo_alpha_320x240.heif", nullptr, 320, 240, Layout::Rgba8},
        {"other/drawing_200x100.svg", nullptr, 200, 100, Layout::Rgba8},
        {"other/photo_320x180.avif", nullptr, 320, 180, Layout::Rgba8},
        {"damaged/truncated_half.heic", "heif: ", 0, 0, {}},
        {"damaged/unclosed.svg", "svg: ", 0, 0, {}},
        {"damaged/zero_bytes.jpg", "image: unknown format", 0, 0, {}},
        {"damaged/random_bytes.png", "image: unknown format", 0, 0, {}},
        {"damaged/truncated_half.jpg", "jpeg: Premature end of JPEG file", 0, 0, {}},
        {"damaged/truncated_header.jpg", "jpeg: ", 0, 0, {}},
        {"damaged/truncated_half.png", "png: unexpected end of file", 0, 0, {}},
        {"damaged/bomb_header_60000x60000.png",
         "image: 60000x60000 exceeds the limit of 268435456 pixels",
         0,
         0,
         {}},
        {"damaged/gif_huge_screen_65535x65535.gif",
         "image: 65535x65535 exceeds the limit of 268435456 pixels",
         0,
         0,
         {}},
        {"webp/animated_6frames_160x90.webp", nullptr, 160, 90, Layout::Rgba8},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.file);
        auto img = loadImage(sample(c.file));
        if (c.error) {
            ASSERT_FALSE(img);
            // rfind(prefix, 0) == 0 is a starts-with test, so "heif: " accepts any message from
            // that decoder. For the bomb case, 60000x60000 is 3,600,000,000 pixels, over the
            // 268,435,456 limit named in the message.
            EXPECT_EQ(img.error().message().rfind(c.error, 0), 0u) << img.error().message();
        } else {
            ASSERT_TRUE(img) << img.error().message();
            EXPECT_EQ(img->width, c.width);
            EXPECT_EQ(img->height, c.height);
            // GIF content is expected as Paletted and every other decoded case as Rgba8.
            EXPECT_EQ(img->layout, c.layout);
        }
    }
}

// Content no signature claims goes to the decoder the extension names, whose error
// then says what is wrong; the extension is read from the file name only.
TEST(LoadImage, ExtensionIsTakenFromTheFileNameOnly) {
    TempDir dir;
    // The same random bytes are written under every name. No signature matches them, so only the
    // extension can choose a decoder.
    const auto noise = readBytes(sample("damaged/random_bytes.png"));
    // A folder whose name ends in ".bmp", so "folder.bmp/plain" has a dot only in its directory
    // part.
    std::filesystem::create_directories(dir.path() / "folder.bmp");
    struct Case {
        std::string name;
        const char* error;
    };
    // A decoder's own prefix shows that the extension chose that decoder. "image: unknown format"
    // shows that no decoder was chosen.
    const Case cases[] = {
        {"upper.TIFF", "tiff: "},  // case-insensitive
        {"upper.WebP", "webpDecodeRGBA: failed"},
        {"plain.bmp", "bmp: "},
        {"folder.bmp/plain", "image: unknown format"},  // the dot is in the folder
        {"trailing.", "image: unknown format"},         // empty extension
        {"two.bmp.png", "image: unknown format"},       // only the last dot counts
        {"two.png.bmp", "bmp: "},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        writeBytes(dir.file(c.name), noise);
        auto img = loadImage(dir.file(c.name));
        ASSERT_FALSE(img);
        EXPECT_EQ(img.error().message().rfind(c.error, 0), 0u) << img.error().message();
    }
}

// Recognised content decides whatever the name says, the extensions that name a
// decoder of their own included.
TEST(LoadImage, MisnamedFilesDecodeAsWhatTheyAre) {
    TempDir dir;
    struct Case {
        const char* source;
        const char* name;
        int width, height;
    };
    const Case cases[] = {
        {"other/photo_320x180.heic", "photo.webp", 320, 180},
        {"other/photo_320x180.heic", "photo.tif", 320, 180},
        {"other/photo_320x180.heic", "photo.TIFF", 320, 180},
        {"other/photo_320x180.heic", "photo.bmp", 320, 180},
        {"other/photo_320x180.avif", "photo.webp", 320, 180},
        {"other/drawing_200x100.svg", "drawing.webp", 200, 100},
        {"other/drawing_200x100.svg", "drawing.tif", 200, 100},
        {"other/drawing_200x100.svg", "drawing.tiff", 200, 100},
        {"other/drawing_200x100.svg", "drawing.bmp", 200, 100},
        {"png/rgb_320x180.png", "picture.bmp", 320, 180},
        {"webp/lossy_320x180.webp", "picture.tif", 320, 180},
        {"tiff/rgb_lzw_320x180.tif", "picture.webp", 320, 180},
        {"bmp/bgr24_320x180.bmp", "picture.tiff", 320, 180},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(std::string(c.source) + " as " + c.name);
        const std::string path = dir.file(c.name);
        // The sample's bytes are copied under a misleading name. The decoder must still follow the
        // content.
        writeBytes(path, readBytes(sample(c.source)));
        auto img = loadImage(path);
        ASSERT_TRUE(img) << img.error().message();
        EXPECT_EQ(img->width, c.width);
        EXPECT_EQ(img->height, c.height);
        // The pixels must match the sample loaded under its real name, with a mean difference
        // below 1, not just the size.
        EXPECT_LT(meanDiff(loadOrDie(sample(c.source)), *img), 1);
        // GetImageDimensions must also ignore the name and report the same size as the decode.
        auto size = GetImageDimensions(path);
        ASSERT_TRUE(size) << size.error().message();
        EXPECT_EQ(*size, std::make_pair(c.width, c.height));
    }
}

TEST(LoadImage, OpenAndReadErrorsNameTheOperationAndPath) {
    TempDir dir;
    const std::string missing = dir.file("gone.jpg");
    auto r = loadImage(missing);
    ASSERT_FALSE(r);
    // The message is "open ", the path as given, and the system's reason.
    EXPECT_EQ(r.error().message(), "open " + missing + ": no such file or directory");

    // A directory named like a JPEG. The expected message starts with "read", so the failure is
    // reported at reading, not at opening.
    std::filesystem::create_directories(dir.path() / "sub.jpg");
    r = loadImage(dir.file("sub.jpg"));
    ASSERT_FALSE(r);
    EXPECT_EQ(r.error().message(), "read " + dir.file("sub.jpg") + ": is a directory");
}

TEST(LoadImage, HintOnlyAffectsJpeg) {
    // fitting(160, 120) on 1920x1080 keeps the aspect ratio as 160x90. At 1/8 the decode would be
    // 240x135, below twice that (320x180). At 1/4 it is 480x270, which covers it.
    auto jpeg = loadImage(sample("jpeg/photo_1920x1080.jpg"), fitting(160, 120));
    ASSERT_TRUE(jpeg);
    EXPECT_EQ(jpeg->width, 480);  // 1/4: 480x270 covers twice the 160x90 fit
    // A PNG ignores the hint and keeps its full 320 width.
    auto png = loadImage(sample("png/rgb_320x180.png"), fitting(16, 12));
    ASSERT_TRUE(png);
    EXPECT_EQ(png->width, 320);
    // Without a hint, the JPEG decodes at its full 1920 width.
    auto full = loadImage(sample("jpeg/photo_1920x1080.jpg"));
    ASSERT_TRUE(full);
    EXPECT_EQ(full->width, 1920);
}

}  // namespace
}  // namespace marrowfen::testing
