/*
 * Tests how command-line words become converter Settings: parseCommandLine turns the words into a
 * Command and rejects bad syntax, then resolveSettings loads any settings file and lays the
 * options over it. The tests check that every Settings field can be set by some option, and they
 * check the syntax of the resize, size, metadata and variant values. They also cover which words
 * are refused as usage errors, how options take precedence over a settings file, and whether the
 * help text names every option in settingOptions().
 */
#include "options.hpp"

#include <gtest/gtest.h>

#include <fstream>

#include "testdata.hpp"

namespace marrowfen::cli {
namespace {

using converter::Settings;
using marrowfen::testing::TempDir;

// Takes the words by value so that a braced list of string literals can be passed straight in.
Expected<Command> parse(std::vector<std::string> words) {
    return parseCommandLine(words);
}

// Parses the words and then resolves them, recording a test failure with the error message at
// either stage. On failure it returns a zero-valued Settings, so that the caller's comparisons
// fail instead of the code dereferencing an empty Expected.
Settings resolved(std::vector<std::string> words) {
    auto command = parse(std::move(words));
    EXPECT_TRUE(command.has_value()) << command.error().message();
    if (!command) return {};
    auto settings = resolveSettings(*command);
    EXPECT_TRUE(settings.has_value()) << settings.error().message();
    return settings.value_or(Settings{});
}

TEST(SettingOptions, ReachEveryFieldOfTheSettings) {
    // An empty settings file starts from zero values rather than the defaults.
    TempDir dir;
    std::ofstream(dir.file("empty.json")) << "{}";
    // Uses both forms of option: "--format=webp" carries its value after '=', and the others take
    // the next word. The last word, "x.jpg", is the input path that convert requires.
    Settings s = resolved({"convert",
                           "--settings",
                           dir.file("empty.json"),
                           "--format=webp",
                           "--quality",
                           "70",
                           "--lossless",
                           "--progressive",
                           "--metadata",
                           "no-personal",
                           "--max-size",
                           "2M",
                           "--keep-wide-colour",
                           "--resize",
                           "exact:640x480",
                           "--exact-decode",
                           "--out",
                           "o",
                           "--pattern",
                           "p-{n}",
                           "--prefix",
                           "pre",
                           "--suffix",
                           "suf",
                           "--find",
                           "f",
                           "--replace",
                           "r",
                           "--regex",
                           "--case",
                           "title",
                           "--spaces",
                           "-",
                           "--overwrite",
                           "--move",
                           "--watermark",
                           "w.png",
                           "--watermark-opacity",
                           "55.5",
                           "--watermark-position",
                           "left,top",
                           "--watermark-scale",
                           "30",
                           "--watermark-padding",
                           "12",
                           "--if-smaller",
                           "--variant",
                           "suffix=-v,format=png,quality=50,resize=fit:100x90",
                           "x.jpg"});
    // A field that no option can set would keep its zero value here.
    auto set = converter::toJson(s);
    // Checks the serialised Settings key by key against a zero-valued Settings, so any key that
    // toJson writes and that still equals its zero value fails the test by name.
    auto zero = converter::toJson(Settings{});
    for (auto& [key, value] : zero.items())
        EXPECT_NE(set[key], value) << "no option sets \"" << key << "\"";

    Settings expected;
    expected.OutputFormat = "webp";
    expected.Quality = 70;
    expected.Lossless = expected.Progressive = true;
    expected.Metadata = "no-personal";
    // "--max-size 2M" becomes 2 × 1024 = 2048 kilobytes.
    expected.MaxSizeKb = 2048;
    expected.KeepWideColour = true;
    expected.ResizeMode = "exact";
    expected.ResizeWidth = 640;
    expected.ResizeHeight = 480;
    expected.ExactDecode = true;
    expected.OutputDir = "o";
    expected.NamingPattern = "p-{n}";
    expected.NamingPrefix = "pre";
    expected.NamingSuffix = "suf";
    expected.FindText = "f";
    expected.ReplaceText = "r";
    expected.FindRegex = true;
    expected.NamingCase = "title";
    expected.NamingSpaces = "-";
    expected.Overwrite = true;
    expected.MoveOriginals = true;
    expected.WatermarkEnabled = true;
    expected.WatermarkPath = "w.png";
    expected.WatermarkOpacity = 55.5;
    // The single "--watermark-position left,top" value is split into the horizontal part and then
    // the vertical part.
    expected.WatermarkPositionH = "left";
    expected.WatermarkPositionV = "top";
    expected.WatermarkScale = 30;
    expected.WatermarkPadding = 12;
    expected.NeverLarger = true;
    // The fields in order are suffix, format, quality, resize mode, width and height, taken from
    // "suffix=-v,format=png,quality=50,resize=fit:100x90".
    expected.Variants = {{"-v", "png", 50, "fit", 100, 90}};
    EXPECT_EQ(s, expected);
}

TEST(SettingOptions, DefaultsAreTheApplicationsOrJpgAndTheNamePatternAfterAFile) {
    Settings s = resolved({"convert", "x.jpg"});
    // With no options and no settings file, the result is exactly applicationDefaults().
    EXPECT_EQ(s, applicationDefaults());
    EXPECT_EQ(s.OutputFormat, "jpg");
    EXPECT_EQ(s.NamingPattern, "{name}");
    EXPECT_EQ(s.WatermarkOpacity, 70);

    // A settings file is the whole record, as a preset is for the application.
    TempDir dir;
    std::ofstream(dir.file("s.json")) << R"({"quality": 50})";
    // The file sets only quality, yet OutputFormat and NamingPattern still come out as "jpg" and
    // "{name}", while every other field keeps its zero value.
    Settings fromFile = resolved({"convert", "--settings", dir.file("s.json"), "x.jpg"});
    Settings expected;
    expected.OutputFormat = "jpg";
    expected.NamingPattern = "{name}";
    expected.Quality = 50;
    EXPECT_EQ(fromFile, expected);
}

TEST(SettingOptions, ResizeSyntax) {
    struct Case {
        const char* spec;
        const char* mode;
        std::int64_t w, h;
    };
    // Mode names match without regard to case ("maxwidth" gives "maxWidth"), and 'X' works as a
    // separator. A one-sided mode accepts a stray 'x' on its own side, and the missing dimension
    // is 0.
    const Case good[] = {{"fit:1920x1080", "fit", 1920, 1080},
                         {"maxWidth:1000", "maxWidth", 1000, 0},
                         {"maxwidth:1000x", "maxWidth", 1000, 0},
                         {"maxHeight:800", "maxHeight", 0, 800},
                         {"maxHeight:x800", "maxHeight", 0, 800},
                         {"exact:10X20", "exact", 10, 20},
                         {"none", "none", 0, 0}};
    for (const Case& c : good) {
        Settings s = resolved({"convert", "--resize", c.spec, "x.jpg"});
        EXPECT_EQ(s.ResizeMode, c.mode) << c.spec;
        EXPECT_EQ(s.ResizeWidth, c.w) << c.spec;
        EXPECT_EQ(s.ResizeHeight, c.h) << c.spec;
    }
    // Rejected values are fit with one dimension, a one-sided mode given the wrong side, an
    // unknown mode, a zero or negative size, three dimensions, non-digits, none with a value, and
    // an empty value. These errors come from parsing, not from resolution.
    for (const char* bad :
         {"fit:1920", "fit", "maxWidth:x800", "maxHeight:800x", "big:10x10", "fit:0x10",
          "fit:-5x10", "fit:1920x1080x3", "exact:axb", "none:10", ""}) {
        auto command = parse({"convert", "--resize", bad, "x.jpg"});
        ASSERT_FALSE(command.has_value()) << bad;
        EXPECT_TRUE(command.error().message().starts_with("--resize: bad value")) << bad;
    }
}

TEST(SettingOptions, SizeLimitAndMetadataSyntax) {
    struct Size {
        const char* value;
        std::int64_t kb;
    };
    // K and KB (in any case) mean kilobytes, M and MB multiply by 1024, and a bare number is
    // already in kilobytes. Zero is accepted.
    for (const Size& c : {Size{"500K", 500}, Size{"500k", 500}, Size{"500KB", 500},
                          Size{"2M", 2048}, Size{"2mb", 2048}, Size{"750", 750}, Size{"0", 0}}) {
        Settings s = resolved({"convert", "--max-size", c.value, "x.jpg"});
        EXPECT_EQ(s.MaxSizeKb, c.kb) << c.value;
    }
    // Rejected values are an empty value, a unit with no number, a negative number, a fraction,
    // gigabytes, KiB, and a unit written before the number.
    for (const char* bad : {"", "K", "-5K", "1.5M", "2G", "500KiB", "big", "K500"}) {
        auto command = parse({"convert", "--max-size", bad, "x.jpg"});
        ASSERT_FALSE(command.has_value()) << bad;
        EXPECT_TRUE(command.error().message().starts_with("--max-size: bad value")) << bad;
    }

    struct Level {
        std::vector<std::string> words;
        const char* metadata;
    };
    // --strip-metadata is a boolean that maps true to "none" and false to "keep", and it writes
    // the same field as --metadata.
    const Level levels[] = {
        {{"--metadata", "no-location"}, "no-location"},
        {{"--metadata=no-personal"}, "no-personal"},
        {{"--metadata", "none"}, "none"},
        {{"--metadata", "keep"}, "keep"},
        {{"--strip-metadata"}, "none"},
        {{"--strip-metadata=false"}, "keep"},
        // The later option wins, as for every other field.
        {{"--strip-metadata", "--metadata", "no-location"}, "no-location"},
    };
    for (const Level& c : levels) {
        std::vector<std::string> words = {"convert"};
        words.insert(words.end(), c.words.begin(), c.words.end());
        words.push_back("x.jpg");
        Settings s = resolved(words);
        EXPECT_EQ(s.Metadata, c.metadata) << words[1];
    }
    // Metadata levels are matched exactly, so "NONE" is refused.
    for (const char* bad : {"strip", "NONE", "no-gps", ""}) {
        auto command = parse({"convert", "--metadata", bad, "x.jpg"});
        ASSERT_FALSE(command.has_value()) << bad;
        EXPECT_TRUE(command.error().message().starts_with("--metadata: bad value")) << bad;
    }
}

TEST(SettingOptions, VariantSyntax) {
    using converter::OutputVariant;
    // Repeated, in order; a key left out stays empty and takes the run's setting.
    Settings s = resolved({"convert", "--variant",
                           "suffix=-1280,format=webp,resize=fit:1280x1280,quality=80",
                           "--variant=resize=maxWidth:400,suffix=-thumb", "--variant",
                           "format=original", "--variant", "suffix=", "x.jpg"});
    // Keys may come in any order. A lone "suffix=" gives a variant with every member empty or
    // zero.
    EXPECT_EQ(s.Variants, (std::vector<OutputVariant>{{"-1280", "webp", 80, "fit", 1280, 1280},
                                                      {"-thumb", "", 0, "maxWidth", 400, 0},
                                                      {"", "original", 0, "", 0, 0},
                                                      {"", "", 0, "", 0, 0}}));

    struct Bad {
        const char* pairs;
        const char* message;
    };
    // Keys are case-sensitive. A trailing comma produces an empty pair, quality must be a whole
    // number from 1 to 100, and a suffix containing '/' is refused.
    const Bad bad[] = {
        {"", "--variant: no KEY=VALUE pairs in \"\""},
        {"size=10", "--variant: unknown key \"size\" (keys: suffix, format, quality or resize) in \"size=10\""},
        {"suffix=-a,Format=png", "unknown key \"Format\""},
        {"suffix=-a,", "\"\" is not KEY=VALUE"},
        {"-a", "\"-a\" is not KEY=VALUE"},
        {"suffix=-a,suffix=-b", "\"suffix\" given twice"},
        {"format=HEIC", "bad format \"HEIC\""},
        {"format=", "bad format \"\""},
        {"quality=0", "bad quality \"0\" (a whole number from 1 to 100)"},
        {"quality=101", "bad quality"},
        {"quality=8.5", "bad quality"},
        {"resize=fit:1280", "bad resize \"fit:1280\""},
        {"resize=fit:1280x1280x3", "bad resize"},
        {"suffix=a/b", "bad suffix \"a/b\""},
    };
    // Each message must contain its fragment and must also begin with the option's name.
    for (const Bad& b : bad) {
        auto command = parse({"convert", "--variant", b.pairs, "x.jpg"});
        ASSERT_FALSE(command.has_value()) << b.pairs;
        EXPECT_NE(command.error().message().find(b.message), std::string::npos)
            << b.pairs << ": " << command.error().message();
        EXPECT_TRUE(command.error().message().starts_with("--variant: ")) << b.pairs;
    }

    // Variants on the command line replace those of a settings file; without any,
    // the file's stay.
    TempDir dir;
    std::ofstream(dir.file("s.json")) << R"({"variants": [{"suffix": "-file"}, {"suffix": "-two"}]})";
    EXPECT_EQ(resolved({"convert", "--settings", dir.file("s.json"), "x.jpg"}).Variants.size(), 2u);
    // --variant wins even when it comes before --settings. The single variant keeps only its
    // suffix, and its other members are empty.
    EXPECT_EQ(resolved({"convert", "--variant", "suffix=-cli", "--settings", dir.file("s.json"),
                        "x.jpg"})
                  .Variants,
              (std::vector<OutputVariant>{{"-cli"}}));
}

TEST(SettingOptions, BadValuesAndUnknownWordsAreUsageErrors) {
    // Covers no words at all, an unknown command, convert without a path, an option missing its
    // value, a short option, a setting option given to info or thumbnail, a boolean with a word
    // other than true or false, and undo given a path or --move. All of these must fail in
    // parseCommandLine itself.
    const std::vector<std::vector<std::string>> bad = {
        {},
        {"frobnicate", "x.jpg"},
        {"convert"},
        {"convert", "--quality"},
        {"convert", "--quality", "0", "x.jpg"},
        {"convert", "--quality", "101", "x.jpg"},
        {"convert", "--quality", "8.5", "x.jpg"},
        {"convert", "--format", "JPG", "x.jpg"},
        {"convert", "--format", "HEIC", "x.jpg"},
        {"convert", "--format", "heif", "x.jpg"},
        {"convert", "--overwrite=maybe", "x.jpg"},
        {"convert", "--watermark-opacity", "120", "x.jpg"},
        {"convert", "--watermark-position", "right", "x.jpg"},
        {"convert", "--watermark-position", "middle,top", "x.jpg"},
        {"convert", "--watermark-padding", "-1", "x.jpg"},
        {"convert", "--colour", "red", "x.jpg"},
        {"convert", "-q", "x.jpg"},
        {"info", "--quality", "5", "x.jpg"},
        {"thumbnail", "--format", "png", "x.jpg"},
        {"convert", "--move=sometimes", "x.jpg"},
        {"undo", "x.jpg"},
        {"undo", "--move"},
    };
    for (const auto& words : bad) {
        std::string joined;
        for (const auto& w : words) joined += w + " ";
        EXPECT_FALSE(parse(words).has_value()) << joined;
    }
}

TEST(SettingOptions, CommandLineOverridesTheSettingsFile) {
    TempDir dir;
    // "unknownKey" and a null "resizeWidth" must not stop resolution, because resolved() expects
    // it to succeed.
    std::ofstream(dir.file("s.json")) << R"({"outputFormat": "png", "quality": 10,
        "namingPattern": "s-{name}", "overwrite": true, "unknownKey": 1, "resizeWidth": null})";
    // --format comes before --settings and still overrides the file, so position does not decide
    // precedence. --overwrite=false turns off the file's true.
    Settings s = resolved({"convert", "--format", "webp", "--settings", dir.file("s.json"),
                           "--overwrite=false", "x.jpg"});
    EXPECT_EQ(s.OutputFormat, "webp");
    EXPECT_EQ(s.Quality, 10);
    EXPECT_EQ(s.NamingPattern, "s-{name}");
    EXPECT_FALSE(s.Overwrite);

