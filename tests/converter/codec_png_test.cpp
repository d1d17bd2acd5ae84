/*
 * Tests the PNG codec: the colour type and bit depth chosen for each image layout, exact round
 * trips, decoding of sample files into their layouts, and failure messages for damaged or
 * oversized input. chunks() splits a file into typed chunks for inspection. pngFile() wraps a
 * given IDAT in a minimal file, so the filter and deflate helpers from png_deflate.hpp can be
 * checked through decodePng. A reference encoder built on libpng, at level 9 with adaptive
 * filtering, sets the size that encodePng must not exceed and the non-image chunks it must
 * reproduce. libpngEncode owns libpng's write structs, and libpngEncodeInto does the
 * setjmp-guarded writing.
 */
#include <gtest/gtest.h>

#include <csetjmp>
#include <random>

#include <png.h>
#include <zlib.h>

#include "codec_support.hpp"
#include "converter/codecs/codec.hpp"
#include "converter/codecs/png_deflate.hpp"

namespace marrowfen::testing {
namespace {

namespace codecs = converter::codecs;

// One chunk: its four-character type and its data, without the length or CRC.
struct Chunk {
    std::string type;
    std::vector<std::uint8_t> data;
};

// Walks the chunks after the 8-byte signature. Each is a 4-byte big-endian length, a 4-byte type,
// the data and a 4-byte CRC, so 12 bytes of framing. CRCs are not checked.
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

// IHDR data is width (4 bytes), height (4 bytes), then bit depth at 8 and colour type at 9.
// Palette depth is the smallest that holds the entry count: 2 entries give 1 bit, 4 give 2, 16
// give 4, 200 give 8. Opaque RGBA is written as RGB (2) and RGBA with alpha as type 6, at 8 or 16
// bits.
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
        // tRNS must appear exactly when the image is paletted and palette entry 1 has alpha 0.
        EXPECT_EQ(hasTrns, c.image.layout == Layout::Paletted && c.image.palette[1][3] == 0);

        const Image back = decode(*bytes);
        EXPECT_EQ(back.layout, c.image.layout);
        EXPECT_EQ(back.pixels, c.image.pixels);
        // Paletted images must also keep their palette entries, alpha included.
        if (c.image.layout == Layout::Paletted) { EXPECT_EQ(back.palette, c.image.palette); }
    }
}

TEST(PngCodec, WritesAtBestCompressionWithoutMetadata) {
    auto bytes = codecs::encodePng(gradient(64, 64));
    ASSERT_TRUE(bytes);
    std::vector<std::string> types;
    for (const auto& c : chunks(*bytes)) {
        types.push_back(c.type);
        // Checked on the chunk right after IHDR only. The low nibble of the first zlib byte is the
        // method, with 8 meaning deflate; the top two bits of the second byte are the level field,
        // where 3 means maximum.
        if (c.type == "IDAT" && types.size() == 2) {
            // zlib header: deflate, and level 9 sets the "maximum compression" level bits.
            EXPECT_EQ(c.data[0] & 0x0f, 8);
            EXPECT_EQ(c.data[1] >> 6, 3);
        }
    }
    EXPECT_EQ(types.front(), "IHDR");
    EXPECT_EQ(types.back(), "IEND");
    // An image with no metadata gets no ancillary chunks at all.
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
        // The Adam7 interlaced sample must decode to exactly the same pixels as the plain one.
        if (c.sameAs) { EXPECT_EQ(meanDiff(img, decode(readBytes(sample(c.sameAs)))), 0); }
    }

    // Bilevel expands to 0 and 255.
    const Image bilevel = decode(readBytes(sample("png/grey_1bit_320x180.png")));
    // 1-bit grey must be expanded to the full 8-bit range, not left as 0 and 1.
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
    // A 4-bit palette holds at most 16 entries.
    EXPECT_LE(decode(readBytes(sample("png/palette_16_4bit_320x180.png"))).palette.size(), 16u);
    // Grey with alpha keeps the alpha layout of the RGBA sample.
    const Image ga = decode(readBytes(sample("png/grey_alpha_320x240.png")));
    const Image rgba = decode(readBytes(sample("png/rgba_320x240.png")));
    // Starting at 3 and stepping by 4 reads each pixel's alpha, which must match the RGBA sample's
    // exactly.
    for (std::size_t i = 3; i < ga.pixels.size(); i += 4) ASSERT_EQ(ga.pixels[i], rgba.pixels[i]);
    // 16-bit samples keep their low bytes.
    const Image rgb16 = decode(readBytes(sample("png/rgb16_320x180.png")));
    bool lowBytesVary = false;
    // Steps over 16-bit samples and stops at the first whose low byte differs from the first
    // sample's. If every low byte were equal, the decoder could be dropping precision.
    for (std::size_t i = 0; i < rgb16.pixels.size() && !lowBytesVary; i += 2)
        lowBytesVary = (load16(&rgb16.pixels[i]) & 0xff) != (load16(&rgb16.pixels[0]) & 0xff);
    EXPECT_TRUE(lowBytesVary);
}

