// The backend object against a scripted shell: conversion events, the life
// cycle of the stores, the dialogs and the small methods.

#include "app/app.hpp"

#include <filesystem>
#include <fstream>
#include <latch>
#include <map>
#include <regex>
#include <thread>

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include "app/fake_shell.hpp"
#include "converter/parallel.hpp"
#include "converter/preview.hpp"
#include "read_override.hpp"
#include "testdata.hpp"

namespace marrowfen::app {
namespace {

using marrowfen::testing::FakeShell;
using marrowfen::testing::sample;
using marrowfen::testing::TempDir;
using ::testing::HasSubstr;
using ::testing::StartsWith;

// Each test passes its own temporary folder here, so the stores and the rename journal land under
// its Marrowfen subfolder, as later tests check.
AppConfig testConfig(const std::filesystem::path& configDir) {
    AppConfig config;
    config.configDir = configDir;
    // Never reach a real service from a test: a development build sends no
    // update check, and nothing listens on the discard port.
    config.service.appVersion = "dev";
    config.service.baseUrl = "http://127.0.0.1:9";
    config.service.devBaseUrl = "http://127.0.0.1:9";
    return config;
}

// Builds a queued record the way the page sends one: the stem becomes Name and the extension
// without its dot becomes Ext, e.g. "/in/a.jpg" gives Name "a" and Ext "jpg". Every path given
// here has an extension; for one without, substr(1) on the empty extension throws
// std::out_of_range.
ImageFile queued(std::string id, std::string path) {
    ImageFile f;
    f.ID = std::move(id);
    f.Path = std::move(path);
    std::filesystem::path p(f.Path);
    f.Name = p.stem().string();
    f.Ext = p.extension().string().substr(1);
    f.Status = "pending";
    return f;
}

// Members are built in declaration order, so dir exists before app reads its path, and app is
// destroyed before the shell it was started on. TearDown shuts down even when a test already did,
// so some tests call shutdown twice.
class AppTest : public ::testing::Test {
protected:
    // Stdout is captured around startup only, so a test can check that opening the stores printed
    // nothing.
    void SetUp() override {
        ::testing::internal::CaptureStdout();
        app.startup(shell);
        startupOutput = ::testing::internal::GetCapturedStdout();
    }
    void TearDown() override { app.shutdown(); }

