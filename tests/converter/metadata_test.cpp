#include <gtest/gtest.h>

#include <algorithm>
#include <optional>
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


// The directories of a block as a reader that follows the first pointer of each
// kind sees them; a missing one is empty.
struct Directories {
    std::optional<md::TiffReader> reader;
    md::Directory ifd0, exif, gps, interop;
};

Directories directoriesOf(const std::vector<std::uint8_t>& block) {
    Directories d;
    d.reader = md::TiffReader::open(block);
    if (!d.reader) return d;
    auto follow = [&](const md::Directory& parent, std::uint16_t tag) {
        const md::Entry* e = parent.find(tag);
        const auto at = e ? d.reader->number(*e) : std::nullopt;
        const auto dir = at ? d.reader->directory(*at) : std::nullopt;
        return dir.value_or(md::Directory{});
    };
    d.ifd0 = d.reader->directory(d.reader->firstDirectory()).value_or(md::Directory{});
    d.exif = follow(d.ifd0, md::tag::kExifIfd);
    d.gps = follow(d.ifd0, md::tag::kGpsIfd);
    d.interop = follow(d.exif, md::tag::kInteropIfd);
    return d;
}

std::size_t countOf(const md::Directory& dir, std::uint16_t tag) {
    return static_cast<std::size_t>(std::count_if(dir.entries.begin(), dir.entries.end(),
                                                  [&](const md::Entry& e) { return e.tag == tag; }));
}

