// The command-line converter under hostile conditions: a umask, a memory limit,
// a file-size limit and a kill in the middle of a batch.
#include <fcntl.h>
#include <gtest/gtest.h>
#include <signal.h>
#include <spawn.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <map>
#include <sstream>
#include <string>
#include <vector>

#include "converter/codecs.hpp"
#include "converter/output_file.hpp"
#include "run.hpp"
#include "testdata.hpp"

extern char** environ;

namespace marrowfen::cli {
namespace {

namespace fs = std::filesystem;
using marrowfen::testing::readFile;
using marrowfen::testing::sample;
using marrowfen::testing::TempDir;

struct Child {
    pid_t pid = -1;
    int out = -1;  // read end of its standard output
};

// Starts the converter through sh, which first runs `prelude` (a umask, a
// limit, a signal disposition) and then execs it with `args`.
Child startCli(const std::string& prelude, std::vector<std::string> args) {
    int pipeFds[2];
    if (::pipe2(pipeFds, O_CLOEXEC) != 0) return {};
    posix_spawn_file_actions_t actions;
    posix_spawn_file_actions_init(&actions);
    posix_spawn_file_actions_addopen(&actions, 0, "/dev/null", O_RDONLY, 0);
    posix_spawn_file_actions_adddup2(&actions, pipeFds[1], 1);
    posix_spawn_file_actions_addopen(&actions, 2, "/dev/null", O_WRONLY, 0);
    std::vector<std::string> all = {"sh", "-c", prelude + "\nexec \"$0\" \"$@\"", MARROWFEN_CLI};
    all.insert(all.end(), args.begin(), args.end());
    std::vector<char*> argv;
    for (std::string& a : all) argv.push_back(a.data());
    argv.push_back(nullptr);
    Child child;
    const int spawned =
        posix_spawnp(&child.pid, "sh", &actions, nullptr, argv.data(), environ);
    posix_spawn_file_actions_destroy(&actions);
    ::close(pipeFds[1]);
    if (spawned != 0) {
        ::close(pipeFds[0]);
        return {};
    }
    child.out = pipeFds[0];
    return child;
}

struct Finished {
    int exit = -1;  // 128 + signal when killed
    std::string out;
};

Finished finish(Child child) {
    Finished done;
    char buffer[4096];
    for (ssize_t n; (n = ::read(child.out, buffer, sizeof buffer)) > 0;) done.out.append(buffer, n);
    ::close(child.out);
    int status = 0;
    ::waitpid(child.pid, &status, 0);
    done.exit = WIFEXITED(status) ? WEXITSTATUS(status) : 128 + WTERMSIG(status);
    return done;
}

Finished runCli(const std::string& prelude, std::vector<std::string> args) {
    Child child = startCli(prelude, std::move(args));
    EXPECT_GT(child.pid, 0);
    if (child.pid <= 0) return {};
    return finish(child);
}

mode_t modeOf(const std::string& path) {
    struct stat st {};
    ::stat(path.c_str(), &st);
    return st.st_mode & 07777;
}

std::vector<std::string> entries(const fs::path& dir) {
    std::vector<std::string> names;
    for (const auto& e : fs::directory_iterator(dir)) names.push_back(e.path().filename());
    std::sort(names.begin(), names.end());
    return names;
}

std::string copySample(const std::string& name, const fs::path& to) {
    fs::create_directories(to.parent_path());
    fs::copy_file(sample(name), to, fs::copy_options::overwrite_existing);
    return to.string();
}

TEST(CliFiles, NewFilesFollowTheUmaskAndReplacedFilesKeepTheirMode) {
    TempDir dir;
    const std::string a = copySample("jpeg/photo_160x90.jpg", dir.path() / "a.jpg");
    const std::string b = copySample("jpeg/photo_160x90.jpg", dir.path() / "b.jpg");
    ::chmod(b.c_str(), 0600);

    // A new output, and the source replaced in place.
    ASSERT_EQ(runCli("umask 027", {"convert", "--format", "png", a}).exit, 0);
    EXPECT_EQ(modeOf(dir.file("a.png")), 0640u);
    ASSERT_EQ(runCli("umask 000", {"convert", "--overwrite", b}).exit, 0);
    EXPECT_EQ(modeOf(b), 0600u);

    // Thumbnails likewise.
    ASSERT_EQ(runCli("umask 077", {"thumbnail", a}).exit, 0);
    EXPECT_EQ(modeOf(dir.file("a_thumb.jpg")), 0600u);
    ::chmod(dir.file("a_thumb.jpg").c_str(), 0640);
    ASSERT_EQ(runCli("umask 000", {"thumbnail", "--overwrite", a}).exit, 0);
    EXPECT_EQ(modeOf(dir.file("a_thumb.jpg")), 0640u);
}

#if defined(__SANITIZE_ADDRESS__)
constexpr bool kSanitized = true;
#else
constexpr bool kSanitized = false;
#endif

TEST(CliLimits, RunningOutOfMemoryFailsThatFileAndTheRunGoesOn) {
    if (kSanitized) GTEST_SKIP() << "the sanitizer's shadow memory needs the address space";
    TempDir dir;
    const std::string a = copySample("jpeg/photo_160x90.jpg", dir.path() / "a.jpg");
    const std::string b = copySample("png/grey_320x180.png", dir.path() / "b.png");
    // 16000 x 16000 is within the pixel limit but needs a gigabyte; the process
    // may use 600 MB. It used to abort with exit 134.
    Finished run = runCli("ulimit -v 600000", {"convert", "--resize", "exact:16000x16000",
                                               "--format", "png", "--out", dir.file("out"), a, b});
    EXPECT_EQ(run.exit, 1) << run.out;
    EXPECT_EQ(run.out, a + ": out of memory\n" + b + ": out of memory\n0 converted, 2 failed\n");
    EXPECT_TRUE(fs::is_empty(dir.path() / "out"));
}

TEST(CliLimits, AFileSizeLimitFailsThatFileWithTheSystemsMessageAndLeavesNothing) {
    TempDir dir;
    const std::string big = copySample("jpeg/photo_640x360.jpg", dir.path() / "big.jpg");
    const std::string small = copySample("jpeg/photo_100x50.jpg", dir.path() / "small.jpg");
    const std::string out = dir.file("out");
    // ulimit -f counts 512-byte blocks in sh: 100 KiB, less than the big BMP (675 KiB)
    // and more than the small one (15 KiB). SIGXFSZ ignored, write() fails with EFBIG.
    Finished run = runCli("ulimit -f 200; trap '' XFSZ",
                          {"convert", "--format", "bmp", "--out", out, big, small});
    EXPECT_EQ(run.exit, 1) << run.out;
    EXPECT_EQ(run.out, big + ": write " + out + "/big.bmp: file too large\n" + small + " → " +
                           out + "/small.bmp\n1 converted, 1 failed\n" +
                           totalsText(1, fs::file_size(small), fs::file_size(out + "/small.bmp")) +
                           "\n");
    EXPECT_EQ(entries(out), std::vector<std::string>{"small.bmp"});
}

TEST(CliRuns, TwoRunsIntoOneFolderNeverWriteOverEachOthersFiles) {
    // Every file of both runs asks for the same name, so the two processes race
    // for "x.bmp", "x_2.bmp" ... the whole time.
    TempDir dir;
    const fs::path src = dir.path() / "src", out = dir.path() / "out";
    fs::create_directories(src);
    constexpr int kFiles = 16;
    for (int i = 0; i < kFiles; ++i) {
        char name[32];
        std::snprintf(name, sizeof name, "p%02d.jpg", i);
        // Large enough that writing a file takes a while, as the race needs.
        fs::copy_file(sample("jpeg/photo_1280x720.jpg"), src / name);
    }
    const std::vector<std::string> args = {"convert",   "--format", "bmp",        "--pattern",
                                           "x",         "--out",    out.string(), src.string()};
    Child first = startCli("", args);
    Child second = startCli("", args);
    ASSERT_GT(first.pid, 0);
    ASSERT_GT(second.pid, 0);
    const Finished a = finish(first), b = finish(second);
    EXPECT_EQ(a.exit, 0) << a.out;
    EXPECT_EQ(b.exit, 0) << b.out;

    // Each run reports every file converted, to a path of its own, and each
    // path holds what its run wrote: 2 x 16 distinct files.
    std::map<std::string, int> written;
    for (const Finished* run : {&a, &b}) {
        std::istringstream lines(run->out);
        for (std::string line; std::getline(lines, line);) {
            // File lines only, not the closing sizes ("16 files: 42.2 MB → 42.2 MB").
            const auto arrow = line.find(" \u2192 ");
            if (arrow != std::string::npos && line.starts_with(src.string()))
                ++written[line.substr(arrow + 5)];
        }
    }
    std::vector<std::string> onDisk;
    for (const std::string& name : entries(out))
        if (!converter::isTemporaryName(name)) onDisk.push_back((out / name).string());
    EXPECT_EQ(written.size(), 2u * kFiles);
    for (const auto& [path, times] : written) EXPECT_EQ(times, 1) << path << " reported twice";
    EXPECT_EQ(onDisk.size(), 2u * kFiles);
    for (const std::string& path : onDisk) EXPECT_TRUE(written.contains(path)) << path;
}

TEST(CliKill, AKilledBatchLeavesWholeFilesOrNothingAndTheNextRunTidiesUp) {
    TempDir dir;
    const fs::path src = dir.path() / "src";
    const fs::path out = dir.path() / "out";
    std::map<std::string, std::string> sources;
    for (int i = 0; i < 24; ++i) {
        char name[32];
        std::snprintf(name, sizeof name, "p%02d.jpg", i);
        const std::string path = copySample("jpeg/photo_1280x720.jpg", src / name);
        sources[path] = readFile(path);
    }
    // The converted files in `out` and, with overwrite, the sources replaced in place.
    Child child = startCli("", {"convert", "--format", "bmp", "--out", out.string(),
                                src.string()});
    ASSERT_GT(child.pid, 0);
    Child inPlace = startCli("", {"convert", "--overwrite", "--quality", "50", src.string()});
    ASSERT_GT(inPlace.pid, 0);
    // Kill both once the first file is done, while later ones are being written.
    std::string seen;
    char c;
    while (seen.find('\n') == std::string::npos && ::read(child.out, &c, 1) == 1) seen += c;
    ::kill(child.pid, SIGKILL);
    ::kill(inPlace.pid, SIGKILL);
    EXPECT_EQ(finish(child).exit, 128 + SIGKILL);
    finish(inPlace);

    // Every output path holds a complete image or nothing.
    int complete = 0;
    for (const std::string& name : entries(out)) {
        if (converter::isTemporaryName(name)) continue;
        auto image = converter::loadImage((out / name).string());
        ASSERT_TRUE(image) << name << ": " << image.error().message();
        EXPECT_EQ(image->width, 1280) << name;
        ++complete;
    }
    EXPECT_GE(complete, 1);
    // Each source is whole: untouched, or completely replaced by its conversion.
    for (const auto& [path, bytes] : sources) {
        auto image = converter::loadImage(path);
        ASSERT_TRUE(image) << path << ": " << image.error().message();
        EXPECT_EQ(image->width, 1280);
    }

    // What a killed run may leave, planted so the tidy-up is certain to have
    // work, beside files that are not ours.
    std::ofstream(out / ".p99.bmp.marrowfen-abc123.tmp") << "partial";
    std::ofstream(out / ".keep.bmp.tmp") << "not ours";
    std::ofstream(out / "keep.marrowfen-abc123.tmp") << "not hidden, not ours";
    const auto past = fs::file_time_type::clock::now() - std::chrono::minutes(5);
    for (const auto& e : fs::directory_iterator(out)) fs::last_write_time(e.path(), past);
    const std::string one = (src / "p00.jpg").string();
    ASSERT_EQ(runCli("", {"convert", "--format", "png", "--out", out.string(), one}).exit, 0);
    for (const std::string& name : entries(out))
        EXPECT_FALSE(converter::isTemporaryName(name)) << name;
    EXPECT_TRUE(fs::exists(out / ".keep.bmp.tmp"));
    EXPECT_TRUE(fs::exists(out / "keep.marrowfen-abc123.tmp"));
}

}  // namespace
}  // namespace marrowfen::cli