    TempDir dir;
    FakeShell shell;
    App app{testConfig(dir.path() / "config")};
    std::string startupOutput;
};

// ---- conversion ----

TEST_F(AppTest, ConvertingNothingEmitsNothing) {
    // An empty list answers an empty result and sends no event at all.
    EXPECT_TRUE(app.ConvertImages({}, Settings{}).value().empty());
    EXPECT_TRUE(shell.events().empty());
}

TEST_F(AppTest, FailingFileDoesNotStopTheRunAndEventsComeInPairs) {
    Settings settings;
    settings.OutputFormat = "png";
    settings.OutputDir = dir.file("out");
    std::vector<ImageFile> files = {
        queued("a", sample("jpeg/photo_160x90.jpg")),
        queued("b", sample("damaged/truncated_header.jpg")),
        queued("c", sample("png/rgb_320x180.png")),
    };

    // The damaged middle file gets a failed result in its place, and the file after it still
    // converts.
    auto results = app.ConvertImages(files, settings).value();

    ASSERT_EQ(results.size(), 3u);
    EXPECT_EQ(results[0].ID, "a");
    EXPECT_TRUE(results[0].Success) << results[0].Error;
    EXPECT_EQ(results[1].ID, "b");
    EXPECT_FALSE(results[1].Success);
    EXPECT_FALSE(results[1].Error.empty());
    EXPECT_EQ(results[2].ID, "c");
    EXPECT_TRUE(results[2].Success) << results[2].Error;
    EXPECT_TRUE(std::filesystem::exists(results[2].Output));

    // Files run at once, so the events of different files may interleave; each
    // file's start comes before its result, which carries the record exactly
    // as returned, keys in order.
    auto events = shell.events();
    // Six events: one start and one result per file, the damaged file included.
    ASSERT_EQ(events.size(), 6u);
    for (std::size_t i = 0; i < 3; ++i) {
        // Events are looked up by ID, not by index; only the order within one file's pair is
        // checked.
        auto start = std::find_if(events.begin(), events.end(), [&](const auto& e) {
            return e.name == "conversion:start" && e.values.size() == 1 && e.values[0] == files[i].ID;
        });
        auto result = std::find_if(events.begin(), events.end(), [&](const auto& e) {
            return e.name == "conversion:result" && e.values.size() == 1 &&
                   e.values[0]["id"] == files[i].ID;
        });
        ASSERT_NE(start, events.end());
        ASSERT_NE(result, events.end());
        // Iterators into one vector compare by position, so this checks that the start was
        // recorded first.
        EXPECT_LT(start, result);
        // The dumped text is compared, so the key order of the ordered_json record counts, not
        // only its values.
        EXPECT_EQ(result->values[0].dump(), converter::toJson(results[i]).dump());
    }
}

// Renaming the originals: refused with the reason before anything is touched,
// then moved with the usual events, the journal in the configuration folder,
// and undone through the bound method.
TEST_F(AppTest, RenamesOriginalsAndUndoesTheLastRename) {
    const std::filesystem::path in = dir.path() / "in";
    std::filesystem::create_directories(in);
    std::vector<ImageFile> files;
    for (const char* name : {"a.jpg", "b.jpg"}) {
        std::filesystem::copy_file(sample("jpeg/photo_160x90.jpg"), in / name);
        files.push_back(queued(name, (in / name).string()));
    }
    Settings settings;
    settings.OutputFormat = "jpg";
    settings.NamingPattern = "moved-{name}";
    settings.MoveOriginals = true;

    // CanMoveOriginals answers a value, here with reason "format", when renaming is refused. It
    // answers no value when nothing stands in the way, as in the check after OutputFormat becomes
    // "original".
    auto check = app.CanMoveOriginals(files, settings);
    ASSERT_TRUE(check);
    EXPECT_EQ(check->reason, "format");
    auto refused = app.ConvertImages(files, settings);
    ASSERT_FALSE(refused);
    EXPECT_THAT(refused.error().message(), StartsWith("cannot rename originals: "));
    EXPECT_TRUE(shell.events().empty());
    EXPECT_TRUE(std::filesystem::exists(in / "a.jpg"));

    settings.OutputFormat = "original";
    EXPECT_FALSE(app.CanMoveOriginals(files, settings));
    auto results = app.ConvertImages(files, settings);
    ASSERT_TRUE(results) << results.error().message();
    ASSERT_EQ(results->size(), 2u);
    for (const Result& r : *results) {
        EXPECT_TRUE(r.Success) << r.Error;
        EXPECT_TRUE(r.Lossless);
    }
    // Four events: a start and a result for each of the two files.
    EXPECT_EQ(shell.events().size(), 4u);
    EXPECT_FALSE(std::filesystem::exists(in / "a.jpg"));
    EXPECT_TRUE(std::filesystem::exists(in / "moved-a.jpg"));
    // The journal is written in the Marrowfen subfolder of the configured folder, next to the
    // stores.
    EXPECT_TRUE(std::filesystem::exists(dir.path() / "config" / "Marrowfen" / "last-rename.journal"));

    auto undone = app.UndoLastRename();
    ASSERT_TRUE(undone) << undone.error().message();
    EXPECT_EQ(undone->restored, 2u);
    EXPECT_TRUE(std::filesystem::exists(in / "a.jpg"));
    EXPECT_FALSE(std::filesystem::exists(in / "moved-b.jpg"));
    // A second undo finds nothing left and reports nothingToUndo instead of an error.
    EXPECT_TRUE(app.UndoLastRename()->nothingToUndo);
}

TEST_F(AppTest, SameIdTwiceIsConvertedTwice) {
    Settings settings;
    settings.OutputFormat = "jpeg";
    settings.Quality = 80;
    settings.OutputDir = dir.file("out");
    auto file = queued("same", sample("jpeg/photo_160x90.jpg"));

    // The same record twice is not merged: both copies are converted and get different output
    // paths.
    auto results = app.ConvertImages({file, file}, settings).value();

    ASSERT_EQ(results.size(), 2u);
    ASSERT_TRUE(results[0].Success && results[1].Success);
    EXPECT_NE(results[0].Output, results[1].Output);
    EXPECT_TRUE(std::filesystem::exists(results[0].Output));
    EXPECT_TRUE(std::filesystem::exists(results[1].Output));
    std::vector<std::string> names;
    for (const auto& e : shell.events()) names.push_back(e.name);
    ASSERT_EQ(names.size(), 4u);
    // Only the first event's name is fixed, since whichever file runs first, some start precedes
    // any result; the rest is compared after sorting.
    EXPECT_EQ(names.front(), "conversion:start");
    std::sort(names.begin(), names.end());
    EXPECT_EQ(names, (std::vector<std::string>{"conversion:result", "conversion:result",
                                               "conversion:start", "conversion:start"}));
}

// A shell that cancels the run as soon as the first file has started.
class CancellingShell : public FakeShell {
public:
    App* app = nullptr;
    // Runs on whichever thread sends the event, so the cancel arrives while the run is under way
    // and later files are still waiting.
    void emitEvent(std::string_view name, std::vector<nlohmann::ordered_json> values) override {
        if (name == "conversion:start" && app != nullptr) app->CancelConversion();
        FakeShell::emitEvent(name, std::move(values));
    }
};

// Built by hand because the shell must hold a pointer to the app it cancels, set before startup.
TEST(AppCancel, CancelConversionStopsTheRunAfterTheFilesUnderWay) {
    TempDir dir;
    CancellingShell shell;
    App app(testConfig(dir.path() / "config"));
    shell.app = &app;
    app.startup(shell);
    Settings settings;
    settings.OutputFormat = "png";
    settings.OutputDir = dir.file("out");
    // More files than can ever be under way at once.
    const std::size_t count = converter::WorkPool::shared().size() + 4;
    std::vector<ImageFile> files;
    for (std::size_t i = 0; i < count; ++i)
        files.push_back(queued("f" + std::to_string(i), sample("jpeg/photo_160x90.jpg")));

    auto results = app.ConvertImages(files, settings).value();

    std::vector<std::string> started;
    for (const auto& e : shell.events())
        if (e.name == "conversion:start") started.push_back(e.values[0]);
    // Fewer results than files shows that the cancel took effect.
    ASSERT_LT(results.size(), count);
    // The answer holds exactly the files that started, in input order, each
    // finished and written; no other file was touched.
    ASSERT_EQ(results.size(), started.size());
    std::vector<std::string> answered;
    for (const auto& r : results) {
        answered.push_back(r.ID);
        EXPECT_TRUE(r.Success) << r.Error;
    }
    std::sort(started.begin(), started.end());
    EXPECT_EQ(answered, started);
    EXPECT_EQ(answered.front(), "f0");
    // Counting the output folder's entries checks that no file beyond the answered ones was
    // written.
    EXPECT_EQ(static_cast<std::size_t>(std::distance(
                  std::filesystem::directory_iterator(dir.file("out")), {})),
              results.size());

    // A later run is not affected by the cancel of an earlier one.
    shell.app = nullptr;
    // With the pointer cleared no cancel is sent, and the single file converts in full.
    EXPECT_EQ(app.ConvertImages({files[0]}, settings).value().size(), 1u);
    app.shutdown();
}

// Two hundred larger images keep the run busy long enough for shutdown to land in the middle of
// it.
TEST(AppCancel, ShutdownCancelsARunningConversionAndWaitsForIt) {
    TempDir dir;
    FakeShell shell;
    App app(testConfig(dir.path() / "config"));
    app.startup(shell);
    Settings settings;
    settings.OutputFormat = "png";
    settings.OutputDir = dir.file("out");
    std::vector<ImageFile> files;
    for (int i = 0; i < 200; ++i)
        files.push_back(queued("f" + std::to_string(i), sample("jpeg/photo_640x360.jpg")));

    std::vector<Result> results;
    std::thread call([&] { results = app.ConvertImages(files, settings).value(); });
    while (shell.events().empty()) std::this_thread::yield();
    // Called from the test thread while the run, started on call's thread, has sent at least one
    // event.
    app.shutdown();
    // Once the hook is back, the run has ended and nothing more is written.
    const auto written = std::distance(std::filesystem::directory_iterator(dir.file("out")), {});
    // The output was counted before the join, so equality shows that nothing was written after
    // shutdown returned.
    call.join();
    EXPECT_LT(results.size(), files.size());
    EXPECT_EQ(static_cast<std::size_t>(written), results.size());
    // A call that comes after the hook converts nothing.
    EXPECT_TRUE(app.ConvertImages(files, settings).value().empty());
}

// ---- intake: rows first, thumbnails after ----

// Holds every worker of the shared pool until released, so a test can look at
// what happens before any background work has run.
class PoolGate {
public:
    // One task per worker blocks on open_. in_ lets the constructor return only once every worker
    // is inside one of these tasks, so no other pool work can run until release. size_ is declared
    // before in_, which is initialized from it.
    PoolGate() : size_(converter::WorkPool::shared().size()), in_(size_) {
        for (int i = 0; i < size_; ++i)
            converter::WorkPool::shared().submit([this] {
                in_.count_down();
                open_.wait();
            });
        in_.wait();
    }
    ~PoolGate() { release(); }
    // released_ keeps open_ from being counted down twice: a latch of 1 must not go below zero,
    // and the destructor calls release again.
    void release() {
        if (!released_) open_.count_down();
        released_ = true;
    }

private:
    int size_;
    std::latch in_;
    std::latch open_{1};
    bool released_ = false;
};

// Returns once everything queued on the shared pool before it has finished.
void drainPool() {
    // Submits one Background task per worker. arrive_and_wait holds each task until all workers
    // have one, so at that moment no worker is busy with anything else, and done waits until every
    // task has passed that point.
    const int size = converter::WorkPool::shared().size();
    std::latch all(size);
    std::latch done(size);
    for (int i = 0; i < size; ++i)
        converter::WorkPool::shared().submit(
            [&] {
                all.arrive_and_wait();
                done.count_down();
            },
            converter::WorkPool::Priority::Background);
    done.wait();
}

// Maps each row ID to the data URL of its thumbnail:ready event; a later event for the same ID
// overwrites an earlier one.
std::map<std::string, std::string> thumbnailsSent(const FakeShell& shell) {
    std::map<std::string, std::string> sent;
    for (const auto& e : shell.events()) {
        if (e.name != "thumbnail:ready") continue;
        EXPECT_EQ(e.values.size(), 2u);
        sent[e.values[0]] = e.values[1];
    }
    return sent;
}

TEST_F(AppTest, RowsComeFirstAndThumbnailsFollowExceptForRemovedRows) {
    std::vector<ImageFile> rows;
    {
        PoolGate gate;  // no thumbnail can be made until the rows are back
        rows = app.AddFilesByPath({sample("jpeg/photo_320x180.jpg"), sample("png/rgb_320x180.png"),
                                   sample("jpeg/photo_160x90.jpg"),
                                   sample("damaged/truncated_header.jpg")});
        ASSERT_EQ(rows.size(), 4u);
        // With every worker held, rows come back without thumbnails, and the first row already has
        // its size.
        for (const auto& row : rows) EXPECT_TRUE(row.Thumb.empty()) << row.Path;
        EXPECT_EQ(rows[0].Width, 320);
        EXPECT_EQ(rows[0].Height, 180);
        // Cancelled while its thumbnail work is still held behind the gate.
        app.CancelThumbnails({rows[1].ID});  // the row was removed from the queue
    }
    // The gate opened at the end of the block; draining then waits for the thumbnail work it let
    // through.
    drainPool();

    auto sent = thumbnailsSent(shell);
    EXPECT_TRUE(sent.contains(rows[0].ID));
    EXPECT_FALSE(sent.contains(rows[1].ID)) << "a removed row got its thumbnail";
    EXPECT_TRUE(sent.contains(rows[2].ID));
    // The truncated file still gets one of the four rows, but never a thumbnail.
    EXPECT_FALSE(sent.contains(rows[3].ID)) << "a file that cannot be read has no thumbnail";
    EXPECT_THAT(sent[rows[0].ID], StartsWith("data:image/jpeg;base64,"));
    // The sent URL equals what GenerateThumbnail makes for the same path.
    EXPECT_EQ(sent[rows[0].ID], converter::GenerateThumbnail(rows[0].Path).value());
}

TEST_F(AppTest, SelectFilesAlsoAnswersBeforeTheThumbnails) {
    std::optional<std::vector<ImageFile>> rows;
    {
        PoolGate gate;
        shell.script(FakeShell::paths({sample("jpeg/photo_320x180.jpg")}));
        rows = app.SelectFiles();
        ASSERT_TRUE(rows && rows->size() == 1u);
        EXPECT_TRUE((*rows)[0].Thumb.empty());
    }
    drainPool();
    EXPECT_TRUE(thumbnailsSent(shell).contains((*rows)[0].ID));
}

TEST_F(AppTest, ShutdownDropsThumbnailsNotYetMade) {
    PoolGate gate;
    auto rows = app.AddFilesByPath({sample("jpeg/photo_320x180.jpg")});
    // Shutdown comes while the thumbnail work is still held; once that work is released and
    // drained, none of it sends an event.
    app.shutdown();
    gate.release();
    drainPool();
    EXPECT_TRUE(thumbnailsSent(shell).empty());
}

// Without startup there is no shell: conversion still works, and there is nothing to emit to.
TEST(AppWithoutShell, ConvertsWithoutEmittingBeforeStartup) {
    TempDir dir;
    App app(testConfig(dir.path()));
    Settings settings;
    settings.OutputFormat = "png";
    settings.OutputDir = dir.file("out");
    auto results =
        app.ConvertImages({queued("x", sample("jpeg/photo_160x90.jpg"))}, settings).value();
    ASSERT_EQ(results.size(), 1u);
    EXPECT_TRUE(results[0].Success) << results[0].Error;
}

// ---- stores ----

TEST_F(AppTest, OpensBothStoresInTheConfigurationFolderQuietly) {
    EXPECT_EQ(startupOutput, "");
    ASSERT_TRUE(app.settings);
    ASSERT_TRUE(app.presets);
    EXPECT_TRUE(std::filesystem::exists(dir.path() / "config" / "Marrowfen" / "settings.db"));
    EXPECT_TRUE(std::filesystem::exists(dir.path() / "config" / "Marrowfen" / "presets.db"));
}

TEST_F(AppTest, SettingsMethodsReadWhatWasWritten) {
    // Keys are case-sensitive: "Theme" with an empty value is a separate entry and leaves "theme"
    // as it was.
    EXPECT_EQ(app.GetSetting("theme"), "");
    ASSERT_TRUE(app.SetSetting("theme", "light"));
    ASSERT_TRUE(app.SetSetting("Theme", ""));
    EXPECT_EQ(app.GetSetting("theme"), "light");
    auto all = app.GetAllSettings();
    ASSERT_TRUE(all);
    EXPECT_EQ(*all, (std::map<std::string, std::string>{{"Theme", ""}, {"theme", "light"}}));
}

TEST_F(AppTest, PresetMethodsKeepOrderAndCopy) {
    Settings s;
    s.OutputFormat = "webp";
    s.Quality = 70;
    auto portrait = app.SavePreset("Portrait", s);
    ASSERT_TRUE(portrait);
    EXPECT_EQ(portrait->Name, "Portrait");
    EXPECT_EQ(portrait->Settings, s);

    auto copy = app.DuplicatePreset(portrait->ID);
    ASSERT_TRUE(copy);
    // A duplicate takes the name with " Copy" appended and gets a new ID.
    EXPECT_EQ(copy->Name, "Portrait Copy");
    EXPECT_NE(copy->ID, portrait->ID);

    Settings changed = s;
    changed.Quality = 90;
    app.UpdatePreset(portrait->ID, "Portrait HQ", changed);
    EXPECT_FALSE(app.DuplicatePreset("no-such-id"));

    // The list keeps creation order: the renamed original stays first and the copy second.
    auto list = app.GetPresets();
    ASSERT_TRUE(list);
    ASSERT_EQ(list->size(), 2u);
    EXPECT_EQ((*list)[0].ID, portrait->ID);
    EXPECT_EQ((*list)[0].Name, "Portrait HQ");
    EXPECT_EQ((*list)[0].Settings.Quality, 90);
    EXPECT_EQ((*list)[1].ID, copy->ID);

    app.DeletePreset(portrait->ID);
    // Deleting an unknown ID is ignored.
    app.DeletePreset("no-such-id");
    list = app.GetPresets();
    ASSERT_TRUE(list);
    ASSERT_EQ(list->size(), 1u);
    EXPECT_EQ((*list)[0].ID, copy->ID);
}

TEST_F(AppTest, CallsAfterShutdownFailCleanly) {
    ASSERT_TRUE(app.SetSetting("language", "de"));
    ASSERT_TRUE(app.SavePreset("p", Settings{}));
    app.shutdown();

    // The stores are closed, not destroyed: a late call gets the store's error
    // or the method's empty answer, never freed memory.
    EXPECT_EQ(app.GetSetting("language"), "");
    EXPECT_FALSE(app.SetSetting("language", "fr"));
    EXPECT_EQ(app.GetAllSettings(), std::nullopt);
    EXPECT_EQ(app.GetPresets(), std::nullopt);
    EXPECT_EQ(app.SavePreset("q", Settings{}), std::nullopt);
    EXPECT_EQ(app.DuplicatePreset("x"), std::nullopt);
    app.UpdatePreset("x", "y", Settings{});
    app.DeletePreset("x");
}

TEST_F(AppTest, StoresKeepTheirContentAcrossRuns) {
    ASSERT_TRUE(app.SetSetting("theme", "light"));
    ASSERT_TRUE(app.SavePreset("kept", Settings{}));
    app.shutdown();

    // A second App on the same folder, with a fresh shell, reads back what the first one stored
    // before shutdown.
    FakeShell shell2;
    App again(testConfig(dir.path() / "config"));
    again.startup(shell2);
    EXPECT_EQ(again.GetSetting("theme"), "light");
    auto list = again.GetPresets();
    ASSERT_TRUE(list);
    ASSERT_EQ(list->size(), 1u);
    EXPECT_EQ((*list)[0].Name, "kept");
    again.shutdown();
}

class AppWithoutStores : public ::testing::Test {
protected:
    void SetUp() override {
        // A file where the configuration folder should be: no folder can be
        // made inside it, whoever runs the test (root ignores permissions).
        std::ofstream(dir.file("config")) << "not a folder";
        ::testing::internal::CaptureStdout();
        app.startup(shell);
        startupOutput = ::testing::internal::GetCapturedStdout();
    }

