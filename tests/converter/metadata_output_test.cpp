#include <gtest/gtest.h>

#include <algorithm>
#include <string>

#include "codec_support.hpp"
#include "converter/codecs/codec.hpp"
#include "converter/metadata/exif.hpp"
#include "converter/metadata/tiff_structure.hpp"
#include "converter/pipeline.hpp"
#include "exif_support.hpp"

namespace marrowfen::testing {
namespace {

namespace md = converter::metadata;
using converter::ConvertFile;
using converter::ImageFile;
using converter::Settings;

bool contains(const std::vector<std::uint8_t>& bytes, const std::string& text) {
    return std::search(bytes.begin(), bytes.end(), text.begin(), text.end()) != bytes.end();
}

// The camera sample (EXIF and XMP) with its EXIF replaced by one that says
// "turn clockwise" and carries a preview.
std::string phoneLikeSource(const TempDir& dir) {
    const std::string path = dir.file("phone.jpg");
    writeBytes(path, jpegWithExif(readBytes(sample("jpeg/exif_camera_640x360.jpg")),
                                  buildExif({.orientation = 6, .preview = true})));
    return path;
}

std::vector<std::uint8_t> convert(const std::string& source, const TempDir& dir,
                                  const std::string& format, bool strip, bool lossless = false) {
    ImageFile file;
    file.Path = source;
    file.Name = "out";
    Settings s;
    s.OutputFormat = format;
    s.Lossless = lossless;
    s.StripMetadata = strip;
    s.OutputDir = dir.path().string();
    s.Overwrite = true;
    s.ResizeMode = "maxWidth";
    s.ResizeWidth = 200;
    const auto result = ConvertFile(file, s, 0);
    EXPECT_TRUE(result.Success) << result.Error;
    return readBytes(result.Output);
}

Expected<Image> decodeRaw(const std::string& format,
                                     const std::vector<std::uint8_t>& bytes) {
    if (format == "jpg") return converter::codecs::decodeJpeg(bytes, {});
    if (format == "png") return converter::codecs::decodePng(bytes);
    if (format == "webp") return converter::codecs::decodeWebp(bytes);
    return converter::codecs::decodeTiff(bytes);
}

std::string ascii(const std::vector<std::uint8_t>& exif, std::uint16_t tag) {
    const auto reader = md::TiffReader::open(exif);
    const auto dir = reader ? reader->directory(reader->firstDirectory()) : std::nullopt;
    const md::Entry* e = dir ? dir->find(tag) : nullptr;
    if (!e || !e->valueInBlock) return "";
    return std::string(exif.begin() + static_cast<std::ptrdiff_t>(e->valueAt),
                       exif.begin() + static_cast<std::ptrdiff_t>(e->valueAt + e->valueSize));
}

// Every format that carries metadata: the source's fields come back, upright and
// without the preview; with stripping, nothing of them is in the file.
TEST(MetadataOutput, RoundTripPerFormat) {
    TempDir dir;
    const std::string source = phoneLikeSource(dir);
    const auto sourceMeta = converter::codecs::decodeJpeg(readBytes(source), {})->metadata;
    ASSERT_FALSE(sourceMeta.xmp.empty());
    struct Case {
        const char* format;
        bool lossless;
    };
    for (const Case c : {Case{"jpg", false}, Case{"png", false}, Case{"webp", false},
                         Case{"webp", true}, Case{"tiff", false}}) {
        SCOPED_TRACE(std::string(c.format) + (c.lossless ? " lossless" : ""));
        const auto kept = convert(source, dir, c.format, false, c.lossless);
        auto image = decodeRaw(c.format, kept);
        ASSERT_TRUE(image) << image.error().message();
        // Turned upright: 640x360 stored, shown 360x640, then 200 wide.
        EXPECT_EQ(image->width, 200);
        EXPECT_GT(image->height, image->width);
        const auto& meta = image->metadata;
        const auto summary = md::parseExif(meta.exif);
        ASSERT_TRUE(summary);
        EXPECT_EQ(summary->orientation, 1);
        EXPECT_FALSE(summary->hasThumbnail);
        EXPECT_FALSE(contains(meta.exif, std::string("\xff\xd8\xff")));
        EXPECT_EQ(summary->pixelWidth, static_cast<std::uint32_t>(image->width));
        EXPECT_EQ(summary->pixelHeight, static_cast<std::uint32_t>(image->height));
        EXPECT_EQ(ascii(meta.exif, 271), ascii(sourceMeta.exif, 271));
        EXPECT_EQ(ascii(meta.exif, 272), ascii(sourceMeta.exif, 272));
        EXPECT_EQ(meta.xmp, sourceMeta.xmp);
        EXPECT_TRUE(meta.icc.empty());

        const auto stripped = convert(source, dir, c.format, true, c.lossless);
        for (const char* trace : {"TestCam", "Exif", "xmpmeta", "ICC_PROFILE", "iCCP", "eXIf",
                                  "iTXt", "tEXt", "XMP ", "EXIF", "ICCP"})
            EXPECT_FALSE(contains(stripped, trace)) << trace;
    }
    for (const char* format : {"gif", "bmp"}) {
        SCOPED_TRACE(format);
        const auto bytes = convert(source, dir, format, false);
        EXPECT_FALSE(contains(bytes, "TestCam"));
        EXPECT_FALSE(contains(bytes, "xmpmeta"));
    }
}

TEST(MetadataOutput, DamagedExifStillConverts) {
    TempDir dir;
    auto exif = buildExif({.orientation = 6});
    md::put16(exif, 8, 0x7fff, md::ByteOrder::Big);  // entry count far beyond the block
    const std::string path = dir.file("damaged.jpg");
    writeBytes(path, jpegWithExif(readBytes(sample("jpeg/photo_320x180.jpg")), exif));
    for (const char* format : {"jpg", "png", "webp", "tiff"}) {
        SCOPED_TRACE(format);
        const auto bytes = convert(path, dir, format, false);
        auto image = decodeRaw(format, bytes);
        ASSERT_TRUE(image) << image.error().message();
        EXPECT_EQ(image->width, 200);  // taken as upright
        EXPECT_TRUE(image->metadata.exif.empty());
    }
}

// Start-of-frame marker and the segments that must not change between the two.
struct JpegLayout {
    int sof = -1;
    std::vector<std::uint8_t> quantTables, frame;
};

JpegLayout layoutOf(const std::vector<std::uint8_t>& jpeg) {
    JpegLayout l;
    std::size_t at = 2;
    while (at + 4 <= jpeg.size() && jpeg[at] == 0xff) {
        const int marker = jpeg[at + 1];
        const std::size_t len = std::size_t(jpeg[at + 2]) << 8 | jpeg[at + 3];
        if (marker == 0xdb)
            l.quantTables.insert(l.quantTables.end(), jpeg.begin() + at + 4,
                                 jpeg.begin() + at + 2 + len);
        if (marker >= 0xc0 && marker <= 0xc2) {
            l.sof = marker;
            l.frame.assign(jpeg.begin() + at + 4, jpeg.begin() + at + 2 + len);
        }
        if (marker == 0xda) break;
        at += 2 + len;
    }
    return l;
}

TEST(MetadataOutput, ProgressiveKeepsTablesAndSampling) {
    const Image image = loadOrDie(sample("jpeg/photo_640x360.jpg"));
    Settings s;
    s.OutputFormat = "jpg";
    s.Quality = 80;
    const auto baseline = converter::encodeToBytes(image, s);
    s.Progressive = true;
    const auto progressive = converter::encodeToBytes(image, s);
    ASSERT_TRUE(baseline && progressive);
    const JpegLayout b = layoutOf(*baseline), p = layoutOf(*progressive);
    EXPECT_EQ(b.sof, 0xc0);
    EXPECT_EQ(p.sof, 0xc2);
    EXPECT_EQ(b.quantTables, p.quantTables);
    EXPECT_EQ(b.frame, p.frame);  // size, components and their sampling
    auto decoded = converter::codecs::decodeJpeg(*progressive, {});
    ASSERT_TRUE(decoded);
    EXPECT_LT(meanDiff(*decoded, *converter::codecs::decodeJpeg(*baseline, {})), 0.01);

    // Thumbnails and previews stay baseline and carry nothing.
    const auto thumb = converter::encodeJpeg(loadOrDie(sample("jpeg/exif_camera_640x360.jpg")), 70);
    ASSERT_TRUE(thumb);
    EXPECT_EQ(layoutOf(*thumb).sof, 0xc0);
    EXPECT_FALSE(contains(*thumb, "Exif"));
}

}  // namespace
}  // namespace marrowfen::testing
