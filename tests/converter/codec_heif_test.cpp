/*
 * Tests the HEIF and AVIF codec through decodeHeif, encodeHeic, encodeAvif, the general loadImage
 * path and GetImageDimensions. Helpers build a four-colour test picture and write HEIF files
 * straight through libheif, choosing the orientation, bit depth and nclx code points, so the
 * decoder sees inputs the encoders under test do not produce. Lossy coding means pixels are
 * compared with meanDiff or per-channel tolerances, not exactly. The tests also check that the
 * header size agrees with the decoded size, and that damaged, oversized or misnamed files fail
 * with a "heif: " prefix or the pixel-limit message.
 */
#include <gtest/gtest.h>
#include <lcms2.h>
#include <libheif/heif.h>

#include <filesystem>
#include <map>
#include <memory>
#include <set>

#include "codec_support.hpp"
#include "converter/codecs/codec.hpp"
#include "converter/pipeline.hpp"

namespace marrowfen::testing {
namespace {

namespace codecs = converter::codecs;
using converter::GetImageDimensions;
using converter::loadImage;

// Unwraps the Expected and throws the codec's own message, so a failed decode becomes a test error
// without an ASSERT at every call site.
Image decode(const std::vector<std::uint8_t>& bytes) {
    auto img = codecs::decodeHeif(bytes);
    if (!img) throw std::runtime_error(img.error().message());
    return *img;
}

// Steps by bytesPerPixel rather than a fixed 4, so the same helper reads 8-bit RGBA and the 16-bit
// layouts that deep files decode to.
const std::uint8_t* px(const Image& img, int x, int y) {
    return img.row(y) + img.bytesPerPixel() * x;
}

// A picture whose quarters differ, so a turn or a mirror shows: red top left,
// green top right, blue bottom left, white bottom right.
Image quarters(int w, int h) {
    // The quarter index is (bottom ? 2 : 0) + (right ? 1 : 0). For w=64, h=32 and pixel 40,5:
    // right is true and bottom is false, so index 1 (green) is used.
    Image img = Image::make(w, h, Layout::Rgba8);
    for (int y = 0; y < h; ++y)
        for (int x = 0; x < w; ++x) {
            std::uint8_t* p = img.row(y) + 4 * x;
            const bool right = x >= w / 2, bottom = y >= h / 2;
            const std::uint8_t rgb[4][3] = {{220, 20, 20}, {20, 200, 20}, {20, 20, 220}, {240, 240, 240}};
            // Only the three colour bytes come from the table; alpha is set to opaque on the next
            // line.
            std::memcpy(p, rgb[(bottom ? 2 : 0) + (right ? 1 : 0)], 3);
            p[3] = 255;
        }
    return img;
}

// libheif used directly, for files the engine itself never writes: rotated ones,
// deep ones and ones that describe their colours with nclx code points.
struct Deleters {
    // One functor with an overload per libheif type, so each unique_ptr frees its object with the
    // matching release call.
    void operator()(heif_context* c) const { heif_context_free(c); }
    void operator()(heif_image* i) const { heif_image_release(i); }
    void operator()(heif_encoder* e) const { heif_encoder_release(e); }
    void operator()(heif_encoding_options* o) const { heif_encoding_options_free(o); }
    void operator()(heif_color_profile_nclx* n) const { heif_nclx_color_profile_free(n); }
};

struct Written {
    std::vector<std::uint8_t> bytes;
};

// libheif writer callback: appends each chunk to the Written passed as the user pointer and always
// reports success, so every write lands in memory.
heif_error collect(heif_context*, const void* data, size_t size, void* u) {
    auto* w = static_cast<Written*>(u);
    w->bytes.insert(w->bytes.end(), static_cast<const std::uint8_t*>(data),
                    static_cast<const std::uint8_t*>(data) + size);
    return {heif_error_Ok, heif_suberror_Unspecified, "ok"};
}

struct RawHeif {
    // Codec used for the coded picture; AV1 unless a case asks for HEVC.
    heif_compression_format format = heif_compression_AV1;
    // Stored in the file as an orientation for the reader to apply; the pixels themselves are
    // written unturned.
    heif_orientation orientation = heif_orientation_normal;
    // Coded bit depth; above 8 the plane is filled with 16-bit big-endian samples.
    int bits = 8;
    int primaries = 0, transfer = 0;  // nclx code points; 0 leaves libheif's default
};

// Uses EXPECT rather than ASSERT because gtest's fatal assertions need a void function, and this
// one returns the encoded bytes.
std::vector<std::uint8_t> writeRaw(const Image& rgba, const RawHeif& how) {
    std::unique_ptr<heif_context, Deleters> ctx(heif_context_alloc());
    heif_encoder* enc = nullptr;
    EXPECT_EQ(heif_context_get_encoder_for_format(ctx.get(), how.format, &enc).code, heif_error_Ok);
    std::unique_ptr<heif_encoder, Deleters> encoder(enc);
    heif_encoder_set_lossy_quality(enc, 90);
    heif_image* raw = nullptr;
    // Deep pictures use interleaved RRGGBBAA big-endian, 8 bytes per pixel; others use plain RGBA,
    // 4 bytes per pixel. The offsets below follow these sizes.
    const bool deep = how.bits > 8;
    heif_image_create(rgba.width, rgba.height, heif_colorspace_RGB,
                      deep ? heif_chroma_interleaved_RRGGBBAA_BE : heif_chroma_interleaved_RGBA,
                      &raw);
    std::unique_ptr<heif_image, Deleters> image(raw);
    heif_image_add_plane(raw, heif_channel_interleaved, rgba.width, rgba.height, how.bits);
    int stride = 0;
    std::uint8_t* plane = heif_image_get_plane(raw, heif_channel_interleaved, &stride);
    for (int y = 0; y < rgba.height; ++y)
        for (int x = 0; x < rgba.width; ++x)
            for (int c = 0; c < 4; ++c) {
                const std::uint8_t v = rgba.row(y)[4 * x + c];
                if (deep) {
                    // Rescales 0..255 to the coded range. At 10 bits: 255 gives 1023 and 128 gives
                    // 128*1023/255 = 513, stored as the bytes 0x02 then 0x01.
                    const int wide = v * ((1 << how.bits) - 1) / 255;
                    plane[y * stride + 8 * x + 2 * c] = static_cast<std::uint8_t>(wide >> 8);
                    plane[y * stride + 8 * x + 2 * c + 1] = static_cast<std::uint8_t>(wide & 255);
                } else {
                    plane[y * stride + 4 * x + c] = v;
                }
            }
    // The options object, and the nclx profile it may point to, stay alive until
    // heif_context_encode_image below has read them.
    std::unique_ptr<heif_encoding_options, Deleters> options(heif_encoding_options_alloc());
    options->image_orientation = how.orientation;
    std::unique_ptr<heif_color_profile_nclx, Deleters> nclx;
    // A primaries value of 0 skips the nclx block entirely, so libheif writes its default colour
    // description.
    if (how.primaries) {
        nclx.reset(heif_nclx_color_profile_alloc());
        heif_nclx_color_profile_set_color_primaries(nclx.get(), how.primaries);
        heif_nclx_color_profile_set_transfer_characteristics(nclx.get(), how.transfer);
        heif_nclx_color_profile_set_matrix_coefficients(nclx.get(), 6);
        nclx->full_range_flag = 1;
        options->output_nclx_profile = nclx.get();
        // Cleared so the nclx profile is actually written to the file, which the profile test
        // depends on.
        options->macOS_compatibility_workaround_no_nclx_profile = 0;
        heif_image_set_nclx_color_profile(raw, nclx.get());
    }
    EXPECT_EQ(heif_context_encode_image(ctx.get(), raw, enc, options.get(), nullptr).code,
              heif_error_Ok);
    Written out;
    // First field is the writer API version; collect receives the Written passed as the last
    // argument of heif_context_write.
    heif_writer writer{1, collect};
    EXPECT_EQ(heif_context_write(ctx.get(), &writer, &out).code, heif_error_Ok);
    return out.bytes;
}

// Each sample goes through loadImage, the path real conversions take. It must come out upright
// RGBA, near the PNG it was encoded from, and with the same size its header reports.
TEST(HeifCodec, SamplesDecodeUprightWithPlausiblePixels) {
    struct Case {
        const char* file;
        int width, height;
        bool alpha;
        const char* reference;  // what the sample was encoded from
    };
    const Case cases[] = {
        {"other/photo_320x180.heic", 320, 180, false, "png/rgb_320x180.png"},
        {"other/photo_alpha_320x240.heif", 320, 240, true, "png/rgba_320x240.png"},
        {"other/photo_320x180.avif", 320, 180, false, "png/rgb_320x180.png"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.file);
        auto img = loadImage(sample(c.file));
        ASSERT_TRUE(img) << img.error().message();
        EXPECT_EQ(img->width, c.width);
        EXPECT_EQ(img->height, c.height);
        EXPECT_EQ(img->layout, Layout::Rgba8);
        EXPECT_TRUE(img->metadata.upright);
        // Only the sample with alpha may decode as non-opaque.
        EXPECT_EQ(!converter::isOpaque(*img), c.alpha);
        // Lossy, but the same picture the right way round.
        EXPECT_LT(meanDiff(loadOrDie(sample(c.reference)), *img), 6);
        auto size = GetImageDimensions(sample(c.file));
        ASSERT_TRUE(size) << size.error().message();
        EXPECT_EQ(*size, std::make_pair(c.width, c.height));
    }
}

// Writes the quarter picture with each orientation flag. The header size and the decoded pixels
// must both show it turned exactly once. For rotate_90_cw the 64x32 source becomes 32x64, with the
// old bottom-left (blue) at top left and the old top-left (red) at top right.
TEST(HeifCodec, RotationAndMirroringAreAppliedOnceAndInTheHeaderSize) {
    struct Case {
        heif_orientation orientation;
        int width, height;
        // Which quarter colour lands top left and top right once shown upright.
        int topLeft, topRight;
    };
    // 0 red, 1 green, 2 blue, 3 white (see quarters()).
    const Case cases[] = {
        {heif_orientation_normal, 64, 32, 0, 1},
        {heif_orientation_flip_horizontally, 64, 32, 1, 0},
        {heif_orientation_rotate_180, 64, 32, 3, 2},
        {heif_orientation_rotate_90_cw, 32, 64, 2, 0},
        {heif_orientation_rotate_270_cw, 32, 64, 1, 3},
    };
    const std::uint8_t colours[4][3] = {{220, 20, 20}, {20, 200, 20}, {20, 20, 220}, {240, 240, 240}};
    TempDir dir;
    for (const auto& c : cases) {
        SCOPED_TRACE(c.orientation);
        // HEVC at the default 8 bits; only the orientation flag differs between cases.
        const auto bytes = writeRaw(quarters(64, 32), {heif_compression_HEVC, c.orientation});
        const std::string path = dir.file("turned.heic");
        writeBytes(path, bytes);
        auto size = GetImageDimensions(path);
        ASSERT_TRUE(size) << size.error().message();
        EXPECT_EQ(*size, std::make_pair(c.width, c.height));

        const Image img = decode(bytes);
        ASSERT_EQ(img.width, c.width);
        ASSERT_EQ(img.height, c.height);
        EXPECT_TRUE(img.metadata.upright);
        for (int i = 0; i < 3; ++i) {
            // Probes sit 4 pixels in from the corners, well inside one quarter, with a tolerance
            // of 24 for lossy coding near colour edges.
            EXPECT_NEAR(px(img, 4, 4)[i], colours[c.topLeft][i], 24);
            EXPECT_NEAR(px(img, img.width - 5, 4)[i], colours[c.topRight][i], 24);
        }
    }
}

TEST(HeifCodec, RoundTripsStayCloseAndKeepAlpha) {
    struct Case {
        const char* name;
        // Both encoders share one signature: picture, quality slider and metadata to embed.
        Expected<codecs::Buffer> (*encode)(const Image&, int, const converter::ImageMetadata&);
        const char* brand;
    };
    const Case cases[] = {
        {"heic", codecs::encodeHeic, "heic"},
        {"avif", codecs::encodeAvif, "avif"},
    };
    const Image photo = loadOrDie(sample("jpeg/photo_160x90.jpg"));
    const Image translucent = gradient(64, 48, true);
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        auto bytes = c.encode(photo, 85, {});
        ASSERT_TRUE(bytes) << bytes.error().message();
        // Bytes 8 to 11 are the major brand of the leading ftyp box, after its 4-byte size and
        // 4-byte type.
        EXPECT_EQ(std::string(bytes->begin() + 8, bytes->begin() + 12), c.brand);
        const Image back = decode(*bytes);
        EXPECT_EQ(back.width, 160);
        EXPECT_EQ(back.height, 90);
        EXPECT_TRUE(converter::isOpaque(back));
        EXPECT_LT(meanDiff(photo, back), 4);

        // A lower quality slider must yield a smaller file than quality 85 does.
        auto low = c.encode(photo, 20, {});
        ASSERT_TRUE(low);
        EXPECT_LT(low->size(), bytes->size());

        auto alpha = c.encode(translucent, 85, {});
        ASSERT_TRUE(alpha) << alpha.error().message();
        const Image backAlpha = decode(*alpha);
        EXPECT_FALSE(converter::isOpaque(backAlpha));
        // Alpha is sampled at four columns across row 10 of the translucent gradient and must
        // match within 6.
        for (int x : {0, 20, 40, 63})
            EXPECT_NEAR(px(backAlpha, x, 10)[3], px(translucent, x, 10)[3], 6) << x;
        EXPECT_LT(meanDiff(translucent, backAlpha), 5);

        // Odd sizes and images that are not RGBA go through as well.
        auto odd = c.encode(grey(7, 5), 85, {});
        ASSERT_TRUE(odd) << odd.error().message();
        EXPECT_EQ(decode(*odd).width, 7);
        // An empty image must be refused, not encoded.
        EXPECT_FALSE(c.encode(Image{}, 85, {}));
    }
}

TEST(HeifCodec, SliderValuesOfOneEncoderSettingGiveTheSameBytes) {
    // A size budget's search encodes one slider value of each setting and answers
    // the highest of its run: right only while libheif makes nothing else of the
    // quality. Every slider value, an opaque photo and a translucent picture.
    struct Case {
        const char* name;
        Expected<codecs::Buffer> (*encode)(const Image&, int, const converter::ImageMetadata&);
        int (*setting)(int);
    };
    const Case cases[] = {
        {"heic", codecs::encodeHeic, codecs::heicRateFactor},
        {"avif", codecs::encodeAvif, codecs::avifQuantiser},
    };
    const Image pictures[] = {loadOrDie(sample("jpeg/photo_160x90.jpg")), gradient(64, 48, true)};
    for (const auto& c : cases) {
        for (const Image& picture : pictures) {
            SCOPED_TRACE(std::string(c.name) +
                         (converter::isOpaque(picture) ? " opaque" : " alpha"));
            std::map<int, std::vector<std::uint8_t>> bySetting;
            std::set<std::vector<std::uint8_t>> distinct;
            for (int q = 1; q <= 100; ++q) {
                auto bytes = c.encode(picture, q, {});
                ASSERT_TRUE(bytes) << bytes.error().message();
                // try_emplace keeps the bytes of the first quality that maps to each setting. Any
                // later quality with the same setting must then produce identical bytes.
                const auto [first, fresh] = bySetting.try_emplace(c.setting(q), *bytes);
                if (!fresh) {
                    EXPECT_TRUE(first->second == *bytes) << "quality " << q;
                }
                distinct.insert(*bytes);
            }
            // The settings are the encoder's own: fewer than the slider's values,
            // each lower for a higher quality.
            EXPECT_LT(bySetting.size(), 60u);
            for (int q = 2; q <= 100; ++q) EXPECT_LE(c.setting(q), c.setting(q - 1)) << q;
            // More than half as many distinct outputs as settings, so different settings really do
            // change the encoded bytes.
            EXPECT_GT(distinct.size(), bySetting.size() / 2);
        }
    }
}

TEST(HeifCodec, MetadataBlocksTravelBothWays) {
    // A minimal little-endian TIFF structure with one IFD entry (Orientation 1).
    const std::vector<std::uint8_t> exif = {'I', 'I', 42, 0, 8, 0, 0, 0, 1, 0, 0x12, 0x01,
                                            3,   0,   1,  0, 0, 0, 1, 0, 0, 0, 0,    0, 0, 0};
    const std::string xmpText =
        "<x:xmpmeta xmlns:x=\"adobe:ns:meta/\"><rdf:RDF "
        "xmlns:rdf=\"http://www.w3.org/1999/02/22-rdf-syntax-ns#\"/></x:xmpmeta>";
    Image img = gradient(32, 24);
    img.metadata.exif = exif;
    img.metadata.xmp.assign(xmpText.begin(), xmpText.end());
    // Each encoder gets the metadata explicitly; the decoded blocks must match byte for byte.
    for (auto encode : {codecs::encodeHeic, codecs::encodeAvif}) {
        auto bytes = encode(img, 80, img.metadata);
        ASSERT_TRUE(bytes) << bytes.error().message();
        const Image back = decode(*bytes);
        EXPECT_EQ(back.metadata.exif, exif);
        EXPECT_EQ(std::string(back.metadata.xmp.begin(), back.metadata.xmp.end()), xmpText);
    }
    // Nothing is written that the image does not carry.
    auto bare = codecs::encodeAvif(gradient(32, 24), 80);
    ASSERT_TRUE(bare);
    EXPECT_TRUE(decode(*bare).metadata.exif.empty());
    EXPECT_TRUE(decode(*bare).metadata.xmp.empty());
}

// Opens the ICC bytes with Little CMS and returns the English description. Bytes that do not parse
// give "(unreadable)" instead of a null profile.
std::string profileDescription(const std::vector<std::uint8_t>& icc) {
    cmsHPROFILE p = cmsOpenProfileFromMem(icc.data(), static_cast<cmsUInt32Number>(icc.size()));
    if (!p) return "(unreadable)";
    char text[256] = {};
    cmsGetProfileInfoASCII(p, cmsInfoDescription, "en", "US", text, sizeof text);
    cmsCloseProfile(p);
    return text;
}

TEST(HeifCodec, DeepPicturesStaySixteenBitAndNclxBecomesAProfile) {
    struct Case {
        const char* name;
        int bits, primaries, transfer;
        bool profile;  // an equivalent ICC profile is expected
    };
    // The cases named sRGB expect no ICC profile; every other colour description must be turned
    // into one.
    const Case cases[] = {
        {"8-bit sRGB", 8, 1, 13, false},
        {"8-bit Display P3", 8, 12, 13, true},
        {"10-bit sRGB", 10, 1, 13, false},
        {"10-bit BT.2020 PQ", 10, 9, 16, true},
        {"12-bit BT.709", 12, 1, 1, true},
    };
    const Image source = gradient(48, 32, true);
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        const Image img = decode(writeRaw(source, {heif_compression_HEVC, heif_orientation_normal,
                                                   c.bits, c.primaries, c.transfer}));
        // Any depth above 8 bits decodes to the 16-bit layout; 8-bit files stay 8-bit.
        EXPECT_EQ(img.layout, c.bits > 8 ? Layout::Rgba16 : Layout::Rgba8);
        EXPECT_EQ(!img.metadata.icc.empty(), c.profile);
        if (c.profile) {
            EXPECT_EQ(profileDescription(img.metadata.icc), "HEIF colour description (nclx)");
        }
        // The samples fill the 16-bit range whatever the coded depth.
        EXPECT_LT(meanDiff(source, img), 4);
        if (c.bits > 8) {
            std::uint16_t opaqueAlpha = 0;
            // Byte offset 6 is the fourth 16-bit sample, alpha, of the last pixel in row 0. A
            // value above 65000 shows that 10- and 12-bit samples are widened to the full 16-bit
            // range.
            std::memcpy(&opaqueAlpha, px(img, img.width - 1, 0) + 6, 2);
            EXPECT_GT(opaqueAlpha, 65000);
        }
    }
}

