// Several outputs from one source: each output is what converting with its own
// settings alone would give, the source is decoded once, one output failing
// leaves the others, and the name plan lists every output as the run writes it.

#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <filesystem>
#include <fstream>
#include <map>
#include <mutex>

#include "converter/batch.hpp"
#include "converter/codecs.hpp"
#include "converter/name_plan.hpp"
#include "converter/pipeline.hpp"
#include "converter/variants.hpp"
#include "testdata.hpp"

namespace marrowfen::converter {
namespace {

namespace fs = std::filesystem;
using marrowfen::testing::readFile;
using marrowfen::testing::sample;
using marrowfen::testing::TempDir;

ImageFile queued(const fs::path& path, const std::string& sampleName) {
    fs::create_directories(path.parent_path());
    fs::copy_file(sample(sampleName), path, fs::copy_options::overwrite_existing);
    ImageFile file;
    file.ID = "id-" + path.filename().string();
    file.Path = path.string();
    file.Name = path.stem().string();
    file.Ext = path.extension().string().substr(1);
    file.Status = "pending";
    return file;
}

Settings baseSettings(const TempDir& dir) {
    Settings s;
    s.OutputFormat = "png";
    s.Quality = 85;
    s.NamingPattern = "{name}";
    s.OutputDir = dir.file("out");
    return s;
}

std::pair<int, int> sizeOf(const std::string& path) {
    auto image = loadImage(path);
    if (!image) return {-1, -1};
    return {image->width, image->height};
}

TEST(Variants, EachOutputHasItsOwnFormatSizeAndNameFromOneDecode) {
    TempDir dir;
    const ImageFile file = queued(dir.path() / "src/photo.jpg", "jpeg/photo_640x360.jpg");
    Settings settings = baseSettings(dir);
    settings.NamingSuffix = "_web";
    settings.Variants = {
        {"-full", "jpg", 90, "none", 0, 0},
        {"-320", "webp", 70, "fit", 320, 320},
        // Format and quality left empty take the run's: PNG.
        {"-thumb", "", 0, "maxWidth", 100, 0},
    };
    struct Expected {
        std::string name;
        std::pair<int, int> size;
    };
    const Expected expected[] = {
        {"photo_web-full.jpg", {640, 360}},
        {"photo_web-320.webp", {320, 180}},
        {"photo_web-thumb.png", {100, 56}},
    };

    const std::uint64_t before = pipelineDecodes();
    OutputTarget target;
    const std::vector<Result> results = ConvertFileOutputs(file, settings, 0, target);
    EXPECT_EQ(pipelineDecodes() - before, 1u);

    ASSERT_EQ(results.size(), 3u);
    for (std::size_t k = 0; k < 3; ++k) {
        SCOPED_TRACE(expected[k].name);
        ASSERT_TRUE(results[k].Success) << results[k].Error;
        EXPECT_EQ(results[k].ID, file.ID);
        EXPECT_EQ(results[k].Variant, static_cast<std::int64_t>(k));
        EXPECT_EQ(results[k].Output, dir.file("out/" + expected[k].name));
        EXPECT_EQ(sizeOf(results[k].Output), expected[k].size);
    }
    // The source itself is untouched.
    EXPECT_EQ(readFile(file.Path), readFile(sample("jpeg/photo_640x360.jpg")));
}

TEST(Variants, TheDecodeCountFollowsWhatTheOutputsNeed) {
    TempDir dir;
    const ImageFile file = queued(dir.path() / "src/photo.jpg", "jpeg/photo_320x180.jpg");
    struct Case {
        const char* title;
        std::vector<OutputVariant> variants;
        std::uint64_t decodes;
    };
    const Case cases[] = {
        {"no variants", {}, 1},
        {"one variant", {{"-a", "webp", 0, "", 0, 0}}, 1},
        {"five variants", {{"-1", "jpg"}, {"-2", "png"}, {"-3", "webp"}, {"-4", "bmp"}, {"-5", "gif"}}, 1},
        // Copies of the source's own bytes need no pixels at all.
        {"only copies", {{"-a", "original"}, {"-b", "original"}}, 0},
        {"a copy and an encoding", {{"-a", "original"}, {"-b", "png"}}, 1},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.title);
        Settings settings = baseSettings(dir);
        settings.OutputDir = dir.file(std::string("out-") + c.title);
        settings.Variants = c.variants;
        const std::uint64_t before = pipelineDecodes();
        OutputTarget target;
        for (const Result& r : ConvertFileOutputs(file, settings, 0, target))
            EXPECT_TRUE(r.Success) << r.Error;
        EXPECT_EQ(pipelineDecodes() - before, c.decodes);
    }
}

// Each variant's output has exactly the bytes of a run of its own settings alone:
// the crop, the adjustments and the watermark are applied at the variant's size.
TEST(Variants, EveryOutputEqualsAConversionWithItsOwnSettingsAlone) {
    TempDir dir;
    ImageFile file = queued(dir.path() / "src/photo.jpg", "jpeg/photo_640x360.jpg");
    file.Edits.CropEnabled = true;
    file.Edits.CropX = 0.1;
    file.Edits.CropY = 0.05;
    file.Edits.CropW = 0.8;
    file.Edits.CropH = 0.9;
    file.Edits.Brightness = 12;
    file.Edits.Sharpness = 1;
    struct Case {
        const char* title;
        bool exactDecode;
        std::vector<OutputVariant> variants;
        // Run-wide switches that each output applies on its own.
        std::int64_t maxSizeKb = 0;
        bool neverLarger = false;
        const char* metadata = "";
    };
    const Case cases[] = {
        {"whole decode",
         true,
         {{"-big", "jpg", 92, "none"}, {"-mid", "webp", 75, "fit", 300, 300}, {"-small", "png", 0, "exact", 90, 40}}},
        // Every variant shrinks to a quarter or less: the decoder hands out a
        // smaller picture for all of them, as it would for each alone.
        {"reduced decode", false, {{"-a", "jpg", 80, "fit", 120, 120}, {"-b", "png", 0, "maxWidth", 100}}},
        // The full-size JPEG and the PNG come out larger than the source and are
        // not written; the small WebP is.
        {"keep when smaller",
         false,
         {{"-q", "jpg", 98, "none"}, {"-small", "webp", 80, "fit", 200, 200}, {"-png", "png", 0, "none"}},
         0,
         true,
         "none"},
        // Each output with a quality searches its own within the limit; the PNG has none.
        // (A whole decode: otherwise the PNG is resized from the WebP's picture, which is
        // close to but not the same as its own resize.)
        {"size limit",
         true,
         {{"-a", "jpg", 90, "none"}, {"-b", "webp", 90, "fit", 300, 300}, {"-c", "png", 0, "fit", 100, 100}},
         8,
         false,
         "no-location"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.title);
        Settings settings = baseSettings(dir);
        settings.OutputDir = dir.file(std::string("together-") + c.title);
        settings.ExactDecode = c.exactDecode;
        settings.WatermarkEnabled = true;
        settings.WatermarkPath = sample("png/rgba_320x240.png");
        settings.WatermarkOpacity = 60;
        settings.WatermarkScale = 25;
        settings.WatermarkPadding = 5;
        settings.WatermarkPositionH = "right";
        settings.WatermarkPositionV = "bottom";
        settings.Variants = c.variants;
        settings.MaxSizeKb = c.maxSizeKb;
        settings.NeverLarger = c.neverLarger;
        settings.Metadata = c.metadata;
        OutputTarget target;
        const auto together = ConvertFileOutputs(file, settings, 0, target);
        if (c.neverLarger) {
            const auto skipped = std::count_if(together.begin(), together.end(),
                                               [](const Result& r) { return !r.Skipped.empty(); });
            EXPECT_EQ(skipped, 2) << "the full-size JPEG and the PNG are larger than the source";
        }
        const auto alone = outputSettings(settings);
        ASSERT_EQ(together.size(), alone.size());
        for (std::size_t k = 0; k < alone.size(); ++k) {
            Settings single = alone[k];
            single.OutputDir = dir.file(std::string("alone-") + c.title);
            const Result one = ConvertFile(file, single, 0);
            ASSERT_TRUE(one.Success) << one.Error;
            ASSERT_TRUE(together[k].Success) << together[k].Error;
            EXPECT_EQ(together[k].Skipped, one.Skipped) << "variant " << k;
            EXPECT_EQ(together[k].OverBudget, one.OverBudget) << "variant " << k;
            EXPECT_EQ(together[k].SourceSize, one.SourceSize) << "variant " << k;
            EXPECT_EQ(together[k].OutputSize, one.OutputSize) << "variant " << k;
            EXPECT_EQ(fs::path(together[k].Output).filename(), fs::path(one.Output).filename());
            if (one.Output.empty()) continue;
            EXPECT_TRUE(readFile(together[k].Output) == readFile(one.Output))
                << "variant " << k << " differs from its own conversion";
        }
    }
}

// Without a whole decode asked for, a smaller output is resized from a larger
// output's picture when that holds twice its size each way; it stays within a
// few levels of the output resized from the decoded picture.
TEST(Variants, AnOutputResizedFromALargerOneStaysCloseToOneFromTheDecode) {
    TempDir dir;
    int resizedFromAnother = 0;
    for (const char* name : {"jpeg/photo_1920x1080.jpg", "jpeg/portrait_800x1202.jpg",
                             "jpeg/photo_1400x1400.jpg", "png/rgba_320x240.png"}) {
        SCOPED_TRACE(name);
        const fs::path source = dir.path() / "src" / fs::path(name).filename();
        const ImageFile file = queued(source, name);
        Settings settings = baseSettings(dir);
        settings.Variants = {{"-half", "", 0, "maxWidth", 0, 0},
                             {"-quarter", "", 0, "maxWidth", 0, 0},
                             {"-eighth", "", 0, "maxHeight", 0, 0}};
        const auto [w, h] = sizeOf(file.Path);
        settings.Variants[0].ResizeWidth = w / 2;
        settings.Variants[1].ResizeWidth = w / 4;
        settings.Variants[2].ResizeHeight = h / 8;
        std::vector<Image> made[2];
        for (bool exact : {true, false}) {
            settings.ExactDecode = exact;
            settings.OutputDir = dir.file(std::string(exact ? "exact-" : "cascade-") +
                                          source.stem().string());
            OutputTarget target;
            for (const Result& r : ConvertFileOutputs(file, settings, 0, target)) {
                ASSERT_TRUE(r.Success) << r.Error;
                auto image = loadImage(r.Output);
                ASSERT_TRUE(image.has_value());
                made[exact ? 0 : 1].push_back(toRgba8(std::move(*image)));
            }
        }
        for (std::size_t k = 0; k < 3; ++k) {
            const Image& direct = made[0][k];
            const Image& cascaded = made[1][k];
            ASSERT_EQ(direct.width, cascaded.width);
            ASSERT_EQ(direct.height, cascaded.height);
            int worst = 0;
            double squares = 0;
            // Colours count as much as they show: what is under a transparent pixel
            // does not.
            const auto shown = [](const Image& image, std::size_t i) {
                const std::size_t pixel = i - i % 4;
                const int alpha = image.pixels[pixel + 3];
                return i % 4 == 3 ? alpha : (int(image.pixels[i]) * alpha + 127) / 255;
            };
            for (std::size_t i = 0; i < direct.pixels.size(); ++i) {
                const int d = std::abs(shown(direct, i) - shown(cascaded, i));
                worst = std::max(worst, d);
                squares += double(d) * d;
            }
            const double mse = squares / double(direct.pixels.size());
            const double psnr = mse == 0 ? 99 : 10 * std::log10(255.0 * 255.0 / mse);
            // Measured on these samples: photos at most 4 levels off (PSNR 58 dB),
            // the sharp-edged transparent PNG 7 (54 dB).
            EXPECT_LE(worst, 8) << "output " << k;
            EXPECT_GE(psnr, 50) << "output " << k;
            if (k == 0) {
                EXPECT_EQ(worst, 0) << "the largest is resized from the decode";
            }
            if (worst > 0) ++resizedFromAnother;
        }
    }
    EXPECT_GE(resizedFromAnother, 6);
}

TEST(Variants, ADrawingIsDrawnOnceAtTheLargestSize) {
    TempDir dir;
    const ImageFile file = queued(dir.path() / "src/drawing.svg", "other/drawing_200x100.svg");
    Settings settings = baseSettings(dir);
    settings.Variants = {{"-s", "", 0, "maxWidth", 50, 0},
                         {"-l", "", 0, "maxWidth", 800, 0},
                         {"-own", "", 0, "none"}};
    const std::uint64_t before = pipelineDecodes();
    OutputTarget target;
    const auto results = ConvertFileOutputs(file, settings, 0, target);
    EXPECT_EQ(pipelineDecodes() - before, 1u);
    ASSERT_EQ(results.size(), 3u);
    const std::pair<int, int> sizes[] = {{50, 25}, {800, 400}, {200, 100}};
    for (std::size_t k = 0; k < 3; ++k) {
        ASSERT_TRUE(results[k].Success) << results[k].Error;
        EXPECT_EQ(sizeOf(results[k].Output), sizes[k]) << results[k].Output;
    }
}

TEST(Variants, AFailingVariantFailsOnlyItself) {
    TempDir dir;
    const ImageFile file = queued(dir.path() / "src/photo.jpg", "jpeg/photo_320x180.jpg");
    struct Case {
        const char* title;
        OutputVariant bad;
        bool overwrite;
        std::string error;  // a part of the failed variant's error
    };
    const Case cases[] = {
        {"no encoder", {"-bad", "tga"}, false, "unsupported output format: tga"},
        {"a resize beyond the limit", {"-bad", "", 0, "exact", 100000, 100000}, false, "resize: "},
        // Its name is taken by a folder, which overwriting cannot replace.
        {"a write that fails", {"-bad", "png"}, true, "photo-bad.png"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.title);
        Settings settings = baseSettings(dir);
        settings.OutputDir = dir.file(std::string("out-") + c.title);
        settings.Overwrite = c.overwrite;
        fs::create_directories(settings.OutputDir + "/photo-bad.png/inside");
        settings.Variants = {{"-a", "jpg"}, c.bad, {"-c", "webp", 0, "fit", 100, 100}};
        OutputTarget target;
        const auto results = ConvertFileOutputs(file, settings, 0, target);
        ASSERT_EQ(results.size(), 3u);
        EXPECT_TRUE(results[0].Success) << results[0].Error;
        EXPECT_FALSE(results[1].Success);
        EXPECT_NE(results[1].Error.find(c.error), std::string::npos) << results[1].Error;
        EXPECT_EQ(results[1].Variant, 1);
        EXPECT_TRUE(results[2].Success) << results[2].Error;
        EXPECT_EQ(sizeOf(results[0].Output), (std::pair{320, 180}));
        EXPECT_EQ(sizeOf(results[2].Output), (std::pair{100, 56}));
        // The folder in the way is left as it was.
        EXPECT_TRUE(fs::is_directory(settings.OutputDir + "/photo-bad.png/inside"));
    }
}

TEST(Variants, ASourceThatCannotBeReadFailsEveryOutputWithItsReason) {
    TempDir dir;
    const ImageFile file = queued(dir.path() / "src/broken.jpg", "damaged/truncated_header.jpg");
    Settings settings = baseSettings(dir);
    settings.Variants = {{"-a", "jpg"}, {"-b", "png"}};
    OutputTarget target;
    const auto results = ConvertFileOutputs(file, settings, 0, target);
    ASSERT_EQ(results.size(), 2u);
    for (const Result& r : results) {
        EXPECT_FALSE(r.Success);
        EXPECT_EQ(r.Error.rfind("cannot load image: ", 0), 0u) << r.Error;
    }
    EXPECT_FALSE(fs::exists(settings.OutputDir + "/broken-a.jpg"));
}

// The preview lists every output of every file, and a run, whatever its number
// of files at once, writes exactly those names: numbered where two outputs want
// one name, or where a file is there already.
TEST(Variants, ThePlanListsEveryOutputAsTheRunWritesIt) {
    // Two variants with one suffix and format want the same name, two sources of
    // one name want the same names, and one name is taken before the run.
    const auto world = [](const TempDir& dir, std::vector<ImageFile>& files, Settings& settings) {
        files = {
            queued(dir.path() / "a/photo.jpg", "jpeg/photo_320x180.jpg"),
            queued(dir.path() / "b/photo.jpg", "jpeg/photo_160x90.jpg"),
            queued(dir.path() / "c/other.png", "png/rgb_320x180.png"),
        };
        settings = baseSettings(dir);
        settings.Variants = {{"-1280", "jpg", 80, "fit", 1280, 1280},
                             {"-thumb", "webp", 60, "fit", 64, 64},
                             {"-thumb", "webp", 90, "fit", 32, 32}};
        fs::create_directories(settings.OutputDir);
        std::ofstream(settings.OutputDir + "/photo-thumb.webp") << "there before the run";
    };

    TempDir dir;
    std::vector<ImageFile> files;
    Settings settings;
    world(dir, files, settings);
    auto plan = planOutputNames(files, settings);
    ASSERT_TRUE(plan.has_value()) << plan.error().message();
    std::vector<std::string> planned;
    for (const PlannedOutput& p : *plan)
        planned.push_back(p.id + " " + std::to_string(p.variant) + " " +
                          fs::path(p.output).filename().string());
    const std::vector<std::string> expected = {
        "id-photo.jpg 0 photo-1280.jpg",     "id-photo.jpg 1 photo-thumb_2.webp",
        "id-photo.jpg 2 photo-thumb_3.webp", "id-photo.jpg 0 photo-1280_2.jpg",
        "id-photo.jpg 1 photo-thumb_4.webp", "id-photo.jpg 2 photo-thumb_5.webp",
        "id-other.png 0 other-1280.jpg",     "id-other.png 1 other-thumb.webp",
        "id-other.png 2 other-thumb_2.webp",
    };
    EXPECT_EQ(planned, expected);
    EXPECT_TRUE((*plan)[1].collides && (*plan)[1].exists);
    EXPECT_TRUE((*plan)[0].collides && !(*plan)[0].exists);
    EXPECT_FALSE((*plan)[6].collides || (*plan)[6].exists);

    for (int jobs : {1, 3}) {
        SCOPED_TRACE(std::to_string(jobs) + " at once");
        TempDir runDir;
        world(runDir, files, settings);
        RunOptions options;
        options.jobs = jobs;
        std::map<std::size_t, std::string> reported;  // each file's variants as reported
        std::mutex reporting;
        options.finished = [&](std::size_t index, const Result& r) {
            std::lock_guard lock(reporting);
            reported[index] += std::to_string(r.Variant);
        };
        const auto ran = convertRun(files, settings, options);
        ASSERT_EQ(ran.size(), plan->size());
        for (std::size_t slot = 0; slot < ran.size(); ++slot) {
            EXPECT_EQ(ran[slot].index, slot / 3);
            ASSERT_TRUE(ran[slot].result.Success) << ran[slot].result.Error;
            EXPECT_EQ(ran[slot].result.Variant, static_cast<std::int64_t>(slot % 3));
            EXPECT_EQ(fs::relative(ran[slot].result.Output, runDir.path()),
                      fs::relative((*plan)[slot].output, dir.path()));
        }
        EXPECT_EQ(reported, (std::map<std::size_t, std::string>{{0, "012"}, {1, "012"}, {2, "012"}}));
        EXPECT_EQ(readFile(settings.OutputDir + "/photo-thumb.webp"), "there before the run");
    }
}

TEST(Variants, TheMemoryEstimateHoldsTheDecodeBesideTheLargestOutput) {
    TempDir dir;
    ImageFile file = queued(dir.path() / "photo.jpg", "jpeg/photo_640x360.jpg");
    file.Width = 640;
    file.Height = 360;
    Settings one;
    one.OutputFormat = "jpg";
    const std::uint64_t single = estimatedBuffers(file, one);

    Settings many = one;
    many.Variants = {{"-a", "", 0, "fit", 100, 100}, {"-b", "", 0, "exact", 2000, 1000}};
    const std::uint64_t decoded = 640ull * 360 * 4;
    const std::uint64_t largest = 2000ull * 1000 * 4 * 2;
    EXPECT_GE(estimatedBuffers(file, many), decoded + largest);
    EXPECT_GT(estimatedBuffers(file, many), single);

    // Small variants of a large decode still keep that decode.
    Settings small = one;
    small.Variants = {{"-a", "", 0, "fit", 100, 100}, {"-b", "", 0, "fit", 50, 50}};
    EXPECT_GE(estimatedBuffers(file, small), single + decoded);
}

}  // namespace
}  // namespace marrowfen::converter
