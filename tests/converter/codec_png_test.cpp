#include <gtest/gtest.h>

#include <zlib.h>

#include "codec_support.hpp"
#include "converter/codecs/codec.hpp"

namespace marrowfen::testing {
namespace {

namespace codecs = converter::codecs;

struct Chunk {
    std::string type;
    std::vector<std::uint8_t> data;
};

std::vector<Chunk> chunks(const std::vector<std::uint8_t>& png) {
    std::vector<Chunk> out;
    std::size_t pos = 8;
    while (pos + 12 <= png.size()) {
        const std::size_t len =
            std::size_t(png[pos]) << 24 | png[pos + 1] << 16 | png[pos + 2] << 8 | png[pos + 3];
        out.push_back({std::string(png.begin() + pos + 4, png.begin() + pos + 8),
                       {png.begin() + pos + 8, png.begin() + pos + 8 + len}});
        pos += 12 + len;
    }
    return out;
}

Image decode(const std::vector<std::uint8_t>& bytes) {
    auto img = codecs::decodePng(bytes);
    if (!img) throw std::runtime_error(img.error().message());
    return *img;
}

TEST(PngCodec, ColourTypeFollowsTheImageAndRoundTripsExactly) {
    struct Case {
        const char* name;
        Image image;
        int colourType, bitDepth;
    };
    const Case cases[] = {
        {"gray8", grey(37, 21), 0, 8},
        {"gray16", grey16(37, 21), 0, 16},
        {"paletted 4 with transparency", paletted(37, 21, 4, true), 3, 2},
        {"paletted 2", paletted(37, 21, 2), 3, 1},
        {"paletted 16", paletted(37, 21, 16), 3, 4},
        {"paletted 200", paletted(37, 21, 200), 3, 8},
        {"rgba8 opaque", gradient(37, 21), 2, 8},
        {"rgba8 alpha", gradient(37, 21, true), 6, 8},
        {"rgba16 opaque", rgba16(37, 21, false), 2, 16},
        {"rgba16 alpha", rgba16(37, 21, true), 6, 16},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        auto bytes = codecs::encodePng(c.image);
        ASSERT_TRUE(bytes) << bytes.error().message();
        const auto cs = chunks(*bytes);
        ASSERT_FALSE(cs.empty());
        ASSERT_EQ(cs[0].type, "IHDR");
        EXPECT_EQ(cs[0].data[8], c.bitDepth);
        EXPECT_EQ(cs[0].data[9], c.colourType);
        bool hasTrns = false;
        for (const auto& ch : cs) hasTrns = hasTrns || ch.type == "tRNS";
        EXPECT_EQ(hasTrns, c.image.layout == Layout::Paletted && c.image.palette[1][3] == 0);

        const Image back = decode(*bytes);
        EXPECT_EQ(back.layout, c.image.layout);
        EXPECT_EQ(back.pixels, c.image.pixels);
        if (c.image.layout == Layout::Paletted) { EXPECT_EQ(back.palette, c.image.palette); }
    }
}

TEST(PngCodec, WritesAtBestCompressionWithoutMetadata) {
    auto bytes = codecs::encodePng(gradient(64, 64));
    ASSERT_TRUE(bytes);
    std::vector<std::string> types;
    for (const auto& c : chunks(*bytes)) {
        types.push_back(c.type);
        if (c.type == "IDAT" && types.size() == 2) {
            // zlib header: deflate, and level 9 sets the "maximum compression" level bits.
            EXPECT_EQ(c.data[0] & 0x0f, 8);
            EXPECT_EQ(c.data[1] >> 6, 3);
        }
    }
    EXPECT_EQ(types.front(), "IHDR");
    EXPECT_EQ(types.back(), "IEND");
    for (const auto& t : types) EXPECT_TRUE(t == "IHDR" || t == "IDAT" || t == "IEND") << t;
}

TEST(PngCodec, DecodesEverySampleInItsLayout) {
    struct Case {
        const char* file;
        Layout layout;
        const char* sameAs;  // a sample with the same pixels, or null
    };
    const Case cases[] = {
        {"png/rgb_320x180.png", Layout::Rgba8, nullptr},
        {"png/rgba_320x240.png", Layout::Rgba8, nullptr},
        {"png/interlaced_adam7_320x180.png", Layout::Rgba8, "png/rgb_320x180.png"},
        {"png/palette_trns_320x240.png", Layout::Paletted, nullptr},
        {"png/palette_16_4bit_320x180.png", Layout::Paletted, nullptr},
        {"png/grey_320x180.png", Layout::Gray8, nullptr},
        {"png/grey_1bit_320x180.png", Layout::Gray8, nullptr},
        {"png/grey_alpha_320x240.png", Layout::Rgba8, nullptr},
        {"png/grey16_320x180.png", Layout::Gray16, nullptr},
        {"png/rgb16_320x180.png", Layout::Rgba16, nullptr},
        {"png/rgba16_320x240.png", Layout::Rgba16, nullptr},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.file);
        const Image img = decode(readBytes(sample(c.file)));
        EXPECT_EQ(img.layout, c.layout);
        EXPECT_EQ(img.width, 320);
        if (c.sameAs) { EXPECT_EQ(meanDiff(img, decode(readBytes(sample(c.sameAs)))), 0); }
    }

