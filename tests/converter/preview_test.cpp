/*
 * Tests that thumbnails and previews come back as JPEG data URLs of the expected size and content.
 * Each result is turned back into pixels by decodeDataUrl, which strips the prefix, decodes the
 * Base64 with the local decoder, writes the bytes to a temporary file and reads them with
 * loadImage and toRgba8. The cases cover fitting into the thumbnail and preview boxes, the errors
 * for undecodable inputs, choosing the decoder by content rather than by extension, transparent
 * areas, and the first frame of an animated GIF, which is checked against frames read directly
 * with giflib.
 */
#include "converter/preview.hpp"

#include <gif_lib.h>
#include <gtest/gtest.h>

#include <cmath>
#include <filesystem>
#include <fstream>

#include "converter/codecs.hpp"
#include "testdata.hpp"

namespace marrowfen::converter {
namespace {

using marrowfen::testing::sample;
using marrowfen::testing::TempDir;

constexpr std::string_view kPrefix = "data:image/jpeg;base64,";

// Decodes standard Base64 by adding 6 bits per character and emitting a byte once 8 or more are
// held. For example, "/9j/" gives the values 63, 61, 35 and 63, which come out as the bytes FF D8
// FF. Decoding stops at the first '='. Any character outside A-Z, a-z, 0-9, '+' and '/' fails the
// test and returns an empty vector, so URL-safe '-' and '_' are rejected.
std::vector<std::uint8_t> base64Decode(std::string_view text) {
    auto value = [](char c) -> int {
        if (c >= 'A' && c <= 'Z') return c - 'A';
        if (c >= 'a' && c <= 'z') return c - 'a' + 26;
        if (c >= '0' && c <= '9') return c - '0' + 52;
        if (c == '+') return 62;
        if (c == '/') return 63;
        return -1;
    };
    std::vector<std::uint8_t> out;
    std::uint32_t bits = 0;
    int count = 0;
    for (char c : text) {
        if (c == '=') break;
        int v = value(c);
        EXPECT_GE(v, 0) << "not standard Base64: " << c;
        if (v < 0) return {};
        // Only the low count+6 bits are ever read, so older bits can shift out of the unsigned
        // 32-bit word without affecting the result.
        bits = (bits << 6) | static_cast<std::uint32_t>(v);
        count += 6;
        if (count >= 8) {
            count -= 8;
            out.push_back(static_cast<std::uint8_t>(bits >> count));
        }
    }
    return out;
}

// Decodes a data URL's JPEG back into an image through a file.
Image decodeDataUrl(const std::string& url) {
    EXPECT_TRUE(url.starts_with(kPrefix)) << url.substr(0, 40);
    EXPECT_EQ(url.find('\n'), std::string::npos);
    // Comparing remainders means the Base64 after the prefix has a length that is a multiple of
    // four, which is what padded output gives.
    EXPECT_EQ(url.size() % 4, kPrefix.size() % 4) << "padded Base64 comes in groups of four";
    auto bytes = base64Decode(std::string_view(url).substr(kPrefix.size()));
    EXPECT_GE(bytes.size(), 2u);
    // Every JPEG starts with the start-of-image marker FF D8.
    if (bytes.size() >= 2) { EXPECT_EQ((bytes[0] << 8) | bytes[1], 0xFFD8) << "not a JPEG"; }
    TempDir dir;
    std::string path = dir.file("picture.jpg");
    std::ofstream(path, std::ios::binary)
        .write(reinterpret_cast<const char*>(bytes.data()),
               static_cast<std::streamsize>(bytes.size()));
    auto image = loadImage(path);
    EXPECT_TRUE(image.has_value()) << image.error().message();
    // On failure an empty Image is returned, so the caller's size checks fail instead of
    // dereferencing an empty result.
    return image ? toRgba8(std::move(*image)) : Image{};
}

TEST(JpegDataUrl, IsStandardPaddedBase64) {
    // Empty input gives the bare prefix. {0xFB, 0xFF} exercises both '+' and '/' with one pad
    // character, and {0x00} needs two.
    EXPECT_EQ(jpegDataUrl({}), "data:image/jpeg;base64,");
    EXPECT_EQ(jpegDataUrl({0xFF, 0xD8, 0xFF}), "data:image/jpeg;base64,/9j/");
    EXPECT_EQ(jpegDataUrl({0xFB, 0xFF}), "data:image/jpeg;base64,+/8=");
    EXPECT_EQ(jpegDataUrl({0x00}), "data:image/jpeg;base64,AA==");
}

TEST(Previews, FitTheirBoxesAndNeverEnlarge) {
    struct Case {
        const char* file;
        int thumbW, thumbH, previewW, previewH;
    };
    // The expected sizes agree with scaling into a 160x120 thumbnail box and dropping the
    // fraction. For example, 800x1202 scaled to a height of 120 gives 120*800/1202 ≈ 79.87, which
    // becomes 79. Inputs already inside a box keep their size.
    const Case cases[] = {
        {"jpeg/photo_4000x3000.jpg", 160, 120, 1400, 1050},
        {"jpeg/photo_original_5312x2988.jpg", 160, 90, 1400, 787},
        {"jpeg/photo_100x50.jpg", 100, 50, 100, 50},
        {"jpeg/photo_1400x1400.jpg", 120, 120, 1400, 1400},
        {"jpeg/portrait_800x1202.jpg", 79, 120, 800, 1202},
        {"png/rgb_320x180.png", 160, 90, 320, 180},
        {"webp/lossy_320x180.webp", 160, 90, 320, 180},
        {"tiff/rgb_deflate_320x180.tif", 160, 90, 320, 180},
        {"bmp/bgr24_320x180.bmp", 160, 90, 320, 180},
        {"other/photo_320x180.heic", 160, 90, 320, 180},
        {"other/photo_alpha_320x240.heif", 160, 120, 320, 240},
        {"other/photo_320x180.avif", 160, 90, 320, 180},
        {"webp/animated_6frames_160x90.webp", 160, 90, 160, 90},
        // A drawing is drawn to fill its box, larger as well as smaller.
        {"other/drawing_200x100.svg", 160, 80, 1400, 700},
    };
    for (const Case& c : cases) {
        auto thumb = GenerateThumbnail(sample(c.file));
        ASSERT_TRUE(thumb.has_value()) << c.file << ": " << thumb.error().message();
        Image t = decodeDataUrl(*thumb);
        EXPECT_EQ(t.width, c.thumbW) << c.file;
        EXPECT_EQ(t.height, c.thumbH) << c.file;

        auto preview = GeneratePreview(sample(c.file), kPreviewMaxSize);
        ASSERT_TRUE(preview.has_value()) << c.file << ": " << preview.error().message();
        Image p = decodeDataUrl(*preview);
        EXPECT_EQ(p.width, c.previewW) << c.file;
        EXPECT_EQ(p.height, c.previewH) << c.file;
    }
}

// Random bytes must give the exact unknown-format message from all three entry points. Truncated
// or malformed files only need to fail.
TEST(Previews, UndecodableFilesGiveNone) {
    for (const char* name : {"damaged/random_bytes.png"}) {
        EXPECT_EQ(GetImageDimensions(sample(name)).error().message(), "image: unknown format");
        EXPECT_EQ(GenerateThumbnail(sample(name)).error().message(), "image: unknown format");
        EXPECT_EQ(GeneratePreview(sample(name), kPreviewMaxSize).error().message(),
                  "image: unknown format");
    }
    for (const char* name : {"damaged/truncated_half.heic", "damaged/unclosed.svg"}) {
        EXPECT_FALSE(GenerateThumbnail(sample(name)).has_value()) << name;
        EXPECT_FALSE(GeneratePreview(sample(name), kPreviewMaxSize).has_value()) << name;
    }
    EXPECT_FALSE(GenerateThumbnail(sample("damaged/truncated_header.jpg")).has_value());
    EXPECT_FALSE(GeneratePreview("/nonexistent/a.jpg", kPreviewMaxSize).has_value());
    // A maximum size of zero is rejected rather than producing an empty image.
    EXPECT_FALSE(GeneratePreview(sample("jpeg/photo_100x50.jpg"), 0).has_value());
}

// These files have extensions that disagree with their content. The dimension reader and the
// decoders must both go by the content.
TEST(Previews, ContentChoosesTheDecoderAsItDoesTheHeaderReader) {
    for (const char* name : {"mismatch/jpeg_content.bmp", "mismatch/png_content.jpg"}) {
        SCOPED_TRACE(name);
        auto size = GetImageDimensions(sample(name));
        ASSERT_TRUE(size.has_value());
        EXPECT_EQ(*size, std::make_pair(320, 180));
        EXPECT_TRUE(GenerateThumbnail(sample(name)).has_value());
        EXPECT_TRUE(GeneratePreview(sample(name), kPreviewMaxSize).has_value());
    }
}

// Assumes 4 bytes per pixel, as toRgba8 produces, and that row(y) points at the start of row y.
const std::uint8_t* pixel(const Image& image, int x, int y) {
    return image.row(y) + static_cast<std::size_t>(x) * 4;
}

TEST(Previews, TransparentAreasComeOutBlack) {
    // The right third of this picture is fully transparent over coloured pixels.
    auto source = loadImage(sample("png/rgba_320x240.png"));
    ASSERT_TRUE(source.has_value());
    Image src = toRgba8(std::move(*source));
    const std::uint8_t* hidden = pixel(src, 300, 120);
    ASSERT_EQ(hidden[3], 0);
    // Without colour under the zero alpha, a black result would not show that the colour is
    // discarded.
    ASSERT_GT(hidden[0] + hidden[1] + hidden[2], 60) << "the sample hides colour under alpha 0";

    Image thumb = decodeDataUrl(GenerateThumbnail(sample("png/rgba_320x240.png")).value());
    ASSERT_EQ(thumb.width, 160);
    // The thumbnail halves the 320-wide source, so (150, 60) falls in the same transparent area as
    // (300, 120). The limit of 12 on the channel sum allows for JPEG noise around black.
    const std::uint8_t* t = pixel(thumb, 150, 60);
    EXPECT_LE(t[0] + t[1] + t[2], 12);

    Image preview =
        decodeDataUrl(GeneratePreview(sample("png/rgba_320x240.png"), kPreviewMaxSize).value());
    ASSERT_EQ(preview.width, 320);
    const std::uint8_t* p = pixel(preview, 300, 120);
    EXPECT_LE(p[0] + p[1] + p[2], 12);
}

// Frame `index` of a GIF as RGB, decoded with giflib directly.
std::vector<std::uint8_t> gifFrame(const std::string& path, int index) {
    int error = 0;
    // Uses giflib directly so the expected frames do not depend on the converter's own GIF
    // decoder. On an open failure it returns an empty vector, which meanDifference reports as a
    // mismatch.
    GifFileType* gif = DGifOpenFileName(path.c_str(), &error);
    EXPECT_NE(gif, nullptr);
    if (!gif) return {};
    EXPECT_EQ(DGifSlurp(gif), GIF_OK);
    std::vector<std::uint8_t> rgb;
    const SavedImage& frame = gif->SavedImages[index];
    const ColorMapObject* map =
        frame.ImageDesc.ColorMap ? frame.ImageDesc.ColorMap : gif->SColorMap;
    int n = frame.ImageDesc.Width * frame.ImageDesc.Height;
    for (int i = 0; i < n; ++i) {
        const GifColorType& c = map->Colors[frame.RasterBits[i]];
        rgb.insert(rgb.end(), {c.Red, c.Green, c.Blue});
    }
    DGifCloseFile(gif, &error);
    return rgb;
}

double meanDifference(const Image& image, const std::vector<std::uint8_t>& rgb) {
    double sum = 0;
    std::size_t n = static_cast<std::size_t>(image.width) * image.height;
    // A size mismatch returns a huge value, so every less-than check against it fails.
    if (rgb.size() != n * 3) return 1e9;
    for (std::size_t i = 0; i < n; ++i)
        for (int c = 0; c < 3; ++c) sum += std::abs(image.pixels[i * 4 + c] - rgb[i * 3 + c]);
    return sum / static_cast<double>(n * 3);
}

TEST(Previews, AnimatedGifShowsItsFirstFrame) {
    const std::string path = sample("gif/animated_6frames_160x90.gif");
    Image thumb = decodeDataUrl(GenerateThumbnail(path).value());
    ASSERT_EQ(thumb.width, 160);
    ASSERT_EQ(thumb.height, 90);
    double first = meanDifference(thumb, gifFrame(path, 0));
    double second = meanDifference(thumb, gifFrame(path, 1));
    double last = meanDifference(thumb, gifFrame(path, 5));
    // The thumbnail must be close to frame 0 in absolute terms and at least twice as close to it
    // as to frames 1 and 5.
    EXPECT_LT(first, 8.0);
    EXPECT_LT(first * 2, second);
    EXPECT_LT(first * 2, last);
}

}  // namespace
}  // namespace marrowfen::converter