// A PNG file with the given header fields and image data, nothing else.
std::vector<std::uint8_t> pngFile(std::uint32_t w, std::uint32_t h, std::uint8_t depth,
                                  std::uint8_t colourType, const std::vector<std::uint8_t>& idat) {
    // The PNG signature followed by IHDR, IDAT and IEND. Each chunk gets its length, its type, its
    // data, and a CRC computed with zlib's crc32 over the type and data.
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
    // IHDR holds the big-endian width and height, the depth and colour type, and zeros for the
    // compression, filter and interlace methods.
    chunk("IHDR", {std::uint8_t(w >> 24), std::uint8_t(w >> 16), std::uint8_t(w >> 8),
                   std::uint8_t(w), std::uint8_t(h >> 24), std::uint8_t(h >> 16),
                   std::uint8_t(h >> 8), std::uint8_t(h), depth, colourType, 0, 0, 0});
    chunk("IDAT", idat);
    chunk("IEND", {});
    return png;
}

// A PNG of the given size whose pixel data is one empty stored deflate block.
std::vector<std::uint8_t> headerOnlyPng(std::uint32_t w, std::uint32_t h) {
    // 8-bit colour type 6 (RGBA, as the round-trip cases show), with a zlib stream that
    // decompresses to no bytes at all.
    return pngFile(w, h, 8, 6, {0x78, 0x01, 0x01, 0x00, 0x00, 0xff, 0xff, 0x00, 0x00, 0x00, 0x01});
}

// 16000*16000 is 256,000,000 pixels, under the 268435456 limit, but at 4 bytes each it is about 1
// GB. The decoder must refuse with its own message before allocating. At 4x4 the same stream
// reaches libpng and fails there with another png: message.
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
    // Each entry is a prefix matched with rfind at 0. Random bytes only need the "png: " prefix.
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
    // Flips bits in 60 bytes starting at offset 200 of a valid file; decoding must fail.
    for (std::size_t i = 200; i < 260; ++i) bytes[i] ^= 0x5a;
    EXPECT_FALSE(codecs::decodePng(bytes));
    // An empty image cannot be encoded.
    EXPECT_FALSE(codecs::encodePng(Image{}));
}

// ---- against libpng at its best ----

// What libpng writes at zlib level 9 with every filter (its adaptive filtering),
// with the same chunks we write: the yardstick for size and for the chunks
// around the image data. Handles the layouts the comparison below uses.
struct LibpngOut {
    // Bytes written by libpng, plus room for its error text. The text is at most 199 characters,
    // since snprintf writes the terminator within 200.
    std::vector<std::uint8_t> bytes;
    char message[200] = "";
};

// Write callback: appends each block libpng emits to the LibpngOut given as the io pointer.
void libpngWrite(png_structp png, png_bytep data, png_size_t n) {
    auto* out = static_cast<LibpngOut*>(png_get_io_ptr(png));
    out->bytes.insert(out->bytes.end(), data, data + n);
}
// Output goes to memory, so there is nothing to flush.
void libpngFlush(png_structp) {}
// Copies the message into the LibpngOut passed as the error pointer, then longjmps back to the
// setjmp in libpngEncodeInto. libpng requires this handler never to return.
[[noreturn]] void libpngError(png_structp png, png_const_charp message) {
    std::snprintf(static_cast<LibpngOut*>(png_get_error_ptr(png))->message, 200, "%s", message);
    png_longjmp(png, 1);
}