    // Bilevel expands to 0 and 255.
    const Image bilevel = decode(readBytes(sample("png/grey_1bit_320x180.png")));
    for (std::uint8_t v : bilevel.pixels) ASSERT_TRUE(v == 0 || v == 255);
    // tRNS gives the palette fully transparent, partial and opaque entries.
    const Image pal = decode(readBytes(sample("png/palette_trns_320x240.png")));
    bool zero = false, partial = false, opaque = false;
    for (const auto& e : pal.palette) {
        zero = zero || e[3] == 0;
        partial = partial || (e[3] > 0 && e[3] < 255);
        opaque = opaque || e[3] == 255;
    }
    EXPECT_TRUE(zero && partial && opaque);
    EXPECT_LE(decode(readBytes(sample("png/palette_16_4bit_320x180.png"))).palette.size(), 16u);
    // Grey with alpha keeps the alpha layout of the RGBA sample.
    const Image ga = decode(readBytes(sample("png/grey_alpha_320x240.png")));
    const Image rgba = decode(readBytes(sample("png/rgba_320x240.png")));
    for (std::size_t i = 3; i < ga.pixels.size(); i += 4) ASSERT_EQ(ga.pixels[i], rgba.pixels[i]);
    // 16-bit samples keep their low bytes.
    const Image rgb16 = decode(readBytes(sample("png/rgb16_320x180.png")));
    bool lowBytesVary = false;
    for (std::size_t i = 0; i < rgb16.pixels.size() && !lowBytesVary; i += 2)
        lowBytesVary = (load16(&rgb16.pixels[i]) & 0xff) != (load16(&rgb16.pixels[0]) & 0xff);
    EXPECT_TRUE(lowBytesVary);
}

// A PNG of the given size whose pixel data is one empty stored deflate block.
std::vector<std::uint8_t> headerOnlyPng(std::uint32_t w, std::uint32_t h) {
    std::vector<std::uint8_t> png = {0x89, 'P', 'N', 'G', 0x0d, 0x0a, 0x1a, 0x0a};
    auto chunk = [&](const char* type, std::vector<std::uint8_t> data) {
        const std::uint32_t len = std::uint32_t(data.size());
        png.insert(png.end(), {std::uint8_t(len >> 24), std::uint8_t(len >> 16),
                               std::uint8_t(len >> 8), std::uint8_t(len)});
        std::vector<std::uint8_t> body(type, type + 4);
        body.insert(body.end(), data.begin(), data.end());
        const std::uint32_t crc = std::uint32_t(::crc32(0, body.data(), unsigned(body.size())));
        png.insert(png.end(), body.begin(), body.end());
        png.insert(png.end(), {std::uint8_t(crc >> 24), std::uint8_t(crc >> 16),
                               std::uint8_t(crc >> 8), std::uint8_t(crc)});
    };
    chunk("IHDR", {std::uint8_t(w >> 24), std::uint8_t(w >> 16), std::uint8_t(w >> 8),
                   std::uint8_t(w), std::uint8_t(h >> 24), std::uint8_t(h >> 16),
                   std::uint8_t(h >> 8), std::uint8_t(h), 8, 6, 0, 0, 0});
    chunk("IDAT", {0x78, 0x01, 0x01, 0x00, 0x00, 0xff, 0xff, 0x00, 0x00, 0x00, 0x01});
    chunk("IEND", {});
    return png;
}

TEST(PngCodec, TooLittleDataForTheHeaderFailsBeforeAllocating) {
    // 16000 x 16000 RGBA is within the pixel limit but needs 1 GB; the file
    // cannot possibly hold it.
    auto r = codecs::decodePng(headerOnlyPng(16000, 16000));
    ASSERT_FALSE(r);
    EXPECT_EQ(r.error().message(), "png: not enough image data");
    // A small picture with the same empty data fails in libpng instead.
    r = codecs::decodePng(headerOnlyPng(4, 4));
    ASSERT_FALSE(r);
    EXPECT_EQ(r.error().message().rfind("png: ", 0), 0u);
    EXPECT_NE(r.error().message(), "png: not enough image data");
}

TEST(PngCodec, DamagedFilesFail) {
    struct Case {
        const char* file;
        const char* error;
    };
    const Case cases[] = {
        {"damaged/truncated_half.png", "png: unexpected end of file"},
        {"damaged/bomb_header_60000x60000.png",
         "image: 60000x60000 exceeds the limit of 268435456 pixels"},
        {"damaged/random_bytes.png", "png: "},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.file);
        auto img = codecs::decodePng(readBytes(sample(c.file)));
        ASSERT_FALSE(img);
        EXPECT_EQ(img.error().message().rfind(c.error, 0), 0u) << img.error().message();
    }
    // A corrupted pixel stream is reported, not decoded as garbage.
    auto bytes = readBytes(sample("png/rgb_320x180.png"));
    for (std::size_t i = 200; i < 260; ++i) bytes[i] ^= 0x5a;
    EXPECT_FALSE(codecs::decodePng(bytes));
    EXPECT_FALSE(codecs::encodePng(Image{}));
}

}  // namespace
}  // namespace marrowfen::testing
