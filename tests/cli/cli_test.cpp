// Runs the built marrowfen-cli on copies of the samples and checks what it prints,
// writes and exits with.
#include <fcntl.h>
#include <gtest/gtest.h>
#include <spawn.h>
#include <sys/wait.h>

#include <chrono>
#include <csignal>
#include <cstdio>
#include <filesystem>
#include <fstream>
#include <map>
#include <memory>
#include <thread>
#include <iterator>
#include <nlohmann/json.hpp>
#include <sstream>

#include "converter/codecs.hpp"
#include "converter/records.hpp"
#include "run.hpp"
#include "testdata.hpp"

// Declared for posix_spawn, which is handed the environment to pass on, so the child inherits the
// test's own.
extern char** environ;

namespace marrowfen::cli {
namespace {

namespace fs = std::filesystem;
using marrowfen::testing::readFile;
using marrowfen::testing::sample;
using marrowfen::testing::TempDir;

struct CliRun {
    // Stays -1 when the program could not be started.
    int exit = -1;
    std::string out;
    std::string err;
    // Splits standard output at newlines; the final newline adds no empty last line.
    std::vector<std::string> lines() const {
        std::vector<std::string> result;
        std::istringstream in(out);
        for (std::string line; std::getline(in, line);) result.push_back(line);
        return result;
    }
};

// A started marrowfen-cli whose standard output and error go to files, so the
// program sees no terminal.
struct Spawned {
    // Declared before outPath and errPath, which are initialised from it; members are built in
    // declaration order, so moving it below them would use an unconstructed TempDir.
    TempDir capture;
    pid_t pid = 0;
    std::string outPath = capture.file("out");
    std::string errPath = capture.file("err");