TEST(HeifCodec, DamagedAndHostileFilesFailCleanly) {
    const auto heic = readBytes(sample("other/photo_320x180.heic"));
    struct Case {
        const char* name;
        std::vector<std::uint8_t> bytes;
    };
    // The first 40 bytes of the sample, which the case table calls ftyp only.
    std::vector<std::uint8_t> noData(heic.begin(), heic.begin() + 40);
    std::vector<std::uint8_t> scrambled = heic;
    // Flips bits in every seventh byte of the second half, so the headers stay readable and the
    // damage falls in later data.
    for (std::size_t i = heic.size() / 2; i < heic.size(); i += 7) scrambled[i] ^= 0x5a;
    const Case cases[] = {
        {"empty", {}},
        {"ftyp only", noData},
        {"truncated", readBytes(sample("damaged/truncated_half.heic"))},
        {"scrambled picture data", scrambled},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        auto img = codecs::decodeHeif(c.bytes);
        // A decode that succeeds is accepted only if it kept the true width of 320.
        if (img) {
            // A decoder may conceal damage in the coded data; it still has the size.
            EXPECT_EQ(img->width, 320);
            continue;
        }
        EXPECT_EQ(img.error().message().rfind("heif: ", 0), 0u) << img.error().message();
    }

    TempDir dir;
    converter::ImageFile file;
    file.ID = "x";
    file.Path = dir.file("broken.heic");
    file.Name = "broken";
    writeBytes(file.Path, readBytes(sample("damaged/truncated_half.heic")));
    converter::Settings settings;
    settings.OutputFormat = "png";
    // The full conversion path must report the decoder's failure with its own prefix, not crash or
    // write output.
    const auto r = converter::ConvertFile(file, settings, 0);
    EXPECT_FALSE(r.Success);
    EXPECT_EQ(r.Error.rfind("cannot load image: heif: ", 0), 0u) << r.Error;
}