// Only trivially destructible locals here: libpng's errors jump back to setjmp.
bool libpngEncodeInto(png_structp png, png_infop info, const Image* image,
                      const converter::ImageMetadata* meta, png_bytepp rows, png_textp xmp,
                      const png_color* colours, const png_byte* alpha, int paletteSize,
                      int alphaCount, bool opaque) {
    // Returns false when libpngError jumps back here; the caller then destroys the structs and
    // throws.
    if (setjmp(png_jmpbuf(png))) return false;
    // Gray8 stays 8-bit grey. Rgba8 becomes RGB when the image is opaque and RGBA otherwise.
    // Palette depth follows the entry count, e.g. 16 entries give 4 bits and 17 give 8.
    int colourType = PNG_COLOR_TYPE_GRAY, depth = 8;
    if (image->layout == Layout::Rgba8) colourType = opaque ? PNG_COLOR_TYPE_RGB : PNG_COLOR_TYPE_RGBA;
    if (image->layout == Layout::Paletted) {
        colourType = PNG_COLOR_TYPE_PALETTE;
        depth = paletteSize <= 2 ? 1 : paletteSize <= 4 ? 2 : paletteSize <= 16 ? 4 : 8;
    }
    png_set_IHDR(png, info, image->width, image->height, depth, colourType, PNG_INTERLACE_NONE,
                 PNG_COMPRESSION_TYPE_DEFAULT, PNG_FILTER_TYPE_DEFAULT);
    if (colourType == PNG_COLOR_TYPE_PALETTE) {
        png_set_PLTE(png, info, colours, paletteSize);
        // tRNS lists alpha only up to the last entry that is not fully opaque.
        if (alphaCount > 0) png_set_tRNS(png, info, alpha, alphaCount, nullptr);
    }
    if (!meta->exif.empty())
        png_set_eXIf_1(png, info, png_uint_32(meta->exif.size()),
                       const_cast<png_bytep>(meta->exif.data()));
    if (xmp) png_set_text(png, info, xmp, 1);
    png_set_compression_level(png, 9);
    // All five filters let libpng pick one per row adaptively. The 1 MiB compression buffer sets
    // how much compressed data goes into each IDAT.
    png_set_filter(png, PNG_FILTER_TYPE_BASE, PNG_ALL_FILTERS);
    png_set_compression_buffer_size(png, 1 << 20);
    png_write_info(png, info);
    // Packs indices narrower than 8 bits, since each row holds one index per byte.
    if (depth < 8) png_set_packing(png);
    // Writes RGB from 4-byte RGBA rows by dropping the fourth byte after each pixel.
    if (colourType == PNG_COLOR_TYPE_RGB) png_set_filler(png, 0, PNG_FILLER_AFTER);
    png_write_image(png, rows);
    png_write_end(png, nullptr);
    return true;
}

std::vector<std::uint8_t> libpngEncode(const Image& image, const converter::ImageMetadata& meta) {
    // Only the layouts libpngEncodeInto handles are accepted; others throw before any libpng
    // struct is created.
    if (image.layout != Layout::Rgba8 && image.layout != Layout::Gray8 &&
        image.layout != Layout::Paletted)
        throw std::runtime_error("libpngEncode: unsupported layout");
    LibpngOut out;
    png_structp png = png_create_write_struct(PNG_LIBPNG_VER_STRING, &out, libpngError, nullptr);
    png_infop info = png_create_info_struct(png);
    png_set_write_fn(png, &out, libpngWrite, libpngFlush);
    // Row pointers point into the image itself; libpng's write API takes non-const rows, hence the
    // const_cast.
    std::vector<png_bytep> rows(image.height);
    for (int y = 0; y < image.height; ++y) rows[y] = const_cast<png_bytep>(image.row(y));
    // xmp.text points into xmpText, so xmpText must outlive the libpngEncodeInto call.
    std::string xmpText(meta.xmp.begin(), meta.xmp.end());
    png_text xmp{};
    xmp.compression = PNG_ITXT_COMPRESSION_NONE;
    // The keyword used for XMP packets in PNG iTXt chunks.
    xmp.key = const_cast<png_charp>("XML:com.adobe.xmp");
    xmp.text = xmpText.data();
    xmp.itxt_length = xmpText.size();
    xmp.lang = const_cast<png_charp>("");
    xmp.lang_key = const_cast<png_charp>("");
    png_color colours[256];
    png_byte alpha[256];
    int alphaCount = 0;
    // Splits the palette into RGB and alpha arrays. alphaCount is one past the last non-opaque
    // entry, e.g. alphas 255, 0, 255, 128, 255 give 4.
    for (std::size_t i = 0; i < image.palette.size(); ++i) {
        colours[i] = {image.palette[i][0], image.palette[i][1], image.palette[i][2]};
        alpha[i] = image.palette[i][3];
        if (alpha[i] != 255) alphaCount = int(i) + 1;
    }
    const bool ok = libpngEncodeInto(png, info, &image, &meta, rows.data(),
                                     meta.xmp.empty() ? nullptr : &xmp, colours, alpha,
                                     int(image.palette.size()), alphaCount,
                                     converter::isOpaque(image));
    // Destroyed on both paths before throwing, so a failed write does not leave libpng's structs
    // behind.
    png_destroy_write_struct(&png, &info);
    if (!ok) throw std::runtime_error(std::string("libpng: ") + out.message);
    return out.bytes;
}

