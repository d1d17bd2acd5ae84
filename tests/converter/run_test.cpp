// Conversion runs over the shared pool: every run, whatever its number of files
// at once, names and writes exactly what a one-at-a-time run does, and a stop
// leaves the files that had not started alone.

#include "converter/batch.hpp"

#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <latch>
#include <map>
#include <stop_token>
#include <thread>

#include "converter/parallel.hpp"
#include "converter/pipeline.hpp"
#include "testdata.hpp"

namespace marrowfen::converter {
namespace {

namespace fs = std::filesystem;
using marrowfen::testing::readFile;
using marrowfen::testing::sample;
using marrowfen::testing::TempDir;

constexpr const char* kBig = "jpeg/photo_640x360.jpg";  // slow enough to finish last
constexpr const char* kSmall = "jpeg/photo_160x90.jpg";
constexpr const char* kSmallPng = "png/rgb_320x180.png";
// Expected to fail, so its case checks that a failure claims no output name.
constexpr const char* kDamaged = "damaged/truncated_header.jpg";

struct Input {
    std::string path;  // below the case's root
    // Looked up with sample() and copied to path.
    const char* sample;
};

struct NamingCase {
    const char* title;
    std::vector<Input> inputs;
    std::vector<std::string> existing;  // files already there before the run
    std::string pattern;
    bool toOutFolder;  // "out" below the root, else beside each source
    bool overwrite;
    // Becomes Settings::OutputFormat; the expected outputs carry it as their extension.
    const char* format;
    std::vector<std::string> expected;  // per input, below the root; empty for a failure
};

// One case laid out in a fresh folder: its sources, its existing files and the
// settings of the run.
struct World {
    TempDir dir;
    std::vector<ImageFile> files;
    Settings settings;

    // Each World has a fresh TempDir, so every run in a test starts from identical files.
    explicit World(const NamingCase& c) {
        for (const Input& input : c.inputs) {
            fs::path path = dir.path() / input.path;
            fs::create_directories(path.parent_path());
            // A path already present keeps its first copy.
            if (!fs::exists(path)) fs::copy_file(sample(input.sample), path);
            ImageFile file;
            // The relative path serves as the ID, distinct for each input of a case.
            file.ID = input.path;
            file.Path = path.string();
            file.Name = path.stem().string();
            // substr(1) drops the dot, so every input needs an extension: substr(1) on an empty
            // one throws std::out_of_range.
            file.Ext = path.extension().string().substr(1);
            file.Status = "pending";
            files.push_back(file);
        }
        for (const std::string& name : c.existing) {
            fs::create_directories((dir.path() / name).parent_path());
            // The placeholder text makes any replacement of these files visible in the tree.
            std::ofstream(dir.path() / name) << "there before the run";
        }
        settings.OutputFormat = c.format;
        settings.Quality = 80;
        settings.NamingPattern = c.pattern;
        settings.Overwrite = c.overwrite;
        // When toOutFolder is false, OutputDir stays unset, and the expectations place outputs
        // beside each source.
        if (c.toOutFolder) settings.OutputDir = dir.file("out");
    }

    // Output per input below the root ("" for a failure) and the bytes of every
    // file in the world afterwards.
    struct Outcome {
        std::vector<std::string> outputs;
        std::map<std::string, std::string> tree;
    };