    CliRun wait() {
        CliRun run;
        int status = 0;
        waitpid(pid, &status, 0);
        // A run ended by a signal reports 128 plus the signal number, as shells do, so a child
        // killed by SIGINT shows 130.
        run.exit = WIFEXITED(status) ? WEXITSTATUS(status) : 128 + WTERMSIG(status);
        run.out = readFile(outPath);
        run.err = readFile(errPath);
        return run;
    }
};

std::unique_ptr<Spawned> spawnCli(std::vector<std::string> args) {
    auto spawned = std::make_unique<Spawned>();
    posix_spawn_file_actions_t actions;
    posix_spawn_file_actions_init(&actions);
    // Standard input reads /dev/null and both outputs go to fresh owner-only files, so the program
    // finds no terminal on any of its standard streams.
    posix_spawn_file_actions_addopen(&actions, 0, "/dev/null", O_RDONLY, 0);
    posix_spawn_file_actions_addopen(&actions, 1, spawned->outPath.c_str(),
                                     O_WRONLY | O_CREAT | O_TRUNC, 0600);
    posix_spawn_file_actions_addopen(&actions, 2, spawned->errPath.c_str(),
                                     O_WRONLY | O_CREAT | O_TRUNC, 0600);
    // argv[0] is the program path; the char pointers point into args, which lives until
    // posix_spawn has returned.
    args.insert(args.begin(), MARROWFEN_CLI);
    std::vector<char*> argv;
    for (std::string& a : args) argv.push_back(a.data());
    argv.push_back(nullptr);
    int started = posix_spawn(&spawned->pid, MARROWFEN_CLI, &actions, nullptr, argv.data(), environ);
    posix_spawn_file_actions_destroy(&actions);
    EXPECT_EQ(started, 0);
    // The test is already marked failed here; nullptr makes runCli return a CliRun whose exit is
    // -1.
    if (started != 0) return nullptr;
    return spawned;
}

CliRun runCli(std::vector<std::string> args) {
    auto spawned = spawnCli(std::move(args));
    return spawned ? spawned->wait() : CliRun{};
}

std::string copy(const TempDir& dir, const std::string& sampleName, const std::string& to) {
    fs::path target = dir.path() / to;
    fs::create_directories(target.parent_path());
    // Parents are created and an existing copy is replaced, so a sample can be placed at any
    // nested relative path, even twice.
    fs::copy_file(sample(sampleName), target, fs::copy_options::overwrite_existing);
    return target.string();
}

std::pair<int, int> sizeOf(const std::string& path) {
    // (-1, -1) when the header cannot be read, so a missing or broken output fails the comparison
    // that follows.
    return converter::GetImageDimensions(path).value_or(std::make_pair(-1, -1));
}

TEST(CliConvert, ConvertsEveryFileAndExitsZero) {
    TempDir dir;
    std::string a = copy(dir, "jpeg/photo_320x180.jpg", "a.jpg");
    std::string b = copy(dir, "png/rgba_320x240.png", "b.png");
    // fit:160x160 keeps the aspect ratio: 320x180 becomes 160x90 and 320x240 becomes 160x120, as
    // checked below.
    CliRun run = runCli(
        {"convert", "--format", "webp", "--resize", "fit:160x160", "--out", dir.file("out"), a, b});
    EXPECT_EQ(run.exit, 0) << run.err;
    // One line per file in input order, then the counts, then the totals computed from the real
    // sizes on disk.
    EXPECT_EQ(run.lines(),
              (std::vector<std::string>{
                  a + " → " + dir.file("out/a.webp"), b + " → " + dir.file("out/b.webp"),
                  "2 converted, 0 failed",
                  totalsText(2, fs::file_size(a) + fs::file_size(b),
                             fs::file_size(dir.file("out/a.webp")) +
                                 fs::file_size(dir.file("out/b.webp")))}));
    EXPECT_EQ(sizeOf(dir.file("out/a.webp")), std::make_pair(160, 90));
    EXPECT_EQ(sizeOf(dir.file("out/b.webp")), std::make_pair(160, 120));
    // Output and error are files here, so no progress display may be written.
    EXPECT_EQ(run.err, "") << "no progress bar without a terminal";
}

TEST(CliConvert, WritesHeicFromASavedPresetAndAvifFromTheCommandLine) {
    TempDir dir;
    std::string a = copy(dir, "jpeg/photo_160x90.jpg", "a.jpg");
    std::string svg = copy(dir, "other/drawing_200x100.svg", "d.svg");
    std::ofstream(dir.file("preset.json")) << R"({"outputFormat": "heic", "quality": 60})";
    // The preset alone selects HEIC and sets no resize, so each output keeps its source's size.
    CliRun heic = runCli({"convert", "--settings", dir.file("preset.json"), "--out",
                          dir.file("out"), a, svg});
    EXPECT_EQ(heic.exit, 0) << heic.err;
    EXPECT_EQ(sizeOf(dir.file("out/a.heic")), std::make_pair(160, 90));
    EXPECT_EQ(sizeOf(dir.file("out/d.heic")), std::make_pair(200, 100));

    CliRun avif = runCli({"convert", "--format", "avif", "--resize", "fit:400x400", "--out",
                          dir.file("out"), a, svg});
    EXPECT_EQ(avif.exit, 0) << avif.err;
    // Within a 400x400 box the 160x90 photo stays at its size while the 200x100 drawing is scaled
    // up to 400x200.
    EXPECT_EQ(sizeOf(dir.file("out/a.avif")), std::make_pair(160, 90));
    EXPECT_EQ(sizeOf(dir.file("out/d.avif")), std::make_pair(400, 200));
}

TEST(CliConvert, AnyFailureExitsOne) {
    TempDir dir;
    std::string bad = copy(dir, "damaged/random_bytes.png", "r.png");
    std::string good = copy(dir, "jpeg/photo_160x90.jpg", "g.jpg");
    // No --out: each output is written beside its source, here g.png in the same folder.
    CliRun run = runCli({"convert", "--format", "png", bad, good});
    // One unreadable file is enough for exit 1, and the good file after it is still converted.
    EXPECT_EQ(run.exit, 1) << run.err;
    EXPECT_EQ(run.lines(), (std::vector<std::string>{
                               bad + ": cannot load image: image: unknown format",
                               good + " → " + dir.file("g.png"), "1 converted, 1 failed",
                               totalsText(1, fs::file_size(good),
                                          fs::file_size(dir.file("g.png")))}));
}

TEST(CliConvert, AFileOverTheSizeLimitIsWrittenAndSaidSoAndExitsOne) {
    TempDir dir;
    std::string big = copy(dir, "jpeg/photo_1920x1080.jpg", "big.jpg");
    std::string small = copy(dir, "jpeg/photo_160x90.jpg", "small.jpg");
    // 8K is 8 × 1024 bytes; the 1920x1080 photo cannot fit, yet its output is kept and only
    // reported.
    CliRun run = runCli({"convert", "--max-size", "8K", "--out", dir.file("out"), big, small});
    EXPECT_EQ(run.exit, 1) << run.err;
    const auto written = fs::file_size(dir.file("out/big.jpg"));
    EXPECT_GT(written, 8u * 1024);
    EXPECT_LE(fs::file_size(dir.file("out/small.jpg")), 8u * 1024);
    char size[32];
    // The size is printed in KiB with one decimal, so 9830 bytes would read 9.6 KB, followed by
    // the quality the file was written at.
    std::snprintf(size, sizeof size, "%.1f KB", static_cast<double>(written) / 1024);
    auto lines = run.lines();
    // The sizes before and after close the summary; their text is tested elsewhere.
    ASSERT_EQ(lines.size(), 4u) << run.out;
    // The totals line is checked only for its start, since its sizes depend on the encoder.
    EXPECT_TRUE(lines.back().starts_with("2 files: ")) << lines.back();
    lines.pop_back();
    EXPECT_EQ(lines,
              (std::vector<std::string>{
                  big + " → " + dir.file("out/big.jpg") + " (over the size limit: " + size +
                      " at quality 1)",
                  small + " → " + dir.file("out/small.jpg"),
                  "2 converted (1 over the size limit), 0 failed"}));
    // --overwrite replaces out/big.jpg from the first run instead of picking a numbered name.
    CliRun json = runCli({"convert", "--json", "--max-size", "8K", "--overwrite", "--out",
                          dir.file("out"), big});
    EXPECT_EQ(json.exit, 1);
    // In JSON mode the over-limit result carries overBudget set to true, and the run still exits
    // 1.
    EXPECT_EQ(nlohmann::json::parse(json.lines().at(0))["overBudget"], true);
    // Within the limit the run is a plain success.
    EXPECT_EQ(runCli({"convert", "--max-size", "2M", "--overwrite", "--out", dir.file("out"), big})
                  .exit,
              0);
}

TEST(CliConvert, UsageErrorsExitTwoAndTouchNothing) {
    TempDir dir;
    std::string a = copy(dir, "jpeg/photo_160x90.jpg", "a.jpg");
    std::ofstream(dir.file("notes.txt")) << "text";
    fs::create_directories(dir.path() / "empty");
    const std::string out = dir.file("out");
    // Each case is a usage mistake: no path, an unknown option, bad values such as a non-numeric
    // quality or an upper-case format name, paths that are missing, not images or an empty folder,
    // unreadable settings or edits files, a broken regex, bad naming options, malformed variants,
    // subcommands with no path, and no arguments at all.
    const std::vector<std::vector<std::string>> cases = {
        {"convert", "--out", out},
        {"convert", "--out", out, "--bogus", a},
        {"convert", "--out", out, "--quality", "abc", a},
        {"convert", "--out", out, "--format", "HEIC", a},
        {"convert", "--out", out, a, dir.file("missing.jpg")},
        {"convert", "--out", out, a, dir.file("notes.txt")},
        {"convert", "--out", out, a, dir.file("empty")},
        {"convert", "--out", out, "--settings", dir.file("missing.json"), a},
        {"convert", "--out", out, "--edits", dir.file("missing.json"), a},
        {"convert", "--out", out, "--find", "(unclosed", "--regex", a},
        {"convert", "--out", out, "--case", "sideways", a},
        {"convert", "--out", out, "--spaces", "+", a},
        {"convert", "--out", out, "--variant", "suffix=-a,colour=red", a},
        {"convert", "--out", out, "--variant", "suffix=-a", "--variant", "quality=high", a},
        {"info"},
        {"thumbnail", "--out", out},
        {},
    };
    for (const auto& args : cases) {
        std::string joined;
        for (const auto& w : args) joined += w + " ";
        CliRun run = runCli(args);
        // Exit 2, nothing on standard output, a 'marrowfen-cli: ' message that points to --help,
        // and no output folder: the whole command line is checked before any file is written.
        EXPECT_EQ(run.exit, 2) << joined;
        EXPECT_EQ(run.out, "") << joined;
        EXPECT_TRUE(run.err.starts_with("marrowfen-cli: ")) << joined << run.err;
        EXPECT_NE(run.err.find("--help"), std::string::npos) << joined;
        EXPECT_FALSE(fs::exists(out)) << joined;
    }
    // Without --out, the wording for a missing path and for a folder without images is checked.
    CliRun missing = runCli({"convert", a, dir.file("missing.jpg")});
    EXPECT_NE(missing.err.find(dir.file("missing.jpg") + ": no such file or directory"),
              std::string::npos)
        << missing.err;
    CliRun empty = runCli({"convert", dir.file("empty")});
    EXPECT_NE(empty.err.find("no image files"), std::string::npos) << empty.err;
}

TEST(CliConvert, JsonPrintsOneResultPerLine) {
    TempDir dir;
    std::string a = copy(dir, "jpeg/photo_160x90.jpg", "a.jpg");
    std::string svg = copy(dir, "damaged/unclosed.svg", "d.svg");
    // Standard output holds only the two JSON records; the summary goes to standard error, checked
    // at the end.
    CliRun run = runCli({"convert", "--json", "--format", "gif", a, svg});
    EXPECT_EQ(run.exit, 1);
    auto lines = run.lines();
    ASSERT_EQ(lines.size(), 2u) << run.out;
    // resultFromJson turns each line back into a result record, so the fields are checked by name.
    auto first = converter::resultFromJson(nlohmann::json::parse(lines[0]));
    auto second = converter::resultFromJson(nlohmann::json::parse(lines[1]));
    ASSERT_TRUE(first.has_value() && second.has_value());
    EXPECT_TRUE(first->Success);
    EXPECT_EQ(first->Output, dir.file("a.gif"));
    // Each result gets its own 36-character ID.
    EXPECT_EQ(first->ID.size(), 36u);
    EXPECT_FALSE(second->Success);
    EXPECT_TRUE(second->Error.starts_with("cannot load image: svg: ")) << second->Error;
    // A file that fails to load reports a duration of 0.
    EXPECT_EQ(second->Duration, 0);
    EXPECT_NE(first->ID, second->ID);
    // The keys in record order, nothing else on the line.
    EXPECT_TRUE(lines[1].starts_with("{\"id\":\"")) << lines[1];
    // A failed result still writes the output key, as an empty string, right after success.
    EXPECT_NE(lines[1].find("\"success\":false,\"output\":\"\",\"error\":"), std::string::npos);
    EXPECT_NE(run.err.find("1 converted, 1 failed"), std::string::npos);
}

TEST(CliConvert, SettingsFileWithCommandLineOverride) {
    TempDir dir;
    std::string a = copy(dir, "jpeg/photo_320x180.jpg", "photo.jpg");
    // namingPattern and namingSuffix together give s-{name}-x; resizeHeight null leaves only the
    // width bound.
    std::ofstream(dir.file("preset.json"))
        << R"({"outputFormat": "png", "namingPattern": "s-{name}", "namingSuffix": "-x",
              "resizeMode": "maxWidth", "resizeWidth": 100, "resizeHeight": null})";
    // --format on the command line wins over outputFormat from the file, so the output is BMP and
    // no PNG is written.
    CliRun run = runCli({"convert", "--settings", dir.file("preset.json"), "--format", "bmp", a});
    EXPECT_EQ(run.exit, 0) << run.err << run.out;
    // maxWidth 100 scales 320x180 by 100/320: the height 180 × 0.3125 = 56.25 becomes 56.
    EXPECT_EQ(sizeOf(dir.file("s-photo-x.bmp")), std::make_pair(100, 56));
    EXPECT_FALSE(fs::exists(dir.file("s-photo-x.png")));
}