// A grid's canvas is declared in its own data; one far larger than the picture's
// size is refused before libheif allocates it (this one asked for 5 GB).
TEST(HeifCodec, GridLargerThanItsPictureIsRefusedBeforeAllocating) {
    // The error must name the canvas size the grid declared, which shows the refusal came from the
    // size check.
    auto img = codecs::decodeHeif(readBytes(sample("damaged/grid_larger_than_image.heic")));
    ASSERT_FALSE(img);
    EXPECT_EQ(img.error().message().rfind("heif: ", 0), 0u) << img.error().message();
    EXPECT_NE(img.error().message().find("29801x26119"), std::string::npos) << img.error().message();
}

// Valid files whose shown picture is much smaller than what is coded: a clean
// aperture over a single picture or over a grid's canvas, and a small picture kept
// in one larger tile. Each shows red, green, blue and yellow quarters; a magenta
// border lies outside what should be shown, and the tile seams of the 2x2 grid run
// at 256 through the quarters.
TEST(HeifCodec, CroppedAndTiledPicturesDecodeAtTheirShownSize) {
    struct Probe {
        int x, y;
        std::uint8_t r, g, b;
    };
    struct Case {
        const char* file;
        int width, height;
        std::vector<Probe> probes;
    };
    // Full channel value for the probe colours below.
    constexpr std::uint8_t H = 255;
    // In the grid case, probes at 255 and 256 sit on either side of a tile seam and must show the
    // same quarter colour.
    const Case cases[] = {
        {"other/clap_100x60_of_300x200.heic", 100, 60,
         {{0, 0, H, 0, 0}, {99, 0, 0, H, 0}, {0, 59, 0, 0, H}, {99, 59, H, H, 0}, {25, 45, 0, 0, H}}},
        {"other/grid_2x2_400x300.heic", 400, 300,
         {{100, 75, H, 0, 0}, {255, 75, 0, H, 0}, {256, 75, 0, H, 0}, {100, 255, 0, 0, H},
          {100, 256, 0, 0, H}, {399, 299, H, H, 0}, {0, 0, H, 0, 0}}},
        {"other/grid_2x2_clap_100x60.heic", 100, 60,
         {{0, 0, H, 0, 0}, {99, 0, 0, H, 0}, {0, 59, 0, 0, H}, {99, 59, H, H, 0}}},
        {"other/grid_one_tile_301x201.heic", 301, 201,
         {{10, 10, H, 0, 0}, {160, 10, 0, H, 0}, {10, 150, 0, 0, H}, {200, 150, H, H, 0}}},
        {"other/grid_one_tile_clap_301x201.heic", 301, 201,
         {{10, 10, H, 0, 0}, {160, 10, 0, H, 0}, {10, 150, 0, 0, H}, {200, 150, H, H, 0}}},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.file);
        auto img = loadImage(sample(c.file));
        // Records the failure and moves on, so one unreadable file does not hide results for the
        // rest.
        if (!img) {
            ADD_FAILURE() << img.error().message();
            continue;
        }
        EXPECT_EQ(img->width, c.width);
        EXPECT_EQ(img->height, c.height);
        // Pixel probes would index out of range on a wrong size, so they are skipped.
        if (img->width != c.width || img->height != c.height) continue;
        for (const auto& p : c.probes) {
            SCOPED_TRACE(::testing::Message() << "at " << p.x << "," << p.y);
            const std::uint8_t* got = px(*img, p.x, p.y);
            EXPECT_NEAR(got[0], p.r, 12);
            EXPECT_NEAR(got[1], p.g, 12);
            EXPECT_NEAR(got[2], p.b, 12);
        }
        auto size = GetImageDimensions(sample(c.file));
        ASSERT_TRUE(size) << size.error().message();
        EXPECT_EQ(*size, std::make_pair(c.width, c.height));
    }
}

