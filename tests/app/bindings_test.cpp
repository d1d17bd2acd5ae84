// The bindings table: every bound method reachable by name, JSON in and out,
// and clear errors for anything malformed.

#include "app/bindings.hpp"

#include <algorithm>
#include <filesystem>
#include <fstream>

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <set>

#include "app/build_info.hpp"
#include "app/fake_shell.hpp"
#include "base/path_text.hpp"
#include "testdata.hpp"

namespace marrowfen::app {
namespace {

using json = nlohmann::json;
using marrowfen::testing::FakeShell;
using marrowfen::testing::sample;
using marrowfen::testing::TempDir;
using ::testing::HasSubstr;
using ::testing::StartsWith;

// Builds a config whose settings and presets live in a fresh folder under the test's temporary
// directory, so every test starts with an empty store. The version "dev" is what GetAppEnvironment
// and GetProductInfo are expected to echo back. Both service addresses point at the loopback
// interface, so CheckForUpdate and ReportIssue stay on this machine.
AppConfig testConfig(const std::filesystem::path& configDir) {
    AppConfig config;
    config.configDir = configDir;
    config.service.appVersion = "dev";
    config.service.baseUrl = "http://127.0.0.1:9";
    config.service.devBaseUrl = "http://127.0.0.1:9";
    return config;
}

// Each test gets a new temporary directory, fake shell and App. The app is declared last because
// its initializer reads dir.path(). Members are destroyed in reverse order, so the app goes before
// the shell and folder it uses.
class BindingsTest : public ::testing::Test {
protected:
    void SetUp() override { app.startup(shell); }
    // SettingsThroughJson calls shutdown itself before this runs, so the fixture relies on a
    // second shutdown being harmless.
    void TearDown() override { app.shutdown(); }

    // Expects the call to succeed and adds a non-fatal failure carrying the method's own error
    // text otherwise. The result is dumped and parsed again, so tests compare the value as plain
    // JSON text carries it. This parse also sorts object keys, so tests that check key order use
    // call() directly instead. A failed call yields a null value, so the test can go on reporting
    // later checks.
    json ok(std::string_view method, const json& args) {
        auto r = call(app, method, args);
        EXPECT_TRUE(r) << method << ": " << (r ? "" : r.error().message());
        return r ? json::parse(r->dump()) : json();
    }
    // Mirror of ok: expects a failure and returns its message. An unexpected success is recorded
    // with the returned value and gives an empty string, which then mismatches any expected text.
    std::string error(std::string_view method, const json& args) {
        auto r = call(app, method, args);
        EXPECT_FALSE(r) << method << " succeeded with " << (r ? r->dump() : "");
        return r ? "" : r.error().message();
    }