TEST(CliConvert, EditsFileCropsEveryFile) {
    TempDir dir;
    std::string a = copy(dir, "jpeg/photo_320x180.jpg", "a.jpg");
    std::string b = copy(dir, "png/rgb_320x180.png", "b.png");
    // Crop values are fractions of the picture: x 0.25 and width 0.5 of 320 give 160 columns from
    // column 80, and height 0.5 of 180 gives 90 rows.
    std::ofstream(dir.file("edits.json"))
        << R"({"cropEnabled": true, "cropX": 0.25, "cropY": 0, "cropW": 0.5, "cropH": 0.5})";
    CliRun run = runCli({"convert", "--edits", dir.file("edits.json"), "--format", "png", "--out",
                         dir.file("out"), a, b});
    EXPECT_EQ(run.exit, 0) << run.err;
    EXPECT_EQ(sizeOf(dir.file("out/a.png")), std::make_pair(160, 90));
    EXPECT_EQ(sizeOf(dir.file("out/b.png")), std::make_pair(160, 90));

    // A crop value of the wrong JSON type makes the edits file a usage error, exit 2.
    std::ofstream(dir.file("bad.json")) << R"({"cropX": "left"})";
    EXPECT_EQ(runCli({"convert", "--edits", dir.file("bad.json"), a}).exit, 2);
}