// The value of an entry as text (ASCII and UNDEFINED) or as a number, "" when absent.
std::string valueOf(const std::vector<std::uint8_t>& block, const md::TiffReader& reader,
                    const md::Directory& dir, std::uint16_t tag) {
    const md::Entry* e = dir.find(tag);
    if (!e || !e->valueInBlock) return "";
    if (e->type == md::type::kShort || e->type == md::type::kLong)
        return std::to_string(reader.number(*e).value_or(0));
    std::string text(block.begin() + static_cast<std::ptrdiff_t>(e->valueAt),
                     block.begin() + static_cast<std::ptrdiff_t>(e->valueAt + e->valueSize));
    while (!text.empty() && text.back() == '\0') text.pop_back();
    return text;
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


// What goes with the output from a camera block: each entry as a reader sees it
// afterwards ("" when left out), cropped or not, in both byte orders.
TEST(Exif, OutputKeepsOnlySoundEntriesAndTheOutputsColourSpace) {
    struct Case {
        const char* what;
        std::uint16_t level;  // 0: first directory, else the pointer tag
        std::uint16_t tag;
        std::string whole, cropped;
    };
    const std::string note = [] {
        std::string n("Maker\0", 6);
        const auto p = fakePreview();
        return n + std::string(p.begin(), p.end());
    }();
    const Case cases[] = {
        {"Make, the first of two", 0, 271, "TestCam", "TestCam"},
        {"Orientation", 0, 274, "1", "1"},
        {"Model with a count of 4294967295", 0, 272, "", ""},
        {"Software past the end", 0, 305, "", ""},
        {"DateTime of no known type", 0, 306, "", ""},
        {"Artist over the header", 0, 315, "", ""},
        {"HostComputer over its own directory", 0, 316, "", ""},
        {"WhitePoint of the source", 0, 318, "", ""},
        {"PrimaryChromaticities of the source", 0, 319, "", ""},
        {"GPS pointer past the end", 0, md::tag::kGpsIfd, "", ""},
        {"DateTimeOriginal", md::tag::kExifIfd, 36867, "2024:03:05 12:34:56",
         "2024:03:05 12:34:56"},
        {"maker note, dropped with a crop", md::tag::kExifIfd, 0x927c, note, ""},
        {"UserComment with a count of 4294967295", md::tag::kExifIfd, 0x9286, "", ""},
        {"ColorSpace now sRGB", md::tag::kExifIfd, 0xa001, "1", "1"},
        {"Gamma of the source", md::tag::kExifIfd, 0xa500, "", ""},
        {"InteropIndex now R98", md::tag::kInteropIfd, 0x0001, "R98", "R98"},
        {"InteropVersion", md::tag::kInteropIfd, 0x0002, "0100", "0100"},
        {"a pointer inside the interoperability directory", md::tag::kInteropIfd,
         md::tag::kInteropIfd, "", ""},
    };
    for (const md::ByteOrder order : {md::ByteOrder::Big, md::ByteOrder::Little}) {
        const auto source = cameraExif(order);
        for (const bool cropped : {false, true}) {
            SCOPED_TRACE(std::string(order == md::ByteOrder::Big ? "big-endian" : "little-endian") +
                         (cropped ? ", cropped" : ""));
            const auto out =
                md::exifForOutput(cropped ? md::exifForCrop(source) : source, 640, 480);
            const Directories d = directoriesOf(out);
            ASSERT_TRUE(d.reader);
            for (const Case& c : cases) {
                SCOPED_TRACE(c.what);
                const md::Directory& dir = c.level == 0                      ? d.ifd0
                                           : c.level == md::tag::kExifIfd    ? d.exif
                                           : c.level == md::tag::kInteropIfd ? d.interop
                                                                             : d.gps;
                const std::string& expected = cropped ? c.cropped : c.whole;
                EXPECT_EQ(valueOf(out, *d.reader, dir, c.tag), expected);
                // Left out, not merely unreadable; kept once.
                EXPECT_EQ(countOf(dir, c.tag), expected.empty() ? 0u : 1u);
            }
            // Nothing of a left-out maker note's preview stays in the block.
            EXPECT_EQ(containsJpeg(out), !cropped);
            EXPECT_TRUE(md::parseExif(out));
        }
    }
}

// A block that repeats its Exif and GPS pointers and points its interoperability
// directory back at the first: each directory is copied once, the first of
// repeated tags kept, whichever way the block is used.
TEST(Exif, RepeatedPointersAreFollowedOnce) {
    for (const md::ByteOrder order : {md::ByteOrder::Big, md::ByteOrder::Little}) {
        SCOPED_TRACE(order == md::ByteOrder::Big ? "big-endian" : "little-endian");
        const auto block = pointerLoopExif(order, 4);
        const auto reader = md::TiffReader::open(block);
        ASSERT_TRUE(reader);
        const auto copy = md::copyDirectory(*reader, reader->firstDirectory(), order, nullptr,
                                            md::kMaxExifBytes);
        ASSERT_TRUE(copy);
        ASSERT_EQ(copy->entries.size(), 1u);  // Make; the GPS pointers lead where Exif does
        EXPECT_EQ(std::string(copy->entries[0].value.begin(), copy->entries[0].value.end()),
                  std::string("First\0", 6));
        ASSERT_EQ(copy->children.size(), 1u);
        EXPECT_EQ(copy->children[0].tag, md::tag::kExifIfd);
        EXPECT_TRUE(copy->children[0].directory.children.empty());
        // A copy that would grow past its budget is refused, not cut short.
        EXPECT_FALSE(md::copyDirectory(*reader, reader->firstDirectory(), order, nullptr, 4));

        struct Use {
            const char* name;
            std::vector<std::uint8_t> out;
        };
        const Use uses[] = {
            {"rewritten for output", md::exifForOutput(block, 10, 10)},
            {"made from a TIFF file", md::exifFromTiffFile(block)},
        };
        for (const Use& u : uses) {
            SCOPED_TRACE(u.name);
            const Directories d = directoriesOf(u.out);
            ASSERT_TRUE(d.reader);
            EXPECT_EQ(valueOf(u.out, *d.reader, d.ifd0, 271), "First");
            EXPECT_EQ(countOf(d.ifd0, 271), 1u);
            EXPECT_EQ(countOf(d.ifd0, md::tag::kExifIfd), 1u);
            EXPECT_LE(countOf(d.ifd0, md::tag::kGpsIfd), 1u);
            EXPECT_EQ(countOf(d.exif, md::tag::kInteropIfd), 0u);
        }
    }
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
        const auto out = md::xmpForOutput(in, 640, 480);
        EXPECT_EQ(std::string(out.begin(), out.end()), c.out);
    }
    EXPECT_TRUE(md::xmpForOutput(std::vector<std::uint8_t>(md::kMaxXmpBytes + 1, ' '), 1, 1).empty());
}

