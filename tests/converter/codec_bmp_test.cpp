/*
 * Tests the BMP codec in both directions. encodeBmp output is checked field by field in its header
 * and then decoded again, and decodeBmp is given sample files, hand-built files and broken files.
 * The hand-built inputs come from a BmpSpec passed to build, which lays out the file header, DIB
 * header, masks, palette and pixel bytes using the little-endian put16/put32 helpers; get32 reads
 * header fields back. decode throws on failure so that tests expecting success can use the image
 * directly, while RefusesBadFiles calls decodeBmp itself so it can compare the error text.
 */
#include <gtest/gtest.h>

#include "codec_support.hpp"
#include "converter/codecs/codec.hpp"

namespace marrowfen::testing {
namespace {

namespace codecs = converter::codecs;

// A failed decode becomes a std::runtime_error carrying the codec's message, so gtest reports it
// as an uncaught exception in the test.
Image decode(const std::vector<std::uint8_t>& bytes) {
    auto img = codecs::decodeBmp(bytes);
    if (!img) throw std::runtime_error(img.error().message());
    return *img;
}

// Little-endian writers; the vector must already be long enough, because indexing never grows it.
void put16(std::vector<std::uint8_t>& b, std::size_t at, std::uint32_t v) {
    b[at] = std::uint8_t(v), b[at + 1] = std::uint8_t(v >> 8);
}
void put32(std::vector<std::uint8_t>& b, std::size_t at, std::uint32_t v) {
    for (int i = 0; i < 4; ++i) b[at + i] = std::uint8_t(v >> (8 * i));
}
// The top byte is widened to 32 bits before the shift by 24; shifting the promoted int could
// overflow for bytes of 128 or more.
std::uint32_t get32(const std::vector<std::uint8_t>& b, std::size_t at) {
    return b[at] | b[at + 1] << 8 | b[at + 2] << 16 | std::uint32_t(b[at + 3]) << 24;
}

// A BMP file built field by field: header of `dibSize` bytes, then masks (INFO
// header with bit fields), palette and pixel data.
struct BmpSpec {
    std::uint32_t dibSize = 40;
    std::int32_t width = 0, height = 0;
    int bpp = 24;
    std::uint32_t compression = 0;
    // Three or four masks, in the order of the header's mask fields: red, green, blue, then
    // optionally alpha.
    std::vector<std::uint32_t> masks;  // r, g, b[, a]
    std::vector<PaletteEntry> palette;
    std::vector<std::uint8_t> pixels;
};

std::vector<std::uint8_t> build(const BmpSpec& s) {
    // Only a 40-byte INFO header is followed by separate mask words; the 124-byte header in the
    // tests already holds its masks inside the header.
    const std::size_t masksAfter = s.dibSize == 40 ? 4 * s.masks.size() : 0;
    // Room for the INFO fields even when a test declares a shorter header.
    const std::size_t offset = std::max<std::size_t>(
        14 + s.dibSize + masksAfter + 4 * s.palette.size(), 54 + 4 * s.masks.size());
    // Example: INFO header with three masks gives max(14+40+12, 54+12) = 66, and a 124-byte header
    // gives max(138, 70) = 138. A 20-byte header still gets 54 bytes, so the writes at 30 and 46
    // stay in bounds.
    std::vector<std::uint8_t> b(offset, 0);
    b[0] = 'B', b[1] = 'M';
    put32(b, 2, std::uint32_t(offset + s.pixels.size()));
    put32(b, 10, std::uint32_t(offset));
    put32(b, 14, s.dibSize);
    put32(b, 18, std::uint32_t(s.width));
    // A negative height is stored as its two's-complement bits, which marks the rows as top-down.
    put32(b, 22, std::uint32_t(s.height));
    put16(b, 26, 1);
    put16(b, 28, std::uint32_t(s.bpp));
    put32(b, 30, s.compression);
    // The colours-used count sits at file offset 46 and is set to the palette length.
    put32(b, 46, std::uint32_t(s.palette.size()));
    // Mask fields start at file offset 54 for both header sizes: right after a 40-byte header, and
    // at field offset 40 inside the larger one.
    for (std::size_t i = 0; i < s.masks.size(); ++i) put32(b, 54 + 4 * i, s.masks[i]);
    for (std::size_t i = 0; i < s.palette.size(); ++i) {
        const std::size_t at = 14 + s.dibSize + masksAfter + 4 * i;
        // Palette entries are stored blue, green, red; the fourth byte is left as zero.
        b[at] = s.palette[i][2], b[at + 1] = s.palette[i][1], b[at + 2] = s.palette[i][0];
    }
    b.insert(b.end(), s.pixels.begin(), s.pixels.end());
    return b;
}

// Builds an opaque palette entry for the expected-pixel tables.
PaletteEntry rgb(int r, int g, int b) {
    return {std::uint8_t(r), std::uint8_t(g), std::uint8_t(b), 255};
}

TEST(BmpCodec, WritesTheDepthTheLayoutCallsFor) {
    struct Case {
        const char* name;
        Image image;
        int bpp;
        std::uint32_t headerSize;
        bool exact;  // decoded pixels equal the source in 8-bit RGBA
    };
    const Case cases[] = {
        {"gray8", grey(33, 17), 8, 40, true},
        {"paletted", paletted(33, 17, 9), 8, 40, true},
        {"rgba8 opaque", gradient(33, 17), 24, 40, true},
        {"rgba8 alpha", gradient(33, 17, true), 32, 108, true},
        {"gray16", grey16(33, 17), 24, 40, true},
        {"rgba16 opaque", rgba16(33, 17, false), 24, 40, true},
        {"rgba16 alpha", rgba16(33, 17, true), 24, 40, false},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        auto bytes = codecs::encodeBmp(c.image);
        ASSERT_TRUE(bytes) << bytes.error().message();
        // Byte 28 is the low byte of the bit-count field; every depth tested fits in it.
        EXPECT_EQ((*bytes)[28], c.bpp);
        EXPECT_EQ(get32(*bytes, 14), c.headerSize);
        EXPECT_EQ(get32(*bytes, 2), bytes->size());
        // Compression 3 is bit fields, which the 32-bit alpha output uses with its 108-byte
        // header; every other depth is uncompressed.
        EXPECT_EQ(get32(*bytes, 30), c.bpp == 32 ? 3u : 0u);
        const Image back = decode(*bytes);
        EXPECT_EQ(back.layout, c.bpp == 8 ? Layout::Paletted : Layout::Rgba8);
        if (c.exact) { EXPECT_EQ(meanDiff(c.image, back), 0); }
        // For paletted input, the indices must survive unchanged, not only the colours they map
        // to.
        if (c.image.layout == Layout::Paletted) { EXPECT_EQ(back.pixels, c.image.pixels); }
    }
    // 24-bit keeps no alpha: the 16-bit image with alpha is taken over black.
    const Image src = rgba16(33, 17, true);
    const Image back = decode(*codecs::encodeBmp(src));
    const std::uint8_t* s = src.row(5) + 8 * 20;
    // Red times alpha over 65535 composites over black, then >>8 reduces it to 8 bits. For
    // example, red 0x8000 with alpha 65535 gives 128. The 64-bit product avoids overflow, since
    // 65535*65535 does not fit in an int.
    const unsigned expected = unsigned(load16(s) * std::uint64_t(load16(s + 6)) / 65535) >> 8;
    EXPECT_EQ(back.row(5)[4 * 20], expected);
    EXPECT_EQ(back.row(5)[4 * 20 + 3], 255);
    // An empty Image must be refused.
    EXPECT_FALSE(codecs::encodeBmp(Image{}));
}

TEST(BmpCodec, PalettedTransparencyIsLaidOverBlack) {
    // A GIF's transparent key or a PNG's tRNS: the hidden colour must not show.
    Image img = Image::make(3, 1, Layout::Paletted);
    img.palette = {{255, 0, 255, 0}, {200, 100, 50, 128}, {10, 20, 30, 255}};
    img.pixels = {0, 1, 2};
    // Expected result: alpha 0 turns to black, alpha 128 scales 200,100,50 by 128/255 to
    // 100,50,25, and the opaque entry stays as it is. Every output pixel is opaque.
    const Image back = toRgba8(decode(*codecs::encodeBmp(img)));
    EXPECT_EQ(std::vector<std::uint8_t>(back.pixels.begin(), back.pixels.end()),
              (std::vector<std::uint8_t>{0, 0, 0, 255, 100, 50, 25, 255, 10, 20, 30, 255}));
}

// Each sample must decode at width 320 in the given layout, and the direct-colour ones must match
// the PNG reference exactly.
TEST(BmpCodec, DecodesEverySample) {
    const Image rgb = loadOrDie(sample("png/rgb_320x180.png"));
    const Image rgba = loadOrDie(sample("png/rgba_320x240.png"));
    struct Case {
        const char* file;
        Layout layout;
        const Image* same;
    };
    const Case cases[] = {
        {"bmp/bgr24_320x180.bmp", Layout::Rgba8, &rgb},
        {"bmp/topdown_320x180.bmp", Layout::Rgba8, &rgb},
        {"bmp/bgra32_alpha_320x240.bmp", Layout::Rgba8, &rgba},
        {"bmp/pal8_320x180.bmp", Layout::Paletted, nullptr},
        {"bmp/rle8_320x180.bmp", Layout::Paletted, nullptr},
        {"bmp/mono1_320x180.bmp", Layout::Paletted, nullptr},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.file);
        const Image img = decode(readBytes(sample(c.file)));
        EXPECT_EQ(img.layout, c.layout);
        EXPECT_EQ(img.width, 320);
        if (c.same) { EXPECT_EQ(meanDiff(*c.same, img), 0); }
    }
    const Image pal8 = decode(readBytes(sample("bmp/pal8_320x180.bmp")));
    const Image rle8 = decode(readBytes(sample("bmp/rle8_320x180.bmp")));
    // The RLE8 and plain 8-bit samples must decode to the same picture; the paletted one is only
    // close to the RGB reference.
    EXPECT_EQ(meanDiff(pal8, rle8), 0);
    EXPECT_LT(meanDiff(rgb, pal8), 6);
    EXPECT_EQ(decode(readBytes(sample("bmp/mono1_320x180.bmp"))).palette.size(), 2u);
}

TEST(BmpCodec, DecodesHandMadeVariants) {
    // 2x2 pictures; rows are bottom-up unless the height is negative.
    struct Case {
        const char* name;
        BmpSpec spec;
        std::vector<PaletteEntry> want;  // top-left, top-right, bottom-left, bottom-right
    };
    const PaletteEntry red = rgb(255, 0, 0), green = rgb(0, 255, 0), blue = rgb(0, 0, 255),
                       white = rgb(255, 255, 255);
    std::vector<Case> cases;
    // 16-bit without bit fields is 5-5-5.
    cases.push_back({"16-bit 555",
                     {40, 2, 2, 16, 0, {}, {}, {0x00, 0x7c, 0xe0, 0x03, 0x1f, 0x00, 0xff, 0x7f}},
                     {blue, white, red, green}});
    // 16-bit 5-6-5 through bit fields.
    cases.push_back({"16-bit 565 bit fields",
                     {40,
                      2,
                      2,
                      16,
                      3,
                      {0xf800, 0x07e0, 0x001f},
                      {},
                      {0x00, 0xf8, 0xe0, 0x07, 0x1f, 0x00, 0xff, 0xff}},
                     {blue, white, red, green}});
    // 32-bit without an alpha mask: the fourth byte is padding, not alpha.
    cases.push_back(
        {"32-bit plain", {40, 1, -2, 32, 0, {}, {}, {0, 0, 255, 0, 255, 0, 0, 7}}, {red, blue}});
    // A V5 header with an alpha mask but every alpha zero means opaque.
    cases.push_back({"32-bit zero alpha",
                     {124,
                      1,
                      -2,
                      32,
                      3,
                      {0xff0000, 0xff00, 0xff, 0xff000000},
                      {},
                      {0, 0, 255, 0, 255, 0, 0, 0}},
                     {red, blue}});
    // ... and with real alpha it is straight alpha.
    cases.push_back({"32-bit alpha",
                     {124,
                      1,
                      -2,
                      32,
                      3,
                      {0xff0000, 0xff00, 0xff, 0xff000000},
                      {},
                      {0, 0, 255, 128, 255, 0, 0, 0}},
                     {{255, 0, 0, 128}, {0, 0, 255, 0}}});
    // Bit fields without a green mask: green is zero, not a division by zero.
    cases.push_back({"32-bit bit fields without green",
                     {40, 1, -2, 32, 3, {0xff0000, 0, 0xff}, {}, {0, 0, 255, 0, 255, 0, 0, 0}},
                     {red, blue}});
    // 4-bit paletted, top-down, rows padded to four bytes.
    cases.push_back(
        {"4-bit",
         {40, 2, -2, 4, 0, {}, {red, green, blue, white}, {0x01, 0, 0, 0, 0x23, 0, 0, 0}},
         {red, green, blue, white}});
    // RLE8: a run, end of line, two runs of one, end of bitmap.
    cases.push_back(
        {"rle8",
         {40, 2, 2, 8, 1, {}, {red, green, blue, white}, {2, 2, 0, 0, 1, 0, 1, 1, 0, 1}},
         {red, green, blue, blue}});
    // RLE8 literal of three bytes, padded to an even count.
    cases.push_back({"rle8 literal",
                     {40, 3, 1, 8, 1, {}, {red, green, blue, white}, {0, 3, 0, 1, 2, 0, 0, 1}},
                     {red, green, blue}});
    // RLE4: literal of 3 nibbles (odd byte count padded), end of line, run, end.
    cases.push_back(
        {"rle4",
         {40, 2, 2, 4, 2, {}, {red, green, blue, white}, {0, 3, 0x32, 0x10, 0, 0, 2, 0x01, 0, 1}},
         {red, green, white, blue}});
    // RLE8 delta: skip to the second column of the top row; skipped pixels are
    // index 0.
    cases.push_back({"rle8 delta",
                     {40, 2, 2, 8, 1, {}, {red, green, blue, white}, {0, 2, 1, 1, 1, 3, 0, 1}},
                     {red, white, red, red}});
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        auto r = codecs::decodeBmp(build(c.spec));
        ASSERT_TRUE(r) << r.error().message();
        // Converting to RGBA8 lets paletted and direct-colour results be compared with the same
        // loop.
        const Image img = converter::toRgba8(*r);
        const int w = img.width, h = img.height;
        // Each case lists exactly one expected colour per pixel, in row-major order from the
        // top-left.
        ASSERT_EQ(std::size_t(w * h), c.want.size());
        for (int i = 0; i < w * h; ++i) {
            const std::uint8_t* p = img.row(i / w) + 4 * (i % w);
            EXPECT_EQ((PaletteEntry{p[0], p[1], p[2], p[3]}), c.want[i]) << "pixel " << i;
        }
    }
}

