#include <gtest/gtest.h>

#include <map>

#include <tiffio.h>

#include "codec_support.hpp"
#include "converter/codecs/codec.hpp"

namespace marrowfen::testing {
namespace {

namespace codecs = converter::codecs;

Image decode(const std::vector<std::uint8_t>& bytes) {
    auto img = codecs::decodeTiff(bytes);
    if (!img) throw std::runtime_error(img.error().message());
    return *img;
}

// The first directory of a little-endian TIFF: tag -> (count, first value).
std::map<int, std::pair<std::uint32_t, std::uint32_t>> firstIfd(
    const std::vector<std::uint8_t>& t) {
    auto u16 = [&](std::size_t at) { return std::uint32_t(t[at] | t[at + 1] << 8); };
    auto u32 = [&](std::size_t at) { return u16(at) | u16(at + 2) << 16; };
    std::map<int, std::pair<std::uint32_t, std::uint32_t>> tags;
    const std::size_t ifd = u32(4);
    for (std::uint32_t i = 0; i < u16(ifd); ++i) {
        const std::size_t e = ifd + 2 + 12 * i;
        const std::uint32_t type = u16(e + 2), count = u32(e + 4);
        const std::uint32_t size = (type == 3 ? 2 : 4) * count;
        const std::size_t at = size > 4 ? u32(e + 8) : e + 8;  // larger values live elsewhere
        tags[int(u16(e))] = {count, type == 3 ? u16(at) : u32(at)};
    }
    return tags;
}

TEST(TiffCodec, WritesLittleEndianDeflateWithoutPredictor) {
    auto bytes = codecs::encodeTiff(gradient(50, 40, true));
    ASSERT_TRUE(bytes) << bytes.error().message();
    EXPECT_EQ(std::string(bytes->begin(), bytes->begin() + 4), std::string("II*\0", 4));
    auto tags = firstIfd(*bytes);
    EXPECT_EQ(tags[259].second, 8u);  // Adobe Deflate
    EXPECT_TRUE(!tags.count(317) || tags[317].second == 1) << "predictor";
    EXPECT_EQ(tags[256].second, 50u);
    EXPECT_EQ(tags[257].second, 40u);
}

TEST(TiffCodec, RoundTripsEveryLayoutExactly) {
    struct Case {
        const char* name;
        Image image;
        int spp, bps, photometric;
        Layout decoded;
    };
    const Case cases[] = {
        {"gray8", grey(50, 40), 1, 8, PHOTOMETRIC_MINISBLACK, Layout::Gray8},
        {"gray16", grey16(50, 40), 1, 16, PHOTOMETRIC_MINISBLACK, Layout::Gray16},
        {"paletted", paletted(50, 40, 12), 1, 8, PHOTOMETRIC_PALETTE, Layout::Rgba8},
        {"paletted with transparency", paletted(50, 40, 12, true), 4, 8, PHOTOMETRIC_RGB,
         Layout::Rgba8},
        {"rgba8 opaque", gradient(50, 40), 3, 8, PHOTOMETRIC_RGB, Layout::Rgba8},
        {"rgba8 alpha", gradient(50, 40, true), 4, 8, PHOTOMETRIC_RGB, Layout::Rgba8},
        {"rgba16 opaque", rgba16(50, 40, false), 3, 16, PHOTOMETRIC_RGB, Layout::Rgba16},
        {"rgba16 alpha", rgba16(50, 40, true), 4, 16, PHOTOMETRIC_RGB, Layout::Rgba16},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        auto bytes = codecs::encodeTiff(c.image);
        ASSERT_TRUE(bytes) << bytes.error().message();
        auto tags = firstIfd(*bytes);
        EXPECT_EQ(tags[277].second, std::uint32_t(c.spp));
        EXPECT_EQ(tags[258].second, std::uint32_t(c.bps));
        EXPECT_EQ(tags[262].second, std::uint32_t(c.photometric));
        if (c.spp == 4) { EXPECT_EQ(tags[338].second, std::uint32_t(EXTRASAMPLE_UNASSALPHA)); }
        const Image back = decode(*bytes);
        EXPECT_EQ(back.layout, c.decoded);
        if (back.layout == c.image.layout) {
            EXPECT_EQ(back.pixels, c.image.pixels);
        } else {
            // Straight alpha survives exactly, colour under transparent pixels too.
            EXPECT_EQ(back.pixels, converter::toRgba8(c.image).pixels);
        }
    }
    EXPECT_FALSE(codecs::encodeTiff(Image{}));
}

TEST(TiffCodec, DecodesEverySample) {
    const Image rgb = loadOrDie(sample("png/rgb_320x180.png"));
    struct Case {
        const char* file;
        Layout layout;
        int width, height;
        double maxDiff;  // against png/rgb_320x180.png, or -1
    };
    const Case cases[] = {
        {"tiff/rgb_none_320x180.tif", Layout::Rgba8, 320, 180, 0},
        {"tiff/rgb_lzw_320x180.tif", Layout::Rgba8, 320, 180, 0},
        {"tiff/rgb_lzw_predictor_320x180.tif", Layout::Rgba8, 320, 180, 0},
        {"tiff/rgb_deflate_320x180.tif", Layout::Rgba8, 320, 180, 0},
        {"tiff/rgb_packbits_320x180.tif", Layout::Rgba8, 320, 180, 0},
        {"tiff/bigendian_320x180.tif", Layout::Rgba8, 320, 180, 0},
        {"tiff/multipage_3pages.tif", Layout::Rgba8, 320, 180, -1},
        {"tiff/grey_320x180.tif", Layout::Gray8, 320, 180, -1},
        {"tiff/rgba_320x240.tif", Layout::Rgba8, 320, 240, -1},
        {"tiff/rgb16_320x180.tif", Layout::Rgba16, 320, 180, -1},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.file);
        const Image img = decode(readBytes(sample(c.file)));
        EXPECT_EQ(img.layout, c.layout);
        EXPECT_EQ(img.width, c.width);
        EXPECT_EQ(img.height, c.height);
        if (c.maxDiff >= 0) { EXPECT_LE(meanDiff(rgb, img), c.maxDiff); }
    }
    EXPECT_EQ(meanDiff(loadOrDie(sample("png/rgba_320x240.png")),
                       decode(readBytes(sample("tiff/rgba_320x240.tif")))),
              0);
    const Image rgb16 = decode(readBytes(sample("tiff/rgb16_320x180.tif")));
    EXPECT_EQ(rgb16.pixels, loadOrDie(sample("png/rgb16_320x180.png")).pixels);
}

// Writes a TIFF through libtiff directly, for layouts the encoder never makes.
std::vector<std::uint8_t> handMade(const TempDir& dir, int spp, std::uint16_t extra,
                                   std::uint16_t photometric, std::uint16_t orientation,
                                   const std::vector<std::uint8_t>& pixels, int w, int h,
                                   bool tiled = false, bool separate = false) {
    const std::string path = dir.file("hand.tif");
    TIFF* tif = TIFFOpen(path.c_str(), "w");
    TIFFSetField(tif, TIFFTAG_IMAGEWIDTH, w);
    TIFFSetField(tif, TIFFTAG_IMAGELENGTH, h);
    TIFFSetField(tif, TIFFTAG_BITSPERSAMPLE, 8);
    TIFFSetField(tif, TIFFTAG_SAMPLESPERPIXEL, spp);
    TIFFSetField(tif, TIFFTAG_PHOTOMETRIC, photometric);
    TIFFSetField(tif, TIFFTAG_PLANARCONFIG, separate ? PLANARCONFIG_SEPARATE : PLANARCONFIG_CONTIG);
    TIFFSetField(tif, TIFFTAG_ORIENTATION, orientation);
    if (extra) TIFFSetField(tif, TIFFTAG_EXTRASAMPLES, 1, &extra);
    const std::size_t line = std::size_t(w) * spp;
    if (tiled) {
        TIFFSetField(tif, TIFFTAG_TILEWIDTH, 16);
        TIFFSetField(tif, TIFFTAG_TILELENGTH, 16);
        std::vector<std::uint8_t> tile(16 * 16 * spp);
        for (int ty = 0; ty < h; ty += 16)
            for (int tx = 0; tx < w; tx += 16) {
                std::fill(tile.begin(), tile.end(), 0);
                for (int y = ty; y < std::min(h, ty + 16); ++y)
                    for (int x = tx; x < std::min(w, tx + 16); ++x)
                        std::memcpy(&tile[((y - ty) * 16 + (x - tx)) * spp],
                                    &pixels[y * line + x * spp], spp);
                TIFFWriteTile(tif, tile.data(), tx, ty, 0, 0);
            }
    } else if (separate) {
        std::vector<std::uint8_t> row(w);
        for (int c = 0; c < spp; ++c)
            for (int y = 0; y < h; ++y) {
                for (int x = 0; x < w; ++x) row[x] = pixels[y * line + x * spp + c];
                TIFFWriteScanline(tif, row.data(), y, c);
            }
    } else {
        for (int y = 0; y < h; ++y) {
            std::vector<std::uint8_t> row(pixels.begin() + y * line,
                                          pixels.begin() + (y + 1) * line);
            TIFFWriteScanline(tif, row.data(), y, 0);
        }
    }
    TIFFClose(tif);
    return readBytes(path);
}

TEST(TiffCodec, AssociatedAlphaIsUnpremultiplied) {
    TempDir dir;
    // 200,100,50 at alpha 128, stored premultiplied: 100,50,25.
    const std::vector<std::uint8_t> px = {100, 50, 25, 128, 0, 0, 0, 0, 255, 255, 255, 255};
    const Image img = decode(
        handMade(dir, 4, EXTRASAMPLE_ASSOCALPHA, PHOTOMETRIC_RGB, ORIENTATION_TOPLEFT, px, 3, 1));
    ASSERT_EQ(img.layout, Layout::Rgba8);
    EXPECT_NEAR(img.pixels[0], 199, 1);
    EXPECT_NEAR(img.pixels[1], 100, 1);
    EXPECT_NEAR(img.pixels[2], 50, 1);
    EXPECT_EQ(img.pixels[3], 128);
    EXPECT_EQ(img.pixels[7], 0);
    EXPECT_EQ(img.pixels[8], 255);
    EXPECT_EQ(img.pixels[11], 255);
}

TEST(TiffCodec, OtherLayoutsGoThroughTheRgbaReader) {
    TempDir dir;
    // Grey with alpha; the bottom-up orientation tag does not move rows.
    const std::vector<std::uint8_t> ga = {10, 255, 20, 128, 30, 0, 40, 255};
    const Image g = decode(handMade(dir, 2, EXTRASAMPLE_UNASSALPHA, PHOTOMETRIC_MINISBLACK,
                                    ORIENTATION_BOTLEFT, ga, 2, 2));
    ASSERT_EQ(g.layout, Layout::Rgba8);
    EXPECT_EQ(g.row(0)[0], 10);
    EXPECT_EQ(g.row(0)[4], 20);
    EXPECT_EQ(g.row(0)[7], 128);
    EXPECT_EQ(g.row(1)[4], 40);

    // RGB with unassociated alpha in separate planes: libtiff's RGBA reader
    // multiplies colour by alpha, which must be undone.
    const std::vector<std::uint8_t> planes = {200, 100, 50, 128, 10, 20, 30, 255};
    const Image p = decode(handMade(dir, 4, EXTRASAMPLE_UNASSALPHA, PHOTOMETRIC_RGB,
                                    ORIENTATION_TOPLEFT, planes, 2, 1, false, true));
    for (int i = 0; i < 8; ++i) EXPECT_NEAR(p.pixels[i], planes[i], 1) << i;

    // A tiled picture.
    std::vector<std::uint8_t> rgb(40 * 20 * 3);
    for (std::size_t i = 0; i < rgb.size(); ++i) rgb[i] = std::uint8_t(i * 7);
    const Image t =
        decode(handMade(dir, 3, 0, PHOTOMETRIC_RGB, ORIENTATION_TOPLEFT, rgb, 40, 20, true));
    ASSERT_EQ(t.width, 40);
    for (int y = 0; y < 20; ++y)
        for (int x = 0; x < 40; ++x)
            for (int c = 0; c < 3; ++c)
                ASSERT_EQ(t.row(y)[4 * x + c], rgb[(y * 40 + x) * 3 + c]) << x << "," << y;
}

TEST(TiffCodec, BadFilesFailQuietly) {
    auto bytes = readBytes(sample("tiff/rgb_lzw_320x180.tif"));
    std::vector<std::uint8_t> cut(bytes.begin(), bytes.begin() + bytes.size() / 2);
    const std::vector<std::uint8_t> notTiff = readBytes(sample("mismatch/jpeg_content.tif"));
    ::testing::internal::CaptureStderr();
    auto a = codecs::decodeTiff(notTiff);
    auto b = codecs::decodeTiff(cut);
    auto c = codecs::decodeTiff({});
    const std::string err = ::testing::internal::GetCapturedStderr();
    ASSERT_FALSE(a);
    EXPECT_EQ(a.error().message().rfind("tiff: Not a TIFF", 0), 0u) << a.error().message();
    ASSERT_FALSE(b);
    EXPECT_EQ(b.error().message().rfind("tiff: ", 0), 0u);
    ASSERT_FALSE(c);
    EXPECT_EQ(err, "") << "libtiff must not print";
}

}  // namespace
}  // namespace marrowfen::testing
