/*
 * Checks what metadata reaches converted files, and that damaged or looping metadata cannot break
 * or bloat a conversion. Helpers build JPEG sources with crafted EXIF and XMP blocks and run them
 * through ConvertFile into a temporary directory. They then decode the output with the codec for
 * its format and read entries back through TiffReader. Conversions that could exhaust memory run
 * in a forked child whose address space is capped, so a runaway allocation fails only that child.
 * A last test compares the segment layout of baseline and progressive JPEG output.
 */
#include <gtest/gtest.h>

#include <sys/resource.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <fstream>
#include <functional>
#include <string>

#include "codec_support.hpp"
#include "converter/codecs/codec.hpp"
#include "converter/metadata/exif.hpp"
#include "converter/metadata/tiff_structure.hpp"
#include "converter/pipeline.hpp"
#include "converter/preview.hpp"
#include "exif_support.hpp"

namespace marrowfen::testing {
namespace {

namespace md = converter::metadata;
using converter::ConvertFile;
using converter::ImageFile;
using converter::Settings;

// Bytes compared as unsigned: a plain char above 0x7f never equals a byte.
bool contains(const std::vector<std::uint8_t>& bytes, const std::string& text) {
    return std::search(bytes.begin(), bytes.end(), text.begin(), text.end(),
                       [](std::uint8_t b, char c) { return b == static_cast<std::uint8_t>(c); }) !=
           bytes.end();
}

// The camera sample (EXIF and XMP) with its EXIF replaced by one that says
// "turn clockwise" and carries a preview.
std::string phoneLikeSource(const TempDir& dir) {
    // The file is written inside the given TempDir, so it lives only as long as that directory.
    const std::string path = dir.file("phone.jpg");
    writeBytes(path, jpegWithExif(readBytes(sample("jpeg/exif_camera_640x360.jpg")),
                                  buildExif({.orientation = 6, .preview = true})));
    return path;
}

// Every call writes "out.<format>" into the same directory with Overwrite on, so a later call
// replaces an earlier one. The maxWidth resize to 200 lets tests check that size entries follow
// the output. On failure the EXPECT only records it, and the empty output path is still read.
std::vector<std::uint8_t> convert(const std::string& source, const TempDir& dir,
                                  const std::string& format, bool strip, bool lossless = false) {
    ImageFile file;
    file.Path = source;
    file.Name = "out";
    Settings s;
    s.OutputFormat = format;
    s.Lossless = lossless;
    s.Metadata = strip ? "none" : "keep";
    s.OutputDir = dir.path().string();
    s.Overwrite = true;
    s.ResizeMode = "maxWidth";
    s.ResizeWidth = 200;
    const auto result = ConvertFile(file, s, 0);
    EXPECT_TRUE(result.Success) << result.Error;
    return readBytes(result.Output);
}

// Any format other than jpg, png or webp is decoded as TIFF, so only formats that carry metadata
// are passed here.
Expected<Image> decodeRaw(const std::string& format,
                                     const std::vector<std::uint8_t>& bytes) {
    if (format == "jpg") return converter::codecs::decodeJpeg(bytes, {});
    if (format == "png") return converter::codecs::decodePng(bytes);
    if (format == "webp") return converter::codecs::decodeWebp(bytes);
    return converter::codecs::decodeTiff(bytes);
}

// Returns the raw value bytes, including any trailing NUL, which is why comparisons elsewhere use
// std::string("First\0", 6). It reads the first directory only, and returns "" when the block is
// unreadable, the tag is absent or its value lies outside the block.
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
    // The source's own decoded metadata is the reference that each output's tags and XMP packet
    // must match.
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
        // No JPEG start-of-image bytes may remain in the EXIF block, which shows the preview was
        // removed and not just unlinked.
        EXPECT_FALSE(contains(meta.exif, std::string("\xff\xd8\xff")));
        EXPECT_EQ(summary->pixelWidth, static_cast<std::uint32_t>(image->width));
        EXPECT_EQ(summary->pixelHeight, static_cast<std::uint32_t>(image->height));
        EXPECT_EQ(ascii(meta.exif, 271), ascii(sourceMeta.exif, 271));
        EXPECT_EQ(ascii(meta.exif, 272), ascii(sourceMeta.exif, 272));
        EXPECT_EQ(meta.xmp, sourceMeta.xmp);
        EXPECT_TRUE(meta.icc.empty());