TEST(CliConvert, FoldersExpandOneLevelInNameOrderAndNumberByPosition) {
    TempDir dir;
    copy(dir, "jpeg/photo_160x90.jpg", "in/b.jpg");
    copy(dir, "png/rgb_320x180.png", "in/a.png");
    copy(dir, "jpeg/photo_160x90.jpg", "in/sub/c.jpg");
    std::ofstream(dir.file("in/notes.txt")) << "text";
    std::string single = copy(dir, "gif/static_320x180.gif", "z.gif");
    // Files named directly come first, then each folder's images; in/sub is not entered and
    // notes.txt is left out.
    CliRun run = runCli(
        {"convert", "--pattern", "{n}-{name}", "--out", dir.file("out"), single, dir.file("in")});
    EXPECT_EQ(run.exit, 0) << run.err;
    std::vector<std::string> names;
    for (const auto& e : fs::directory_iterator(dir.file("out")))
        names.push_back(e.path().filename().string());
    std::sort(names.begin(), names.end());
    // {n} is the 1-based position in that order, three digits wide: z first, then a.png before
    // b.jpg by name, and every output is JPEG, PNG source included.
    EXPECT_EQ(names, (std::vector<std::string>{"001-z.jpg", "002-a.jpg", "003-b.jpg"}));
}

TEST(CliConvert, DryRunPrintsTheNamesTheRunWritesAndWritesNothing) {
    TempDir dir;
    const std::string a = copy(dir, "jpeg/photo_160x90.jpg", "in/My Photo.jpg");
    const std::string b = copy(dir, "png/rgb_320x180.png", "in/my photo.png");
    fs::create_directories(dir.path() / "out");
    std::ofstream(dir.file("out/my_photo-601.jpg")) << "old";
    // Traced for a, 160 wide: 'My Photo' lowers to 'my photo', the space becomes '_', the pattern
    // gives 'my_photo-160', and the regex moves the first digit behind the rest, '-160' → '-601';
    // b, 320 wide, ends as 'my_photo-203'.
    const std::vector<std::string> options = {
        "--pattern", "{name}-{width}", "--case", "lower", "--spaces", "_", "--find",
        "-(\\d)(\\d+)", "--replace", "-$2$1", "--regex", "--out", dir.file("out")};
    std::vector<std::string> dry = {"convert", "--dry-run"};
    dry.insert(dry.end(), options.begin(), options.end());
    dry.insert(dry.end(), {a, b});
    CliRun plan = runCli(dry);
    EXPECT_EQ(plan.exit, 0) << plan.err;
    // out/my_photo-601.jpg already exists, so a gets the _2 suffix; b's PNG source still comes out
    // as .jpg.
    const std::vector<std::string> expected = {a + " → " + dir.file("out/my_photo-601_2.jpg"),
                                               b + " → " + dir.file("out/my_photo-203.jpg")};
    EXPECT_EQ(plan.lines(), expected);
    // Only the file placed there before is present: the dry run wrote nothing.
    EXPECT_EQ(std::distance(fs::directory_iterator(dir.file("out")), fs::directory_iterator()), 1);

    std::vector<std::string> real = {"convert"};
    real.insert(real.end(), options.begin(), options.end());
    real.insert(real.end(), {a, b});
    CliRun run = runCli(real);
    EXPECT_EQ(run.exit, 0) << run.err;
    const std::vector<std::string> lines = run.lines();
    ASSERT_GE(lines.size(), 2u) << run.out;
    // The real run prints the same names the plan announced, ahead of its summary lines.
    EXPECT_EQ(std::vector<std::string>(lines.begin(), lines.begin() + 2), expected);
}