    TempDir dir;
    FakeShell shell;
    App app{testConfig(dir.path() / "config")};
};

// Both lists are sorted before comparing, so the order methodNames() uses does not matter. A name
// bound twice still shows up as an extra entry and fails the check.
TEST(BindingsTable, NamesEveryBoundMethodOnce) {
    std::vector<std::string> expected = {
        "SelectFiles",      "AddFilesByPath", "ConvertImages",   "SelectWatermarkFile",
        "PickOutputDir",    "OpenInFinder",   "PreviewOutputName", "PreviewOutputNames", "GetPreview",
        "OutputNamesInView",
        "GetWritableFormats",
        "GetSetting",       "SetSetting",     "GetAllSettings",  "GetPresets",
        "SavePreset",       "UpdatePreset",   "DuplicatePreset", "DeletePreset",
        "GetVersionInfo",   "CheckForUpdate", "GetAppEnvironment", "ReportIssue",
        "CancelConversion", "CancelThumbnails", "GetProductInfo", "NotifyRunEnded",
        "CanMoveOriginals", "UndoLastRename"};
    auto names = methodNames();
    std::sort(expected.begin(), expected.end());
    std::sort(names.begin(), names.end());
    EXPECT_EQ(names, expected);
}

// Every bound name must be quick unless it is in the slow set. A name that is not bound counts as
// not quick, so a misspelled lookup never takes the quick path.
TEST(QuickCalls, CancelsAndSmallRecordsAreQuickAndPixelDialogAndNetworkWorkIsNot) {
    const std::vector<std::string> names = methodNames();
    const std::set<std::string> slow = {"SelectFiles",   "AddFilesByPath", "ConvertImages",
                                        "SelectWatermarkFile", "PickOutputDir", "GetPreview",
                                        "CheckForUpdate", "ReportIssue",
                                        // reads the header of every queued file
                                        "PreviewOutputNames", "OutputNamesInView",
                                        "CanMoveOriginals",
                                        // reads every file it moves back
                                        "UndoLastRename"};
    // Streaming the name into the failure message shows which method broke the rule.
    for (const std::string& name : names)
        EXPECT_EQ(isQuickCall(name), !slow.contains(name)) << name;
    EXPECT_FALSE(isQuickCall("NoSuchMethod"));
}

// Lifecycle hooks, internal lower-case steps and the empty string all get the same lookup error,
// with the name in quotes. An empty argument array is used so the failure can only come from the
// name, not from the argument count.
TEST_F(BindingsTest, HooksAndInternalStepsAreNotCallable) {
    for (const char* name : {"startup", "shutdown", "buildImageFiles", "getMachineID",
                             "convertImages", ""})
        EXPECT_EQ(error(name, json::array()), "unknown method \"" + std::string(name) + "\"");
}

TEST_F(BindingsTest, MalformedCallsNameTheMethodAndTheArgument) {
    struct Case {
        const char* method;
        json args;
        std::string expected;
    };
    // Positions are 1-based, for arguments and for list items alike: 7 sits at index 1 and is
    // reported as "item 2". Counts name the expected arguments in parentheses. A non-array
    // argument value, including null, fails before any count is checked. A string "0" or 1.5 is
    // not an integer, and 18446744073709551615 fits no signed 64-bit integer, so it gets the range
    // message. The optional switch gives the "1 to 2" range.
    const std::vector<Case> cases = {
        {"GetPresets", json::object(), "GetPresets: the arguments must be a JSON array"},
        {"GetPresets", nullptr, "GetPresets: the arguments must be a JSON array"},
        {"GetPresets", {1}, "GetPresets: expects 0 arguments, got 1"},
        {"GetPreview", json::array(), "GetPreview: expects 1 argument (path), got 0"},
        {"SetSetting", {"theme"}, "SetSetting: expects 2 arguments (key, value), got 1"},
        {"PreviewOutputName",
         {"a", "b", "c", "d", "e", "f"},
         "PreviewOutputName: expects 7 arguments (name, pattern, prefix, suffix, find, replace, "
         "index), got 6"},
        {"DeletePreset", {"x", "y"}, "DeletePreset: expects 1 argument (id), got 2"},
        {"GetSetting", {42}, "GetSetting: argument 1 (key): must be a text"},
        {"GetSetting", {nullptr}, "GetSetting: argument 1 (key): must be a text"},
        {"SetSetting", {"theme", true}, "SetSetting: argument 2 (value): must be a text"},
        {"PreviewOutputName",
         {"a", "", "", "", "", "", 1.5},
         "PreviewOutputName: argument 7 (index): must be an integer"},
        {"PreviewOutputName",
         {"a", "", "", "", "", "", "0"},
         "PreviewOutputName: argument 7 (index): must be an integer"},
        {"PreviewOutputName",
         {"a", "", "", "", "", "", 18446744073709551615ull},
         "PreviewOutputName: argument 7 (index): must be an integer in the 64-bit range"},
        {"AddFilesByPath",
         {"/tmp/a.jpg"},
         "AddFilesByPath: argument 1 (paths): must be a list of texts"},
        {"AddFilesByPath",
         json::array({json::array({"/tmp/a.jpg", 7})}),
         "AddFilesByPath: argument 1 (paths): item 2 must be a text"},
        // The switch may be left out, but not given as anything but true or false, nor
        // followed by more.
        {"AddFilesByPath",
         {json::array(), "yes"},
         "AddFilesByPath: argument 2 (recursive): must be true or false"},
        {"AddFilesByPath",
         {json::array(), true, 1},
         "AddFilesByPath: expects 1 to 2 arguments (paths, recursive), got 3"},
        {"AddFilesByPath", json::array(), "AddFilesByPath: expects 1 to 2 arguments (paths, recursive), got 0"},
        {"SelectFiles", {1}, "SelectFiles: argument 1 (recursive): must be true or false"},
        {"ConvertImages",
         {json::object(), json::object()},
         "ConvertImages: argument 1 (files): must be a list of image files"},
        {"ConvertImages",
         {{"not a record"}, json::object()},
         "ConvertImages: argument 1 (files): item 1: must be an object"},
        {"ConvertImages",
         {json::array(), "png"},
         "ConvertImages: argument 2 (settings): must be an object"},
        {"SavePreset", {"p", nullptr}, "SavePreset: argument 2 (settings): must be an object"},
        {"ReportIssue", {"help"}, "ReportIssue: argument 1 (request): must be an object"},
    };
    // The method is streamed so a failing row of the table can be found.
    for (const auto& c : cases) EXPECT_EQ(error(c.method, c.args), c.expected) << c.method;

    // Errors inside a record name the field as well.
    EXPECT_THAT(error("ConvertImages", {{{{"id", "a"}, {"size", "big"}}}, json::object()}),
                AllOf(StartsWith("ConvertImages: argument 1 (files): item 1: "),
                      HasSubstr("\"size\"")));
    // 85.5 is refused for quality, and the message names that field inside argument 2.
    EXPECT_THAT(error("SavePreset", {"p", {{"quality", 85.5}}}),
                AllOf(StartsWith("SavePreset: argument 2 (settings): "), HasSubstr("\"quality\"")));
    EXPECT_THAT(error("ReportIssue", {{{"include_os", "yes"}}}),
                AllOf(StartsWith("ReportIssue: argument 1 (request): "),
                      HasSubstr("\"include_os\"")));

    // A malformed call does nothing: no dialog, no event, no preset.
    EXPECT_TRUE(shell.dialogs().empty());
    // Together with the empty dialog list, this shows that no malformed call reached the shell.
    EXPECT_TRUE(shell.events().empty());
    // Two SavePreset calls above were malformed. An empty list proves that neither of them stored
    // a partial preset.
    EXPECT_EQ(ok("GetPresets", json::array()), json::array());
}

// The index 3 comes back as "004", so {n} shows as index plus one, padded to three digits.
TEST_F(BindingsTest, IntegersMayComeAsWholeFractions) {
    // JavaScript numbers are doubles; 3.0 is the integer 3.
    EXPECT_EQ(ok("PreviewOutputName", {"x", "{n}", "", "", "", "", 3.0}), "004");
    // Index 0 gives "001". The find text "x" turns the name into "y". The expected text shows the
    // prefix "<" and suffix ">" arriving as "_".
    EXPECT_EQ(ok("PreviewOutputName", {"x", "{name}-{n}", "<", ">", "x", "y", 0}), "_y-001_");
}

// Cancelled or failed dialogs, missing files and unknown ids are answered with a value, not an
// error. Each method has its own empty shape: null, "", {} or [].
TEST_F(BindingsTest, EmptyAnswersAreNullOrEmptyAsEachMethodDefines) {
    // Each scripted answer is set right before the dialog call it serves.
    shell.script(FakeShell::cancel());
    EXPECT_EQ(ok("SelectFiles", json::array()), nullptr);
    // A dialog that fails outright is still answered with an empty path, not a failed call.
    shell.script(FakeShell::failure("broken"));
    EXPECT_EQ(ok("SelectWatermarkFile", json::array()), "");
    shell.script(FakeShell::cancel());
    EXPECT_EQ(ok("PickOutputDir", json::array()), "");
    EXPECT_EQ(ok("GetPreview", {dir.file("missing.jpg")}), "");
    EXPECT_EQ(ok("GetSetting", {"never-written"}), "");
    EXPECT_EQ(ok("GetAllSettings", json::array()), json::object());
    EXPECT_EQ(ok("GetPresets", json::array()), json::array());
    // Unknown preset ids in these three methods are answered with null rather than an error.
    EXPECT_EQ(ok("DuplicatePreset", {"no-such-id"}), nullptr);
    EXPECT_EQ(ok("UpdatePreset", {"no-such-id", "n", json::object()}), nullptr);
    EXPECT_EQ(ok("DeletePreset", {"no-such-id"}), nullptr);
    EXPECT_EQ(ok("AddFilesByPath", json::array({json::array()})), json::array());
    EXPECT_EQ(ok("AddFilesByPath", {json::array(), true}), json::array());
    shell.script(FakeShell::cancel());
    EXPECT_EQ(ok("SelectFiles", {true}), nullptr);
    EXPECT_EQ(ok("ConvertImages", {json::array(), json::object()}), json::array());
    EXPECT_EQ(ok("GetVersionInfo", json::array()),
              (json{{"updateAvailable", false}, {"latestVersion", ""}}));
    // Against the loopback address, the update check is expected to answer "no update" instead of
    // failing the call.
    EXPECT_EQ(ok("CheckForUpdate", json::array()),
              (json{{"updateAvailable", false}, {"latestVersion", ""}}));
}

// Both copies are 160 pixels wide, so "x-{width}" gives both the name x-160.png. The first row
// keeps it, the second gets "_2", and both rows are flagged as colliding. No outputDir is given,
// so the outputs land beside the sources in the temp folder.
TEST_F(BindingsTest, OutputNamesOfAQueueAndARefusedRegularExpression) {
    std::filesystem::copy_file(sample("jpeg/photo_160x90.jpg"), dir.file("a.jpg"));
    std::filesystem::copy_file(sample("jpeg/photo_160x90.jpg"), dir.file("b.jpg"));
    const json files = json::array({{{"id", "1"}, {"path", dir.file("a.jpg")}, {"name", "a"}},
                                    {{"id", "2"}, {"path", dir.file("b.jpg")}, {"name", "b"}}});
    const json settings = {{"outputFormat", "png"}, {"namingPattern", "x-{width}"}};
    const std::string out = dir.path().string();
    // With one output per row, the variant number is 0.
    EXPECT_EQ(ok("PreviewOutputNames", {files, settings}),
              (json::array({{{"id", "1"}, {"output", out + "/x-160.png"}, {"collides", true},
                             {"exists", false}, {"replaces", false}, {"variant", 0}},
                            {{"id", "2"}, {"output", out + "/x-160_2.png"}, {"collides", true},
                             {"exists", false}, {"replaces", false}, {"variant", 0}}})));

    // With variants every output of every row, a row's outputs one after another.
    json variants = settings;
    variants["namingPattern"] = "{name}";
    // Each variant adds its suffix to the base name and may override settings. The second variant
    // changes the format to webp, while the first keeps png from the shared settings.
    variants["variants"] = json::array({{{"suffix", "-w80"}, {"resizeMode", "maxWidth"}, {"resizeWidth", 80}},
                                        {{"suffix", "-s"}, {"outputFormat", "webp"}}});
    json names = json::array();
    // Only id, variant and output are kept, so the ordering check ignores the collision flags.
    for (const auto& p : ok("PreviewOutputNames", {files, variants}))
        names.push_back({p["id"], p["variant"], p["output"]});
    // Rows come in input order, and within a row the variants come in list order, numbered from 0.
    EXPECT_EQ(names, (json::array({{"1", 0, out + "/a-w80.png"}, {"1", 1, out + "/a-s.webp"},
                                   {"2", 0, out + "/b-w80.png"}, {"2", 1, out + "/b-s.webp"}})));

    // An invalid expression fails both calls with its message, and nothing is written.
    const json bad = {{"outputFormat", "png"}, {"findText", "(a"}, {"findRegex", true}};
    // The unbalanced "(a" makes the whole call fail rather than any single row.
    EXPECT_THAT(error("PreviewOutputNames", {files, bad}),
                StartsWith("invalid regular expression: "));
    EXPECT_THAT(error("ConvertImages", {files, bad}), StartsWith("invalid regular expression: "));
    // ConvertImages refuses before writing anything, so no png appears beside the source.
    EXPECT_FALSE(std::filesystem::exists(dir.file("a.png")));
}

// The page's side of the kept name plan over JSON: a list sent, then settings
// alone, a question about another list, and a refusal that keeps the change.
TEST_F(BindingsTest, OutputNamesInViewKeepTheRowsBetweenQuestions) {
    // These files are never copied into the folder in this test. The fixed pattern "same" needs no
    // image header, so the names can still be worked out.
    const json files = json::array({{{"id", "1"}, {"path", dir.file("a.jpg")}, {"name", "a"}},
                                    {{"id", "2"}, {"path", dir.file("b.jpg")}, {"name", "b"}}});
    const json same = {{"outputFormat", "png"}, {"namingPattern", "same"}};
    const std::string out = dir.path().string();
    // The answer covers only the ids asked for. Row 1 takes "same.png", so row 2, the only one
    // asked about, gets same_2.png.
    const json answer = ok("OutputNamesInView", {"s", 0, 1, 0, files, same, {"2"}});
    EXPECT_EQ(answer, (json{{"stale", false},
                            {"error", ""},
                            {"outputs", json::array({{{"id", "2"},
                                                      {"output", out + "/same_2.png"},
                                                      {"collides", true},
                                                      {"exists", false},
                                                      {"replaces", false},
                                                      {"variant", 0}}})}}));
    const json byName = {{"outputFormat", "png"}, {"namingPattern", "{name}"}};
    // An empty list with new settings is answered from the rows kept by the previous call. The
    // unknown id "9" is left out instead of failing the call.
    EXPECT_EQ(ok("OutputNamesInView", {"s", 1, 1, -1, json::array(), byName, {"1", "9"}})["outputs"],
              json::array({{{"id", "1"}, {"output", out + "/a.png"}, {"collides", false},
                            {"exists", false}, {"replaces", false}, {"variant", 0}}}));
    // Going back to the earlier numbers after they have moved forward is answered as stale, with
    // no outputs and no error.
    EXPECT_EQ(ok("OutputNamesInView", {"s", 0, 0, -1, json::array(), byName, {"1"}}),
              (json{{"stale", true}, {"error", ""}, {"outputs", json::array()}}));

    const json bad = {{"outputFormat", "png"}, {"findText", "(a"}, {"findRegex", true}};
    // A refused expression comes back inside a successful answer, in its error field, not as a
    // failed call.
    const json refused = ok("OutputNamesInView", {"s", 1, 2, 1, json::array(), bad, {"1"}});
    EXPECT_THAT(refused["error"].get<std::string>(), StartsWith("invalid regular expression: "));
    EXPECT_EQ(refused["outputs"], json::array());
    EXPECT_EQ(ok("OutputNamesInView", {"s", 2, 2, -1, json::array(), same, {"1", "2"}})["outputs"].size(),
              1u);
}

// Moving originals is only allowed when the output format is "original". The refusal is answered
// with a reason code and a message, not an error.
TEST_F(BindingsTest, RenamingOriginalsIsCheckedMovedAndUndoneOverJson) {
    std::filesystem::copy_file(sample("jpeg/photo_160x90.jpg"), dir.file("a.jpg"));
    const json files = json::array({{{"id", "1"}, {"path", dir.file("a.jpg")}, {"name", "a"}}});
    EXPECT_EQ(ok("CanMoveOriginals", {files, {{"outputFormat", "png"}}}),
              (json{{"allowed", false},
                    {"reason", "format"},
                    {"message", "the output format must be original"}}));
    const json settings = {{"outputFormat", "original"}, {"namingPattern", "b"},
                           {"moveOriginals", true}};
    EXPECT_EQ(ok("CanMoveOriginals", {files, settings}),
              (json{{"allowed", true}, {"reason", ""}, {"message", ""}}));
    // With the pattern "b", the source is moved to b.jpg rather than re-encoded, so the result is
    // reported as lossless and a.jpg is gone.
    const json moved = ok("ConvertImages", {files, settings});
    EXPECT_EQ(moved[0]["output"], dir.file("b.jpg"));
    EXPECT_EQ(moved[0]["lossless"], true);
    EXPECT_FALSE(std::filesystem::exists(dir.file("a.jpg")));
    // One file was moved back and none were left as they were. Calling again finds nothing to
    // undo, so only the last rename is kept for undo.
    EXPECT_EQ(ok("UndoLastRename", json::array()),
              (json{{"nothingToUndo", false}, {"restored", 1}, {"unchanged", 0},
                    {"refused", json::array()}}));
    EXPECT_TRUE(std::filesystem::exists(dir.file("a.jpg")));
    EXPECT_EQ(ok("UndoLastRename", json::array())["nothingToUndo"], true);
}

// The expected list depends on which encoders this build was linked against.
TEST_F(BindingsTest, WritableFormatsNameEveryEncoderOfThisBuild) {
    // Debian's libheif encodes HEIC through x265 and AVIF through aom; libjxl is linked.
    EXPECT_EQ(ok("GetWritableFormats", json::array()),
              (json{"jpg", "jpeg", "png", "webp", "heic", "avif", "jxl", "gif", "bmp", "tif",
                    "tiff"}));
    EXPECT_EQ(error("GetWritableFormats", {"x"}), "GetWritableFormats: expects 0 arguments, got 1");
}

// SetSetting answers null on success. The expected object is compared as a whole, so the key order
// of GetAllSettings does not matter here.
TEST_F(BindingsTest, SettingsThroughJson) {
    EXPECT_EQ(ok("SetSetting", {"theme", "light"}), nullptr);
    EXPECT_EQ(ok("SetSetting", {"language", "de"}), nullptr);
    EXPECT_EQ(ok("GetSetting", {"theme"}), "light");
    EXPECT_EQ(ok("GetAllSettings", json::array()), (json{{"language", "de"}, {"theme", "light"}}));

    // Once the store is closed, SetSetting is one of the two methods whose
    // failure reaches the page, with the store's text.
    app.shutdown();
    // Called directly, because ok() would record this expected failure.
    auto r = call(app, "SetSetting", {"theme", "dark"});
    ASSERT_FALSE(r);
    EXPECT_FALSE(r.error().message().empty());
    // After shutdown these readers answer null instead of failing.
    EXPECT_EQ(ok("GetAllSettings", json::array()), nullptr);
    EXPECT_EQ(ok("GetPresets", json::array()), nullptr);
}

// The key order id, name, settings, createdAt is checked on the raw result of call(). A reparsed
// value would have its keys sorted.
TEST_F(BindingsTest, PresetRoundTripKeepsEveryFieldAndItsOrder) {
    json settings = {{"outputFormat", "webp"},     {"quality", 72},
                     {"lossless", false},          {"resizeMode", "fit"},
                     {"resizeWidth", 1200},        {"namingPattern", "{name}_{n}"},
                     {"watermarkOpacity", 0.35},   {"unknownKey", "ignored"}};
    auto saved = call(app, "SavePreset", {"Web", settings});
    ASSERT_TRUE(saved) << saved.error().message();
    std::vector<std::string> keys;
    for (const auto& [k, v] : saved->items()) keys.push_back(k);
    EXPECT_EQ(keys, (std::vector<std::string>{"id", "name", "settings", "createdAt"}));
    EXPECT_EQ((*saved)["name"], "Web");
    EXPECT_EQ((*saved)["settings"]["quality"], 72);
    EXPECT_EQ((*saved)["settings"]["watermarkOpacity"], 0.35);
    EXPECT_EQ((*saved)["settings"]["namingPattern"], "{name}_{n}");
    // Settings keys the store does not know are dropped on save.
    EXPECT_FALSE((*saved)["settings"].contains("unknownKey"));

    auto list = call(app, "GetPresets", json::array());
    ASSERT_TRUE(list);
    ASSERT_EQ(list->size(), 1u);
    // Dumps are compared as text, so the listed preset must match the saved one in key order as
    // well as value.
    EXPECT_EQ((*list)[0].dump(), saved->dump());

    std::string id = (*saved)["id"];
    auto copy = ok("DuplicatePreset", {id});
    // Duplicating appends " Copy" to the name and copies the settings unchanged.
    EXPECT_EQ(copy["name"], "Web Copy");
    EXPECT_EQ(copy["settings"], json::parse((*saved)["settings"].dump()));

    json changed = json::parse((*saved)["settings"].dump());
    changed["quality"] = 90;
    // Update answers null. The checks below show that it keeps the id, the createdAt and the first
    // place in the list.
    EXPECT_EQ(ok("UpdatePreset", {id, "Web HQ", changed}), nullptr);
    auto after = ok("GetPresets", json::array());
    ASSERT_EQ(after.size(), 2u);
    EXPECT_EQ(after[0]["id"], id);
    EXPECT_EQ(after[0]["name"], "Web HQ");
    EXPECT_EQ(after[0]["settings"]["quality"], 90);
    EXPECT_EQ(after[0]["createdAt"], (*saved)["createdAt"]);

    EXPECT_EQ(ok("DeletePreset", {id}), nullptr);
    // Deleting the original leaves only the copy.
    EXPECT_EQ(ok("GetPresets", json::array()).size(), 1u);
}

TEST_F(BindingsTest, ConvertImagesTakesRecordsAsThePageSendsThem) {
    std::filesystem::create_directories(dir.file("out"));
    // Page-only fields such as thumb, status and edits are accepted in the record alongside the
    // ones conversion uses.
    json file = {{"id", "row-1"},       {"path", sample("jpeg/photo_160x90.jpg")},
                 {"name", "photo_160x90"}, {"ext", "jpg"},
                 {"size", 4428},        {"width", 160},
                 {"height", 90},        {"thumb", ""},
                 {"status", "converting"}, {"edits", {{"cropEnabled", false}}}};
    json settings = {{"outputFormat", "png"}, {"outputDir", dir.file("out")}};
    auto r = call(app, "ConvertImages", {{file}, settings});
    ASSERT_TRUE(r) << r.error().message();
    ASSERT_EQ(r->size(), 1u);
    const auto& result = (*r)[0];
    std::vector<std::string> keys;
    for (const auto& [k, v] : result.items()) keys.push_back(k);
    EXPECT_EQ(keys, (std::vector<std::string>{"id", "success", "output", "error", "duration",
                                              "lossless", "overBudget", "sourceSize",
                                              "outputSize", "keptOriginal", "skipped",
                                              "variant"}));
    EXPECT_EQ(result["id"], "row-1");
    EXPECT_EQ(result["success"], true) << result.dump();
    EXPECT_EQ(result["output"], dir.file("out") + "/photo_160x90.png");
    // One run raised two events: a start event, then one per result, whose payload is the result
    // itself.
    ASSERT_EQ(shell.events().size(), 2u);
    EXPECT_EQ(shell.events()[1].values[0].dump(), result.dump());

    // With variants, a result (and an event) per output, each naming its variant.
    settings["variants"] = json::array({{{"suffix", "-a"}}, {{"suffix", "-b"}, {"outputFormat", "tga"}}});
    auto both = call(app, "ConvertImages", {{file}, settings});
    ASSERT_TRUE(both) << both.error().message();
    // Two variants of one file give two results. The unsupported tga variant fails only its own
    // row, and the call still succeeds.
    ASSERT_EQ(both->size(), 2u);
    EXPECT_EQ((*both)[0]["variant"], 0);
    EXPECT_EQ((*both)[0]["output"], dir.file("out") + "/photo_160x90-a.png");
    EXPECT_EQ((*both)[1]["variant"], 1);
    EXPECT_EQ((*both)[1]["success"], false);
    EXPECT_EQ((*both)[1]["error"], "unsupported output format: tga");
    // Five events: the earlier two, plus a start event and one per result for this second run.
    ASSERT_EQ(shell.events().size(), 5u);
    EXPECT_EQ(shell.events()[2].name, "conversion:start");
    EXPECT_EQ(shell.events()[3].values[0].dump(), (*both)[0].dump());
    EXPECT_EQ(shell.events()[4].values[0].dump(), (*both)[1].dump());
}

// The record's width and ext come from the picked file itself.
TEST_F(BindingsTest, SelectFilesAnswersRecords) {
    shell.script(FakeShell::paths({sample("png/rgb_320x180.png")}));
    auto files = ok("SelectFiles", json::array());
    ASSERT_TRUE(files.is_array());
    ASSERT_EQ(files.size(), 1u);
    EXPECT_EQ(files[0]["ext"], "png");
    EXPECT_EQ(files[0]["width"], 320);
    // The thumbnail follows as an event.
    EXPECT_EQ(files[0]["thumb"], "");
}

// CancelThumbnails takes its ids as one list argument. A bare string in that place is refused.
TEST_F(BindingsTest, CancelMethodsTakeNothingOrAListOfIds) {
    EXPECT_EQ(ok("CancelConversion", json::array()), nullptr);
    EXPECT_EQ(ok("CancelThumbnails", json::array({json::array({"a", "b"})})), nullptr);
    EXPECT_FALSE(call(app, "CancelThumbnails", {"not a list"}));
}

// The app version comes from the test config.
TEST_F(BindingsTest, OnlineMethods) {
    auto env = ok("GetAppEnvironment", json::array());
    EXPECT_EQ(env["source"], "marrow-fen");
    EXPECT_EQ(env["app_version"], "dev");

    // Nothing listens on the discard port: the report fails and its text is
    // what the page's call fails with.
    json report = {{"title", "t"}, {"category", "bug"}, {"description", "d"}};
    EXPECT_THAT(error("ReportIssue", json::array({report})),
                StartsWith("issue report: request failed: "));
}

TEST_F(BindingsTest, ProductInfoComesFromTheBuild) {
    auto info = call(app, "GetProductInfo", json::array());
    ASSERT_TRUE(info);
    // In this order, so the page can rely on the keys.
    EXPECT_EQ(info->dump(), R"({"version":"dev","productPageUrl":")" +
                                std::string(productPageUrl()) + R"("})");
}