        // The stripped output overwrites the kept one. The list holds the camera string plus the
        // segment and chunk names that JPEG, PNG and WebP use for EXIF, XMP and ICC data. None of
        // them may appear anywhere in the file.
        const auto stripped = convert(source, dir, c.format, true, c.lossless);
        for (const char* trace : {"TestCam", "Exif", "xmpmeta", "ICC_PROFILE", "iCCP", "eXIf",
                                  "iTXt", "tEXt", "XMP ", "EXIF", "ICCP"})
            EXPECT_FALSE(contains(stripped, trace)) << trace;
    }
    // These outputs are not decoded, because decodeRaw would treat them as TIFF. Only the absence
    // of the camera string and the XMP root is checked.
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
    // At 12 bytes per entry, 0x7fff entries need far more bytes than the block has, so the reader
    // must reject the directory.
    md::put16(exif, 8, 0x7fff, md::ByteOrder::Big);  // entry count far beyond the block
    const std::string path = dir.file("damaged.jpg");
    writeBytes(path, jpegWithExif(readBytes(sample("jpeg/photo_320x180.jpg")), exif));
    for (const char* format : {"jpg", "png", "webp", "tiff"}) {
        SCOPED_TRACE(format);
        const auto bytes = convert(path, dir, format, false);
        auto image = decodeRaw(format, bytes);
        ASSERT_TRUE(image) << image.error().message();
        // 320x180 scaled to 200 wide: orientation 6 from the unreadable block is not applied, and
        // the block is dropped rather than copied.
        EXPECT_EQ(image->width, 200);  // taken as upright
        EXPECT_TRUE(image->metadata.exif.empty());
    }
}


// Runs `work` in a child process whose address space may grow by `extra` bytes at
// most; true when it ran to its end within that and returned true.
bool finishesWithin(std::size_t extra, const std::function<bool()>& work) {
    // The child is a copy of this process, so work runs on the same data, but anything it changes
    // stays in the child.
    const pid_t pid = ::fork();
    if (pid < 0) return false;
    if (pid == 0) {
        std::size_t pages = 0;
        // The first field of statm is the total program size in pages. The cap is that size plus
        // extra, so only growth from here is limited.
        std::ifstream("/proc/self/statm") >> pages;
        const rlimit limit{pages * static_cast<std::size_t>(::sysconf(_SC_PAGESIZE)) + extra,
                           RLIM_INFINITY};
        // If the limit cannot be set, ok is false and work is never run, because &&
        // short-circuits.
        bool ok = ::setrlimit(RLIMIT_AS, &limit) == 0;
        try {
            ok = ok && work();
        } catch (...) {
            ok = false;
        }
        ::_exit(ok ? 0 : 1);
    }
    int status = 0;
    if (::waitpid(pid, &status, 0) != pid) return false;
    // A child killed by a signal has not exited normally, so it counts as not finishing.
    return WIFEXITED(status) && WEXITSTATUS(status) == 0;
}