TEST(CliConvert, VariantsWriteALinePerOutputAndAFailedVariantFailsOnlyItsOwn) {
    TempDir dir;
    const std::string a = copy(dir, "jpeg/photo_640x360.jpg", "in/a.jpg");
    const std::string b = copy(dir, "png/rgb_320x180.png", "in/b.png");
    const std::vector<std::string> options = {
        "--out", dir.file("out"), "--variant", "suffix=-640,format=jpg,quality=90",
        "--variant", "suffix=-200,format=webp,resize=fit:200x200,quality=70",
        // Beyond the largest picture the engine makes: fails on every file.
        "--variant", "suffix=-huge,resize=exact:20000x20000"};
    std::vector<std::string> dry = {"convert", "--dry-run"};
    dry.insert(dry.end(), options.begin(), options.end());
    dry.insert(dry.end(), {a, b});
    CliRun plan = runCli(dry);
    EXPECT_EQ(plan.exit, 0) << plan.err;
    // All variants of a file are listed before the next file; the third variant names no format
    // and comes out as .jpg for both sources.
    EXPECT_EQ(plan.lines(), (std::vector<std::string>{
                                a + " → " + dir.file("out/a-640.jpg"),
                                a + " → " + dir.file("out/a-200.webp"),
                                a + " → " + dir.file("out/a-huge.jpg"),
                                b + " → " + dir.file("out/b-640.jpg"),
                                b + " → " + dir.file("out/b-200.webp"),
                                b + " → " + dir.file("out/b-huge.jpg"),
                            }));

    // Two jobs, yet the printed order is still by file and then by variant.
    std::vector<std::string> real = {"convert", "--jobs", "2"};
    real.insert(real.end(), options.begin(), options.end());
    real.insert(real.end(), {a, b});
    CliRun run = runCli(real);
    EXPECT_EQ(run.exit, 1) << run.err;
    // 20000 × 20000 = 400,000,000 pixels, more than the limit named in the message.
    const std::string huge = ": resize: 20000x20000 is larger than the limit of 268435456 pixels";
    EXPECT_EQ(run.lines(), (std::vector<std::string>{
                               a + " → " + dir.file("out/a-640.jpg"),
                               a + " → " + dir.file("out/a-200.webp"),
                               a + huge,
                               b + " → " + dir.file("out/b-640.jpg"),
                               b + " → " + dir.file("out/b-200.webp"),
                               b + huge,
                               "4 converted, 2 failed",
                               // Each source weighs once, beside every output written from it.
                               totalsText(2, fs::file_size(a) + fs::file_size(b),
                                          fs::file_size(dir.file("out/a-640.jpg")) +
                                              fs::file_size(dir.file("out/a-200.webp")) +
                                              fs::file_size(dir.file("out/b-640.jpg")) +
                                              fs::file_size(dir.file("out/b-200.webp"))),
                           }));
    EXPECT_EQ(sizeOf(dir.file("out/a-640.jpg")), (std::pair{640, 360}));
    // fit:200x200 on 640x360 gives 200 × 360/640 = 112.5 rows, kept as 112; the 320x180 PNG scales
    // to the same 200x112.
    EXPECT_EQ(sizeOf(dir.file("out/a-200.webp")), (std::pair{200, 112}));
    EXPECT_EQ(sizeOf(dir.file("out/b-200.webp")), (std::pair{200, 112}));

    std::vector<std::string> json = {"convert", "--json"};
    json.insert(json.end(), options.begin(), options.end());
    json.push_back(a);
    CliRun lines = runCli(json);
    ASSERT_EQ(lines.lines().size(), 3u) << lines.out;
    // Each JSON record names its variant by index in command-line order; only index 2, the
    // oversized one, fails.
    for (std::int64_t k = 0; k < 3; ++k) {
        auto result = converter::resultFromJson(nlohmann::json::parse(lines.lines()[k]));
        ASSERT_TRUE(result.has_value());
        EXPECT_EQ(result->Variant, k);
        EXPECT_EQ(result->Success, k != 2);
    }
}

TEST(CliConvert, OverwriteReplacesTheSourceAndWithoutItANumberedNameIsChosen) {
    TempDir dir;
    std::string a = copy(dir, "jpeg/photo_320x180.jpg", "a.jpg");
    const std::string before = readFile(a);
    // Converting a JPEG to JPEG in place without --overwrite picks a_2.jpg and leaves the source's
    // bytes alone.
    EXPECT_EQ(runCli({"convert", a}).exit, 0);
    EXPECT_TRUE(fs::exists(dir.file("a_2.jpg")));
    EXPECT_EQ(readFile(a), before);
    CliRun run = runCli({"convert", "--overwrite", "--quality", "30", a});
    EXPECT_EQ(run.exit, 0) << run.err;
    // With --overwrite the output path is the source itself; its bytes change while its size stays
    // 320x180.
    EXPECT_EQ(run.lines().at(0), a + " → " + a);
    EXPECT_NE(readFile(a), before);
    EXPECT_EQ(sizeOf(a), std::make_pair(320, 180));
}

