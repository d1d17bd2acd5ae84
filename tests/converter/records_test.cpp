/*
 * Tests the JSON records and the format tables. toJson must write Settings, Result, ImageFile and
 * OutputVariant with fixed key orders. settingsFromJson and imageFileFromJson must read
 * tolerantly, treating missing, null and unknown keys as harmless, but must reject values of the
 * wrong type with a message naming the field. The round trips through dump and parse must give
 * back equal values. The last two tests check which extensions are accepted as inputs, and how
 * output format names map to extensions.
 */
#include <gtest/gtest.h>

#include "converter/formats.hpp"
#include "converter/records.hpp"

using namespace marrowfen::converter;
using nlohmann::json;

TEST(Records, SettingsWriteEveryFieldInOrder) {
    Settings s;
    s.OutputFormat = "webp";
    s.Quality = 90;
    auto j = toJson(s);
    std::vector<std::string> keys;
    // items() reports keys in the order they were written only for an insertion-ordered object, as
    // the comparison with an ordered_json array below suggests toJson returns.
    for (auto& [k, v] : j.items()) keys.push_back(k);
    std::vector<std::string> expected = {
        "outputFormat", "quality", "lossless", "progressive", "metadata", "maxSizeKb",
        "keepWideColour", "resizeMode",
        "resizeWidth", "resizeHeight", "exactDecode", "outputDir", "namingPattern", "namingPrefix",
        "namingSuffix", "findText", "replaceText", "findRegex", "namingCase", "namingSpaces",
        "overwrite", "moveOriginals", "watermarkEnabled",
        "watermarkPath", "watermarkOpacity", "watermarkPositionH", "watermarkPositionV",
        "watermarkScale", "watermarkPadding", "neverLarger", "variants"};
    EXPECT_EQ(keys, expected);
    // An empty variant list is still written, as an empty array.
    EXPECT_EQ(j["variants"], nlohmann::ordered_json::array());
}

TEST(Records, ResultAndImageFileWriteInOrder) {
    // Only the first five fields are given. The remaining fields keep their defaults and must
    // still be written, in order, after duration.
    Result r{"id-1", true, "/out/a.jpg", "", 12};
    EXPECT_EQ(toJson(r).dump(),
              R"({"id":"id-1","success":true,"output":"/out/a.jpg","error":"","duration":12,"lossless":false,)"
              R"("overBudget":false,"sourceSize":0,"outputSize":0,"keptOriginal":false,"skipped":"",)"
              R"("variant":0})");
    ImageFile f;
    f.ID = "x";
    f.RelativeDir = "2019/summer";
    auto j = toJson(f);
    // id comes first, the nested edits object starts with cropEnabled, and relativeDir is written
    // last, so back() yields its value.
    EXPECT_EQ(j.begin().key(), "id");
    EXPECT_EQ(j["edits"].begin().key(), "cropEnabled");
    EXPECT_EQ(j.back(), "2019/summer");
    auto back = imageFileFromJson(json::parse(j.dump()));
    ASSERT_TRUE(back.has_value());
    EXPECT_EQ(*back, f);
}