TEST(HeifCodec, PixelLimitAppliesBeforeDecoding) {
    // A valid file whose picture is larger than the engine takes: 20000 x 16000.
    // libheif only parses the header here, so the test stays quick.
    auto bytes = readBytes(sample("other/photo_320x180.heic"));
    // Patch the ispe box (image spatial extents) of the sample.
    const std::string ispe = "ispe";
    auto at = std::search(bytes.begin(), bytes.end(), ispe.begin(), ispe.end());
    ASSERT_NE(at, bytes.end());
    // Past the 4-byte "ispe" type come 4 bytes of version and flags, then the big-endian width and
    // height, so the width starts 8 bytes after the match.
    const std::size_t w = static_cast<std::size_t>(at - bytes.begin()) + 8;
    const std::uint32_t width = 20000, height = 16000;
    for (int i = 0; i < 4; ++i) {
        // Big-endian byte order: 20000 is 0x00004E20, written as 00 00 4E 20. 20000x16000 =
        // 320,000,000 pixels, above the limit of 268,435,456.
        bytes[w + i] = static_cast<std::uint8_t>(width >> (24 - 8 * i));
        bytes[w + 4 + i] = static_cast<std::uint8_t>(height >> (24 - 8 * i));
    }
    auto img = codecs::decodeHeif(bytes);
    ASSERT_FALSE(img);
    EXPECT_EQ(img.error().message(), "image: 20000x16000 exceeds the limit of 268435456 pixels");
}