TEST(CliConvert, LinesComeInInputOrderWithTheSameNamesForAnyNumberOfJobs) {
    TempDir dir;
    // The first file is the slowest, so with several jobs it finishes last.
    std::vector<std::string> inputs = {copy(dir, "jpeg/photo_1920x1080.jpg", "in/a/same.jpg")};
    for (int i = 0; i < 5; ++i)
        inputs.push_back(copy(dir, "jpeg/photo_160x90.jpg", "in/" + std::to_string(i) + "/same.jpg"));
    std::map<std::string, std::string> printed;
    for (const char* jobs : {"1", "3"}) {
        std::vector<std::string> args = {"convert", "--jobs", jobs, "--format", "webp",
                                         "--out",   dir.file(std::string("out") + jobs)};
        args.insert(args.end(), inputs.begin(), inputs.end());
        CliRun run = runCli(args);
        EXPECT_EQ(run.exit, 0) << run.err;
        std::string text = run.out;
        // Every occurrence of this run's output folder becomes OUT, so the texts of the two runs
        // can be compared.
        for (std::size_t at; (at = text.find(dir.file(std::string("out") + jobs))) != std::string::npos;)
            text.replace(at, dir.file(std::string("out") + jobs).size(), "OUT");
        printed[jobs] = text;
    }
    // Names follow input order, not finishing order: the slow first file keeps the plain name in
    // both runs.
    EXPECT_EQ(printed["1"], printed["3"]);
    const auto lines = CliRun{0, printed["3"], ""}.lines();
    // Six result lines plus the counts and the totals.
    ASSERT_EQ(lines.size(), 8u);
    EXPECT_EQ(lines[0], inputs[0] + " → OUT/same.webp");
    EXPECT_EQ(lines[1], inputs[1] + " → OUT/same_2.webp");
    EXPECT_EQ(lines[5], inputs[5] + " → OUT/same_6.webp");
    // The same names carry the same bytes with one job and with three.
    for (const auto& entry : fs::directory_iterator(dir.file("out1")))
        EXPECT_EQ(readFile(entry.path()),
                  readFile(dir.path() / "out3" / entry.path().filename()))
            << entry.path().filename();

    CliRun json = runCli({"convert", "--json", "--jobs", "3", "--format", "bmp", "--out",
                          dir.file("outj"), inputs[0], inputs[1], inputs[2]});
    std::vector<std::string> outputs;
    for (const std::string& line : json.lines())
        outputs.push_back(nlohmann::json::parse(line).at("output").get<std::string>());
    EXPECT_EQ(outputs, (std::vector<std::string>{dir.file("outj/same.bmp"),
                                                 dir.file("outj/same_2.bmp"),
                                                 dir.file("outj/same_3.bmp")}));
    // Zero jobs is a usage error.
    EXPECT_EQ(runCli({"convert", "--jobs", "0", inputs[0]}).exit, 2);
}

TEST(CliConvert, InterruptFinishesTheFilesUnderWayPrintsTheSummaryAndExits130) {
    TempDir dir;
    std::string big = copy(dir, "jpeg/photo_1920x1080.jpg", "in/big.jpg");
    // Enough copies of a large picture that the run is still busy when the signal arrives.
    constexpr std::size_t kFiles = 120;
    std::vector<std::string> args = {"convert", "--format", "jpg", "--out", dir.file("out")};
    for (std::size_t i = 0; i < kFiles; ++i) args.push_back(big);
    auto cli = spawnCli(args);
    ASSERT_TRUE(cli);
    // Interrupt once the first file is reported.
    while (readFile(cli->outPath).find('\n') == std::string::npos) {
        int status = 0;
        // WNOHANG yields 0 while the child is still running; anything else means it ended before
        // SIGINT could be sent.
        ASSERT_EQ(waitpid(cli->pid, &status, WNOHANG), 0) << "ended before it was interrupted";
        std::this_thread::sleep_for(std::chrono::milliseconds(20));
    }
    ::kill(cli->pid, SIGINT);
    CliRun run = cli->wait();

    EXPECT_EQ(run.exit, 130) << run.err;
    const auto lines = run.lines();
    ASSERT_GE(lines.size(), 3u);
    // A line per converted file, the counts, and the sizes of what was written.
    const std::size_t converted = lines.size() - 2;
    EXPECT_LT(converted, kFiles);
    // Interrupted files count as not converted rather than failed: with 5 converted the line reads
    // '5 converted, 0 failed, 115 not converted (interrupted)'.
    EXPECT_EQ(lines[lines.size() - 2], std::to_string(converted) + " converted, 0 failed, " +
                                           std::to_string(kFiles - converted) +
                                           " not converted (interrupted)");
    EXPECT_TRUE(lines.back().starts_with(countText(converted) +
                                         (converted == 1 ? " file: " : " files: ")))
        << lines.back();
    std::vector<std::string> written;
    for (const auto& entry : fs::directory_iterator(dir.file("out")))
        written.push_back(entry.path().filename().string());
    // Exactly one output per reported conversion, and no hidden file left by a conversion under
    // way.
    EXPECT_EQ(written.size(), converted);
    for (const std::string& name : written) EXPECT_NE(name[0], '.') << "temporary file left: " << name;
}