TEST(Records, ReadingIsTolerant) {
    // Missing and null keys keep zero values; unknown keys are ignored.
    auto s = settingsFromJson(json::parse(
        R"({"outputFormat":"png","quality":null,"resizeWidth":null,"bogus":[1,2],"overwrite":true})"));
    ASSERT_TRUE(s.has_value()) << s.error().message();
    EXPECT_EQ(s->OutputFormat, "png");
    EXPECT_EQ(s->Quality, 0);
    EXPECT_EQ(s->ResizeWidth, 0);
    EXPECT_TRUE(s->Overwrite);
    // A preset from before renaming originals existed reads as copying.
    EXPECT_FALSE(s->MoveOriginals);
    // An explicit true must still be read, so the false above comes from the missing key.
    EXPECT_TRUE(settingsFromJson(json::parse(R"({"moveOriginals":true})"))->MoveOriginals);

    // Only some edits are given; the unnamed ones, such as CropH, must read as zero.
    auto f = imageFileFromJson(json::parse(R"({"id":"a","edits":{"cropEnabled":true,"cropW":0.5}})"));
    ASSERT_TRUE(f.has_value());
    EXPECT_EQ(f->RelativeDir, "") << "records from before folder trees have none";
    EXPECT_TRUE(f->Edits.CropEnabled);
    EXPECT_DOUBLE_EQ(f->Edits.CropW, 0.5);
    EXPECT_DOUBLE_EQ(f->Edits.CropH, 0);

    // A JSON null for the whole document reads as default settings rather than as an error.
    EXPECT_TRUE(settingsFromJson(json(nullptr)).has_value());
}

TEST(Records, RoundTripKeepsEveryValue) {
    Settings s;
    s.OutputFormat = "tiff";
    s.Quality = 77;
    s.Lossless = true;
    s.ResizeMode = "fit";
    s.ResizeWidth = 800;
    s.ResizeHeight = 600;
    s.NamingPattern = "{name}_{n}";
    // The fractional opacity and the negative padding check that neither is rounded or clamped on
    // the way through JSON.
    s.WatermarkOpacity = 55.5;
    s.WatermarkPositionH = "left";
    s.WatermarkScale = 30;
    s.WatermarkPadding = -4;
    s.Metadata = "no-location";
    s.MaxSizeKb = 500;
    s.KeepWideColour = true;
    auto back = settingsFromJson(json::parse(toJson(s).dump()));
    ASSERT_TRUE(back.has_value());
    EXPECT_EQ(*back, s);

    // One variant has every field empty or zero, to show that empty values also survive the round
    // trip.
    s.Variants = {{"-2560", "jpg", 90, "fit", 2560, 2560}, {"-thumb", "", 0, "", 0, 0},
                  {"", "webp", 70, "exact", 400, 300}};
    back = settingsFromJson(json::parse(toJson(s).dump()));
    ASSERT_TRUE(back.has_value());
    EXPECT_EQ(*back, s);
    EXPECT_EQ(toJson(s.Variants[0]).dump(),
              R"({"suffix":"-2560","outputFormat":"jpg","quality":90,"resizeMode":"fit","resizeWidth":2560,"resizeHeight":2560})");
}

TEST(Records, VariantsReadTolerantlyAndRefuseWrongTypes) {
    // Settings written before variants existed read as a single output.
    auto old = settingsFromJson(json::parse(R"({"outputFormat":"png","quality":80})"));
    ASSERT_TRUE(old.has_value());
    EXPECT_TRUE(old->Variants.empty());
    auto some = settingsFromJson(json::parse(
        R"({"variants":[{"suffix":"-s","resizeMode":"fit","bogus":1},{"outputFormat":"webp"}]})"));
    ASSERT_TRUE(some.has_value()) << some.error().message();
    ASSERT_EQ(some->Variants.size(), 2u);
    EXPECT_EQ(some->Variants[0], (OutputVariant{"-s", "", 0, "fit", 0, 0}));
    EXPECT_EQ(some->Variants[1].OutputFormat, "webp");

    struct Case {
        const char* input;
        const char* named;
    };
    for (const Case& c : {
             // Errors in variants must name the position, counting from 1, so the second item is
             // "item 2". They must also name the field, and say when the list or an item has the
             // wrong JSON type.
             Case{R"({"variants":{"suffix":"-s"}})", "field \"variants\" must be a list"},
             Case{R"({"variants":[{"suffix":"-a"},{"quality":"80"}]})", "item 2"},
             Case{R"({"variants":[{"quality":"80"}]})", "\"quality\""},
             Case{R"({"variants":["-s"]})", "variant: must be a JSON object"},
         }) {
        auto s = settingsFromJson(json::parse(c.input));
        ASSERT_FALSE(s.has_value()) << c.input;
        EXPECT_NE(s.error().message().find(c.named), std::string::npos) << s.error().message();
    }
}

