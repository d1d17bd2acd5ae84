// Names made from the photo's own data: fixture photos with known EXIF and XMP
// (made here by the engine's own encoders, which carry the blocks they are given),
// the tokens over them, the rules applied to the expanded pattern, and the plan of
// a whole run's names against what the run then writes.

#include <gtest/gtest.h>
#include <fcntl.h>
#include <sys/stat.h>

#include <ctime>
#include <filesystem>
#include <fstream>
#include <map>

#include "codec_support.hpp"
#include "converter/batch.hpp"
#include "converter/metadata/photo_tags.hpp"
#include "converter/name_plan.hpp"
#include "converter/naming.hpp"
#include "converter/photo_facts.hpp"
#include "converter/pipeline.hpp"
#include "exif_support.hpp"
#include "testdata.hpp"

namespace marrowfen::converter {
namespace {

namespace fs = std::filesystem;
namespace md = metadata;
using marrowfen::testing::asciiEntry;
using marrowfen::testing::shortEntry;
using marrowfen::testing::TempDir;

// Values for exifBlock. Each non-empty string and a non-zero iso becomes one tag, so a fixture
// leaves a value out by giving "" or 0, as nikon does for lens, sub-seconds and offset.
struct Camera {
    std::string make, model, lens;
    std::uint16_t iso = 0;
    std::string original, digitized;  // EXIF date texts; empty: no such tag
    std::string subSeconds, offset;
};

// Builds an EXIF block in TIFF form in byte order `o`. Make and model go into the first directory
// and the rest into a child directory linked under md::tag::kExifIfd, each value under its own tag
// number. The child is linked even when it holds no entries.
std::vector<std::uint8_t> exifBlock(const Camera& c, md::ByteOrder o) {
    md::OwnedDirectory ifd0, exif;
    if (!c.make.empty()) ifd0.entries.push_back(asciiEntry(271, c.make));
    if (!c.model.empty()) ifd0.entries.push_back(asciiEntry(272, c.model));
    if (c.iso) exif.entries.push_back(shortEntry(34855, c.iso, o));
    if (!c.original.empty()) exif.entries.push_back(asciiEntry(36867, c.original));
    if (!c.digitized.empty()) exif.entries.push_back(asciiEntry(36868, c.digitized));
    if (!c.offset.empty()) exif.entries.push_back(asciiEntry(36881, c.offset));
    if (!c.subSeconds.empty()) exif.entries.push_back(asciiEntry(37521, c.subSeconds));
    if (!c.lens.empty()) exif.entries.push_back(asciiEntry(42036, c.lens));
    ifd0.children.emplace_back(md::tag::kExifIfd, std::move(exif));
    // Eight zeroed header bytes come first: the byte-order mark at 0 and 1, the number 42 at 2,
    // and at 4 the value appendDirectory returns after writing the directories behind the header,
    // where a TIFF header keeps the first directory's offset.
    std::vector<std::uint8_t> out(8, 0);
    // Two 'I's mark little-endian and two 'M's big-endian; the fixtures use both orders so both
    // reading paths are exercised.
    out[0] = out[1] = o == md::ByteOrder::Little ? 'I' : 'M';
    md::put16(out, 2, 42, o);
    md::put32(out, 4, md::appendDirectory(out, 0, ifd0, o), o);
    return out;
}

// A 16x8 photo in `format` carrying the given blocks, written at `path`, its
// modification time set to `mtime` (local 2021-07-04 08:09:10 by default).
void writePhoto(const std::string& path, const std::string& format,
                const std::vector<std::uint8_t>& exif, const std::string& xmp = {}) {
    // The pixels do not matter here; only the blocks the photo carries and its 16x8 size, which
    // {width}x{height} reads back, do.
    Image image = Image::make(16, 8);
    std::fill(image.pixels.begin(), image.pixels.end(), 0xff);
    image.metadata.exif = exif;
    image.metadata.xmp.assign(xmp.begin(), xmp.end());
    Settings settings;
    settings.OutputFormat = format;
    auto bytes = encodeToBytes(image, settings);
    // ASSERT_TRUE returns from writePhoto on failure, so no file is written and the modification
    // time is not set.
    ASSERT_TRUE(bytes) << bytes.error().message();
    testing::writeBytes(path, *bytes);
    // tm_year counts from 1900 and tm_mon from 0, so 121 and 6 give 2021 and July. tm_isdst -1
    // lets mktime decide whether summer time applies, so the result is local 08:09:10 in either
    // season.
    std::tm local{};
    local.tm_year = 121, local.tm_mon = 6, local.tm_mday = 4;
    local.tm_hour = 8, local.tm_min = 9, local.tm_sec = 10, local.tm_isdst = -1;
    // The first entry is the access time and the second the modification time. {modified} and the
    // fallback of {taken} read the latter back as 20210704_080910.
    const timespec times[2] = {{std::mktime(&local), 0}, {std::mktime(&local), 0}};
    ASSERT_EQ(::utimensat(AT_FDCWD, path.c_str(), times, 0), 0);
}

// XMP carrying two dates, neither found in any EXIF fixture. exif:DateTimeOriginal, an element,
// must win over xmp:CreateDate, an attribute that also has a fraction and an offset.
constexpr const char* kXmpOnly =
    R"(<x:xmpmeta xmlns:x="adobe:ns:meta/"><rdf:RDF xmlns:rdf="http://www.w3.org/1999/02/22-rdf-syntax-ns#">)"
    R"(<rdf:Description xmlns:xmp="http://ns.adobe.com/xap/1.0/" xmlns:exif="http://ns.adobe.com/exif/1.0/")"
    R"( xmp:CreateDate="2023-12-31T23:59:58.5+02:00">)"
    R"(<exif:DateTimeOriginal>2023-12-30T22:10:05</exif:DateTimeOriginal>)"
    R"(</rdf:Description></rdf:RDF></x:xmpmeta>)";

// A lone Description without namespace declarations, with a date that has minutes but no seconds.
// The reader must still find it, and the seconds come out as 00.
constexpr const char* kXmpCreateOnly =
    R"(<rdf:Description xmp:CreateDate="2022-02-02T02:02Z"/>)";

// The fixtures, each in a folder of its own so that {folder} differs.
struct Fixtures {
    // Owns the temporary folder. The photos go with it, so each test builds its own Fixtures.
    TempDir dir;
    // Keyed by folder name, which tests pass to files.at. Each ImageFile's ID is that same name.
    std::map<std::string, ImageFile> files;