TEST(CliConvert, RecursiveMirrorsTheTreeUnderTheOutputFolder) {
    TempDir dir;
    const std::string a = copy(dir, "jpeg/photo_160x90.jpg", "lib/a.jpg");
    const std::string b = copy(dir, "jpeg/photo_160x90.jpg", "lib/2019/b.jpg");
    const std::string c = copy(dir, "png/rgb_320x180.png", "lib/2019/summer/c.png");
    copy(dir, "jpeg/photo_160x90.jpg", "lib/.hidden/x.jpg");
    // The link in lib/2019 leads back to lib itself; the expected lists show it is not followed.
    fs::create_directory_symlink("..", dir.path() / "lib" / "2019" / "up");
    const std::string out = dir.file("out");

    // The subfolders reappear under --out, while .hidden is skipped.
    const std::vector<std::string> expected = {
        a + " → " + out + "/a.png", b + " → " + out + "/2019/b.png",
        c + " → " + out + "/2019/summer/c.png"};
    CliRun plan = runCli({"convert", "--recursive", "--dry-run", "--format", "png", "--out", out,
                          dir.file("lib")});
    EXPECT_EQ(plan.exit, 0) << plan.err;
    EXPECT_EQ(plan.lines(), expected);
    // A dry run does not even create the output folder.
    EXPECT_FALSE(fs::exists(out));
    // Without the switch a folder is one level deep, as it always was.
    CliRun flat = runCli({"convert", "--dry-run", "--format", "png", "--out", out, dir.file("lib")});
    EXPECT_EQ(flat.lines(), std::vector<std::string>{expected[0]});

    CliRun run = runCli({"convert", "--recursive", "--format", "png", "--out", out, dir.file("lib")});
    EXPECT_EQ(run.exit, 0) << run.err;
    auto lines = run.lines();
    // Three result lines, the counts and the totals.
    ASSERT_EQ(lines.size(), 5u) << run.out;
    EXPECT_EQ(std::vector<std::string>(lines.begin(), lines.begin() + 3), expected);
    EXPECT_EQ(lines[3], "3 converted, 0 failed");
    EXPECT_TRUE(lines[4].starts_with("3 files: ")) << lines[4];
    EXPECT_EQ(sizeOf(out + "/2019/summer/c.png"), std::make_pair(320, 180));
}

TEST(CliConvert, IfSmallerKeepsTheSourceOrSaysWhyNothingWasWritten) {
    TempDir dir;
    const std::string photo = copy(dir, "jpeg/photo_320x180.jpg", "photo.jpg");
    // Writes a heavily compressed src/small.jpg, so that re-encoding it at quality 100 comes out
    // larger, as the next run expects.
    ASSERT_EQ(runCli({"convert", "--quality", "10", "--pattern", "small", "--out", dir.file("src"),
                      photo})
                  .exit,
              0);
    const std::string small = dir.file("src/small.jpg");
    const auto sourceSize = static_cast<std::int64_t>(fs::file_size(small));

    CliRun same = runCli({"convert", "--if-smaller", "--quality", "100", "--out", dir.file("same"),
                          small});
    EXPECT_EQ(same.exit, 0) << same.err;
    EXPECT_EQ(same.lines().at(0), small + " → " + dir.file("same/small.jpg") +
                                      " (the source's bytes: the conversion came to more)");
    // The output is a byte-for-byte copy of the source, and the totals count the source's size on
    // both sides.
    EXPECT_EQ(readFile(dir.file("same/small.jpg")), readFile(small));
    EXPECT_EQ(same.lines().at(2), totalsText(1, sourceSize, sourceSize));

    CliRun other = runCli({"convert", "--if-smaller", "--json", "--format", "png", "--out",
                           dir.file("other"), small});
    EXPECT_EQ(other.exit, 0) << other.err;
    auto result = converter::resultFromJson(nlohmann::json::parse(other.lines().at(0)));
    ASSERT_TRUE(result.has_value());
    EXPECT_TRUE(result->Success);
    // A different format cannot fall back to the source's bytes, so nothing is written and Output
    // stays empty, while both sizes are still reported.
    EXPECT_EQ(result->Output, "");
    EXPECT_EQ(result->SourceSize, sourceSize);
    EXPECT_GT(result->OutputSize, sourceSize);
    EXPECT_NE(result->Skipped.find("another format"), std::string::npos) << result->Skipped;
    EXPECT_FALSE(fs::exists(dir.file("other/small.png")));
    // Such a file counts as neither converted nor failed.
    EXPECT_EQ(other.err, "0 converted, 0 failed, 1 not written (larger than the source)\n");

    CliRun text = runCli({"convert", "--if-smaller", "--format", "png", "--out", dir.file("other"),
                          small});
    // The text form gives the reason and both sizes, the larger one first.
    EXPECT_EQ(text.lines().at(0),
              small + ": not written: " + result->Skipped + " (" + sizeText(result->OutputSize) +
                  " > " + sizeText(sourceSize) + ")");
}

TEST(CliSummary, CountsAndSizesReadAsTheQueueShowsThem) {
    struct Case {
        std::uint64_t files;
        std::int64_t source, output;
        const char* text;
    };
    constexpr std::int64_t kGiB = 1024LL * 1024 * 1024;
    // Counts get thousands commas and 'file' only for 1; sizes under 1024 bytes print in B,
    // otherwise in 1024-based units with one decimal, so 1048575, one byte short of 1 MiB, stays
    // 1024.0 KB.
    for (const Case& c : {Case{1, 1023, 1024, "1 file: 1023 B → 1.0 KB"},
                          Case{12, 1536, 1048576, "12 files: 1.5 KB → 1.0 MB"},
                          Case{1000, 4509715661, 1181116006, "1,000 files: 4.2 GB → 1.1 GB"},
                          Case{1234567, 3 * kGiB, 1048575, "1,234,567 files: 3.0 GB → 1024.0 KB"}})
        EXPECT_EQ(totalsText(c.files, c.source, c.output), c.text);
}

