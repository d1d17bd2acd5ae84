#include <gtest/gtest.h>

#include <gif_lib.h>

#include <set>

#include "codec_support.hpp"
#include "converter/codecs/codec.hpp"

namespace marrowfen::testing {
namespace {

namespace codecs = converter::codecs;

Image decode(const std::vector<std::uint8_t>& bytes) {
    auto img = codecs::decodeGif(bytes);
    if (!img) throw std::runtime_error(img.error().message());
    return *img;
}

bool hasGraphicControl(const std::vector<std::uint8_t>& gif) {
    for (std::size_t i = 0; i + 2 < gif.size(); ++i)
        if (gif[i] == 0x21 && gif[i + 1] == 0xf9 && gif[i + 2] == 4) return true;
    return false;
}

// One-frame GIF written with giflib: a screen of screenW x screenH and a frame of
// frameW x frameH at left,top whose pixel at x,y has index (x + y) % colours, with
// colour i = (i, 255 - i, 7) and, when asked, a transparent index.
std::vector<std::uint8_t> framedGif(int screenW, int screenH, int left, int top, int frameW,
                                    int frameH, int colours, int transparent = -1) {
    std::vector<std::uint8_t> out;
    int table = 2;
    while (table < colours) table *= 2;
    std::vector<GifColorType> entries(static_cast<std::size_t>(table), GifColorType{0, 0, 0});
    for (int i = 0; i < colours; ++i)
        entries[i] = {static_cast<GifByteType>(i), static_cast<GifByteType>(255 - i), 7};
    ColorMapObject* map = GifMakeMapObject(table, entries.data());
    int error = 0;
    GifFileType* gif = EGifOpen(
        &out,
        [](GifFileType* g, const GifByteType* b, int n) {
            auto* o = static_cast<std::vector<std::uint8_t>*>(g->UserData);
            o->insert(o->end(), b, b + n);
            return n;
        },
        &error);
    EGifSetGifVersion(gif, true);
    EGifPutScreenDesc(gif, screenW, screenH, 8, 0, map);
    if (transparent >= 0) {
        GraphicsControlBlock gcb{};
        gcb.TransparentColor = transparent;
        GifByteType ext[4];
        EGifPutExtension(gif, GRAPHICS_EXT_FUNC_CODE,
                         static_cast<int>(EGifGCBToExtension(&gcb, ext)), ext);
    }
    EGifPutImageDesc(gif, left, top, frameW, frameH, false, nullptr);
    std::vector<GifPixelType> line(static_cast<std::size_t>(frameW));
    for (int y = 0; y < frameH; ++y) {
        for (int x = 0; x < frameW; ++x) line[x] = static_cast<GifPixelType>((x + y) % colours);
        EGifPutLine(gif, line.data(), frameW);
    }
    EGifCloseFile(gif, &error);
    GifFreeMapObject(map);
    return out;
}

TEST(GifCodec, Plan9PaletteMatchesTheKnownTable) {
    const auto& p = codecs::plan9Palette();
    ASSERT_EQ(p.size(), 256u);
    const std::pair<int, PaletteEntry> known[] = {
        {0, {0x00, 0x00, 0x00, 255}},   {3, {0x00, 0x00, 0xcc, 255}},
        {4, {0x00, 0x44, 0x00, 255}},   {13, {0x00, 0xcc, 0x44, 255}},
        {16, {0x00, 0xdd, 0xdd, 255}},  {17, {0x11, 0x11, 0x11, 255}},
        {74, {0x44, 0x88, 0xcc, 255}},  {87, {0x49, 0x49, 0xdd, 255}},
        {134, {0x88, 0x88, 0x00, 255}}, {136, {0x88, 0x88, 0x88, 255}},
        {150, {0x93, 0x49, 0xdd, 255}}, {248, {0xff, 0xaa, 0x00, 255}},
        {255, {0xff, 0xff, 0xff, 255}},
    };
    for (const auto& [index, colour] : known) EXPECT_EQ(p[index], colour) << "index " << index;
}

TEST(GifCodec, OwnPaletteIsKeptWithItsTransparentEntry) {
    for (bool transparent : {false, true}) {
        SCOPED_TRACE(transparent ? "transparent" : "opaque");
        const Image img = paletted(41, 23, 5, transparent);
        auto bytes = codecs::encodeGif(img);
        ASSERT_TRUE(bytes) << bytes.error().message();
        EXPECT_EQ(std::string(bytes->begin(), bytes->begin() + 6), "GIF89a");
        EXPECT_EQ(hasGraphicControl(*bytes), transparent);
        const Image back = decode(*bytes);
        EXPECT_EQ(back.layout, Layout::Paletted);
        EXPECT_EQ(back.pixels, img.pixels);
        // The colour table is padded to a power of two; the used entries match.
        ASSERT_GE(back.palette.size(), 5u);
        for (int i = 0; i < 5; ++i) EXPECT_EQ(back.palette[i], img.palette[i]) << i;
    }
}

TEST(GifCodec, OtherImagesAreDitheredOntoPlan9) {
    // A colour that is in the palette comes out as exactly that entry everywhere.
    Image solid = Image::make(16, 16, Layout::Rgba8);
    for (std::size_t i = 0; i < solid.pixels.size(); i += 4) {
        solid.pixels[i] = 0x44, solid.pixels[i + 1] = 0x88, solid.pixels[i + 2] = 0xcc;
        solid.pixels[i + 3] = 255;
    }
    auto bytes = codecs::encodeGif(solid);
    ASSERT_TRUE(bytes);
    Image back = decode(*bytes);
    EXPECT_EQ(back.palette, codecs::plan9Palette());
    for (std::uint8_t i : back.pixels) ASSERT_EQ(i, 74);

    // A grey between two palette greys is mixed from neighbours, keeping the
    // average: a plain nearest-colour mapping would give one flat grey.
    Image mid = Image::make(64, 64, Layout::Gray8);
    std::fill(mid.pixels.begin(), mid.pixels.end(), std::uint8_t{0x18});  // between 0x11 and 0x22
    bytes = codecs::encodeGif(mid);
    ASSERT_TRUE(bytes);
    back = decode(*bytes);
    const Image rgba = converter::toRgba8(back);
    double sum = 0;
    std::set<int> distinct;
    for (std::size_t i = 0; i < rgba.pixels.size(); i += 4) {
        sum += rgba.pixels[i];
        distinct.insert(rgba.pixels[i]);
    }
    EXPECT_NEAR(sum / (rgba.pixels.size() / 4), 0x18, 1.0);
    EXPECT_GE(distinct.size(), 2u);

    // Without an own palette there is no transparency: alpha is taken over black.
    Image clear = gradient(20, 20);
    for (std::size_t i = 3; i < clear.pixels.size(); i += 4) clear.pixels[i] = 0;
    bytes = codecs::encodeGif(clear);
    ASSERT_TRUE(bytes);
    EXPECT_FALSE(hasGraphicControl(*bytes));
    back = decode(*bytes);
    for (std::uint8_t i : back.pixels) ASSERT_EQ(i, 0);

    // A palette with more than 256 entries cannot be kept either.
    Image big = paletted(20, 20, 10);
    big.palette.resize(300, PaletteEntry{1, 2, 3, 255});
    bytes = codecs::encodeGif(big);
    ASSERT_TRUE(bytes);
    EXPECT_EQ(decode(*bytes).palette, codecs::plan9Palette());
    EXPECT_LT(meanDiff(big, decode(*bytes)), 20);
}

TEST(GifCodec, RefusesSidesOf65536) {
    for (auto [w, h] : {std::pair{65536, 1}, std::pair{1, 65536}}) {
        auto r = codecs::encodeGif(Image::make(w, h, Layout::Gray8));
        ASSERT_FALSE(r);
        EXPECT_EQ(r.error().message(), "gif: image is too large to encode");
    }
    EXPECT_FALSE(codecs::encodeGif(Image{}));
}

TEST(GifCodec, DecodesTheFirstFrameOfTheSamples) {
    const Image stat = decode(readBytes(sample("gif/static_320x180.gif")));
    EXPECT_EQ(stat.layout, Layout::Paletted);
    EXPECT_EQ(stat.width, 320);
    EXPECT_EQ(stat.height, 180);
    EXPECT_LT(meanDiff(stat, loadOrDie(sample("png/rgb_320x180.png"))), 4);

    const Image anim = decode(readBytes(sample("gif/animated_6frames_160x90.gif")));
    EXPECT_EQ(anim.width, 160);
    EXPECT_EQ(anim.height, 90);

    const Image disc = converter::toRgba8(decode(readBytes(sample("gif/transparent_160x120.gif"))));
    EXPECT_EQ(disc.row(0)[3], 0);              // corner outside the disc
    EXPECT_EQ(disc.row(60)[4 * 80 + 3], 255);  // centre

    // The logical screen is 65535x65535 around an 8x8 frame: the picture is the
    // screen, which is refused before anything that size is allocated.
    auto huge = codecs::decodeGif(readBytes(sample("damaged/gif_huge_screen_65535x65535.gif")));
    ASSERT_FALSE(huge);
    EXPECT_EQ(huge.error().message(), "image: 65535x65535 exceeds the limit of 268435456 pixels");
}

// The first frame is drawn on the logical screen, transparent around it, and the
// decoded size is the one the header reader reports.
TEST(GifCodec, FirstFrameIsPlacedOnItsScreen) {
    struct Case {
        const char* name;
        int screenW, screenH, left, top, frameW, frameH, colours, transparent;
        int width, height;  // the picture
        Layout layout;
    };
    const Case cases[] = {
        {"frame inside the screen", 200, 150, 40, 30, 100, 60, 4, -1, 200, 150, Layout::Paletted},
        {"frame with its own transparent index", 200, 150, 40, 30, 100, 60, 4, 3, 200, 150,
         Layout::Paletted},
        {"full palette without a transparent entry", 64, 48, 5, 7, 30, 20, 256, -1, 64, 48,
         Layout::Rgba8},
        {"full palette with a transparent entry", 64, 48, 5, 7, 30, 20, 256, 9, 64, 48,
         Layout::Paletted},
        {"frame touching the far corner", 50, 40, 30, 25, 20, 15, 8, -1, 50, 40, Layout::Paletted},
        {"screen smaller than the frame", 0, 0, 4, 2, 10, 6, 2, -1, 14, 8, Layout::Paletted},
        {"frame filling the screen", 30, 20, 0, 0, 30, 20, 16, -1, 30, 20, Layout::Paletted},
    };
    TempDir dir;
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        const auto gif = framedGif(c.screenW, c.screenH, c.left, c.top, c.frameW, c.frameH,
                                   c.colours, c.transparent);
        const Image img = decode(gif);
        EXPECT_EQ(img.width, c.width);
        EXPECT_EQ(img.height, c.height);
        if (img.width != c.width || img.height != c.height) continue;
        EXPECT_EQ(img.layout, c.layout);
        if (c.layout == Layout::Paletted) EXPECT_LE(img.palette.size(), 256u);
        const Image rgba = converter::toRgba8(img);
        for (int y = 0; y < c.height; ++y)
            for (int x = 0; x < c.width; ++x) {
                const std::uint8_t* p = rgba.row(y) + 4 * x;
                const bool inside =
                    x >= c.left && x < c.left + c.frameW && y >= c.top && y < c.top + c.frameH;
                const int index = ((x - c.left) + (y - c.top)) % c.colours;
                if (!inside || index == c.transparent) {
                    ASSERT_EQ(p[3], 0) << x << "," << y;
                    continue;
                }
                ASSERT_EQ(p[3], 255) << x << "," << y;
                ASSERT_EQ(p[0], index) << x << "," << y;
                ASSERT_EQ(p[1], 255 - index) << x << "," << y;
                ASSERT_EQ(p[2], 7) << x << "," << y;
            }
        // The header reader gives the screen as written, which a 0x0 screen is not.
        if (c.screenW == 0) continue;
        const std::string path = dir.file("framed.gif");
        writeBytes(path, gif);
        auto size = converter::GetImageDimensions(path);
        ASSERT_TRUE(size) << size.error().message();
        EXPECT_EQ(*size, std::make_pair(c.width, c.height));
    }
}

// A paletted picture on its screen converts to GIF and PNG with its own colours and
// its transparent surround.
TEST(GifCodec, FramedPictureKeepsItsPaletteThroughEncoding) {
    const Image img = decode(framedGif(200, 150, 40, 30, 100, 60, 4));
    auto gif = codecs::encodeGif(img);
    ASSERT_TRUE(gif) << gif.error().message();
    const Image again = decode(*gif);
    EXPECT_EQ(again.layout, Layout::Paletted);
    EXPECT_TRUE(samePixels(converter::toRgba8(img), converter::toRgba8(again)));
    EXPECT_EQ(converter::toRgba8(again).row(0)[3], 0);
}

TEST(GifCodec, InterlacedFramesComeOutInRowOrder) {
    // An interlaced 1x10 frame written by hand: rows sent in the order 0, 8, 4, 2,
    // 6, 1, 3, 5, 7, 9 carry their own row number as the colour index.
    const int order[] = {0, 8, 4, 2, 6, 1, 3, 5, 7, 9};
    std::vector<std::uint8_t> indices(std::begin(order), std::end(order));
    std::vector<std::uint8_t> gif = {'G', 'I', 'F', '8', '9', 'a', 1, 0, 10, 0, 0xf3, 0, 0};
    for (int i = 0; i < 16; ++i) gif.insert(gif.end(), {std::uint8_t(i * 16), 0, 0});
    gif.insert(gif.end(), {0x2c, 0, 0, 0, 0, 1, 0, 10, 0, 0x40, 4});
    // Uncompressed LZW: a clear code before every pixel keeps codes at 5 bits.
    std::vector<std::uint8_t> data;
    std::uint32_t acc = 0;
    int bits = 0;
    auto put = [&](unsigned code) {
        acc |= code << bits;
        bits += 5;
        while (bits >= 8) {
            data.push_back(static_cast<std::uint8_t>(acc));
            acc >>= 8;
            bits -= 8;
        }
    };
    for (std::uint8_t i : indices) {
        put(16);
        put(i);
    }
    put(17);
    if (bits) data.push_back(static_cast<std::uint8_t>(acc));
    gif.push_back(static_cast<std::uint8_t>(data.size()));
    gif.insert(gif.end(), data.begin(), data.end());
    gif.insert(gif.end(), {0, 0x3b});

    const Image img = decode(gif);
    ASSERT_EQ(img.height, 10);
    for (int y = 0; y < 10; ++y) EXPECT_EQ(img.row(y)[0], y);
}

TEST(GifCodec, DamagedFilesFail) {
    auto bytes = readBytes(sample("gif/static_320x180.gif"));
    for (std::size_t cut : {std::size_t{10}, bytes.size() / 2, bytes.size() - 2}) {
        SCOPED_TRACE(cut);
        std::vector<std::uint8_t> part(bytes.begin(), bytes.begin() + cut);
        auto r = codecs::decodeGif(part);
        ASSERT_FALSE(r);
        EXPECT_EQ(r.error().message().rfind("gif: ", 0), 0u) << r.error().message();
    }
    // A header and screen with no image at all.
    std::vector<std::uint8_t> empty = {'G', 'I', 'F', '8', '9', 'a', 1, 0, 1, 0, 0, 0, 0, 0x3b};
    auto r = codecs::decodeGif(empty);
    ASSERT_FALSE(r);
    EXPECT_EQ(r.error().message(), "gif: no image data");
}

}  // namespace
}  // namespace marrowfen::testing
