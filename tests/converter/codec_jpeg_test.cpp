/*
 * Tests the JPEG encoder and decoder through codecs::encodeJpeg and codecs::decodeJpeg. The
 * encoded stream's structure is checked by splitting it into marker segments with segments() and
 * looking them up with find(). Encoder tests cover frame header sampling factors, quantisation
 * tables, which application segments appear, and size limits. Decoder tests compare sample
 * variants against a reference photograph, check the exact failure messages for truncated,
 * oversized or scan-flooded input, and check the output size chosen for fit hints. decode() turns
 * a failed result into an exception. The last test runs loadImage from four threads and compares
 * each result with a single-threaded baseline.
 */
#include <gtest/gtest.h>

#include <map>
#include <thread>

#include "codec_support.hpp"
#include "converter/codecs/codec.hpp"

namespace marrowfen::testing {
namespace {

namespace codecs = converter::codecs;

// One parsed marker segment: the marker byte that follows 0xff, and the payload that follows the
// two length bytes, so body never contains the length field.
struct Segment {
    std::uint8_t marker;
    std::vector<std::uint8_t> body;
};

// The marker segments between SOI and the first scan.
std::vector<Segment> segments(const std::vector<std::uint8_t>& jpeg) {
    std::vector<Segment> out;
    // Starts past the two-byte start-of-image marker. Each segment is 0xff, a marker byte, then a
    // big-endian length that counts its own two bytes but not the marker's.
    std::size_t pos = 2;
    // Stops at the first byte that is not 0xff, or when fewer than four bytes remain for the
    // marker and the length.
    while (pos + 4 <= jpeg.size() && jpeg[pos] == 0xff) {
        const std::uint8_t marker = jpeg[pos + 1];
        // Example: length bytes 0x00 0x11 give 17, so the body runs over 15 bytes, from pos+4 to
        // pos+2+17.
        const std::size_t len = jpeg[pos + 2] << 8 | jpeg[pos + 3];
        out.push_back({marker, {jpeg.begin() + pos + 4, jpeg.begin() + pos + 2 + len}});
        // The scan segment's header is kept, but parsing ends there because entropy-coded data
        // follows it rather than further segments.
        if (marker == 0xda) break;
        pos += 2 + len;
    }
    return out;
}

// Returns the first segment with this marker, or nullptr. The pointer points into s, so s must
// outlive it.
const Segment* find(const std::vector<Segment>& s, std::uint8_t marker) {
    for (const auto& seg : s)
        if (seg.marker == marker) return &seg;
    return nullptr;
}

// A decode hint with only the fit box set; every other field keeps DecodeHint's default.
converter::DecodeHint fit(int width, int height) {
    converter::DecodeHint hint;
    hint.fitWidth = width;
    hint.fitHeight = height;
    return hint;
}

// Throws with the codec's own message, so a failing test stops there with that text instead of
// dereferencing an empty result.
Image decode(const std::vector<std::uint8_t>& bytes, converter::DecodeHint hint = {}) {
    auto img = codecs::decodeJpeg(bytes, hint);
    if (!img) throw std::runtime_error(img.error().message());
    return *img;
}

TEST(JpegCodec, ColourOutputIsBaseline420WithoutMetadata) {
    auto bytes = codecs::encodeJpeg(gradient(64, 48), 90);
    ASSERT_TRUE(bytes) << bytes.error().message();
    const auto segs = segments(*bytes);
    // 0xc0 is the baseline frame header and 0xc2 the progressive one; colour output must use the
    // first and never the second.
    const Segment* sof = find(segs, 0xc0);
    ASSERT_NE(sof, nullptr) << "baseline frame header expected";
    EXPECT_EQ(find(segs, 0xc2), nullptr);
    // The frame header body is precision, height at 1–2, width at 3–4 and the component count at
    // 5, then three bytes per component whose second byte is the sampling factor, hence offsets 7,
    // 10 and 13.
    ASSERT_EQ(sof->body[5], 3);      // components
    EXPECT_EQ(sof->body[7], 0x22);   // Y: 2x2
    EXPECT_EQ(sof->body[10], 0x11);  // Cb
    EXPECT_EQ(sof->body[13], 0x11);  // Cr
    // Height comes before width: 48 and then 64 for the 64x48 gradient.
    EXPECT_EQ((sof->body[1] << 8 | sof->body[2]), 48);
    EXPECT_EQ((sof->body[3] << 8 | sof->body[4]), 64);
    for (const auto& s : segs)  // JFIF (APP0) is allowed, no other application segment
        EXPECT_FALSE(s.marker >= 0xe1 && s.marker <= 0xef) << "APP" << int(s.marker - 0xe0);
    EXPECT_EQ(find(segs, 0xfe), nullptr);  // no comment
}

// Each layout is encoded at quality 95 and decoded again. Grey input, 8- or 16-bit, comes back as
// one-component Gray8; paletted and 16-bit RGBA input comes back as three-component Rgba8.
TEST(JpegCodec, RoundTripsEveryLayoutClosely) {
    struct Case {
        const char* name;
        Image image;
        Layout decoded;
    };
    std::vector<Case> cases;
    cases.push_back({"rgba8", gradient(80, 60), Layout::Rgba8});
    cases.push_back({"gray8", grey(80, 60), Layout::Gray8});
    cases.push_back({"gray16", grey16(80, 60), Layout::Gray8});
    cases.push_back({"paletted", paletted(80, 60, 7), Layout::Rgba8});
    cases.push_back({"rgba16", rgba16(80, 60, false), Layout::Rgba8});
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        auto bytes = codecs::encodeJpeg(c.image, 95);
        ASSERT_TRUE(bytes) << bytes.error().message();
        const Image back = decode(*bytes);
        EXPECT_EQ(back.layout, c.decoded);
        const auto segs = segments(*bytes);
        const auto sof = find(segs, 0xc0);
        ASSERT_NE(sof, nullptr);
        // The frame header's component count tells grey output (1) from colour output (3).
        EXPECT_EQ(sof->body[5], c.decoded == Layout::Gray8 ? 1 : 3);
        // Sharp palette edges and 4:2:0 cost more than smooth gradients.
        EXPECT_LT(meanDiff(c.image, back), c.image.layout == Layout::Paletted ? 12 : 3);
    }
}

// The left half is fully transparent white and the right half is white at alpha 128. After
// encoding at quality 100, the left half must decode near 0 and the right half near 128, so colour
// is scaled by alpha.
TEST(JpegCodec, AlphaIsCompositedOverBlack) {
    Image img = Image::make(32, 16, Layout::Rgba8);
    for (int y = 0; y < 16; ++y)
        for (int x = 0; x < 32; ++x) {
            std::uint8_t* p = img.row(y) + 4 * x;
            p[0] = p[1] = p[2] = 255;
            p[3] = x < 16 ? 0 : 128;  // left transparent, right half-covered white
        }
    auto bytes = codecs::encodeJpeg(img, 100);
    ASSERT_TRUE(bytes);
    const Image back = decode(*bytes);
    // Column 4 of row 8 lies in the transparent half and column 28 in the half-covered half; red
    // is the channel read.
    EXPECT_LE(back.row(8)[4 * 4], 3);          // transparent -> black
    EXPECT_NEAR(back.row(8)[4 * 28], 128, 3);  // 255 x 128 / 255
    // JPEG stores no alpha, so the decoded Rgba8 is opaque.
    EXPECT_EQ(back.row(8)[4 * 28 + 3], 255);
}

TEST(JpegCodec, QualityChangesTheTables) {
    const Image img = gradient(64, 64);
    auto low = codecs::encodeJpeg(img, 10), high = codecs::encodeJpeg(img, 100);
    ASSERT_TRUE(low && high);
    // Quality 10 must give a smaller file than quality 100 for the same picture.
    EXPECT_LT(low->size(), high->size());
    // Quality 100 gives all-ones quantisation tables.
    const auto segs = segments(*high);
    const Segment* dqt = find(segs, 0xdb);
    ASSERT_NE(dqt, nullptr);
    // The DQT body starts with a precision and table-id byte, so bytes 1 and 64 are the first and
    // last of the first table's 64 entries.
    EXPECT_EQ(dqt->body[1], 1);
    EXPECT_EQ(dqt->body[64], 1);
}

// A side of 65536 does not fit the frame header's 16-bit fields, so both cases get the same fixed
// message. An empty image only needs a message with the "jpeg: " prefix.
TEST(JpegCodec, RefusesSidesOf65536AndEmptyImages) {
    auto wide = codecs::encodeJpeg(Image::make(65536, 1, Layout::Gray8), 85);
    ASSERT_FALSE(wide);
    EXPECT_EQ(wide.error().message(), "jpeg: image is too large to encode");
    auto tall = codecs::encodeJpeg(Image::make(1, 65536, Layout::Gray8), 85);
    ASSERT_FALSE(tall);
    EXPECT_EQ(tall.error().message(), "jpeg: image is too large to encode");
    auto empty = codecs::encodeJpeg(Image{}, 85);
    ASSERT_FALSE(empty);
    // rfind(prefix, 0) == 0 holds exactly when the message starts with the prefix.
    EXPECT_EQ(empty.error().message().rfind("jpeg: ", 0), 0u);
    EXPECT_TRUE(
        codecs::encodeJpeg(Image::make(65500, 1, Layout::Gray8), 85));  // libjpeg's own limit
}

// Every variant holds the same picture as the reference photograph, so a mean difference bounds
// each decoding. The CMYK files get a bound of 4 instead of 3.
TEST(JpegCodec, DecodesTheSampleVariants) {
    const Image reference = loadOrDie(sample("jpeg/photo_640x360.jpg"));
    struct Case {
        const char* file;
        Layout layout;
        double maxDiff;  // against the reference photograph
    };
    const Case cases[] = {
        {"jpeg/progressive_640x360.jpg", Layout::Rgba8, 3},
        {"jpeg/ycc444_640x360.jpg", Layout::Rgba8, 3},
        {"jpeg/ycc422_640x360.jpg", Layout::Rgba8, 3},
        {"jpeg/exif_camera_640x360.jpg", Layout::Rgba8, 3},
        // Inverted Adobe CMYK, stored as YCCK and as plain CMYK: wrong inversion or
        // a missing conversion gives a negative or garbage, far above this bound.
        {"jpeg/cmyk_ycck_640x360.jpg", Layout::Rgba8, 4},
        {"jpeg/cmyk_plain_640x360.jpg", Layout::Rgba8, 4},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.file);
        const Image img = decode(readBytes(sample(c.file)));
        EXPECT_EQ(img.layout, c.layout);
        EXPECT_LT(meanDiff(reference, img), c.maxDiff);
        // pixels[3] is the first pixel's alpha, which must be opaque for every variant.
        EXPECT_EQ(img.pixels[3], 255);
    }
    const Image grey = decode(readBytes(sample("jpeg/grey_640x360.jpg")));
    EXPECT_EQ(grey.layout, Layout::Gray8);
    EXPECT_EQ(grey.width, 640);
    EXPECT_EQ(grey.height, 360);
}

