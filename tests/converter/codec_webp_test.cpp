/*
 * Round-trips generated images through the lossless and lossy WebP encoders and back through
 * decodeWebp, and decodes stored sample files, comparing the pixels with the source or with PNG
 * versions of the same picture. The helpers read the RIFF container directly. The first chunk's
 * FourCC tells which encoding path ran, and a chunk walk finds chunks that follow it. The failure
 * test pins the exact error texts that the encoder and decoder calls return, so changing those
 * strings breaks it.
 */
#include <gtest/gtest.h>

#include "codec_support.hpp"
#include "converter/codecs/codec.hpp"

namespace marrowfen::testing {
namespace {

namespace codecs = converter::codecs;

// Turns a failed decode into an exception carrying its message, so a test fails with the reason
// instead of dereferencing an empty result.
Image decode(const std::vector<std::uint8_t>& bytes) {
    auto img = codecs::decodeWebp(bytes);
    if (!img) throw std::runtime_error(img.error().message());
    return *img;
}

std::string chunkAfterHeader(const std::vector<std::uint8_t>& webp) {
    // The RIFF header ("RIFF", size, "WEBP") takes 12 bytes, so bytes 12 to 15 are the first
    // chunk's FourCC: "VP8 " for simple lossy, "VP8L" for lossless, "VP8X" for extended. The
    // caller must pass at least 16 bytes.
    return std::string(webp.begin() + 12, webp.begin() + 16);
}

bool hasChunk(const std::vector<std::uint8_t>& webp, const std::string& fourcc) {
    // Each chunk is a 4-byte FourCC, a 4-byte little-endian length and the payload. The loop stops
    // once fewer than 8 bytes remain for another header.
    for (std::size_t pos = 12; pos + 8 <= webp.size();) {
        if (std::string(webp.begin() + pos, webp.begin() + pos + 4) == fourcc) return true;
        // The top byte is widened before its 24-bit shift, so a value of 128 or more is not
        // shifted into an int's sign bit.
        const std::size_t len = webp[pos + 4] | webp[pos + 5] << 8 | webp[pos + 6] << 16 |
                                std::size_t(webp[pos + 7]) << 24;
        // Payloads are padded to an even length. A length of 5 advances 8 + 5 + 1 = 14 bytes.
        pos += 8 + len + (len & 1);
    }
    return false;
}

TEST(WebpCodec, LosslessIsExactWhereVisible) {
    struct Case {
        const char* name;
        Image image;
    };
    const Case cases[] = {
        {"rgba8 opaque", gradient(45, 30)},
        {"rgba8 alpha", gradient(45, 30, true)},
        {"gray8", grey(45, 30)},
        {"paletted", paletted(45, 30, 6, true)},
        {"rgba16", rgba16(45, 30, true)},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        auto bytes = codecs::encodeWebpLossless(c.image);
        ASSERT_TRUE(bytes) << bytes.error().message();
        EXPECT_EQ(chunkAfterHeader(*bytes), "VP8L");
        const Image back = decode(*bytes);
        // Every input layout, grey, paletted and 16-bit included, decodes as Rgba8.
        EXPECT_EQ(back.layout, Layout::Rgba8);
        // Colour under fully transparent pixels may change (exact is off).
        EXPECT_EQ(meanDiff(c.image, back), 0);
    }
}

TEST(WebpCodec, LossyIsCloseAndKeepsAlpha) {
    // Quality 90 is the reference size that the quality-5 encode must beat below.
    auto opaque = codecs::encodeWebpLossy(gradient(64, 48), 90);
    ASSERT_TRUE(opaque);
    EXPECT_EQ(chunkAfterHeader(*opaque), "VP8 ");
    EXPECT_LT(meanDiff(gradient(64, 48), decode(*opaque)), 3);

    // An image with alpha must switch to the extended format, with an ALPH chunk beside the VP8
    // bitstream.
    auto alpha = codecs::encodeWebpLossy(gradient(64, 48, true), 90);
    ASSERT_TRUE(alpha);
    EXPECT_EQ(chunkAfterHeader(*alpha), "VP8X");
    EXPECT_TRUE(hasChunk(*alpha, "ALPH"));
    EXPECT_TRUE(hasChunk(*alpha, "VP8 "));
    const Image back = decode(*alpha);
    // Byte 4 * 32 + 3 of row 10 is the alpha of pixel 32. Lossy alpha may drift by at most 2.
    EXPECT_NEAR(back.row(10)[4 * 32 + 3], gradient(64, 48, true).row(10)[4 * 32 + 3], 2);

    auto low = codecs::encodeWebpLossy(gradient(64, 48), 5);
    ASSERT_TRUE(low);
    EXPECT_LT(low->size(), opaque->size());
}

TEST(WebpCodec, SemiTransparentPixelsKeepTheirColour) {
    // Premultiplied input would come back at half brightness.
    Image img = Image::make(32, 32, Layout::Rgba8);
    for (std::size_t i = 0; i < img.pixels.size(); i += 4) {
        img.pixels[i] = 200, img.pixels[i + 1] = 100, img.pixels[i + 2] = 50,
        img.pixels[i + 3] = 128;
    }
    const Image lossless = decode(*codecs::encodeWebpLossless(img));
    // Lossless must give back every byte, so colour at alpha 128 survives exactly.
    EXPECT_EQ(lossless.pixels, img.pixels);
    const Image lossy = decode(*codecs::encodeWebpLossy(img, 90));
    // Pixel (16, 16) must keep its colour within 6 levels, while its alpha must stay exactly 128.
    EXPECT_NEAR(lossy.row(16)[4 * 16], 200, 6);
    EXPECT_NEAR(lossy.row(16)[4 * 16 + 1], 100, 6);
    EXPECT_NEAR(lossy.row(16)[4 * 16 + 2], 50, 6);
    EXPECT_EQ(lossy.row(16)[4 * 16 + 3], 128);
}

TEST(WebpCodec, FailureTexts) {
    struct Case {
        const char* name;
        Expected<codecs::Buffer> result;
        const char* error;
    };
    // An empty image gives "bad arguments". An out-of-range quality and a 20000-pixel width give
    // "failed".
    const Case cases[] = {
        {"lossy empty", codecs::encodeWebpLossy(Image{}, 85), "webpEncodeRGBA: bad arguments"},
        {"lossy quality 150", codecs::encodeWebpLossy(gradient(8, 8), 150),
         "webpEncodeRGBA: failed"},
        {"lossless empty", codecs::encodeWebpLossless(Image{}),
         "webpEncodeLosslessRGBA: bad arguments"},
        {"lossless too wide", codecs::encodeWebpLossless(Image::make(20000, 1)),
         "webpEncodeLosslessRGBA: failed"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        ASSERT_FALSE(c.result);
        EXPECT_EQ(c.result.error().message(), c.error);
    }
    auto empty = codecs::decodeWebp({});
    ASSERT_FALSE(empty);
    EXPECT_EQ(empty.error().message(), "webpDecodeRGBA: bad arguments");
    auto notWebp = codecs::decodeWebp(readBytes(sample("mismatch/png_content.webp")));
    ASSERT_FALSE(notWebp);
    EXPECT_EQ(notWebp.error().message(), "webpDecodeRGBA: failed");
    // Each sample cut to half its length must fail instead of yielding a partial picture.
    for (const char* file : {"webp/lossy_320x180.webp", "webp/first_frame_3frames_64x48.webp",
                             "webp/animated_6frames_160x90.webp"}) {
        auto cut = readBytes(sample(file));
        cut.resize(cut.size() / 2);
        auto r = codecs::decodeWebp(cut);
        ASSERT_FALSE(r) << file;
        EXPECT_EQ(r.error().message(), "webpDecodeRGBA: failed");
    }
}

TEST(WebpCodec, AnimationGivesItsFirstFrameOnItsCanvas) {
    // Frame one covers only the left half of the canvas with red; frames two and
    // three fill it with blue and green.
    const Image first = decode(readBytes(sample("webp/first_frame_3frames_64x48.webp")));
    // The result has the canvas size, not the size of the first frame's rectangle.
    ASSERT_EQ(first.width, 64);
    ASSERT_EQ(first.height, 48);
    EXPECT_EQ(first.layout, Layout::Rgba8);
    // Top, middle and bottom rows are sampled. x = 10 lies in the red left half, and x = 50 must
    // stay transparent, so later frames are not drawn over it.
    for (int y : {0, 24, 47}) {
        const std::uint8_t* left = first.row(y) + 4 * 10;
        const std::uint8_t* right = first.row(y) + 4 * 50;
        EXPECT_EQ(left[0], 255);
        EXPECT_EQ(left[1], 0);
        EXPECT_EQ(left[2], 0);
        EXPECT_EQ(left[3], 255);
        EXPECT_EQ(right[3], 0);
    }
    const Image photo = decode(readBytes(sample("webp/animated_6frames_160x90.webp")));
    EXPECT_EQ(photo.width, 160);
    EXPECT_EQ(photo.height, 90);
    // The animated photo sample must decode at its canvas size with no transparent pixel.
    EXPECT_TRUE(converter::isOpaque(photo));
}

TEST(WebpCodec, DecodesTheSamples) {
    const Image rgb = loadOrDie(sample("png/rgb_320x180.png"));
    const Image rgba = loadOrDie(sample("png/rgba_320x240.png"));
    // The lossless samples must match their PNG sources exactly, and the lossy one within a mean
    // of 6.
    EXPECT_EQ(meanDiff(rgb, decode(readBytes(sample("webp/lossless_320x180.webp")))), 0);
    EXPECT_EQ(meanDiff(rgba, decode(readBytes(sample("webp/alpha_lossless_320x240.webp")))), 0);
    EXPECT_LT(meanDiff(rgb, decode(readBytes(sample("webp/lossy_320x180.webp")))), 6);
    const Image alpha = decode(readBytes(sample("webp/alpha_lossy_320x240.webp")));
    // For the lossy sample with alpha, only the alpha byte of each pixel is compared, and it must
    // match the PNG exactly.
    for (std::size_t i = 3; i < alpha.pixels.size(); i += 4)
        ASSERT_EQ(alpha.pixels[i], rgba.pixels[i]);
}

}  // namespace
}  // namespace marrowfen::testing