// A small TIFF whose first directory repeats its Exif and GPS pointers 330 times
// each, at an Exif directory that points 330 times back at the first.
std::vector<std::uint8_t> pointerLoopTiff() {
    auto tiff = converter::codecs::encodeTiff(gradient(16, 8));
    if (!tiff) throw std::runtime_error(tiff.error().message());
    const auto reader = md::TiffReader::open(*tiff);
    const auto ifd0 = reader->directory(reader->firstDirectory());
    std::vector<RawEntry> keep;
    // Each existing entry is kept with its value field, read at offset 8 of the entry. A single
    // SHORT sits in the first two bytes of that field, so it is read as 16 bits; anything else is
    // read as the 32-bit value or offset.
    for (const md::Entry& e : ifd0->entries) {
        const bool oneShort = e.type == md::type::kShort && e.count == 1;
        keep.push_back({e.tag, e.type, e.count,
                        oneShort ? *reader->u16(e.at + 8) : *reader->u32(e.at + 8)});
    }
    std::vector<std::uint8_t> out = *tiff;
    addPointerLoop(out, md::ByteOrder::Little, keep, 330);
    return out;
}

// A 12 KB file that repeats its directory pointers converts in little memory and
// keeps the first of its repeated fields, on every path that reads its metadata:
// conversion with and without metadata, to a format that copies the structure,
// and the queue thumbnail.
TEST(MetadataOutput, RepeatedPointersConvertInLittleMemory) {
    TempDir dir;
    const std::string tiff = dir.file("loop.tif");
    writeBytes(tiff, pointerLoopTiff());
    const std::string jpeg = dir.file("loop.jpg");
    const auto exif = pointerLoopExif(md::ByteOrder::Big, 330);
    // Keeps the JPEG's EXIF near 12 KB, so any memory growth comes from following the 330 repeated
    // pointers, not from the input's size.
    ASSERT_LT(exif.size(), 13000u);
    writeBytes(jpeg, jpegWithExif(readBytes(sample("jpeg/photo_320x180.jpg")), exif));
    // The loop file must still decode on its own; otherwise the cases below would test a broken
    // file rather than its metadata.
    ASSERT_TRUE(converter::codecs::decodeTiff(readBytes(tiff)));

    struct Case {
        const char* name;
        std::string source, format;
        bool strip;
        bool thumbnail;
    };
    const Case cases[] = {
        {"TIFF to PNG", tiff, "png", false, false},
        {"TIFF to PNG without metadata", tiff, "png", true, false},
        {"TIFF to TIFF", tiff, "tiff", false, false},
        {"JPEG to TIFF", jpeg, "tiff", false, false},
        {"TIFF thumbnail", tiff, "", false, true},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        TempDir out;
        // 256 << 20 is 268435456 bytes, 256 MiB above the child's size at the fork.
        const bool done = finishesWithin(std::size_t{256} << 20, [&] {
            // For the thumbnail, success only means a JPEG came back.
            if (c.thumbnail) return converter::thumbnailJpeg(c.source).has_value();
            ImageFile file;
            file.Path = c.source;
            file.Name = "out";
            Settings s;
            s.OutputFormat = c.format;
            s.Metadata = c.strip ? "none" : "keep";
            s.OutputDir = out.path().string();
            return ConvertFile(file, s, 0).Success;
        });
        EXPECT_TRUE(done);
        if (!done) continue;
        if (c.thumbnail) continue;
        // No Overwrite is set, so each case gets its own TempDir.
        const auto bytes = readBytes(out.file("out." + c.format));
        // Only the first of the repeated fields may survive. A "Second" value anywhere means a
        // later copy of an entry was taken.
        EXPECT_EQ(contains(bytes, "Second"), false);
        if (c.strip) {
            EXPECT_FALSE(contains(bytes, "First"));
            continue;
        }
        const auto image = decodeRaw(c.format, bytes);
        ASSERT_TRUE(image);
        // The value keeps its terminating NUL, hence six characters.
        EXPECT_EQ(ascii(image->metadata.exif, 271), std::string("First\0", 6));
    }
}

// Unlike convert, there is no resize and the default metadata setting applies, so only the edits
// change the output.
std::vector<std::uint8_t> convertWith(const std::string& source, const TempDir& dir,
                                      const std::string& format, const converter::ImageEdits& edits) {
    ImageFile file;
    file.Path = source;
    file.Name = "out";
    file.Edits = edits;
    Settings s;
    s.OutputFormat = format;
    s.OutputDir = dir.path().string();
    s.Overwrite = true;
    const auto result = ConvertFile(file, s, 0);
    EXPECT_TRUE(result.Success) << result.Error;
    return readBytes(result.Output);
}