TEST(Records, WrongTypesAreErrorsNamingTheField) {
    struct Case {
        const char* input;
        const char* field;
    };
    for (const Case& c : {
             // Types are not coerced: a numeric string, a fractional number, 1 as a boolean and a
             // number as a string are all errors.
             Case{R"({"quality":"85"})", "\"quality\""},
             Case{R"({"quality":85.5})", "\"quality\""},
             Case{R"({"overwrite":1})", "\"overwrite\""},
             Case{R"({"outputFormat":5})", "\"outputFormat\""},
             Case{R"({"watermarkOpacity":"high"})", "\"watermarkOpacity\""},
         }) {
        auto s = settingsFromJson(json::parse(c.input));
        ASSERT_FALSE(s.has_value()) << c.input;
        EXPECT_NE(s.error().message().find(c.field), std::string::npos) << s.error().message();
    }
    auto f = imageFileFromJson(json::parse(R"({"edits":{"brightness":"x"}})"));
    ASSERT_FALSE(f.has_value());
    EXPECT_NE(f.error().message().find("\"brightness\""), std::string::npos);
    // A top-level array is refused, unlike null.
    EXPECT_FALSE(settingsFromJson(json::parse("[1]")).has_value());
    // A whole number written with a fraction part is still an integer.
    EXPECT_EQ(settingsFromJson(json::parse(R"({"quality":85.0})"))->Quality, 85);
}

TEST(Formats, SupportedInputExtensions) {
    // Matching ignores case and allows one optional leading dot. A second dot, trailing space or
    // extra letters make an extension unknown.
    for (const char* yes : {".JPG", "jpg", "Tif", ".heic", "svg", "jpeg", "PNG", "webp", "gif",
                            "bmp", "tiff", "heif", "avif", ".AVIF", "jxl", ".JXL", "dng",
                            "NEF", "cr2", ".CR3", "arw", "raf", "orf", "rw2", "pef", "3fr",
                            "x3f", "svgz", ".SVGZ"})
        EXPECT_TRUE(IsSupportedInput(yes)) << yes;
    for (const char* no : {"", ".", "..jpg", "jpg ", "jfif", "ico", "avifs", "svgzz", "raw", "jxls"})
        EXPECT_FALSE(IsSupportedInput(no)) << no;
}

TEST(Formats, OutputTable) {
    struct Case {
        const char* value;
        bool supported;
        const char* extension;
    };
    // Output names are case-sensitive. "jpeg" maps to "jpg" and "tif" to "tiff". For unsupported
    // names outputExtension returns the name unchanged. dng and heif are accepted as inputs but
    // not as outputs.
    for (const Case& c : {Case{"jpg", true, "jpg"}, Case{"jpeg", true, "jpg"},
                          Case{"png", true, "png"}, Case{"webp", true, "webp"},
                          Case{"gif", true, "gif"}, Case{"bmp", true, "bmp"},
                          Case{"tif", true, "tiff"}, Case{"tiff", true, "tiff"},
                          Case{"heic", true, "heic"}, Case{"avif", true, "avif"},
                          Case{"jxl", true, "jxl"}, Case{"JXL", false, "JXL"},
                          Case{"dng", false, "dng"},
                          Case{"JPG", false, "JPG"}, Case{"HEIC", false, "HEIC"},
                          Case{"heif", false, "heif"},
                          Case{"", false, ""}}) {
        EXPECT_EQ(lookupOutputFormat(c.value).has_value(), c.supported) << c.value;
        EXPECT_EQ(outputExtension(c.value), c.extension) << c.value;
        if (c.supported) {
            EXPECT_STREQ(lookupOutputFormat(c.value)->extension, c.extension);
        }
    }
}