    Outcome outcome(const std::vector<Result>& results) const {
        Outcome o;
        for (const Result& r : results)
            o.outputs.push_back(r.Success ? fs::relative(r.Output, dir.path()).string() : "");
        // The tree holds every regular file, sources and placeholders included. A lost source, a
        // replaced placeholder or an extra output all change it.
        for (const auto& entry : fs::recursive_directory_iterator(dir.path()))
            if (entry.is_regular_file())
                o.tree[fs::relative(entry.path(), dir.path()).string()] = readFile(entry.path());
        return o;
    }
};

std::vector<Result> oneAfterAnother(const World& w) {
    std::vector<Result> results;
    for (std::size_t i = 0; i < w.files.size(); ++i)
        results.push_back(ConvertFile(w.files[i], w.settings, static_cast<std::int64_t>(i)));
    return results;
}

std::vector<Result> asRun(const World& w, int jobs) {
    RunOptions options;
    options.jobs = jobs;
    std::vector<Result> results;
    // Only the Result of each entry is kept, in the order convertRun returns them.
    for (auto& one : convertRun(w.files, w.settings, options)) results.push_back(one.result);
    return results;
}

class RunNaming : public ::testing::TestWithParam<NamingCase> {};

TEST_P(RunNaming, EveryNumberOfFilesAtOnceGivesTheOneAtATimeNamesAndBytes) {
    const NamingCase& c = GetParam();

    World reference(c);
    // The one-job run is the reference, and its names must match the case's list.
    const auto expected = reference.outcome(asRun(reference, 1));
    EXPECT_EQ(expected.outputs, c.expected);

    // With overwriting, the last two cases expect the run to spare its own outputs and later
    // sources, which file-by-file conversion does not do. Only the parallel runs are compared
    // there.
    if (!c.overwrite) {
        // Without overwriting, a run is the plain file-by-file conversion.
        World plain(c);
        const auto got = plain.outcome(oneAfterAnother(plain));
        EXPECT_EQ(got.outputs, expected.outputs);
        // Comparing with == keeps a failure from printing the bytes of every file.
        EXPECT_TRUE(got.tree == expected.tree);
    }
    for (int jobs : {2, 8}) {
        // A fresh World per job count keeps one run's outputs from reaching the next.
        World parallel(c);
        const auto got = parallel.outcome(asRun(parallel, jobs));
        EXPECT_EQ(got.outputs, expected.outputs) << jobs << " at once";
        EXPECT_TRUE(got.tree == expected.tree) << jobs << " at once: different files or bytes";
    }
}

// Names follow input order, not finishing order: the slow first file still gets photo.jpg. In the
// fifth case p.jpg is taken, so a/p.jpg becomes p_2.jpg, and b/p_2.jpg then finds its own name
// taken and becomes p_2_2.jpg. In the sixth, a/x.png is a source, so neither output may take it.
INSTANTIATE_TEST_SUITE_P(
    Namings, RunNaming,
    ::testing::Values(
        NamingCase{"one fixed name for all, a failure among them",
                   {{"a/big.jpg", kBig}, {"b/s1.jpg", kSmall}, {"c/bad.jpg", kDamaged},
                    {"d/s2.jpg", kSmall}, {"e/s3.png", kSmallPng}},
                   {}, "photo", true, false, "jpg",
                   {"out/photo.jpg", "out/photo_2.jpg", "", "out/photo_3.jpg", "out/photo_4.jpg"}},
        NamingCase{"equal names from several folders, one taken already",
                   {{"a/x.jpg", kBig}, {"b/x.jpg", kSmall}, {"c/x.png", kSmallPng}},
                   {"out/x.jpg"}, "{name}", true, false, "jpg",
                   {"out/x_2.jpg", "out/x_3.jpg", "out/x_4.jpg"}},
        NamingCase{"{n} is the input position",
                   {{"a/x.jpg", kBig}, {"b/x.jpg", kSmall}, {"c/y.jpg", kSmall}},
                   {"out/x-002.webp"}, "{name}-{n}", true, false, "webp",
                   {"out/x-001.webp", "out/x-002_2.webp", "out/y-003.webp"}},
        NamingCase{"a failed file leaves its name to the next",
                   {{"a/x.jpg", kDamaged}, {"b/x.jpg", kSmall}}, {}, "{name}", true, false, "png",
                   {"", "out/x.png"}},
        NamingCase{"a numbered name that a later file wants as it is",
                   {{"a/p.jpg", kBig}, {"b/p_2.jpg", kSmall}}, {"out/p.jpg"}, "{name}", true,
                   false, "jpg", {"out/p_2.jpg", "out/p_2_2.jpg"}},
        NamingCase{"beside the sources, where a source holds the name",
                   {{"a/x.jpg", kSmall}, {"a/x.png", kSmallPng}}, {}, "{name}", false, false, "png",
                   {"a/x_2.png", "a/x_3.png"}},
        NamingCase{"overwriting replaces what was there, never an output of the run",
                   {{"a/x.jpg", kBig}, {"b/x.jpg", kSmall}}, {"out/x.jpg"}, "{name}", true, true,
                   "jpg", {"out/x.jpg", "out/x_2.jpg"}},
        NamingCase{"overwriting never replaces the source of a file still to come",
                   {{"a/x.png", kSmallPng}, {"a/x.jpg", kBig}}, {}, "{name}", false, true, "jpg",
                   {"a/x_2.jpg", "a/x.jpg"}}),
    [](const ::testing::TestParamInfo<NamingCase>& info) {
        std::string name;
        for (const char* p = info.param.title; *p; ++p)
            name += std::isalnum(static_cast<unsigned char>(*p)) ? *p : '_';
        return name;
    });

// ---- stopping ----

std::vector<ImageFile> smallFiles(const TempDir& dir, int count) {
    std::vector<ImageFile> files;
    // All entries read the one small sample; the names f0, f1 and so on keep their outputs apart.
    for (int i = 0; i < count; ++i) {
        ImageFile file;
        file.ID = "f" + std::to_string(i);
        file.Path = sample(kSmall);
        file.Name = "f" + std::to_string(i);
        file.Ext = "jpg";
        files.push_back(file);
    }
    (void)dir;
    return files;
}

TEST(RunStop, FilesNotStartedAreLeftAloneAndTheAnswerHoldsOnlyTheFilesThatRan) {
    TempDir dir;
    auto files = smallFiles(dir, 6);
    Settings settings;
    settings.OutputFormat = "png";
    settings.OutputDir = dir.file("out");

    std::stop_source stop;
    std::vector<std::size_t> started;
    RunOptions options;
    // One job runs the files strictly in order, so the stop falls after file 1 began and before
    // file 2.
    options.jobs = 1;
    options.stop = stop.get_token();
    options.started = [&](std::size_t i) {
        started.push_back(i);
        if (i == 1) stop.request_stop();  // while the second file is under way
    };
    auto ran = convertRun(files, settings, options);

    // started reports input indices, and file 2 never began.
    EXPECT_EQ(started, (std::vector<std::size_t>{0, 1}));
    ASSERT_EQ(ran.size(), 2u);
    EXPECT_EQ(ran[0].index, 0u);
    EXPECT_EQ(ran[1].index, 1u);
    // The file under way when the stop came was finished, not cut off.
    EXPECT_TRUE(ran[1].result.Success) << ran[1].result.Error;
    std::vector<std::string> written;
    // Only the outputs of files 0 and 1 may be in the folder.
    for (const auto& e : fs::directory_iterator(dir.file("out")))
        written.push_back(e.path().filename().string());
    std::sort(written.begin(), written.end());
    EXPECT_EQ(written, (std::vector<std::string>{"f0.png", "f1.png"}));
}

TEST(RunStop, AStopBeforeTheRunConvertsNothing) {
    TempDir dir;
    Settings settings;
    settings.OutputFormat = "png";
    settings.OutputDir = dir.file("out");
    std::stop_source stop;
    // When the stop comes before the call, the run returns nothing and does not even create the
    // output folder.
    stop.request_stop();
    RunOptions options;
    options.stop = stop.get_token();
    EXPECT_TRUE(convertRun(smallFiles(dir, 3), settings, options).empty());
    EXPECT_FALSE(fs::exists(dir.file("out")));
}

TEST(RunStop, FilesWaitingInThePoolQueueDoNotStartAfterAStop) {
    // Every worker of the shared pool is busy, so the run's files can only queue;
    // the stop comes while all of them wait there.
    TempDir dir;
    WorkPool& pool = WorkPool::shared();
    // Counting what already waits lets other queued work in the shared pool be ignored.
    const std::size_t before = pool.waiting();
    std::latch release(1);
    // Each blocker counts down once it holds a worker, so busy.wait returns only when every worker
    // is parked on release.
    std::latch busy(pool.size());
    for (int w = 0; w < pool.size(); ++w)
        pool.submit([&] {
            busy.count_down();
            release.wait();
        });
    busy.wait();

    constexpr int kFiles = 16;
    Settings settings;
    settings.OutputFormat = "png";
    settings.OutputDir = dir.file("out");
    std::stop_source stop;
    std::atomic<int> started{0};
    RunOptions options;
    options.jobs = kFiles;
    options.stop = stop.get_token();
    options.started = [&](std::size_t) { started.fetch_add(1); };
    std::vector<RunResult> ran;
    // convertRun blocks until its files are done, so it runs on its own thread while this one
    // watches the queue.
    std::thread run([&] { ran = convertRun(smallFiles(dir, kFiles), settings, options); });
    while (pool.waiting() < before + kFiles) std::this_thread::yield();
    // The stop must come before the workers are freed; releasing first would let them take queued
    // files.
    stop.request_stop();
    release.count_down();
    run.join();

    EXPECT_EQ(started.load(), 0);
    EXPECT_TRUE(ran.empty());
    // The folder may exist, but nothing may be written in it.
    EXPECT_FALSE(fs::exists(dir.file("out")) && !fs::is_empty(dir.file("out")));
}

TEST(RunStop, ADrawingUnderWayGivesUpAtAStopAndItsFileCountsAsNotStarted) {
    // Blurs that take librsvg seconds at this size, yet within what a drawing may
    // ask for: without the stop the file would be drawn and written.
    TempDir dir;
    std::ofstream(dir.file("blurred.svg"))
        << "<svg xmlns=\"http://www.w3.org/2000/svg\" width=\"3000\" height=\"3000\" "
           "viewBox=\"0 0 1000 1000\"><defs><filter id=\"b\" x=\"-50%\" y=\"-50%\" "
           "width=\"200%\" height=\"200%\"><feGaussianBlur stdDeviation=\"60\"/></filter>"
           "</defs><rect x=\"100\" y=\"100\" width=\"300\" height=\"300\" fill=\"red\" "
           "filter=\"url(#b)\"/><rect x=\"500\" y=\"300\" width=\"300\" height=\"300\" "
           "fill=\"blue\" filter=\"url(#b)\"/><circle cx=\"500\" cy=\"700\" r=\"200\" "
           "fill=\"green\" filter=\"url(#b)\"/></svg>";
    ImageFile drawing;
    drawing.ID = "drawing";
    drawing.Path = dir.file("blurred.svg");
    drawing.Name = "blurred";
    drawing.Ext = "svg";
    std::vector<ImageFile> files = {drawing, smallFiles(dir, 1)[0]};
    Settings settings;
    settings.OutputFormat = "png";
    settings.OutputDir = dir.file("out");

    std::stop_source stop;
    std::thread stopper;
    RunOptions options;
    options.jobs = 1;
    options.stop = stop.get_token();
    // When the drawing starts, a separate thread sends the stop 200 ms later, while the drawing is
    // still under way.
    options.started = [&](std::size_t i) {
        if (i == 0)
            stopper = std::thread([&] {
                std::this_thread::sleep_for(std::chrono::milliseconds(200));
                stop.request_stop();
            });
    };
    auto ran = convertRun(files, settings, options);
    // The thread was created by the started callback for file 0, so it is joined only after the
    // run.
    stopper.join();

    // Neither a failure nor an output: the drawing was left, the next file not begun.
    EXPECT_TRUE(ran.empty()) << ran.front().result.Error;
    EXPECT_FALSE(fs::exists(dir.file("out")) && !fs::is_empty(dir.file("out")));
    // Outside a run the same drawing is drawn as ever.
    Settings small = settings;
    small.ResizeMode = "fit";
    small.ResizeWidth = small.ResizeHeight = 300;
    const Result alone = ConvertFile(drawing, small, 0);
    EXPECT_TRUE(alone.Success) << alone.Error;
}

// ---- memory ----

TEST(RunMemory, TheEstimateCoversTheLargerOfTheDecodedAndTheOutputPicture) {
    TempDir dir;
    // A drawing of 300x150 whose header says so; drawn at whatever size is asked.
    std::ofstream(dir.file("small.svg"))
        << R"(<svg xmlns="http://www.w3.org/2000/svg" width="300" height="150">)"
        << R"(<rect width="300" height="150" fill="red"/></svg>)";
    auto photo = [](int w, int h) {
        ImageFile file;
        file.Path = sample(kSmall);  // the record's size is what counts
        file.Width = w;
        file.Height = h;
        return file;
    };
    ImageFile drawing;
    drawing.Path = dir.file("small.svg");
    auto resized = [](const char* mode, int w, int h) {
        Settings s;
        s.OutputFormat = "png";
        s.ResizeMode = mode;
        s.ResizeWidth = w;
        s.ResizeHeight = h;
        return s;
    };
    constexpr std::uint64_t kRgba = 4;
    struct Case {
        const char* title;
        ImageFile file;
        Settings settings;
        std::uint64_t atLeast;  // bytes: two copies of the largest picture in RGBA
        std::uint64_t below;    // and not so much that nothing else could run
    };
    // Worked bounds: 4000x3000 in RGBA is 48,000,000 bytes, so the unchanged photo must estimate
    // at least 96,000,000 and below 192,000,000. Shrinking keeps the same bounds, since the
    // decoded picture is the larger one.
    const std::uint64_t k12 = 4000ull * 3000;
    // A photo fitted into 8000x8000 stays 400x300, and the upper bound rules out counting the
    // enlarged size. A drawing is drawn at the target size: 8000x4000 when fitted, for its 2:1
    // shape, and 6000x3000 for maxWidth 6000.
    const Case cases[] = {
        {"a 12 MP photo unchanged", photo(4000, 3000), resized("", 0, 0), 2 * k12 * kRgba,
         4 * k12 * kRgba},
        {"a 12 MP photo enlarged to 16000x12000", photo(4000, 3000),
         resized("exact", 16000, 12000), 2 * 16000ull * 12000 * kRgba,
         4 * 16000ull * 12000 * kRgba},
        {"a 12 MP photo shrunk", photo(4000, 3000), resized("exact", 400, 300), 2 * k12 * kRgba,
         4 * k12 * kRgba},
        {"a photo is never enlarged to fit", photo(400, 300), resized("fit", 8000, 8000),
         2 * 400ull * 300 * kRgba, 2 * 8000ull * 6000 * kRgba},
        {"a drawing at its own size", drawing, resized("", 0, 0), 2 * 300ull * 150 * kRgba,
         2 * 1000ull * 1000 * kRgba + (std::uint64_t{64} << 20)},
        {"a drawing drawn at 8000x8000", drawing, resized("exact", 8000, 8000),
         2 * 8000ull * 8000 * kRgba, 4 * 8000ull * 8000 * kRgba},
        {"a drawing fitted into 8000x8000", drawing, resized("fit", 8000, 8000),
         2 * 8000ull * 4000 * kRgba, 4 * 8000ull * 4000 * kRgba},
        {"a drawing with its width raised", drawing, resized("maxWidth", 6000, 0),
         2 * 6000ull * 3000 * kRgba, 4 * 6000ull * 3000 * kRgba},
    };
    for (const Case& c : cases) {
        // Each estimate must reach the lower bound and stay below the upper.
        const std::uint64_t estimate = estimatedBuffers(c.file, c.settings);
        EXPECT_GE(estimate, c.atLeast) << c.title;
        EXPECT_LT(estimate, c.below) << c.title;
    }
}

TEST(RunMemory, FilesWhoseOutputsTogetherExceedTheBudgetRunOneAfterTheOther) {
    // With one worker, files never overlap, so the test would prove nothing.
    if (WorkPool::shared().size() < 2) GTEST_SKIP() << "one worker runs one file at a time anyway";
    TempDir dir;
    auto files = smallFiles(dir, 2);  // 160x90 each, enlarged below to 3 MP
    Settings settings;
    settings.OutputFormat = "jpg";
    settings.Quality = 50;
    settings.ResizeMode = "exact";
    settings.ResizeWidth = 2000;
    // Each file becomes 2000x1500, or 12,000,000 bytes per RGBA copy.
    settings.ResizeHeight = 1500;
    settings.OutputDir = dir.file("out");

    std::mutex mutex;
    // running counts files between started and finished under the mutex. overlapped records a
    // second start before the first file finished.
    int running = 0;
    bool overlapped = false;
    RunOptions options;
    options.jobs = 2;
    // Room for one enlarged file (2 x 12 MB of pixels and the codecs'), not two.
    options.memoryBudget = std::uint64_t{60} << 20;
    options.started = [&](std::size_t) {
        std::lock_guard lock(mutex);
        if (++running > 1) overlapped = true;
    };
    options.finished = [&](std::size_t, const Result&) {
        std::lock_guard lock(mutex);
        --running;
    };
    // Both files must still succeed; the budget only keeps them apart in time.
    auto ran = convertRun(files, settings, options);
    ASSERT_EQ(ran.size(), 2u);
    for (const auto& one : ran) EXPECT_TRUE(one.result.Success) << one.result.Error;
    EXPECT_FALSE(overlapped);
}

// ---- the pool ----

TEST(WorkPool, BandsOfAFileRunEvenWhileEveryWorkerIsBusyWithFiles) {
    // Every worker runs a "file" that splits its own work into bands: the bands
    // must not wait for a free worker, or this would never end.
    WorkPool pool(2);
    // Both files wait here until each holds a worker, so no idle worker is left to take bands.
    std::latch allIn(2);
    std::latch done(2);
    std::atomic<int> bands{0};
    for (int f = 0; f < 2; ++f) {
        pool.submit([&] {
            allIn.arrive_and_wait();
            pool.forEach(16, [&](int) { bands.fetch_add(1); });
            done.count_down();
        });
    }
    done.wait();
    // Two files of 16 bands each.
    EXPECT_EQ(bands.load(), 32);
}

TEST(WorkPool, AnExceptionInABandReachesTheCallerAfterAllBandsEnded) {
    WorkPool pool(2);
    std::atomic<int> ran{0};
    // Band 3 throws bad_alloc, and forEach must pass it on to the caller.
    EXPECT_THROW(pool.forEach(8,
                              [&](int i) {
                                  ran.fetch_add(1);
                                  if (i == 3) throw std::bad_alloc();
                              }),
                 std::bad_alloc);
    // All eight bands ran, so the throw did not cancel the others.
    EXPECT_EQ(ran.load(), 8);
}

TEST(WorkPool, BandsGoBeforeQueuedFilesAndFilesBeforeBackgroundWork) {
    WorkPool pool(1);
    std::latch gate(1);
    std::mutex mutex;
    std::vector<std::string> order;
    auto note = [&](std::string what) {
        std::lock_guard lock(mutex);
        order.push_back(std::move(what));
    };
    pool.submit([&] { gate.wait(); });  // holds the one worker
    pool.submit([&] { note("thumbnail"); }, WorkPool::Priority::Background);
    // Submitted without a priority; the test expects this entry to run between the Band and
    // Background ones.
    pool.submit([&] { note("file"); });
    pool.submit([&] { note("band"); }, WorkPool::Priority::Band);
    std::latch done(1);
    // Queued behind the thumbnail at Background priority. With first-in first-out within a
    // priority, done fires only after the other three ran.
    pool.submit([&] { done.count_down(); }, WorkPool::Priority::Background);
    // Opening the gate frees the single worker, which then takes queued work by priority.
    gate.count_down();
    done.wait();
    EXPECT_EQ(order, (std::vector<std::string>{"band", "file", "thumbnail"}));
}

}  // namespace
}  // namespace marrowfen::converter