// Our output must never be larger than libpng's. For the two photographs it must be at least 2%
// smaller, tested as ours * 100 < reference * 98 to stay in integers.
TEST(PngCodec, NeverLargerThanLibpngAtItsBestAndWritesTheSameChunks) {
    struct Case {
        const char* name;
        Image image;
        converter::ImageMetadata meta;
        bool clearlySmaller;  // a photograph: near-optimal parsing must show
    };
    auto load = [](const char* file) {
        auto img = converter::loadImage(sample(file));
        if (!img) throw std::runtime_error(img.error().message());
        return *img;
    };
    const Image camera = load("jpeg/exif_camera_640x360.jpg");
    ASSERT_FALSE(camera.metadata.exif.empty());
    converter::ImageMetadata withXmp = camera.metadata;
    const std::string packet = "<x:xmpmeta xmlns:x='adobe:ns:meta/'><rdf:RDF/></x:xmpmeta>";
    withXmp.xmp.assign(packet.begin(), packet.end());
    // libpngEncode writes no ICC profile, so the profile is cleared to keep the non-image chunks
    // comparable.
    withXmp.icc.clear();
    const Case cases[] = {
        {"natural photograph", load("jpeg/photo_640x360.jpg"), {}, true},
        {"photograph with EXIF and XMP", camera, withXmp, true},
        {"synthetic truecolour", decode(readBytes(sample("png/rgb_320x180.png"))), {}, false},
        {"RGBA with holes", decode(readBytes(sample("png/rgba_320x240.png"))), {}, false},
        {"grey", decode(readBytes(sample("png/grey_320x180.png"))), {}, false},
        {"paletted with tRNS", decode(readBytes(sample("png/palette_trns_320x240.png"))), {}, false},
        {"paletted, 16 colours", decode(readBytes(sample("png/palette_16_4bit_320x180.png"))), {},
         false},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        const auto reference = libpngEncode(c.image, c.meta);
        auto ours = codecs::encodePng(c.image, c.meta);
        ASSERT_TRUE(ours) << ours.error().message();
        EXPECT_LE(ours->size(), reference.size());
        if (c.clearlySmaller) { EXPECT_LT(ours->size() * 100, reference.size() * 98); }

        // Every chunk but the image data is libpng's, byte for byte and in its order.
        std::vector<Chunk> mine, theirs;
        // Every chunk except IDAT is collected from both files, and they must match in count,
        // type, data and order.
        for (auto& ch : chunks(*ours)) if (ch.type != "IDAT") mine.push_back(ch);
        for (auto& ch : chunks(reference)) if (ch.type != "IDAT") theirs.push_back(ch);
        ASSERT_EQ(mine.size(), theirs.size());
        for (std::size_t i = 0; i < mine.size(); ++i) {
            EXPECT_EQ(mine[i].type, theirs[i].type);
            EXPECT_EQ(mine[i].data, theirs[i].data) << mine[i].type;
        }
        const Image back = decode(*ours);
        // Both files must decode to the same pixels, and our metadata must survive the round trip.
        EXPECT_EQ(back.pixels, decode(reference).pixels);
        EXPECT_EQ(back.metadata.exif, c.meta.exif);
        EXPECT_EQ(back.metadata.xmp, c.meta.xmp);
    }
}

// A picture that fills several IDAT chunks and whose filter is chosen from a
// sample of its rows rather than from all of them.
TEST(PngCodec, LargePicturesSpanSeveralDataChunks) {
    // 1024x768 RGBA with noise XORed into every even row, so it compresses to more than 1 MiB.
    // Each IDAT must hold at most 1 << 20 bytes, and the picture must still round-trip exactly.
    Image image = gradient(1024, 768, true);
    std::mt19937 random(7);
    for (int y = 0; y < image.height; y += 2)  // noise on every other row keeps it large
        for (std::size_t x = 0; x < image.stride(); ++x) image.row(y)[x] ^= random() & 0x3f;
    auto bytes = codecs::encodePng(image);
    ASSERT_TRUE(bytes) << bytes.error().message();
    int idat = 0;
    for (const auto& c : chunks(*bytes)) {
        if (c.type != "IDAT") continue;
        ++idat;
        EXPECT_LE(c.data.size(), 1u << 20);
    }
    EXPECT_GT(idat, 1);
    EXPECT_EQ(decode(*bytes).pixels, image.pixels);
}