    TempDir dir;
    FakeShell shell;
    App app{testConfig(dir.path() / "config")};
    std::string startupOutput;
};

TEST_F(AppWithoutStores, PrintsBothFailureLines) {
    // Exactly two lines, settings first and presets second, each with a non-empty reason after the
    // colon.
    std::regex lines("Failed to init settings: [^\n]+\nFailed to init presets: [^\n]+\n");
    EXPECT_TRUE(std::regex_match(startupOutput, lines)) << startupOutput;
    EXPECT_FALSE(app.settings);
    EXPECT_FALSE(app.presets);
}

TEST_F(AppWithoutStores, EveryStoreMethodGivesItsEmptyAnswer) {
    EXPECT_EQ(app.GetSetting("theme"), "");
    EXPECT_TRUE(app.SetSetting("theme", "light"));  // succeeds, stores nothing
    EXPECT_EQ(app.GetSetting("theme"), "");
    auto all = app.GetAllSettings();
    ASSERT_TRUE(all);  // an empty map, not null
    EXPECT_TRUE(all->empty());

    auto presets = app.GetPresets();
    ASSERT_TRUE(presets);  // an empty list, not null
    EXPECT_TRUE(presets->empty());
    EXPECT_EQ(app.SavePreset("p", Settings{}), std::nullopt);
    EXPECT_EQ(app.DuplicatePreset("x"), std::nullopt);
    app.UpdatePreset("x", "y", Settings{});
    app.DeletePreset("x");

    // Here both version queries answer an empty VersionInfo.
    EXPECT_EQ(app.GetVersionInfo(), VersionInfo{});
    EXPECT_EQ(app.CheckForUpdate(), VersionInfo{});

    // Shutting down with no store open is no error.
    app.shutdown();
    EXPECT_TRUE(shell.events().empty());
}

// ---- dialogs ----

shell::OpenDialogOptions imageDialog() {
    // The exact options SelectFiles must pass. The comparison uses operator==, so every filter,
    // its order and each pattern must match.
    shell::OpenDialogOptions o;
    o.Title = "Select Images";
    o.Filters = {
        {"Images (JPEG, PNG, WebP, HEIC, AVIF, JPEG XL, GIF, BMP, TIFF, SVG, camera RAW)",
         "*.jpg;*.jpeg;*.png;*.webp;*.heic;*.heif;*.avif;*.jxl;*.gif;*.bmp;*.tiff;*.tif;*.svg;*.svgz;"
         "*.dng;*.cr2;*.cr3;*.crw;*.nef;*.nrw;*.arw;*.srf;*.sr2;*.raf;*.orf;*.rw2;*.pef;*.srw;"
         "*.3fr;*.iiq;*.erf;*.mrw;*.x3f"},
        {"JPEG", "*.jpg;*.jpeg"},
        {"PNG", "*.png"},
        {"WebP", "*.webp"},
        {"HEIC / HEIF", "*.heic;*.heif"},
        {"AVIF", "*.avif"},
        {"JPEG XL", "*.jxl"},
        {"GIF", "*.gif"},
        {"BMP", "*.bmp"},
        {"TIFF", "*.tiff;*.tif"},
        {"SVG", "*.svg;*.svgz"},
        {"Camera RAW",
         "*.dng;*.cr2;*.cr3;*.crw;*.nef;*.nrw;*.arw;*.srf;*.sr2;*.raf;*.orf;*.rw2;*.pef;*.srw;"
         "*.3fr;*.iiq;*.erf;*.mrw;*.x3f"},
        {"All files", "*"},
    };
    return o;
}

TEST_F(AppTest, SelectFilesShowsTheImageDialogAndBuildsRecords) {
    // The missing middle path is dropped, leaving two records in the order chosen.
    shell.script(FakeShell::paths({sample("jpeg/photo_160x90.jpg"), dir.file("missing.png"),
                                   sample("png/rgb_320x180.png")}));
    auto files = app.SelectFiles();

    ASSERT_EQ(shell.dialogs().size(), 1u);
    EXPECT_EQ(shell.dialogs()[0].kind, FakeShell::DialogKind::OpenFiles);
    EXPECT_EQ(shell.dialogs()[0].options, imageDialog());
    ASSERT_TRUE(files);
    ASSERT_EQ(files->size(), 2u);
    EXPECT_EQ((*files)[0].Path, sample("jpeg/photo_160x90.jpg"));
    EXPECT_EQ((*files)[0].Width, 160);
    EXPECT_EQ((*files)[0].Status, "pending");
    EXPECT_EQ((*files)[1].Path, sample("png/rgb_320x180.png"));
}

TEST_F(AppTest, SelectFilesGivesNoListForCancelErrorOrNothingAccepted) {
    // A cancel and a failing dialog both answer no list.
    shell.script(FakeShell::cancel());
    EXPECT_EQ(app.SelectFiles(), std::nullopt);
    shell.script(FakeShell::failure("no display"));
    EXPECT_EQ(app.SelectFiles(), std::nullopt);
    // Chosen paths of which none is accepted still answer a list, an empty one.
    shell.script(FakeShell::paths({dir.file("missing.jpg")}));
    auto files = app.SelectFiles();
    ASSERT_TRUE(files);
    EXPECT_TRUE(files->empty());
}

TEST_F(AppTest, WatermarkAndOutputFolderDialogs) {
    struct Case {
        FakeShell::Answer answer;
        std::string expected;
    };
    // Each answer is scripted for both dialogs in turn, so the dialogs are recorded in pairs:
    // watermark at even indexes, folder at odd ones.
    const std::vector<Case> cases = {
        {FakeShell::paths({"/pics/logo.png"}), "/pics/logo.png"},
        {FakeShell::cancel(), ""},
        {FakeShell::failure("portal unavailable"), ""},
    };
    for (const auto& c : cases) {
        shell.script(c.answer);
        EXPECT_EQ(app.SelectWatermarkFile(), c.expected);
        shell.script(c.answer);
        EXPECT_EQ(app.PickOutputDir(), c.expected);
    }

    shell::OpenDialogOptions watermark;
    watermark.Title = "Select Watermark Image";
    watermark.Filters = {{"Images (PNG, JPEG, WebP)", "*.png;*.jpg;*.jpeg;*.webp"},
                         {"All files", "*"}};
    shell::OpenDialogOptions folder;
    folder.Title = "Select Output Folder";

    auto dialogs = shell.dialogs();
    ASSERT_EQ(dialogs.size(), 6u);
    for (std::size_t i = 0; i < dialogs.size(); i += 2) {
        EXPECT_EQ(dialogs[i].kind, FakeShell::DialogKind::OpenFile);
        EXPECT_EQ(dialogs[i].options, watermark);
        EXPECT_EQ(dialogs[i + 1].kind, FakeShell::DialogKind::OpenDirectory);
        EXPECT_EQ(dialogs[i + 1].options, folder);
    }
}

TEST(AppWithoutShell, DialogsBeforeStartupAnswerEmpty) {
    TempDir dir;
    App app(testConfig(dir.path()));
    // There is no shell before startup, so no dialog is shown and each call answers empty.
    EXPECT_EQ(app.SelectFiles(), std::nullopt);
    EXPECT_EQ(app.SelectWatermarkFile(), "");
    EXPECT_EQ(app.PickOutputDir(), "");
}

// ---- small methods ----

TEST_F(AppTest, AddFilesByPathSkipsWhatIsNotAnImage) {
    std::ofstream(dir.file("notes.txt")) << "text";
    // The missing file and the text file are skipped; only the sample image yields a record, named
    // by its stem.
    auto files = app.AddFilesByPath(
        {dir.file("missing.jpg"), dir.file("notes.txt"), sample("jpeg/photo_160x90.jpg")});
    ASSERT_EQ(files.size(), 1u);
    EXPECT_EQ(files[0].Name, "photo_160x90");
    EXPECT_EQ(files[0].ID.size(), 36u);
    EXPECT_TRUE(app.AddFilesByPath({}).empty());
}

// Runs without the fixture because intakeRowsInterval must be set before the App is built.
TEST(AppIntake, AFolderTreeStreamsItsRowsOnceInOrderAndTellsUnreadableFolders) {
    TempDir dir;
    const std::filesystem::path lib = dir.path() / "lib";
    // Four readable images at different depths, plus one in a folder that is made unreadable
    // below.
    for (const char* name : {"a.jpg", "2019/b.jpg", "2019/summer/c.jpg", "locked/d.jpg", "zz/e.jpg"}) {
        std::filesystem::create_directories((lib / name).parent_path());
        std::filesystem::copy_file(sample("jpeg/photo_160x90.jpg"), lib / name);
    }
    // perms::none on locked stops the walk from entering it; the other folders stay readable.
    std::filesystem::permissions(lib / "locked", std::filesystem::perms::none);
    AppConfig config = testConfig(dir.path() / "config");
    // Every chunk the walk hands on goes out at once.
    config.intakeRowsInterval = std::chrono::milliseconds(0);
    FakeShell shell;
    App app(config);
    ::testing::internal::CaptureStdout();
    app.startup(shell);
    ::testing::internal::GetCapturedStdout();

    std::vector<ImageFile> answer;
    {
        // Without dropping the superuser's read override the locked folder would be readable, so
        // the test is skipped when that cannot be done.
        marrowfen::testing::WithoutReadOverride asAnyone;
        if (!asAnyone.works()) GTEST_SKIP() << "cannot give up the superuser's read override";
        answer = app.AddFilesByPath({lib.string()}, true);
    }
    // Restored at once, so the tree can be listed and removed again.
    std::filesystem::permissions(lib / "locked", std::filesystem::perms::owner_all);
    app.shutdown();

    std::vector<std::string> rows;
    std::vector<std::string> unreadable;
    for (const auto& e : shell.events()) {
        if (e.name == "intake:rows")
            for (const auto& row : e.values.at(0))
                rows.push_back(row["relativeDir"].get<std::string>() + "|" +
                               row["name"].get<std::string>());
        if (e.name == "intake:unreadable")
            unreadable.push_back(e.values.at(0).get<std::string>() + ": " +
                                 e.values.at(1).get<std::string>());
    }
    EXPECT_FALSE(rows.empty()) << "rows leave while the walk goes on";
    // The streamed rows followed by the answered ones give each file exactly once. The root comes
    // first, then 2019, its summer subfolder and zz, and the locked folder is reported as
    // unreadable instead.
    for (const ImageFile& f : answer) rows.push_back(f.RelativeDir + "|" + f.Name);
    EXPECT_EQ(rows, (std::vector<std::string>{"|a", "2019|b", "2019/summer|c", "zz|e"}));
    EXPECT_EQ(unreadable, std::vector<std::string>{(lib / "locked").string() + ": permission denied"});
}

TEST_F(AppTest, ASmallDropIsAnsweredWholeAndTheFolderDialogPicksATree) {
    const std::filesystem::path lib = dir.path() / "lib";
    std::filesystem::create_directories(lib / "sub");
    std::filesystem::copy_file(sample("jpeg/photo_160x90.jpg"), lib / "sub" / "a.jpg");
    // A tree this small is answered in one piece, with no intake:rows event.
    auto dropped = app.AddFilesByPath({lib.string()}, true);
    ASSERT_EQ(dropped.size(), 1u);
    EXPECT_EQ(dropped[0].RelativeDir, "sub");
    EXPECT_EQ(dropped[0].Width, 160);
    for (const auto& e : shell.events()) EXPECT_NE(e.name, "intake:rows");

    shell.script(FakeShell::paths({lib.string()}));
    // With true, SelectFiles shows a folder dialog titled "Select Folder" and walks the chosen
    // tree the same way.
    auto picked = app.SelectFiles(true);
    ASSERT_TRUE(picked);
    ASSERT_EQ(picked->size(), 1u);
    EXPECT_EQ((*picked)[0].RelativeDir, "sub");
    ASSERT_EQ(shell.dialogs().size(), 1u);
    EXPECT_EQ(shell.dialogs()[0].kind, FakeShell::DialogKind::OpenDirectory);
    EXPECT_EQ(shell.dialogs()[0].options.Title, "Select Folder");
    shell.script(FakeShell::cancel());
    EXPECT_EQ(app.SelectFiles(true), std::nullopt);
}

TEST_F(AppTest, PreviewOutputName) {
    struct Case {
        std::vector<std::string> texts;  // name, pattern, prefix, suffix, find, replace
        std::int64_t index;
        std::string expected;
    };
    // {n} is the index plus one in three digits (0 gives 001, 41 gives 042). Prefix and suffix
    // wrap the name, find and replace act on the name, and ":" becomes "_".
    const std::vector<Case> cases = {
        {{"photo", "", "pre_", "_suf", "", ""}, 0, "pre_photo_suf"},
        {{"photo", "{name}_{n}", "", "", "", ""}, 0, "photo_001"},
        {{"photo", "{name}_{n}", "", "", "", ""}, 41, "photo_042"},
        {{"my photo", "{name}", "", "", "photo", "pic"}, 0, "my pic"},
        {{"a:b", "{name}", "", "", "", ""}, 0, "a_b"},
    };
    for (const auto& c : cases) {
        const auto& t = c.texts;
        EXPECT_EQ(app.PreviewOutputName(t[0], t[1], t[2], t[3], t[4], t[5], c.index), c.expected)
            << t[0] << " / " << t[1];
    }
    std::string dated = app.PreviewOutputName("x", "{date}", "", "", "", "", 0);
    // {date} yields eight digits; the day itself is not checked.
    EXPECT_TRUE(std::regex_match(dated, std::regex("[0-9]{8}"))) << dated;
}

TEST_F(AppTest, GetPreview) {
    // A missing file, an empty file and an empty path all answer an empty text rather than an
    // error.
    EXPECT_EQ(app.GetPreview(dir.file("missing.jpg")), "");
    EXPECT_EQ(app.GetPreview(sample("damaged/zero_bytes.jpg")), "");
    EXPECT_EQ(app.GetPreview(""), "");
    EXPECT_THAT(app.GetPreview(sample("jpeg/photo_160x90.jpg")),
                StartsWith("data:image/jpeg;base64,"));
}

TEST_F(AppTest, AppEnvironmentCarriesTheConfiguredVersion) {
    // Source is fixed, while AppVersion comes from the configuration, "dev" in testConfig.
    auto env = app.GetAppEnvironment();
    EXPECT_EQ(env.Source, "marrow-fen");
    EXPECT_EQ(env.AppVersion, "dev");
}

}  // namespace
}  // namespace marrowfen::app