// A cut-off file must be reported as an error rather than decoded with its missing part filled in.
TEST(JpegCodec, TruncatedFilesFailInsteadOfFillingGrey) {
    auto half = codecs::decodeJpeg(readBytes(sample("damaged/truncated_half.jpg")), {});
    ASSERT_FALSE(half);
    EXPECT_EQ(half.error().message(), "jpeg: Premature end of JPEG file");
    auto header = codecs::decodeJpeg(readBytes(sample("damaged/truncated_header.jpg")), {});
    ASSERT_FALSE(header);
    EXPECT_EQ(header.error().message().rfind("jpeg: ", 0), 0u);
    // A progressive file cut short fails as well.
    auto prog = readBytes(sample("jpeg/progressive_640x360.jpg"));
    // Keeps the first two thirds of the bytes, dropping the later scans and the end-of-image
    // marker.
    prog.resize(prog.size() * 2 / 3);
    EXPECT_FALSE(codecs::decodeJpeg(prog, {}));
}

// Patches the height and width fields of the first baseline frame header; offsets i+5 to i+8 skip
// the marker (2), length (2) and precision (1) bytes. 60000x60000 is 3.6 billion pixels, so the
// pixel limit must reject the frame before any buffer is allocated.
TEST(JpegCodec, HugeFrameHeaderFailsBeforeAllocating) {
    auto bytes = readBytes(sample("jpeg/photo_160x90.jpg"));
    // Patch the frame header to 60000 x 60000.
    for (std::size_t i = 2; i + 9 < bytes.size(); ++i) {
        if (bytes[i] == 0xff && bytes[i + 1] == 0xc0) {
            bytes[i + 5] = 0xea, bytes[i + 6] = 0x60, bytes[i + 7] = 0xea, bytes[i + 8] = 0x60;
            break;
        }
    }
    auto img = codecs::decodeJpeg(bytes, {});
    ASSERT_FALSE(img);
    EXPECT_EQ(img.error().message(), "image: 60000x60000 exceeds the limit of 268435456 pixels");
}