// Each filter written on its own decodes back exactly through libpng, at every
// filter distance, including rows no longer than one pixel.
TEST(PngCodec, EveryFilterDecodesExactly) {
    using codecs::png::Filtering;
    struct Case {
        const char* name;
        Image image;
        std::uint8_t depth, colourType;
    };
    std::mt19937 random(11);
    // XORs every third byte with up to 0x1f, so no filter sees runs of constant residuals.
    auto noisy = [&](Image img) {
        for (std::size_t i = 0; i < img.pixels.size(); i += 3) img.pixels[i] ^= random() & 0x1f;
        return img;
    };
    const Case cases[] = {
        {"grey, 1 byte apart", noisy(grey(37, 9)), 8, 0},
        {"RGBA, 4 bytes apart", noisy(gradient(37, 9, true)), 8, 6},
        {"RGBA 16-bit, 8 bytes apart", noisy(rgba16(37, 9, true)), 16, 6},
        {"one pixel wide", noisy(gradient(1, 9, true)), 8, 6},
    };
    for (const auto& c : cases) {
        const std::size_t rowBytes = c.image.stride();
        codecs::png::Scanlines rows;
        rows.height = std::size_t(c.image.height);
        rows.rowBytes = rowBytes;
        rows.bytesPerPixel = c.image.bytesPerPixel();
        // Copies row y into the caller's buffer; compressScanlines pulls rows through this
        // callback by index.
        rows.rowAt = [&](std::size_t y, std::uint8_t* out) {
            std::memcpy(out, c.image.row(int(y)), rowBytes);
            if (c.depth == 16)  // stored big-endian
                for (std::size_t i = 0; i < rowBytes; i += 2) std::swap(out[i], out[i + 1]);
        };
        // Every mode, from the five single filters to MinimumSum and Best, must give an IDAT that
        // decodes back to the same pixels.
        for (Filtering f : {Filtering::None, Filtering::Sub, Filtering::Up, Filtering::Average,
                            Filtering::Paeth, Filtering::MinimumSum, Filtering::Best}) {
            SCOPED_TRACE(std::string(c.name) + ", filtering " + std::to_string(int(f)));
            auto idat = codecs::png::compressScanlines(rows, f);
            ASSERT_TRUE(idat) << idat.error().message();
            // pngFile supplies a matching IHDR, so decodePng reads the compressed rows with the
            // right depth and colour type.
            const Image back = decode(pngFile(std::uint32_t(c.image.width),
                                              std::uint32_t(c.image.height), c.depth,
                                              c.colourType, *idat));
            EXPECT_EQ(back.pixels, c.image.pixels);
        }
    }
}

// The ICC profile from the icc_adobergb sample must be written for an RGB PNG. It must be dropped
// for a grey PNG, and also when cut short by one byte.
TEST(PngCodec, WritesAProfileThatSuitsTheColourType) {
    auto jpeg = codecs::decodeJpeg(readBytes(sample("jpeg/icc_adobergb_640x360.jpg")), {});
    ASSERT_TRUE(jpeg) << jpeg.error().message();
    const auto& profile = jpeg->metadata.icc;
    ASSERT_FALSE(profile.empty());
    converter::ImageMetadata meta;
    meta.icc = profile;

    auto colour = codecs::encodePng(gradient(16, 16), meta);
    ASSERT_TRUE(colour);
    EXPECT_EQ(decode(*colour).metadata.icc, profile);
    // An RGB profile does not describe grey pixels, and a damaged one nothing.
    auto grey8 = codecs::encodePng(grey(16, 16), meta);
    ASSERT_TRUE(grey8);
    EXPECT_TRUE(decode(*grey8).metadata.icc.empty());
    meta.icc.resize(meta.icc.size() - 1);
    auto damaged = codecs::encodePng(gradient(16, 16), meta);
    ASSERT_TRUE(damaged);
    EXPECT_TRUE(decode(*damaged).metadata.icc.empty());
}

}  // namespace
}  // namespace marrowfen::testing
