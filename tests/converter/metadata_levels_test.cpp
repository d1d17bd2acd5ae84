// The four metadata levels on a photo that carries everything a camera and an
// editor write about where it was taken and whose camera took it.

#include <gtest/gtest.h>

#include <algorithm>
#include <filesystem>
#include <map>
#include <optional>
#include <string>
#include <vector>

#include "codec_support.hpp"
#include "converter/codecs/codec.hpp"
#include "converter/lossless.hpp"
#include "converter/metadata/exif.hpp"
#include "converter/metadata/output.hpp"
#include "converter/metadata/tiff_structure.hpp"
#include "converter/metadata/xmp.hpp"
#include "converter/pipeline.hpp"
#include "exif_support.hpp"

namespace marrowfen::testing {
namespace {

namespace fs = std::filesystem;
namespace md = converter::metadata;
using converter::ImageFile;
using converter::Settings;
using md::Level;

// Byte-wise substring search. An empty text matches at the start and gives true.
bool contains(const std::vector<std::uint8_t>& bytes, const std::string& text) {
    return std::search(bytes.begin(), bytes.end(), text.begin(), text.end(),
                       [](std::uint8_t b, char c) { return b == static_cast<std::uint8_t>(c); }) !=
           bytes.end();
}

md::OwnedEntry undefinedEntry(std::uint16_t tag, const std::string& text) {
    // The count of an undefined-type entry is its byte length, and the value holds the raw bytes.
    return {tag, md::type::kUndefined, static_cast<std::uint32_t>(text.size()),
            std::vector<std::uint8_t>(text.begin(), text.end())};
}

// Three rationals whose bytes are unlike anything else in the block.
md::OwnedEntry rationals(std::uint16_t tag, std::uint32_t a, std::uint32_t b, std::uint32_t c,
                         md::ByteOrder o) {
    // Type 5 is the TIFF rational: 3 values of 8 bytes each, so 24 bytes. The pairs are a/1, b/1
    // and c/10000, written in the block's byte order o.
    md::OwnedEntry e{tag, 5, 3, std::vector<std::uint8_t>(24)};
    const std::uint32_t values[] = {a, 1, b, 1, c, 10000};
    for (int i = 0; i < 6; ++i) md::put32(e.value, 4 * i, values[i], o);
    return e;
}

// Their encodings are searched for in the output's raw bytes, so the tests can prove the GPS
// values are gone and not merely unreferenced.
constexpr std::uint32_t kLatitude = 0x51a7e5, kLongitude = 0x4e9a17;

// The four bytes v takes in order o, which is what contains() looks for.
std::string rationalBytes(std::uint32_t v, md::ByteOrder o) {
    std::vector<std::uint8_t> b(4);
    md::put32(b, 0, v, o);
    return std::string(b.begin(), b.end());
}

// IFD0: camera, artist, copyright, DNG's camera serial number; Exif: the owner,
// body and lens serial numbers, a maker note, the lens; GPS: a position.
std::vector<std::uint8_t> privateExif(md::ByteOrder o, int orientation = 1) {
    md::OwnedDirectory ifd0;
    ifd0.entries.push_back(asciiEntry(271, "TestCam"));
    ifd0.entries.push_back(asciiEntry(272, "TC-1"));
    ifd0.entries.push_back(shortEntry(md::tag::kOrientation, static_cast<std::uint16_t>(orientation), o));
    ifd0.entries.push_back(asciiEntry(315, "Ann Artist"));
    ifd0.entries.push_back(asciiEntry(33432, "(c) Ann Artist"));
    ifd0.entries.push_back(asciiEntry(0xc62f, "DNG-SN-4242"));
    md::OwnedDirectory exif;
    exif.entries.push_back(asciiEntry(36867, "2024:03:05 12:34:56"));
    exif.entries.push_back(undefinedEntry(0x927c, "MAKERNOTE-PRIVATE-BYTES"));
    exif.entries.push_back(shortEntry(0xa001, 1, o));
    exif.entries.push_back(shortEntry(md::tag::kPixelXDimension, 4000, o));
    exif.entries.push_back(asciiEntry(0xa430, "Owen Owner"));
    exif.entries.push_back(asciiEntry(0xa431, "BODY-SN-123"));
    exif.entries.push_back(asciiEntry(0xa434, "TL 50mm"));
    exif.entries.push_back(asciiEntry(0xa435, "LENS-SN-456"));
    md::OwnedDirectory gps;
    // Type 1 (byte) with a count of 4, so the four version bytes fit in the entry itself.
    gps.entries.push_back({0, 1, 4, {2, 3, 0, 0}});  // GPSVersionID
    gps.entries.push_back(asciiEntry(1, "N"));
    gps.entries.push_back(rationals(2, kLatitude, 30, 5, o));
    gps.entries.push_back(asciiEntry(3, "E"));
    gps.entries.push_back(rationals(4, kLongitude, 29, 1, o));
    ifd0.children.push_back({md::tag::kExifIfd, std::move(exif)});
    ifd0.children.push_back({md::tag::kGpsIfd, std::move(gps)});
    // The 8-byte TIFF header comes first: the byte-order mark, 42, then the offset of IFD0.
    // appendDirectory writes IFD0 and its children after the header and returns that offset, which
    // is patched into bytes 4 to 7.
    std::vector<std::uint8_t> out(8, 0);
    out[0] = out[1] = o == md::ByteOrder::Little ? 'I' : 'M';
    md::put16(out, 2, 42, o);
    md::put32(out, 4, md::appendDirectory(out, 0, ifd0, o), o);
    return out;
}

// The same facts in XMP, some as attributes, some as elements, one under a prefix
// of the packet's own for the EXIF namespace.
const std::string kPrivateXmp =
    R"(<x:xmpmeta xmlns:x="adobe:ns:meta/"><rdf:RDF xmlns:rdf="http://www.w3.org/1999/02/22-rdf-syntax-ns#">)"
    R"(<rdf:Description rdf:about="" xmlns:exif="http://ns.adobe.com/exif/1.0/")"
    R"( xmlns:pos="http://ns.adobe.com/exif/1.0/" xmlns:aux="http://ns.adobe.com/exif/1.0/aux/")"
    R"( xmlns:photoshop="http://ns.adobe.com/photoshop/1.0/")"
    R"( xmlns:Iptc4xmpCore="http://iptc.org/std/Iptc4xmpCore/1.0/xmlns/")"
    R"( xmlns:exifEX="http://cipa.jp/exif/1.0/" xmlns:dc="http://purl.org/dc/elements/1.1/")"
    R"( xmlns:tiff="http://ns.adobe.com/tiff/1.0/")"
    R"( exif:GPSLatitude="51,30.5N" pos:GPSAltitude="120/1" aux:SerialNumber="AUX-SN-789")"
    R"( photoshop:City="Leiden" tiff:Make="TestCam" exifEX:BodySerialNumber="EX-SN-321">)"
    R"(<exif:GPSLongitude>4,29.1E</exif:GPSLongitude>)"
    R"(<aux:OwnerName>Xmp Owner</aux:OwnerName>)"
    R"(<Iptc4xmpCore:Location>Breestraat</Iptc4xmpCore:Location>)"
    R"(<dc:rights><rdf:Alt><rdf:li xml:lang="x-default">(c) Ann Artist</rdf:li></rdf:Alt></dc:rights>)"
    R"(<aux:Lens>TL 50mm</aux:Lens>)"
    R"(</rdf:Description></rdf:RDF></x:xmpmeta>)";

// What each level must leave out, and what every level but "none" keeps.
struct Expectation {
    Level level;
    const char* name;
    bool location, personal;  // kept?
};
// Level::None is not in the table. It empties both outputs, so the tests check it separately.
const Expectation kLevels[] = {
    {Level::Keep, "keep", true, true},
    {Level::NoLocation, "no-location", false, true},
    {Level::NoPersonal, "no-personal", false, false},
};

// Tags found by the walker: (directory's pointer tag, 0 for IFD0) -> tags.
std::map<std::uint16_t, std::vector<std::uint16_t>> walk(const std::vector<std::uint8_t>& exif) {
    // The map stays empty when the block cannot be opened or IFD0 cannot be read. Only the Exif
    // and GPS pointers are followed, each to the directory its value points at.
    std::map<std::uint16_t, std::vector<std::uint16_t>> out;
    const auto reader = md::TiffReader::open(exif);
    if (!reader) return out;
    const auto ifd0 = reader->directory(reader->firstDirectory());
    if (!ifd0) return out;
    for (const md::Entry& e : ifd0->entries) out[0].push_back(e.tag);
    for (std::uint16_t pointer : {md::tag::kExifIfd, md::tag::kGpsIfd}) {
        const md::Entry* e = ifd0->find(pointer);
        if (!e) continue;
        const auto at = reader->number(*e);
        const auto dir = at ? reader->directory(*at) : std::nullopt;
        if (dir)
            for (const md::Entry& x : dir->entries) out[pointer].push_back(x.tag);
    }
    return out;
}

bool has(const std::map<std::uint16_t, std::vector<std::uint16_t>>& tags, std::uint16_t dir,
         std::uint16_t tag) {
    const auto it = tags.find(dir);
    return it != tags.end() && std::find(it->second.begin(), it->second.end(), tag) != it->second.end();
}

// Checks one EXIF block and one XMP packet against a level, by the walker and by
// the bytes: what is left out must be gone from the block, not only unreferenced.
void checkLevel(const Expectation& want, const std::vector<std::uint8_t>& exif,
                const std::vector<std::uint8_t>& xmp, md::ByteOrder o) {
    SCOPED_TRACE(want.name);
    ASSERT_FALSE(exif.empty());
    ASSERT_FALSE(xmp.empty());
    const auto tags = walk(exif);
    // Camera, lens, date and copyright stay at every level.
    for (std::uint16_t t : {271, 272, 315, 33432}) EXPECT_TRUE(has(tags, 0, t)) << t;
    for (std::uint16_t t : {36867, 0xa434}) EXPECT_TRUE(has(tags, md::tag::kExifIfd, t)) << t;
    for (const char* text : {"TestCam", "(c) Ann Artist", "TL 50mm"}) {
        EXPECT_TRUE(contains(exif, text)) << text;
        EXPECT_TRUE(contains(xmp, text)) << text;
    }

    // Location is checked three ways: the GPS pointer in IFD0, a GPS directory the walk reaches,
    // and the raw latitude and longitude bytes anywhere in the block.
    EXPECT_EQ(has(tags, 0, md::tag::kGpsIfd), want.location);
    EXPECT_EQ(tags.contains(md::tag::kGpsIfd), want.location);
    EXPECT_EQ(contains(exif, rationalBytes(kLatitude, o)), want.location);
    EXPECT_EQ(contains(exif, rationalBytes(kLongitude, o)), want.location);
    for (const char* text : {"51,30.5N", "120/1", "4,29.1E", "Leiden", "Breestraat"})
        EXPECT_EQ(contains(xmp, text), want.location) << text;

    // The DNG serial in IFD0, and the maker note, owner, body serial and lens serial in the Exif
    // directory, are kept only where personal data is kept.
    EXPECT_EQ(has(tags, 0, 0xc62f), want.personal);
    for (std::uint16_t t : {0x927c, 0xa430, 0xa431, 0xa435})
        EXPECT_EQ(has(tags, md::tag::kExifIfd, t), want.personal) << t;
    for (const char* text : {"DNG-SN-4242", "MAKERNOTE-PRIVATE-BYTES", "Owen Owner", "BODY-SN-123",
                             "LENS-SN-456"})
        EXPECT_EQ(contains(exif, text), want.personal) << text;
    // The XMP serial numbers and owner must follow the same personal rule, whichever of the three
    // namespaces they are under.
    for (const char* text : {"AUX-SN-789", "Xmp Owner", "EX-SN-321"})
        EXPECT_EQ(contains(xmp, text), want.personal) << text;
}

TEST(MetadataLevels, EachLevelLeavesOutItsTagsAndTheirBytes) {
    const std::vector<std::uint8_t> xmp(kPrivateXmp.begin(), kPrivateXmp.end());
    // Both byte orders are checked, because the rational bytes searched for depend on the order.
    for (md::ByteOrder o : {md::ByteOrder::Big, md::ByteOrder::Little}) {
        SCOPED_TRACE(o == md::ByteOrder::Big ? "big-endian" : "little-endian");
        converter::ImageMetadata source;
        source.exif = privateExif(o);
        source.xmp = xmp;
        for (const Expectation& want : kLevels) {
            const auto out = md::forOutput(source, 320, 180, want.level);
            checkLevel(want, out.exif, out.xmp, o);
            // The output's own facts are written at every level.
            EXPECT_EQ(md::parseExif(out.exif)->pixelWidth, 320u);
        }
        const auto none = md::forOutput(source, 320, 180, Level::None);
        EXPECT_TRUE(none.exif.empty());
        EXPECT_TRUE(none.xmp.empty());
    }
}

TEST(MetadataLevels, AGpsDirectoryTheWalkDoesNotTakeIsStillCleared) {
    // Two GPS pointers, the second to a directory of its own: only the first is
    // followed, but both positions are the photo's.
    const md::ByteOrder o = md::ByteOrder::Little;
    std::vector<std::uint8_t> block = privateExif(o);
    md::OwnedDirectory second;
    // The second directory's latitude uses a value unlike kLatitude, so its removal can be told
    // apart from the first's.
    second.entries.push_back(rationals(2, 0x7a7b7c, 1, 1, o));
    const std::uint32_t secondAt = md::appendDirectory(block, 0, second, o);
    const auto reader = md::TiffReader::open(block);
    auto ifd0 = reader->directory(reader->firstDirectory());
    // Turn the Artist entry into a second GPS pointer at that directory.
    const md::Entry* artist = ifd0->find(315);
    ASSERT_NE(artist, nullptr);
    // The 12-byte entry is rewritten in place: tag to the GPS pointer, type to long, count to 1,
    // and value to the second directory's offset.
    md::put16(block, artist->at, md::tag::kGpsIfd, o);
    md::put16(block, artist->at + 2, md::type::kLong, o);
    md::put32(block, artist->at + 4, 1, o);
    md::put32(block, artist->at + 8, secondAt, o);
    // This precondition shows the second position really is in the block before the output is
    // made.
    ASSERT_TRUE(contains(block, rationalBytes(0x7a7b7c, o)));
    const auto out = md::exifForOutput(block, 10, 10, Level::NoLocation);
    ASSERT_FALSE(out.empty());
    // The second position's bytes must be gone even though the walk never reaches them. The first
    // position's bytes must also be gone, while the camera make stays.
    EXPECT_FALSE(contains(out, rationalBytes(0x7a7b7c, o)));
    EXPECT_FALSE(contains(out, rationalBytes(kLatitude, o)));
    EXPECT_TRUE(contains(out, "TestCam"));
}

TEST(MetadataLevels, AnXmpPropertyThatCannotBeCutOutDropsThePacket) {
    // A location element that never closes: keeping the packet would keep it.
    const std::string broken =
        R"(<rdf:Description xmlns:photoshop="http://ns.adobe.com/photoshop/1.0/">)"
        R"(<photoshop:City>Leiden</rdf:Description>)";
    const std::vector<std::uint8_t> xmp(broken.begin(), broken.end());
    // At Keep the unclosed element is not touched, so the packet stays. At NoLocation it cannot be
    // cut out, so both xmpForOutput and xmpWithheld give nothing.
    EXPECT_FALSE(md::xmpForOutput(xmp, 1, 1, Level::Keep).empty());
    EXPECT_TRUE(md::xmpForOutput(xmp, 1, 1, Level::NoLocation).empty());
    EXPECT_TRUE(md::xmpWithheld(xmp, Level::NoLocation).empty());
}

// The 160x90 photo with the private EXIF and XMP, turned by `orientation`.
std::string privatePhoto(const TempDir& dir, int orientation) {
    const std::string path = dir.file("private.jpg");
    const auto base = readBytes(sample("jpeg/photo_160x90.jpg"));
    // The EXIF is big-endian, and the XMP packet is added to the JPEG that already carries it.
    writeBytes(path, jpegWithXmp(jpegWithExif(base, privateExif(md::ByteOrder::Big, orientation)),
                                 kPrivateXmp));
    return path;
}

Settings levelSettings(const TempDir& dir, const char* format, const char* level) {
    Settings s;
    s.OutputFormat = format;
    s.Metadata = level;
    // A folder per format and level keeps the runs apart. With the "{name}" pattern, the output is
    // the folder plus file.Name, for example "jpg-strip/private.jpg".
    s.OutputDir = dir.file(std::string(format) + "-" + level);
    s.NamingPattern = "{name}";
    return s;
}

TEST(MetadataLevels, AConversionKeepsWhatItsLevelAllows) {
    TempDir dir;
    ImageFile file;
    file.Path = privatePhoto(dir, 1);
    file.Name = "private";
    for (const Expectation& want : kLevels) {
        const auto result = converter::ConvertFile(file, levelSettings(dir, "jpg", want.name), 0);
        ASSERT_TRUE(result.Success) << result.Error;
        // A chosen "jpg" format always re-encodes, so the metadata checked is what the encoder
        // wrote back.
        EXPECT_FALSE(result.Lossless);
        auto decoded = converter::codecs::decodeJpeg(readBytes(result.Output), {});
        ASSERT_TRUE(decoded);
        checkLevel(want, decoded->metadata.exif, decoded->metadata.xmp, md::ByteOrder::Big);
    }
    const auto none = converter::ConvertFile(file, levelSettings(dir, "jpg", "none"), 0);
    ASSERT_TRUE(none.Success) << none.Error;
    const auto bytes = readBytes(none.Output);
    // At "none", the texts are searched for in the whole output file, not in a decoded block.
    for (const char* text : {"TestCam", "Leiden", "BODY-SN-123"}) EXPECT_FALSE(contains(bytes, text));
}

TEST(MetadataLevels, AnOriginalJpegLosesOnlyWhatItsLevelWithholds) {
    // Turned a quarter: the levels between keep its orientation tag, so the
    // compressed picture is copied as it is.
    TempDir dir;
    ImageFile file;
    file.Path = privatePhoto(dir, 6);
    file.Name = "private";
    const auto source = readBytes(file.Path);
    // Everything from the first start-of-scan marker to the end, the same as scanData in the
    // lossless tests.
    auto scan = [](const std::vector<std::uint8_t>& jpeg) {
        for (std::size_t i = 2; i + 1 < jpeg.size(); ++i)
            if (jpeg[i] == 0xff && jpeg[i + 1] == 0xda)
                return std::vector<std::uint8_t>(jpeg.begin() + static_cast<long>(i), jpeg.end());
        return std::vector<std::uint8_t>{};
    };
    for (const Expectation& want : kLevels) {
        const auto result = converter::ConvertFile(file, levelSettings(dir, "original", want.name), 0);
        ASSERT_TRUE(result.Success) << result.Error;
        EXPECT_TRUE(result.Lossless) << want.name;
        const auto out = readBytes(result.Output);
        EXPECT_EQ(scan(out), scan(source)) << want.name;
        auto decoded = converter::codecs::decodeJpeg(out, {});
        ASSERT_TRUE(decoded);
        // Every level shown keeps orientation 6, which lets the scan data be copied unchanged.
        EXPECT_EQ(md::exifOrientation(decoded->metadata.exif), 6) << want.name;
        checkLevel(want, decoded->metadata.exif, decoded->metadata.xmp, md::ByteOrder::Big);
    }
}

TEST(MetadataLevels, AMultiPictureFileLosesItsFurtherPicturesWithItsMetadata) {
    // A second picture after the first one's end, with EXIF of its own, as
    // phones store depth maps and large previews.
    const auto base = readBytes(sample("jpeg/photo_160x90.jpg"));
    auto jpeg = jpegWithExif(base, privateExif(md::ByteOrder::Big));
    // The trailing picture's EXIF is little-endian, so its latitude bytes differ from the first
    // picture's. The checks below search for both.
    const auto trailing = jpegWithExif(base, privateExif(md::ByteOrder::Little));
    jpeg.insert(jpeg.end(), trailing.begin(), trailing.end());
    for (Level level : {Level::NoLocation, Level::None}) {
        const auto out = converter::jpegWithheld(jpeg, level);
        ASSERT_TRUE(out);
        EXPECT_FALSE(contains(*out, rationalBytes(kLatitude, md::ByteOrder::Little)));
        EXPECT_FALSE(contains(*out, rationalBytes(kLatitude, md::ByteOrder::Big)));
        // The output must still end with the end-of-image marker after the trailing picture is
        // dropped.
        EXPECT_EQ(out->end()[-2], 0xff);
        EXPECT_EQ(out->end()[-1], 0xd9);
    }
    // Keeping everything keeps the file as it is.
    EXPECT_EQ(*converter::jpegWithheld(jpeg, Level::Keep), jpeg);
}

TEST(MetadataLevels, OldRecordsReadTheirStripSwitchAsALevel) {
    struct Case {
        const char* json;
        const char* metadata;
        Level level;
    };
    // stripMetadata true becomes "none". False or absent leaves "", which reads as Keep. An
    // explicit "metadata" field wins over stripMetadata.
    const Case cases[] = {
        {R"({"stripMetadata": true})", "none", Level::None},
        {R"({"stripMetadata": false})", "", Level::Keep},
        {R"({})", "", Level::Keep},
        {R"({"metadata": "no-location", "stripMetadata": true})", "no-location", Level::NoLocation},
        {R"({"metadata": "no-personal"})", "no-personal", Level::NoPersonal},
    };
    for (const Case& c : cases) {
        auto settings = converter::settingsFromJson(nlohmann::json::parse(c.json));
        ASSERT_TRUE(settings) << c.json;
        EXPECT_EQ(settings->Metadata, c.metadata) << c.json;
        EXPECT_EQ(md::levelFromText(settings->Metadata), c.level) << c.json;
    }
    // A "metadata" value that is not text makes the whole settings record fail, with this message.
    auto wrong = converter::settingsFromJson(nlohmann::json::parse(R"({"metadata": true})"));
    ASSERT_FALSE(wrong);
    EXPECT_EQ(wrong.error().message(), "settings: field \"metadata\" must be a text");
}

TEST(MetadataLevels, AnUnknownLevelFailsTheFileAndWritesNothing) {
    TempDir dir;
    ImageFile file;
    file.Path = privatePhoto(dir, 1);
    file.Name = "private";
    // "strip" is not a level name. The file fails with a message listing the accepted names.
    const auto result = converter::ConvertFile(file, levelSettings(dir, "jpg", "strip"), 0);
    EXPECT_FALSE(result.Success);
    EXPECT_EQ(result.Error,
              "unknown metadata setting \"strip\" (keep, no-location, no-personal or none)");
    // No output file may exist under the name the "{name}" pattern would have used.
    EXPECT_FALSE(fs::exists(dir.file("jpg-strip/private.jpg")));
}

}  // namespace
}  // namespace marrowfen::testing