// The title and the body are passed to the shell unchanged, as one notification.
TEST_F(BindingsTest, TheEndOfARunReachesTheShellAsANotification) {
    EXPECT_TRUE(ok("NotifyRunEnded", json::array({"Marrowfen", "3 converted, 1 failed"})).is_null());
    using Shown = std::vector<std::pair<std::string, std::string>>;
    EXPECT_EQ(shell.notifications(), (Shown{{"Marrowfen", "3 converted, 1 failed"}}));
    // A call with only the title fails and names the method. No second notification is shown.
    EXPECT_THAT(error("NotifyRunEnded", json::array({"Marrowfen"})), HasSubstr("NotifyRunEnded"));
    EXPECT_EQ(shell.notifications().size(), 1u);
}

// Every path below holds a byte that is not valid UTF-8, and the test checks that it survives the
// trip to the page and back.
TEST_F(BindingsTest, PathsThatAreNotUtf8TravelWithoutLoss) {
    // Latin-1 names: "caf\xE9.png" in "d\xE9st"-named folders; no UTF-8 form exists.
    const std::string latin = dir.file("in\xE9");
    std::filesystem::create_directories(latin);
    const std::string source = latin + "/caf\xE9.png";
    std::filesystem::copy_file(sample("png/rgb_320x180.png"), source);
    const std::string outDir = dir.file("d\xE9st");
    std::filesystem::create_directories(outDir);
    // pathToText turns the stray byte into the single character the expected text shows.
    // pathFromText reverses this later, so the raw bytes come back.
    const std::string latinText = pathToText(latin);
    ASSERT_EQ(latinText, dir.file("in\uF7E9"));

    // Intake hands the page the escaped path, and a dropped folder comes back the same way.
    json files = ok("AddFilesByPath", json::array({json::array({latinText})}));
    ASSERT_EQ(files.size(), 1u);
    EXPECT_EQ(files[0]["path"], latinText + "/caf\uF7E9.png");
    EXPECT_EQ(files[0]["name"], "caf\uF7E9");

    // The output folder from the dialog, and the conversion into it.
    shell.script(FakeShell::paths({outDir}));
    const json folder = ok("PickOutputDir", json::array());
    // The dialog's raw folder comes back escaped in the same way as intake paths.
    EXPECT_EQ(folder, pathToText(outDir));
    json settings = {{"outputFormat", "png"}, {"namingPattern", "{name}"}, {"outputDir", folder}};
    json results = ok("ConvertImages", json::array({files, settings}));
    ASSERT_EQ(results.size(), 1u);
    ASSERT_TRUE(results[0]["success"].get<bool>()) << results[0].dump();
    const std::string output = pathFromText(results[0]["output"].get<std::string>());
    // Converting the escaped output back must give the raw-byte folder itself.
    EXPECT_EQ(std::filesystem::path(output).parent_path(), outDir);
    EXPECT_TRUE(std::filesystem::exists(output));
    // Nothing was written to a look-alike folder.
    for (const auto& e : std::filesystem::directory_iterator(dir.path()))
        EXPECT_EQ(e.path().filename().string().find("\xEF\xBF\xBD"), std::string::npos);

    // The preview is taken from the escaped path the page holds. For a PNG source it is still
    // answered as a JPEG data URL.
    EXPECT_TRUE(ok("GetPreview", json::array({files[0]["path"]})).get<std::string>().starts_with(
        "data:image/jpeg;base64,"));
}

}  // namespace
}  // namespace marrowfen::app