// Sizes become the output's (640x480 here), the colour space sRGB, and embedded
// pictures go; "" means the packet is dropped whole.
TEST(Xmp, SizeColourAndEmbeddedPicturesFollowTheOutput) {
    struct Case {
        const char* what;
        std::string in, out;
    };
    const Case cases[] = {
        {"sizes as attributes",
         R"(<d tiff:ImageWidth="4000" tiff:ImageLength='3000' exif:PixelXDimension = "4000" exif:PixelYDimension="3000"/>)",
         R"(<d tiff:ImageWidth="640" tiff:ImageLength='480' exif:PixelXDimension = "640" exif:PixelYDimension="480"/>)"},
        {"sizes as elements",
         "<tiff:ImageWidth>4000</tiff:ImageWidth><exif:PixelYDimension> 3000 </exif:PixelYDimension>",
         "<tiff:ImageWidth>640</tiff:ImageWidth><exif:PixelYDimension> 480 </exif:PixelYDimension>"},
        {"a size under a declared prefix",
         R"(<d xmlns:t="http://ns.adobe.com/tiff/1.0/" t:ImageLength="3000"/>)",
         R"(<d xmlns:t="http://ns.adobe.com/tiff/1.0/" t:ImageLength="480"/>)"},
        {"a size that is a structure is removed",
         "<a><exif:PixelXDimension><rdf:Seq/></exif:PixelXDimension></a>", "<a></a>"},
        {"longer names stay", R"(<d mytiff:ImageWidth="4000" tiff:ImageWidthX="4000"/>)",
         R"(<d mytiff:ImageWidth="4000" tiff:ImageWidthX="4000"/>)"},
        {"colour space", R"(<d exif:ColorSpace="65535"/>)", R"(<d exif:ColorSpace="1"/>)"},
        {"thumbnails",
         "<d><xmp:Thumbnails><rdf:Alt><rdf:li rdf:parseType=\"Resource\"><xmpGImg:width>256"
         "</xmpGImg:width><xmpGImg:image>/9j/4AAQSkZJRg</xmpGImg:image></rdf:li></rdf:Alt>"
         "</xmp:Thumbnails><xmp:Rating>3</xmp:Rating></d>",
         "<d><xmp:Rating>3</xmp:Rating></d>"},
        {"thumbnails under the older prefix, image as an attribute",
         R"(<d><xap:Thumbnails ><rdf:Alt><rdf:li xapGImg:width="8" xapGImg:image="/9j/4AAQ"/></rdf:Alt></xap:Thumbnails ></d>)",
         "<d></d>"},
        {"an image as an attribute elsewhere",
         R"(<rdf:li xmpGImg:format="JPEG" xmpGImg:image="/9j/4AAQ"/>)",
         R"(<rdf:li xmpGImg:format="JPEG"/>)"},
        {"thumbnails under a declared prefix",
         R"(<d xmlns:b="http://ns.adobe.com/xap/1.0/"><b:Thumbnails>/9j/</b:Thumbnails></d>)",
         R"(<d xmlns:b="http://ns.adobe.com/xap/1.0/"></d>)"},
        {"thumbnails never closed", "<d><xmp:Thumbnails><rdf:Alt>/9j/4AAQ</d>", ""},
        {"an image attribute never closed", R"(<rdf:li xmpGImg:image="/9j/4AAQ/>)", ""},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        const std::vector<std::uint8_t> in(c.in.begin(), c.in.end());
        const auto out = md::xmpForOutput(in, 640, 480);
        EXPECT_EQ(std::string(out.begin(), out.end()), c.out);
    }
}

TEST(Exif, TiffFileDirectoryBecomesABlock) {
    const auto tiff = readBytes(sample("tiff/rgb_deflate_320x180.tif"));
    const auto block = md::exifFromTiffFile(tiff);
    // The sample carries no descriptive tags beyond the resolution, if any; a
    // block made from it must at least be readable when present.
    if (!block.empty()) {
        EXPECT_TRUE(md::parseExif(block));
    }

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

// Each pointer belongs in one directory: the EXIF and GPS pointers in the first,
// the interoperability pointer in the EXIF one. A block with them elsewhere too
// (fuzzing found one) kept a GPS pointer inside the EXIF directory, which the
// next reading of the output followed differently: the output must read back as
// it was written, so rewriting it again changes nothing.
TEST(Exif, APointerOutsideItsDirectoryIsLeftOutAndTheOutputIsStable) {
    for (const md::ByteOrder o : {md::ByteOrder::Big, md::ByteOrder::Little}) {
        SCOPED_TRACE(o == md::ByteOrder::Big ? "big-endian" : "little-endian");
        std::vector<std::uint8_t> block(8, 0);
        block[0] = block[1] = o == md::ByteOrder::Little ? 'I' : 'M';
        md::put16(block, 2, 42, o);
        const RawEntry make = appendAscii(block, 271, "Camera");
        const RawEntry lens = appendAscii(block, 42036, "Lens 50mm");
        const std::uint32_t ifd0 = 64, exif = 160, gps = 256, interop = 320;
        const auto pointer = [](std::uint16_t tag, std::uint32_t at) {
            return RawEntry{tag, md::type::kLong, 1, at};
        };
        putRawDirectory(block, ifd0,
                        {make, pointer(md::tag::kExifIfd, exif), pointer(md::tag::kGpsIfd, gps),
                         pointer(md::tag::kInteropIfd, interop)},
                        o);
        putRawDirectory(block, exif,
                        {pointer(md::tag::kExifIfd, exif), pointer(md::tag::kGpsIfd, gps),
                         pointer(md::tag::kInteropIfd, interop), lens},
                        o);
        putRawDirectory(block, gps, {{5, md::type::kShort, 1, 1}}, o);
        putRawDirectory(block, interop, {pointer(md::tag::kGpsIfd, gps)}, o);
        md::put32(block, 4, ifd0, o);

        const auto out = md::exifForOutput(block, 10, 10);
        const Directories d = directoriesOf(out);
        ASSERT_TRUE(d.reader);
        EXPECT_EQ(valueOf(out, *d.reader, d.ifd0, 271), "Camera");
        EXPECT_EQ(valueOf(out, *d.reader, d.exif, 42036), "Lens 50mm");
        EXPECT_EQ(countOf(d.ifd0, md::tag::kExifIfd), 1u);
        EXPECT_EQ(countOf(d.ifd0, md::tag::kGpsIfd), 1u);
        EXPECT_EQ(countOf(d.gps, 5), 1u);
        EXPECT_EQ(countOf(d.ifd0, md::tag::kInteropIfd), 0u);
        EXPECT_EQ(countOf(d.exif, md::tag::kExifIfd), 0u);
        EXPECT_EQ(countOf(d.exif, md::tag::kGpsIfd), 0u);
        EXPECT_EQ(countOf(d.exif, md::tag::kInteropIfd), 1u);
        EXPECT_EQ(countOf(d.interop, md::tag::kGpsIfd), 0u);
        EXPECT_EQ(md::exifForOutput(out, 10, 10), out);
    }
}

}  // namespace
}  // namespace marrowfen::testing