// Each case must fail with exactly this message; the text is compared in full, not by prefix.
TEST(BmpCodec, RefusesBadFiles) {
    struct Case {
        const char* name;
        std::vector<std::uint8_t> bytes;
        const char* error;
    };
    std::vector<Case> cases;
    cases.push_back(
        {"jpeg content", readBytes(sample("mismatch/jpeg_content.bmp")), "bmp: invalid format"});
    cases.push_back({"empty", {}, "bmp: invalid format"});
    cases.push_back({"truncated header", {'B', 'M', 0, 0}, "bmp: unexpected end of file"});
    // A 4x4 24-bit image needs 4 rows of 12 bytes (48 bytes), but only 20 are given.
    cases.push_back({"truncated pixels",
                     build({40, 4, 4, 24, 0, {}, {}, std::vector<std::uint8_t>(20)}),
                     "bmp: unexpected end of file"});
    // 60000 x 60000 is 3.6 billion pixels, far past the limit, so it must be refused before any
    // pixel data is read.
    cases.push_back({"huge", build({40, 60000, 60000, 24, 0, {}, {}, {}}),
                     "image: 60000x60000 exceeds the limit of 268435456 pixels"});
    cases.push_back(
        {"zero width", build({40, 0, 4, 24, 0, {}, {}, {}}), "bmp: invalid image size"});
    cases.push_back({"jpeg compression", build({40, 4, 4, 24, 4, {}, {}, {}}),
                     "bmp: unsupported compression 4"});
    cases.push_back({"2-bit", build({40, 4, 4, 2, 0, {}, {}, {}}), "bmp: unsupported bit depth 2"});
    // A run of four pixels of index 0, after which the data ends with no end-of-bitmap escape.
    cases.push_back({"rle without end", build({40, 4, 4, 8, 1, {}, {rgb(1, 2, 3)}, {4, 0}}),
                     "bmp: unexpected end of file"});
    // build still pads the file to 54 bytes, so this error comes from the header size and not from
    // running out of bytes.
    cases.push_back(
        {"header size", build({20, 4, 4, 24, 0, {}, {}, {}}), "bmp: unsupported header size 20"});
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        auto r = codecs::decodeBmp(c.bytes);
        ASSERT_FALSE(r);
        EXPECT_EQ(r.error().message(), c.error);
    }
}

}  // namespace
}  // namespace marrowfen::testing