TEST(JpegCodec, EndlessProgressiveScansAreCut) {
    // The last scan of a progressive file repeated: libjpeg only warns about the
    // bogus progression and would run a full pass for every copy.
    const auto prog = readBytes(sample("jpeg/progressive_640x360.jpg"));
    // Ends on the offset of the last start-of-scan marker in the file.
    std::size_t lastScan = 0;
    for (std::size_t i = 2; i + 1 < prog.size(); ++i)
        if (prog[i] == 0xff && prog[i + 1] == 0xda) lastScan = i;
    ASSERT_GT(lastScan, 0u);
    // The last scan, from its marker up to but not including the two end-of-image bytes.
    const std::vector<std::uint8_t> scan(prog.begin() + lastScan, prog.end() - 2);
    std::vector<std::uint8_t> hostile(prog.begin(), prog.end() - 2);
    // 600 copies must exceed the decoder's scan limit; the end-of-image marker is appended again
    // after them.
    for (int i = 0; i < 600; ++i) hostile.insert(hostile.end(), scan.begin(), scan.end());
    hostile.insert(hostile.end(), {0xff, 0xd9});
    auto img = codecs::decodeJpeg(hostile, {});
    ASSERT_FALSE(img);
    EXPECT_EQ(img.error().message(), "jpeg: too many scans");
    // A few repeats stay within the limit and decode.
    std::vector<std::uint8_t> some(prog.begin(), prog.end() - 2);
    // Three extra copies stay under the limit, so the limit does not reject valid-looking
    // progressive files.
    for (int i = 0; i < 3; ++i) some.insert(some.end(), scan.begin(), scan.end());
    some.insert(some.end(), {0xff, 0xd9});
    EXPECT_TRUE(codecs::decodeJpeg(some, {}));
}