// Follows up to two pointer tags from the first directory, pointer and then inner, where 0 means
// stay put. A missing or unreadable pointer ends in "". For example, (kExifIfd, 0x0001,
// kInteropIfd) reads tag 1 of the interoperability directory reached through the Exif one.
std::string entryText(const std::vector<std::uint8_t>& exif, std::uint16_t pointer,
                      std::uint16_t tag, std::uint16_t inner = 0) {
    const auto reader = md::TiffReader::open(exif);
    if (!reader) return "";
    auto dir = reader->directory(reader->firstDirectory());
    for (const std::uint16_t p : {pointer, inner}) {
        if (!p || !dir) continue;
        const md::Entry* e = dir->find(p);
        const auto at = e ? reader->number(*e) : std::nullopt;
        dir = at ? reader->directory(*at) : std::nullopt;
    }
    const md::Entry* e = dir ? dir->find(tag) : nullptr;
    if (!e || !e->valueInBlock) return "";
    // A SHORT is returned as its decimal number, so ColorSpace reads as "1". Other values come
    // back as text without trailing NULs.
    if (e->type == md::type::kShort) return std::to_string(*reader->number(*e));
    std::string text(exif.begin() + static_cast<std::ptrdiff_t>(e->valueAt),
                     exif.begin() + static_cast<std::ptrdiff_t>(e->valueAt + e->valueSize));
    while (!text.empty() && text.back() == '\0') text.pop_back();
    return text;
}

// A camera photo with a maker-note preview, XMP thumbnails and sizes, and an
// Adobe RGB colour description: what reaches each format, cropped or not. A crop
// takes the maker note along (its preview would show what the crop removed); the
// XMP thumbnails never go; sizes and colour space follow the output.
TEST(MetadataOutput, PreviewsSizesAndColourSpaceFollowTheOutput) {
    TempDir dir;
    // The packet declares a 320x180 size and colour space 65535, and embeds a thumbnail. The test
    // checks that the sizes become the output's, the colour space 1, and that the thumbnail text,
    // including its "/9j/" data, is gone.
    const std::string xmp =
        "<x:xmpmeta xmlns:x='adobe:ns:meta/'><rdf:RDF><rdf:Description "
        "xmlns:xmp='http://ns.adobe.com/xap/1.0/' tiff:ImageWidth='320' "
        "exif:PixelXDimension='320' exif:ColorSpace='65535'><exif:PixelYDimension>180"
        "</exif:PixelYDimension><xmp:Thumbnails><rdf:Alt><rdf:li rdf:parseType='Resource'>"
        "<xmpGImg:image>/9j/4AAQSkZJRgABAQ</xmpGImg:image></rdf:li></rdf:Alt></xmp:Thumbnails>"
        "</rdf:Description></rdf:RDF></x:xmpmeta>";
    const std::string source = dir.file("camera.jpg");
    writeBytes(source, jpegWithXmp(jpegWithExif(readBytes(sample("jpeg/photo_320x180.jpg")),
                                                cameraExif(md::ByteOrder::Big)),
                                   xmp));
    // The crop keeps the middle half in each direction, from 0.25 to 0.75 of the width and height.
    converter::ImageEdits crop;
    crop.CropEnabled = true;
    crop.CropX = 0.25;
    crop.CropY = 0.25;
    crop.CropW = 0.5;
    crop.CropH = 0.5;
    for (const char* format : {"jpg", "png", "webp", "tiff"}) {
        for (const bool cropped : {false, true}) {
            SCOPED_TRACE(std::string(format) + (cropped ? ", cropped" : ""));
            const auto bytes = convertWith(source, dir, format, cropped ? crop : converter::ImageEdits{});
            const auto image = decodeRaw(format, bytes);
            ASSERT_TRUE(image);
            // 320x180 turned upright gives 180 wide, and cropping half of that leaves 90.
            EXPECT_EQ(image->width, cropped ? 90 : 180);  // turned upright
            const auto& exif = image->metadata.exif;
            ASSERT_TRUE(md::parseExif(exif));
            EXPECT_EQ(entryText(exif, 0, 271), "TestCam");
            // The maker note (0x927c) and with it the only JPEG bytes in the block survive only
            // when nothing was cropped.
            EXPECT_EQ(!entryText(exif, md::tag::kExifIfd, 0x927c).empty(), !cropped);
            EXPECT_EQ(contains(exif, "\xff\xd8\xff"), !cropped);
            // Whatever the source said, the output's colour space entry reads 1, and its
            // interoperability index reads "R98".
            EXPECT_EQ(entryText(exif, md::tag::kExifIfd, 0xa001), "1");
            EXPECT_EQ(entryText(exif, md::tag::kExifIfd, 0x0001, md::tag::kInteropIfd), "R98");

            const std::string packet(image->metadata.xmp.begin(), image->metadata.xmp.end());
            const std::string w = std::to_string(image->width), h = std::to_string(image->height);
            EXPECT_NE(packet.find("tiff:ImageWidth='" + w + "'"), std::string::npos) << packet;
            EXPECT_NE(packet.find("exif:PixelXDimension='" + w + "'"), std::string::npos);
            EXPECT_NE(packet.find("<exif:PixelYDimension>" + h + "<"), std::string::npos);
            EXPECT_NE(packet.find("exif:ColorSpace='1'"), std::string::npos);
            EXPECT_EQ(packet.find("Thumbnails"), std::string::npos);
            EXPECT_EQ(packet.find("/9j/"), std::string::npos);
        }
    }
}