    // Every photo is named photo.<format>. The photos differ only by folder, format and the blocks
    // they carry.
    Fixtures() {
        add("canon", "jpg",
            exifBlock({"Canon", "Canon EOS R5", "RF24-105mm F4 L IS USM", 400, "2024:03:05 14:30:15",
                       "2024:03:05 14:30:16", "123", "+01:00"},
                      md::ByteOrder::Little));
        add("nikon", "jpg",
            exifBlock({"NIKON CORPORATION", "NIKON D850", "", 64, "2019:11:02 07:08:09", "", "", ""},
                      md::ByteOrder::Big));
        add("sony", "png",
            exifBlock({"SONY", "ILCE-7M3", "", 0, "", "2020:01:02 03:04:05", "", ""},
                      md::ByteOrder::Little));
        // Neither EXIF nor XMP, so {taken} has to fall back to the modification time.
        add("bare", "jpg", {});
        add("xmp", "jpg", {}, kXmpOnly);
        add("xmpcreate", "webp", {}, kXmpCreateOnly);
        // An all-zero date, which must count as no date.
        add("blankdate", "jpg",
            exifBlock({"Canon", "EOS 5D", "", 0, "0000:00:00 00:00:00", "", "", ""},
                      md::ByteOrder::Little));
        // A folder whose name is not UTF-8, as old cameras' cards and archives have.
        add("\xff\xfe" "card", "jpg",
            exifBlock({"Canon", "Canon EOS R5", "", 0, "2024:03:05 14:30:15", "", "", ""},
                      md::ByteOrder::Little));
    }