// The fit box is first shrunk to the picture's 4:3 aspect. The decoder then takes the smallest n/8
// scale whose size is at least twice that box. For 1920x1080: the box becomes 1440x1080, twice
// that is 2880x2160, and 5/8 (2500) is too small, so 6/8 gives 3000x2250.
TEST(JpegCodec, FitHintPicksTheSmallestScaleAtTwiceTheFit) {
    const auto photo = readBytes(sample("jpeg/photo_4000x3000.jpg"));
    struct Case {
        int fitW, fitH, wantW, wantH;
    };
    const Case cases[] = {
        {160, 120, 500, 375},      // fit 160x120: 1/8 already gives 500x375
        {1920, 1080, 3000, 2250},  // fit 1440x1080: needs 2880x2160, 6/8
        {1400, 1400, 3000, 2250},  // fit 1400x1050: needs 2800x2100, 6/8
        {2000, 2000, 4000, 3000},  // fit 2000x1500: needs 4000x3000, full size
        {5000, 5000, 4000, 3000},  // already fits: never decoded smaller
        {0, 120, 4000, 3000},      // no hint
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(std::to_string(c.fitW) + "x" + std::to_string(c.fitH));
        // A fit width of 0, as in the last case, leaves the picture at full size.
        const Image img = decode(photo, fit(c.fitW, c.fitH));
        EXPECT_EQ(img.width, c.wantW);
        EXPECT_EQ(img.height, c.wantH);
    }
    // A scaled decode is still the same picture.
    const Image small = decode(readBytes(sample("jpeg/photo_640x360.jpg")), fit(80, 45));
    EXPECT_EQ(small.width, 160);
    EXPECT_LT(meanDiff(small, loadOrDie(sample("jpeg/photo_160x90.jpg"))), 4);
}

// Each file, including one damaged JPEG, is loaded once as a baseline. Then four threads each load
// all of them five times. A result is kept as either the pixel bytes or the error message, so
// failures must also repeat identically.
TEST(JpegCodec, DecodersRunConcurrently) {
    const std::vector<std::string> files = {
        "jpeg/photo_640x360.jpg",     "png/rgba_320x240.png",    "tiff/rgb_lzw_320x180.tif",
        "gif/static_320x180.gif",     "webp/lossy_320x180.webp", "damaged/truncated_half.jpg",
        "jpeg/cmyk_ycck_640x360.jpg", "bmp/rle8_320x180.bmp"};
    std::map<std::string, std::string> expected;
    for (const auto& f : files) {
        auto img = converter::loadImage(sample(f));
        expected[f] =
            img ? std::string(img->pixels.begin(), img->pixels.end()) : img.error().message();
    }
    std::vector<std::thread> threads;
    // One counter per thread, so no two threads write the same element.
    std::vector<int> mismatches(4, 0);
    for (int t = 0; t < 4; ++t) {
        // Threads only read expected, and all of its keys were inserted before any thread started.
        threads.emplace_back([&, t] {
            for (int round = 0; round < 5; ++round)
                for (const auto& f : files) {
                    auto img = converter::loadImage(sample(f));
                    const std::string got =
                        img ? std::string(img->pixels.begin(), img->pixels.end())
                            : img.error().message();
                    if (got != expected[f]) ++mismatches[t];
                }
        });
    }
    // All threads are joined before mismatches is read.
    for (auto& th : threads) th.join();
    for (int m : mismatches) EXPECT_EQ(m, 0);
}

}  // namespace
}  // namespace marrowfen::testing