// Start-of-frame marker and the segments that must not change between the two.
struct JpegLayout {
    // -1 means no frame marker from 0xc0 to 0xc2 was found before the scan.
    int sof = -1;
    std::vector<std::uint8_t> quantTables, frame;
};

JpegLayout layoutOf(const std::vector<std::uint8_t>& jpeg) {
    JpegLayout l;
    // Starts after the two-byte start-of-image marker. The walk stops when a segment does not
    // begin with 0xff or fewer than four bytes remain.
    std::size_t at = 2;
    while (at + 4 <= jpeg.size() && jpeg[at] == 0xff) {
        const int marker = jpeg[at + 1];
        // The big-endian length counts its own two bytes, so the payload runs from at+4 to
        // at+2+len.
        const std::size_t len = std::size_t(jpeg[at + 2]) << 8 | jpeg[at + 3];
        // Quantisation table payloads are concatenated in file order, so both the tables and their
        // order must match.
        if (marker == 0xdb)
            l.quantTables.insert(l.quantTables.end(), jpeg.begin() + at + 4,
                                 jpeg.begin() + at + 2 + len);
        if (marker >= 0xc0 && marker <= 0xc2) {
            l.sof = marker;
            l.frame.assign(jpeg.begin() + at + 4, jpeg.begin() + at + 2 + len);
        }
        // Entropy-coded data follows the start of scan and has no segment lengths, so the walk
        // ends there.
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
    // Both encodes use the same image and quality 80, and only Progressive differs between them.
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
    // The decoded pixels of both encodes must differ by less than 0.01 on average.
    EXPECT_LT(meanDiff(*decoded, *converter::codecs::decodeJpeg(*baseline, {})), 0.01);

    // Thumbnails and previews stay baseline and carry nothing.
    const auto thumb = converter::encodeJpeg(loadOrDie(sample("jpeg/exif_camera_640x360.jpg")), 70);
    ASSERT_TRUE(thumb);
    EXPECT_EQ(layoutOf(*thumb).sof, 0xc0);
    EXPECT_FALSE(contains(*thumb, "Exif"));
}

}  // namespace
}  // namespace marrowfen::testing