TEST(HeifCodec, MisnamedFilesAreRecognisedByTheirBrand) {
    TempDir dir;
    struct Case {
        const char* sample;
        const char* name;
    };
    const Case cases[] = {
        {"other/photo_320x180.heic", "phone.jpg"},
        {"other/photo_320x180.avif", "browser.png"},
        {"other/photo_alpha_320x240.heif", "noextension"},
    };
    // Files are loaded under a wrong or missing extension; recognition must come from the ftyp
    // brand, and the header size must still match the decoded size.
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        writeBytes(dir.file(c.name), readBytes(sample(c.sample)));
        auto img = loadImage(dir.file(c.name));
        ASSERT_TRUE(img) << img.error().message();
        auto size = GetImageDimensions(dir.file(c.name));
        ASSERT_TRUE(size);
        EXPECT_EQ(*size, std::make_pair(img->width, img->height));
    }
    // An ISO media file of another kind (an MP4 video) is not taken for a picture.
    std::vector<std::uint8_t> mp4 = {0, 0, 0, 24, 'f', 't', 'y', 'p', 'i', 's', 'o', 'm',
                                     0, 0, 2, 0,  'i', 's', 'o', 'm', 'm', 'p', '4', '1'};
    // A well-formed ftyp box with an isom brand, which sniff must not treat as a HEIF picture.
    EXPECT_EQ(codecs::sniff(mp4), codecs::Signature::None);
}

}  // namespace
}  // namespace marrowfen::testing