    // Makes the folder, writes the photo and records an ImageFile as intake would, with Name
    // "photo" and Ext set to the format string.
    void add(const std::string& folder, const std::string& format,
             const std::vector<std::uint8_t>& exif, const std::string& xmp = {}) {
        const fs::path sub = dir.path() / folder;
        fs::create_directories(sub);
        const std::string path = (sub / ("photo." + format)).string();
        writePhoto(path, format, exif, xmp);
        ImageFile file;
        file.ID = folder;
        file.Path = path;
        file.Name = "photo";
        file.Ext = format;
        files[folder] = file;
    }
};

// Returns the stem of the path wantedOutputPath plans for file number `index`: the text after the
// last '/' and before the last '.'. An error comes back as "error: ..." text, so the EXPECT_EQ
// prints it instead of the test stopping.
std::string named(const ImageFile& file, const Settings& settings, std::int64_t index = 0) {
    auto wanted = wantedOutputPath(file, settings, index);
    if (!wanted) return "error: " + wanted.error().message();
    const std::string path = *wanted;
    const std::string name = path.substr(path.find_last_of('/') + 1);
    return name.substr(0, name.rfind('.'));
}

// Today's local date in a strftime format, for the tokens that follow the clock rather than the
// photo.
std::string today(const char* format) {
    std::time_t now = std::time(nullptr);
    std::tm local{};
    localtime_r(&now, &local);
    char buf[32];
    std::strftime(buf, sizeof buf, format, &local);
    return buf;
}

TEST(PhotoNaming, TokensFromTheFixturePhotos) {
    const Fixtures fx;
    struct Case {
        const char* label;
        std::string fixture, pattern;
        std::string expected;
        std::int64_t index = 0;
    };
    // {n} counts from index + 1. Index 2 at width 5 gives 00003. {n:10:5:3} at index 2 gives 10 +
    // 2*5 = 20, padded to 020. {n:1:-1:2} at index 3 gives 1 - 3 = -2, shown as -02. A malformed
    // counter comes out with its colons as underscores. Canon's second date ends in :16, so
    // getting 15 for {taken:ss} shows DateTimeOriginal is read.
    const Case cases[] = {
        {"{taken} without a format", "canon", "{taken}", "20240305_143015"},
        {"{taken} with a format; other characters stay", "canon", "{taken:YYYY-MM-DD hh.mm.ss}",
         "2024-03-05 14.30.15"},
        {"two-digit year, repeated parts", "canon", "{taken:YYMMDD}-{taken:hhmm}", "240305-1430"},
        {"single letters are literal", "canon", "{taken:Y-M-D}", "Y-M-D"},
        {"DateTimeOriginal wins over CreateDate", "canon", "{taken:ss}", "15"},
        {"CreateDate when there is no DateTimeOriginal", "sony", "{taken}", "20200102_030405"},
        {"big-endian EXIF", "nikon", "{taken}", "20191102_070809"},
        {"no EXIF: the file's modification time", "bare", "{taken}", "20210704_080910"},
        {"a zero date counts as none", "blankdate", "{taken}", "20210704_080910"},
        {"only XMP: exif:DateTimeOriginal before xmp:CreateDate", "xmp", "{taken}",
         "20231230_221005"},
        {"only xmp:CreateDate, minutes only, in WebP", "xmpcreate", "{taken}", "20220202_020200"},
        {"{modified} is the file's time even with EXIF", "canon", "{modified:YYYY-MM-DD}",
         "2021-07-04"},
        {"camera without the make repeated", "canon", "{camera}", "Canon EOS R5"},
        {"camera when the make's first word starts the model", "nikon", "{camera}", "NIKON D850"},
        {"camera joins make and model otherwise", "sony", "{camera}", "SONY ILCE-7M3"},
        {"make and model as written", "canon", "{make}+{model}", "Canon+Canon EOS R5"},
        {"lens and iso", "canon", "{lens} ISO{iso}", "RF24-105mm F4 L IS USM ISO400"},
        {"missing values are empty", "bare", "{name}-{camera}-{lens}-{iso}", "photo---"},
        {"size of the output", "canon", "{width}x{height}", "16x8"},
        {"extension and folder", "sony", "{folder}_{ext}", "sony_png"},
        // A file system name keeps its own bytes in the output's name, as the
        // source's name does.
        {"a folder name that is not UTF-8", "\xff\xfe" "card", "{folder}", "\xff\xfe" "card"},
        {"{n:WIDTH}", "canon", "{n:5}", "00003", 2},
        {"{n:START:STEP:WIDTH}", "canon", "{n:10:5:3}", "020", 2},
        {"a counter counting down below zero", "canon", "{n:1:-1:2}", "-02", 3},
        {"a malformed counter stays text", "canon", "{n:x}{n:1:2}", "{n_x}{n_1_2}"},
        {"unknown tokens stay text", "canon", "{shutter}", "{shutter}"},
        {"{date:FORMAT} is today", "canon", "{date:YYYY}", today("%Y")},
        {"{date} alone is still eight digits", "canon", "{date}", today("%Y%m%d")},
        {"{n} still three digits", "canon", "{name}_{n}", "photo_010", 9},
    };
    // The output is jpg in every case, so sony's {ext} giving png shows that the token names the
    // source's extension.
    for (const Case& c : cases) {
        Settings settings;
        settings.OutputFormat = "jpg";
        settings.NamingPattern = c.pattern;
        EXPECT_EQ(named(fx.files.at(c.fixture), settings, c.index), c.expected) << c.label;
    }
}

// The canon photo is 16x8. maxWidth 8 scales both sides by half to 8x4. Then a crop of half the
// width and the full height, with no resize, gives 8x8.
TEST(PhotoNaming, OutputSizeFollowsCropAndResize) {
    const Fixtures fx;
    ImageFile file = fx.files.at("canon");
    Settings settings;
    settings.OutputFormat = "png";
    settings.NamingPattern = "{width}x{height}";
    settings.ResizeMode = "maxWidth";
    settings.ResizeWidth = 8;
    EXPECT_EQ(named(file, settings), "8x4");
    file.Edits.CropEnabled = true;
    file.Edits.CropW = 0.5, file.Edits.CropH = 1;
    settings.ResizeMode = "none";
    EXPECT_EQ(named(file, settings), "8x8");
    // And the file the run writes has that size.
    settings.OutputDir = (fx.dir.path() / "out").string();
    // The planned name has to be the name the conversion actually writes, and the written file has
    // to have the planned size.
    const Result result = ConvertFile(file, settings, 0);
    ASSERT_TRUE(result.Success) << result.Error;
    EXPECT_EQ(fs::path(result.Output).filename(), "8x8.png");
    auto size = GetImageDimensions(result.Output);
    ASSERT_TRUE(size);
    EXPECT_EQ(*size, std::make_pair(8, 8));
}

// Tests the Namer alone, with no photo: {name} expands to c.name, and the naming rules are applied
// to that text.
TEST(PhotoNaming, CaseSpacesAndRegularExpressions) {
    struct Case {
        const char* label;
        std::string name, caseMode, spaces, find, replace;
        bool regex;
        std::string prefix, expected;
    };
    // "$2$1" swaps the two-digit groups of each four-digit run, so 1234 becomes 3412 and 5678
    // becomes 7856. "$&" stands for the whole match. Title case starts a word after a hyphen but
    // not after an apostrophe.
    const Case cases[] = {
        {"lower", "My HOLIDAY Café", "lower", "", "", "", false, "", "my holiday café"},
        {"upper, beyond ASCII", "straße é", "upper", "", "", "", false, "", "STRAßE É"},
        {"title", "my HOLIDAY-photo o'neil", "title", "", "", "", false, "",
         "My Holiday-Photo O'neil"},
        {"unknown case keeps", "MiXeD", "sideways", "", "", "", false, "", "MiXeD"},
        {"spaces to underscores, one each", "a b  c", "", "_", "", "", false, "", "a_b__c"},
        {"spaces to dashes, no-break space too", "a\u00A0b", "", "-", "", "", false, "", "a-b"},
        {"prefix keeps its case and blanks", "a b", "upper", "_", "", "", false, "x y ",
         "x y A_B"},
        {"regex with groups, every match", "IMG_1234_5678", "", "", "(\\d\\d)(\\d\\d)", "$2$1",
         true, "", "IMG_3412_7856"},
        {"regex anchors and the whole match", "photo", "", "", "^p(.*)$", "[$&]", true, "",
         "[photo]"},
        {"plain find takes brackets literally", "a(b)", "", "", "(b)", "c", false, "", "ac"},
        {"find and replace runs before the case", "abc", "upper", "", "b", "x", false, "",
         "AXC"},
    };
    for (const Case& c : cases) {
        Settings settings;
        settings.NamingPattern = "{name}";
        settings.NamingCase = c.caseMode;
        settings.NamingSpaces = c.spaces;
        settings.FindText = c.find;
        settings.ReplaceText = c.replace;
        settings.FindRegex = c.regex;
        settings.NamingPrefix = c.prefix;
        // make can refuse the settings, as the next test shows for bad regular expressions, so its
        // result is checked before use.
        auto namer = Namer::make(settings);
        ASSERT_TRUE(namer) << c.label;
        // The prefix is added after the case and spaces rules, which is why "x y " keeps its lower
        // case and its blanks.
        EXPECT_EQ(namer->name(c.name, 0, {}), c.expected) << c.label;
    }
}

TEST(PhotoNaming, AnInvalidRegularExpressionIsRefusedAndNothingIsWritten) {
    // Each of these four texts is not a valid regular expression.
    for (const char* bad : {"(unclosed", "[z-a]", "a{2,1}", "*start"}) {
        Settings settings;
        settings.OutputFormat = "png";
        settings.FindText = bad;
        settings.FindRegex = true;
        auto namer = Namer::make(settings);
        ASSERT_FALSE(namer) << bad;
        EXPECT_TRUE(namer.error().message().starts_with("invalid regular expression: "))
            << namer.error().message();
        // planOutputNames refuses the settings even for an empty list of files.
        EXPECT_FALSE(planOutputNames({}, settings)) << bad;
        // The same text as plain find is fine.
        settings.FindRegex = false;
        EXPECT_TRUE(Namer::make(settings)) << bad;
    }
}

TEST(PhotoTags, ReadsExifDatesOnlyWhenTheyAreDates) {
    struct Case {
        const char* text;
        bool valid;
    };
    const Case cases[] = {
        {"2024:03:05 14:30:15", true},  {"2024-03-05 14:30:15", true},
        {"  2024:03:05 14:30:15 ", true}, {"0000:00:00 00:00:00", false},
        {"    :  :     :  :  ", false}, {"2024:13:05 14:30:15", false},
        {"2024:03:05", false},           {"2024:03:05 25:00:00", false},
    };
    // Accepted: ':' or '-' between the date parts, and blanks around the text. Refused: the zero
    // date, blanks where digits belong, month 13, hour 25, and a date without a time.
    for (const Case& c : cases) EXPECT_EQ(md::parseExifTime(c.text).has_value(), c.valid) << c.text;
    // The fraction digits are kept as the text "125" and the offset as written. A space in place
    // of the T is refused.
    auto t = md::parseXmpTime("2023-12-31T23:59:58.125-05:30");
    ASSERT_TRUE(t);
    EXPECT_EQ(t->subSeconds, "125");
    EXPECT_EQ(t->offset, "-05:30");
    EXPECT_FALSE(md::parseXmpTime("2023-12-31 23:59"));
}

TEST(PhotoFactsReader, ReadsSubSecondsAndOffsetAndSurvivesDamage) {
    const Fixtures fx;
    // The sub-seconds and offset come from their own tags in the canon block.
    const PhotoFacts canon = readPhotoFacts(fx.files.at("canon").Path);
    ASSERT_TRUE(canon.taken);
    EXPECT_EQ(canon.taken->subSeconds, "123");
    EXPECT_EQ(canon.taken->offset, "+01:00");
    EXPECT_EQ(canon.width, 16);
    const PhotoFacts xmp = readPhotoFacts(fx.files.at("xmp").Path);
    ASSERT_TRUE(xmp.taken);
    // Day 30 comes from exif:DateTimeOriginal; CreateDate would have given 31.
    EXPECT_EQ(xmp.taken->day, 30);

    // Damaged files and files that are not there give what can be read, never a failure.
    const std::string source = fx.files.at("canon").Path;
    const auto bytes = testing::readBytes(source);
    // Cuts at 3, 30 and 60 bytes and at half the file. The modification time comes from the file
    // system, so it is there however little of the file remains.
    for (std::size_t cut : {std::size_t{3}, std::size_t{30}, std::size_t{60}, bytes.size() / 2}) {
        const std::string path = (fx.dir.path() / ("cut" + std::to_string(cut) + ".jpg")).string();
        testing::writeBytes(path, std::vector<std::uint8_t>(bytes.begin(), bytes.begin() + cut));
        const PhotoFacts facts = readPhotoFacts(path);
        EXPECT_TRUE(facts.modified) << cut;
    }
    // A file that is not there yields neither time, and the call returns normally.
    const PhotoFacts missing = readPhotoFacts((fx.dir.path() / "nothing.jpg").string());
    EXPECT_FALSE(missing.modified);
    EXPECT_FALSE(missing.taken);
}

// The plan of a run's names is what the run then writes, numbered names and
// existing files included.
TEST(OutputNamePlan, MatchesWhatTheRunWritesAndMarksCollisions) {
    struct Case {
        const char* label;
        std::string pattern;
        bool overwrite;
        std::vector<std::string> existing;  // in the output folder
        std::vector<bool> collides, exists, replaces;
    };
    // collides marks a name that another file in the run also wants. exists marks a file already
    // in the folder under the wanted name. replaces marks the file that overwrites it. Under
    // {camera}, canon and the non-UTF-8 folder both give "Canon EOS R5" while nikon gives "NIKON
    // D850". So files 0 and 2 collide and both find the old file, and with overwriting only file 0
    // replaces it.
    const Case cases[] = {
        {"distinct names", "{folder}", false, {}, {0, 0, 0}, {0, 0, 0}, {0, 0, 0}},
        {"one name for all", "same", false, {}, {1, 1, 1}, {0, 0, 0}, {0, 0, 0}},
        {"two cameras alike, an existing file", "{camera}", false, {"Canon EOS R5.png"},
         {1, 0, 1}, {1, 0, 1}, {0, 0, 0}},
        {"overwriting replaces the existing file once", "{camera}", true, {"Canon EOS R5.png"},
         {1, 0, 1}, {1, 0, 1}, {1, 0, 0}},
    };
    for (const Case& c : cases) {
        // Fresh fixtures for each case, so the previous case's outputs are not in the folder.
        const Fixtures fx;
        const fs::path out = fx.dir.path() / "out";
        fs::create_directories(out);
        for (const std::string& name : c.existing) testing::writeText((out / name).string(), "old");
        const std::vector<ImageFile> files = {fx.files.at("canon"), fx.files.at("nikon"),
                                              fx.files.at("\xff\xfe" "card")};
        Settings settings;
        settings.OutputFormat = "png";
        settings.OutputDir = out.string();
        settings.NamingPattern = c.pattern;
        settings.Overwrite = c.overwrite;
        auto plan = planOutputNames(files, settings);
        ASSERT_TRUE(plan) << c.label;
        ASSERT_EQ(plan->size(), files.size());
        for (std::size_t i = 0; i < files.size(); ++i) {
            EXPECT_EQ((*plan)[i].collides, c.collides[i]) << c.label << " #" << i;
            EXPECT_EQ((*plan)[i].exists, c.exists[i]) << c.label << " #" << i;
            EXPECT_EQ((*plan)[i].replaces, c.replaces[i]) << c.label << " #" << i;
        }
        // convertRun has to write each file exactly where the plan put it, numbered names
        // included.
        const auto ran = convertRun(files, settings);
        ASSERT_EQ(ran.size(), files.size());
        for (std::size_t i = 0; i < files.size(); ++i) {
            ASSERT_TRUE(ran[i].result.Success) << c.label << ran[i].result.Error;
            EXPECT_EQ(ran[i].result.Output, (*plan)[i].output) << c.label << " #" << i;
        }
    }
}


// A plan of many names lists each folder once instead of asking for every name;
// it must find what asking finds: names of every case, names beyond ASCII, and
// folders it cannot list or that are not there yet.
TEST(OutputNamePlan, FindsTheExistingFilesOfAFolderOfManyAsAskingEachNameWould) {
    TempDir dir;
    const fs::path out = dir.path() / "out";
    fs::create_directories(out);
    // 120 files, p0 to p119, except file 50, whose name has bytes beyond ASCII. Every seventh file
    // already has its output in the folder.
    std::vector<ImageFile> files(120);
    for (std::size_t i = 0; i < files.size(); ++i) {
        files[i].ID = std::to_string(i);
        files[i].Name = (i == 50 ? "\xc3\xa9t\xc3\xa9" : "p") + std::to_string(i);
        files[i].Path = (dir.path() / (files[i].Name + ".jpg")).string();
        if (i % 7 == 0) testing::writeText((out / (files[i].Name + ".png")).string(), "there");
    }
    // Another case of a wanted name, which a file system that ignores case would find.
    testing::writeText((out / "P10.PNG").string(), "there");
    // File 50's output exists as well.
    testing::writeText((out / ("\xc3\xa9t\xc3\xa9" "50.png")).string(), "there");
    // The second folder does not exist. The plan has to find nothing there rather than fail.
    for (const fs::path& folder : {out, dir.path() / "not yet"}) {
        Settings settings;
        settings.OutputFormat = "png";
        settings.OutputDir = folder.string();
        auto plan = planOutputNames(files, settings);
        ASSERT_TRUE(plan);
        int existing = 0;
        for (std::size_t i = 0; i < files.size(); ++i) {
            // fs::exists stands in for asking about each name, and the plan must agree with it for
            // every file.
            const bool there = fs::exists(folder / (files[i].Name + ".png"));
            existing += there;
            EXPECT_EQ((*plan)[i].exists, there) << files[i].Name;
            // Without overwriting, an existing file moves the output to another name, so the plain
            // path is used exactly when nothing is there.
            EXPECT_EQ((*plan)[i].output == (folder / (files[i].Name + ".png")).string(), !there)
                << files[i].Name;
        }
        // Files 0, 7, ..., 119 are 18 files, and file 50's output adds one, 19 in all.
        EXPECT_EQ(existing, folder == out ? 19 : 0);
    }
}

// Hundreds of files wanting one name get the names the search from the start
// gives each in turn, with existing files and, when overwriting, the sources of
// files still to come in the way.
TEST(OutputNamePlan, ManyFilesWantingOneNameGetTheFirstFreeNamesInTurn) {
    for (const bool overwrite : {false, true}) {
        SCOPED_TRACE(overwrite ? "overwriting" : "keeping existing files");
        TempDir dir;
        const fs::path out = dir.path() / "out";
        fs::create_directories(out);
        // same_3.jpg and same_7.jpg exist before the run.
        testing::writeText((out / "same_3.jpg").string(), "there before");
        testing::writeText((out / "same_7.jpg").string(), "there before");
        std::vector<ImageFile> files(600);
        std::map<std::string, std::size_t> lastRead;
        for (std::size_t i = 0; i < files.size(); ++i) {
            files[i].ID = std::to_string(i);
            // A few sources sit in the output folder under names the others want.
            files[i].Path = i % 150 == 1 ? (out / ("same_" + std::to_string(i / 30 + 2) + ".jpg")).string()
                                         : (dir.path() / ("in" + std::to_string(i) + ".jpg")).string();
            files[i].Name = "x";
            // Maps each source to the last file that reads it. With one file per source, that is
            // the file's own index.
            lastRead[canonicalPath(files[i].Path)] = i;
        }
        Settings settings;
        settings.OutputFormat = "original";
        // "original" keeps the source's format, so every output is same.jpg or a numbered form of
        // it.
        settings.OutputDir = out.string();
        settings.NamingPattern = "same";
        settings.Overwrite = overwrite;
        auto plan = planOutputNames(files, settings);
        ASSERT_TRUE(plan);

        // The rule, one file after another, from the first candidate every time.
        std::set<std::string> claimed;
        for (std::size_t i = 0; i < files.size(); ++i) {
            // firstFreePath tries same.jpg, then its numbered forms, and returns the first one the
            // test accepts. A name given to an earlier file is taken. Without overwriting, any
            // existing file blocks its name. With overwriting, a path is blocked only while a
            // later file still reads it as its source. For example, same_7.jpg stays blocked until
            // file 151 is reached, while file 1 may take same_2.jpg, its own source.
            auto expected = firstFreePath((out / "same.jpg").string(), [&](const std::string& c) {
                if (claimed.contains(c)) return false;
                if (!overwrite) return !fs::exists(c);
                const auto read = lastRead.find(canonicalPath(c));
                return read == lastRead.end() || read->second <= i;
            });
            ASSERT_TRUE(expected);
            ASSERT_EQ((*plan)[i].output, *expected) << "file " << i;
            // Each file's name is taken from then on, as the plan has to treat it.
            claimed.insert(*expected);
        }
    }
}

}  // namespace
}  // namespace marrowfen::converter
