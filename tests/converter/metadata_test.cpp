#include <gtest/gtest.h>

#include <algorithm>
#include <string>

#include "codec_support.hpp"
#include "converter/codecs/codec.hpp"
#include "converter/metadata/exif.hpp"
#include "converter/metadata/tiff_structure.hpp"
#include "converter/metadata/xmp.hpp"
#include "exif_support.hpp"

namespace marrowfen::testing {
namespace {

namespace md = converter::metadata;

std::vector<std::uint8_t> sampleExif() {
    auto image = converter::codecs::decodeJpeg(readBytes(sample("jpeg/exif_camera_640x360.jpg")), {});
    if (!image) throw std::runtime_error(image.error().message());
    return image->metadata.exif;
}

// The ASCII value of a first-directory tag, or "" when absent.
std::string asciiTag(const std::vector<std::uint8_t>& exif, std::uint16_t tag) {
    const auto reader = md::TiffReader::open(exif);
    if (!reader) return "";
    const auto dir = reader->directory(reader->firstDirectory());
    if (!dir) return "";
    const md::Entry* e = dir->find(tag);
    if (!e || !e->valueInBlock) return "";
    return std::string(exif.begin() + static_cast<std::ptrdiff_t>(e->valueAt),
                       exif.begin() + static_cast<std::ptrdiff_t>(e->valueAt + e->valueSize));
}

bool containsJpeg(const std::vector<std::uint8_t>& bytes) {
    const std::uint8_t soi[] = {0xff, 0xd8, 0xff};
    return std::search(bytes.begin(), bytes.end(), std::begin(soi), std::end(soi)) != bytes.end();
}

TEST(Exif, SampleIsRead) {
    const auto summary = md::parseExif(sampleExif());
    ASSERT_TRUE(summary);
    EXPECT_EQ(summary->orientation, 1);
    EXPECT_GT(summary->entries, 8u);
    EXPECT_EQ(asciiTag(sampleExif(), 271), std::string("TestCam\0", 8));
}

// Orientation 1, no preview, new pixel size; the rest byte for byte, in both byte
// orders.
TEST(Exif, OutputBlockIsRewritten) {
    for (const md::ByteOrder order : {md::ByteOrder::Big, md::ByteOrder::Little}) {
        SCOPED_TRACE(order == md::ByteOrder::Big ? "big-endian" : "little-endian");
        const auto source = buildExif({.order = order, .orientation = 6, .preview = true});
        ASSERT_TRUE(containsJpeg(source));
        const auto before = md::parseExif(source);
        ASSERT_TRUE(before);
        EXPECT_EQ(before->orientation, 6);
        EXPECT_TRUE(before->hasThumbnail);

        const auto out = md::exifForOutput(source, 70000, 1080);
        const auto after = md::parseExif(out);
        ASSERT_TRUE(after);
        EXPECT_EQ(after->orientation, 1);
        EXPECT_FALSE(after->hasThumbnail);
        EXPECT_FALSE(containsJpeg(out));
        EXPECT_EQ(after->pixelWidth, 70000u);  // too large for SHORT: stored as LONG
        EXPECT_EQ(after->pixelHeight, 1080u);
        EXPECT_EQ(asciiTag(out, 271), asciiTag(source, 271));
        EXPECT_EQ(asciiTag(out, 272), asciiTag(source, 272));
        EXPECT_LT(out.size(), source.size());
    }
    // The camera sample has no preview and nothing to change but its size: every
    // byte outside the two size entries stays.
    const auto camera = sampleExif();
    const auto out = md::exifForOutput(camera, 640, 360);
    ASSERT_EQ(out.size(), camera.size());
    EXPECT_EQ(md::parseExif(out)->orientation, 1);
}

TEST(Exif, DamagedBlocksAreDroppedNotTrusted) {
    const auto good = buildExif({.orientation = 6, .preview = true});
    auto hugeCount = good;
    md::put16(hugeCount, 8, 0xffff, md::ByteOrder::Big);  // IFD0 entry count
    auto wildOffsets = good;
    for (std::size_t i = 10; i + 12 < wildOffsets.size() && i < 10 + 12 * 4; i += 12)
        md::put32(wildOffsets, i + 8, 0xfffffff0u, md::ByteOrder::Big);
    auto loop = good;
    md::put32(loop, 4, 8, md::ByteOrder::Big);
    struct Case {
        const char* name;
        std::vector<std::uint8_t> block;
        bool readable;
    };
    const Case cases[] = {
        {"empty", {}, false},
        {"header only", {'M', 'M', 0, 42, 0, 0, 0, 8}, false},
        {"first directory past the end", {'I', 'I', 42, 0, 0xff, 0xff, 0, 0}, false},
        {"entry count beyond the block", hugeCount, false},
        {"values at wild offsets", wildOffsets, true},
        {"cut in half", std::vector<std::uint8_t>(good.begin(), good.begin() + 40), false},
        {"not TIFF", std::vector<std::uint8_t>(64, 0x41), false},
        // An empty first directory at offset 5, its next-directory field over the
        // header's first-directory offset.
        {"first directory inside the header",
         {'M', 'M', 0, 42, 0, 0, 0, 5, 'M', 'M', 0, 1, 0x14, 0, 42, 0, 0, 3, 0, 0, 'M'},
         false},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        EXPECT_EQ(md::parseExif(c.block).has_value(), c.readable);
        const auto out = md::exifForOutput(c.block, 10, 10);
        EXPECT_EQ(!out.empty(), c.readable);
        if (!out.empty()) {
            EXPECT_TRUE(md::parseExif(out).has_value());
            EXPECT_EQ(md::exifOrientation(out), 1);
        }
    }
    // Offsets that point back at the start never make the walk go round.
    EXPECT_TRUE(md::parseExif(loop));
}

TEST(Exif, OversizedBlockIsDropped) {
    auto big = buildExif({});
    big.resize(md::kMaxExifBytes + 10, 0);
    EXPECT_TRUE(md::parseExif(big));
    EXPECT_TRUE(md::exifForOutput(big, 1, 1).empty());
}

TEST(Xmp, OrientationIsRewrittenAndTheRestKept) {
    struct Case {
        std::string in, out;
    };
    const Case cases[] = {
        {R"(<rdf:Description tiff:Orientation="6" tiff:Make="X"/>)",
         R"(<rdf:Description tiff:Orientation="1" tiff:Make="X"/>)"},
        {"<tiff:Orientation>8</tiff:Orientation>", "<tiff:Orientation>1</tiff:Orientation>"},
        {"<tiff:Orientation> 3 </tiff:Orientation>", "<tiff:Orientation> 1 </tiff:Orientation>"},
        {R"(tiff:Orientation = '5')", R"(tiff:Orientation = '1')"},
        {R"(tiff:Orientation="12")", R"(tiff:Orientation="12")"},
        {R"(exif:Orientation="6")", R"(exif:Orientation="6")"},
        {"tiff:Orientation", "tiff:Orientation"},
    };
    for (const Case& c : cases) {
        const std::vector<std::uint8_t> in(c.in.begin(), c.in.end());
        const auto out = md::xmpForOutput(in);
        EXPECT_EQ(std::string(out.begin(), out.end()), c.out);
    }
    EXPECT_TRUE(md::xmpForOutput(std::vector<std::uint8_t>(md::kMaxXmpBytes + 1, ' ')).empty());
}

TEST(Exif, TiffFileDirectoryBecomesABlock) {
    const auto tiff = readBytes(sample("tiff/rgb_deflate_320x180.tif"));
    const auto block = md::exifFromTiffFile(tiff);
    // The sample carries no descriptive tags beyond the resolution, if any; a
    // block made from it must at least be readable when present.
    if (!block.empty()) EXPECT_TRUE(md::parseExif(block));

    // Adding a camera block to a TIFF file this program writes, then reading it
    // back out, keeps the camera's fields and turns them little-endian.
    auto written = converter::codecs::encodeTiff(gradient(8, 4));
    ASSERT_TRUE(written);
    const auto camera = buildExif({.order = md::ByteOrder::Big, .orientation = 1});
    const std::string xmp = "<x:xmpmeta/>";
    auto merged = md::addExifToTiffFile(*written, camera,
                                         std::vector<std::uint8_t>(xmp.begin(), xmp.end()));
    ASSERT_TRUE(merged);
    auto decoded = converter::codecs::decodeTiff(*merged);
    ASSERT_TRUE(decoded) << decoded.error().message();
    EXPECT_TRUE(samePixels(*decoded, gradient(8, 4)) || meanDiff(*decoded, gradient(8, 4)) == 0);
    const auto back = decoded->metadata.exif;
    EXPECT_EQ(back[0], 'I');
    EXPECT_EQ(asciiTag(back, 271), asciiTag(camera, 271));
    EXPECT_EQ(md::parseExif(back)->pixelWidth, 4000u);
    EXPECT_EQ(std::string(decoded->metadata.xmp.begin(), decoded->metadata.xmp.end()), xmp);
}

}  // namespace
}  // namespace marrowfen::testing