    std::ofstream(dir.file("bad-type.json")) << R"({"quality": "high"})";
    std::ofstream(dir.file("not-json.json")) << "{quality";
    std::ofstream(dir.file("heif.json")) << R"({"outputFormat": "heif"})";
    // Each of these parses, because the file is only read by resolveSettings: a value of the wrong
    // type, text that is not JSON, a format that is refused, and a file that does not exist.
    for (const char* name : {"bad-type.json", "not-json.json", "heif.json", "missing.json"}) {
        auto command = parse({"convert", "--settings", dir.file(name), "x.jpg"});
        ASSERT_TRUE(command.has_value());
        auto settings = resolveSettings(*command);
        EXPECT_FALSE(settings.has_value()) << name;
    }
    // Dereferences the parse result directly, since a settings path that does not exist still
    // parses.
    auto missing =
        resolveSettings(*parse({"convert", "--settings", dir.file("missing.json"), "x"}));
    EXPECT_EQ(missing.error().message(), "cannot read settings file: open " +
                                             dir.file("missing.json") +
                                             ": no such file or directory");
}

TEST(Help, ListsEveryOptionOfTheTable) {
    std::string help = helpText("convert");
    // Looks for "--" plus the name plus a space, so for example "--quality " must appear somewhere
    // in the convert help.
    for (const SettingOption& option : settingOptions())
        EXPECT_NE(help.find("--" + std::string(option.name) + " "), std::string::npos)
            << option.name;
    for (const char* other : {"--settings FILE", "--edits FILE", "--json", "Examples:"})
        EXPECT_NE(help.find(other), std::string::npos) << other;
    // "--help" placed after a command makes the command a Help command whose topic is that
    // command's name.
    EXPECT_EQ(parse({"convert", "--help"})->kind, CommandKind::Help);
    EXPECT_EQ(parse({"convert", "--help"})->helpTopic, "convert");
}

}  // namespace
}  // namespace marrowfen::cli