TEST(CliInfo, PrintsHeaderSizes) {
    TempDir dir;
    std::string jpg = copy(dir, "jpeg/photo_320x180.jpg", "in/a.jpg");
    std::string png = copy(dir, "png/rgba_320x240.png", "in/b.png");
    std::string noext = copy(dir, "names/noextension", "plain");
    // A folder expands to its images, and 'plain', without an extension, still reports its size.
    CliRun ok = runCli({"info", dir.file("in"), noext});
    EXPECT_EQ(ok.exit, 0) << ok.err;
    EXPECT_EQ(ok.lines(), (std::vector<std::string>{jpg + ": 320x180", png + ": 320x240",
                                                    noext + ": 320x180"}));

    std::string heic = copy(dir, "other/photo_320x180.heic", "h.heic");
    std::string svg = copy(dir, "other/drawing_200x100.svg", "d.svg");
    std::string bad = copy(dir, "damaged/random_bytes.png", "r.png");
    CliRun failed = runCli({"info", jpg, heic, svg, bad, dir.file("missing.jpg")});
    // Each failing path gets a line with its error while the rest are still reported; any failure
    // exits 1.
    EXPECT_EQ(failed.exit, 1);
    EXPECT_EQ(failed.lines(), (std::vector<std::string>{
                                  jpg + ": 320x180", heic + ": 320x180", svg + ": 200x100",
                                  bad + ": image: unknown format",
                                  dir.file("missing.jpg") + ": open " + dir.file("missing.jpg") +
                                      ": no such file or directory"}));
}

TEST(CliInfo, SaysOrientationAndColourProfile) {
    TempDir dir;
    std::string turned = copy(dir, "orientation/upright-when-applied/orient_6.jpg", "t.jpg");
    std::string adobe = copy(dir, "jpeg/icc_adobergb_640x360.jpg", "a.jpg");
    CliRun run = runCli({"info", turned, adobe});
    EXPECT_EQ(run.exit, 0) << run.err;
    // Orientation 6 swaps the sides: stored 320x480, reported 480x320.
    EXPECT_EQ(run.lines(), (std::vector<std::string>{
                               turned + ": 480x320, orientation 6 (stored 320x480)",
                               adobe + ": 640x360, colour profile"}));
}

// A plain convert starts from the application's defaults: progressive JPEG that
// keeps the source's EXIF; the two switches turn each off.
TEST(CliConvert, ProgressiveAndMetadataByDefaultAndOnRequest) {
    TempDir dir;
    std::string src = copy(dir, "jpeg/exif_camera_640x360.jpg", "in/cam.jpg");
    auto has = [](const std::string& bytes, const std::string& what) {
        return bytes.find(what) != std::string::npos;
    };
    // The JPEG start-of-frame markers for baseline (FF C0) and progressive (FF C2) encoding.
    const std::string sof0("\xff\xc0", 2), sof2("\xff\xc2", 2);
    ASSERT_EQ(runCli({"convert", "--out", dir.file("a"), src}).exit, 0);
    const std::string plain = readFile(dir.file("a/cam.jpg"));
    EXPECT_TRUE(has(plain, sof2));
    // 'TestCam' is text in the sample's EXIF; finding it shows the metadata was carried over.
    EXPECT_TRUE(has(plain, "TestCam"));
    ASSERT_EQ(runCli({"convert", "--progressive=false", "--strip-metadata", "--out",
                      dir.file("b"), src})
                  .exit,
              0);
    const std::string off = readFile(dir.file("b/cam.jpg"));
    EXPECT_TRUE(has(off, sof0));
    EXPECT_FALSE(has(off, sof2));
    EXPECT_FALSE(has(off, "TestCam"));
    // With --strip-metadata not even the Exif block identifier remains.
    EXPECT_FALSE(has(off, "Exif"));
}

TEST(CliThumbnail, WritesTheQueueThumbnail) {
    TempDir dir;
    std::string a = copy(dir, "jpeg/photo_4000x3000.jpg", "a.jpg");
    CliRun run = runCli({"thumbnail", "--out", dir.file("thumbs"), a});
    EXPECT_EQ(run.exit, 0) << run.err;
    EXPECT_EQ(run.lines(), std::vector<std::string>{a + " → " + dir.file("thumbs/a_thumb.jpg")});
    // A 4000x3000 source gives a 160x120 thumbnail named <name>_thumb.jpg.
    EXPECT_EQ(sizeOf(dir.file("thumbs/a_thumb.jpg")), std::make_pair(160, 120));
    // A second run numbers the name, and --overwrite goes back to the first one.
    EXPECT_EQ(runCli({"thumbnail", "--out", dir.file("thumbs"), a}).lines().at(0),
              a + " → " + dir.file("thumbs/a_thumb_2.jpg"));
    EXPECT_EQ(runCli({"thumbnail", "--overwrite", "--out", dir.file("thumbs"), a}).lines().at(0),
              a + " → " + dir.file("thumbs/a_thumb.jpg"));
}

TEST(CliHelp, DocumentsTheCommands) {
    CliRun overview = runCli({"--help"});
    EXPECT_EQ(overview.exit, 0);
    EXPECT_NE(overview.out.find("marrowfen-cli convert [options] PATH..."), std::string::npos);
    CliRun convert = runCli({"convert", "--help"});
    EXPECT_EQ(convert.exit, 0);
    EXPECT_NE(convert.out.find("--resize MODE[:SIZE]"), std::string::npos);
    EXPECT_NE(convert.out.find("Examples:"), std::string::npos);
    // 'help info' is accepted as another way to ask for a command's help.
    EXPECT_EQ(runCli({"help", "info"}).exit, 0);
}

}  // namespace
}  // namespace marrowfen::cli
