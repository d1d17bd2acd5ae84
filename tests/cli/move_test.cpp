// marrowfen-cli convert --move and undo: runs that would change a file's bytes
// are refused before anything is touched, a move run and its undo from the
// command line, and a move run killed (SIGKILL) at several points, after which
// every file is at its old or its new path, the journal says which, and undo
// brings back every file.
#include <fcntl.h>
#include <gtest/gtest.h>
#include <spawn.h>
#include <sys/wait.h>

#include <chrono>
#include <csignal>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <map>
#include <sstream>
#include <thread>

#include "converter/move_run.hpp"
#include "converter/rename_journal.hpp"
#include "testdata.hpp"

extern char** environ;

namespace marrowfen::cli {
namespace {

namespace fs = std::filesystem;
using marrowfen::testing::readFile;
using marrowfen::testing::sample;
using marrowfen::testing::TempDir;

struct Outcome {
    int exit = -1;
    std::string out, err;
};

// marrowfen-cli with its configuration folder in `config`, its output in files.
class Cli {
public:
    Cli(const fs::path& config, std::vector<std::string> args) : capture_() {
        std::vector<std::string> env;
        for (char** e = environ; *e != nullptr; ++e)
            if (!std::string(*e).starts_with("XDG_CONFIG_HOME=")) env.emplace_back(*e);
        env.push_back("XDG_CONFIG_HOME=" + config.string());
        posix_spawn_file_actions_t actions;
        posix_spawn_file_actions_init(&actions);
        posix_spawn_file_actions_addopen(&actions, 0, "/dev/null", O_RDONLY, 0);
        posix_spawn_file_actions_addopen(&actions, 1, capture_.file("out").c_str(),
                                         O_WRONLY | O_CREAT | O_TRUNC, 0600);
        posix_spawn_file_actions_addopen(&actions, 2, capture_.file("err").c_str(),
                                         O_WRONLY | O_CREAT | O_TRUNC, 0600);
        args.insert(args.begin(), MARROWFEN_CLI);
        std::vector<char*> argv, envp;
        for (std::string& a : args) argv.push_back(a.data());
        for (std::string& e : env) envp.push_back(e.data());
        argv.push_back(nullptr);
        envp.push_back(nullptr);
        const int started =
            posix_spawn(&pid_, MARROWFEN_CLI, &actions, nullptr, argv.data(), envp.data());
        posix_spawn_file_actions_destroy(&actions);
        EXPECT_EQ(started, 0);
    }

    // Whether the program has ended (and is reaped).
    bool ended() {
        if (done_) return true;
        if (waitpid(pid_, &status_, WNOHANG) == pid_) done_ = true;
        return done_;
    }

    void kill() {
        if (!ended()) ::kill(pid_, SIGKILL);
    }

    Outcome wait() {
        if (!done_) waitpid(pid_, &status_, 0);
        done_ = true;
        Outcome o;
        o.exit = WIFEXITED(status_) ? WEXITSTATUS(status_) : 128 + WTERMSIG(status_);
        o.out = readFile(capture_.file("out"));
        o.err = readFile(capture_.file("err"));
        return o;
    }

private:
    TempDir capture_;
    pid_t pid_ = 0;
    int status_ = 0;
    bool done_ = false;
};

Outcome run(const fs::path& config, std::vector<std::string> args) {
    return Cli(config, std::move(args)).wait();
}

// `count` JPEGs "p0001.jpg" ... in `folder`, each made unique by the bytes after
// its end; answers each file's bytes by its name.
std::map<std::string, std::string> photos(const fs::path& folder, int count) {
    fs::create_directories(folder);
    const std::string jpeg = readFile(sample("jpeg/photo_160x90.jpg"));
    std::map<std::string, std::string> made;
    for (int i = 1; i <= count; ++i) {
        char name[32];
        std::snprintf(name, sizeof name, "p%04d.jpg", i);
        const std::string bytes = jpeg + "file " + std::to_string(i);
        std::ofstream(folder / name, std::ios::binary) << bytes;
        made[name] = bytes;
    }
    return made;
}

std::map<std::string, std::string> contents(const fs::path& folder) {
    std::map<std::string, std::string> out;
    for (const auto& entry : fs::directory_iterator(folder))
        out[entry.path().filename().string()] = readFile(entry.path());
    return out;
}

fs::path journalOf(const fs::path& config) {
    return converter::journalPath(config / "Marrowfen");
}

TEST(CliMove, RefusesARunThatWouldChangeAFileBeforeTouchingAnything) {
    struct Case {
        std::vector<std::string> options;
        std::string message;
    };
    const Case cases[] = {
        {{"--format", "jpg"}, "--move: the output format must be original"},
        {{"--format", "original", "--strip-metadata"},
         "--move: removing metadata would change the files"},
        {{"--format", "original", "--overwrite"},
         "--move: a rename never replaces a file: overwriting must be off"},
        {{"--format", "original", "--resize", "maxWidth:50"}, "would be re-encoded"},
    };
    for (const Case& c : cases) {
        TempDir dir;
        const auto before = photos(dir.path() / "in", 3);
        std::vector<std::string> args = {"convert", "--move", "--pattern", "x{n}"};
        args.insert(args.end(), c.options.begin(), c.options.end());
        args.push_back((dir.path() / "in").string());
        for (bool dryRun : {false, true}) {
            if (dryRun) args.insert(args.begin() + 1, "--dry-run");
            const Outcome o = run(dir.path() / "config", args);
            EXPECT_EQ(o.exit, 2) << o.err;
            EXPECT_NE(o.err.find(c.message), std::string::npos) << o.err;
            EXPECT_EQ(o.out, "");
            EXPECT_EQ(contents(dir.path() / "in"), before);
            EXPECT_FALSE(fs::exists(journalOf(dir.path() / "config")));
        }
    }
}

TEST(CliMove, MovesThenUndoesAndASecondUndoHasNothingToDo) {
    TempDir dir;
    const fs::path in = dir.path() / "in", config = dir.path() / "config";
    const auto before = photos(in, 3);

    const Outcome dry = run(config, {"convert", "--format", "original", "--move", "--dry-run",
                                     "--pattern", "p{n:2:1:4}", in.string()});
    EXPECT_EQ(dry.exit, 0) << dry.err;
    EXPECT_EQ(dry.out, (in / "p0001.jpg").string() + " → " + (in / "p0002.jpg").string() + "\n" +
                           (in / "p0002.jpg").string() + " → " + (in / "p0003.jpg").string() + "\n" +
                           (in / "p0003.jpg").string() + " → " + (in / "p0004.jpg").string() + "\n");
    EXPECT_EQ(contents(in), before);

    const Outcome moved = run(config, {"convert", "--format", "original", "--move", "--pattern",
                                       "p{n:2:1:4}", in.string()});
    EXPECT_EQ(moved.exit, 0) << moved.err;
    EXPECT_EQ(moved.out, dry.out + "3 moved, 0 failed\n");
    EXPECT_EQ(contents(in), (std::map<std::string, std::string>{{"p0002.jpg", before.at("p0001.jpg")},
                                                                {"p0003.jpg", before.at("p0002.jpg")},
                                                                {"p0004.jpg", before.at("p0003.jpg")}}));

    const Outcome undone = run(config, {"undo"});
    EXPECT_EQ(undone.exit, 0) << undone.err;
    EXPECT_EQ(undone.out, "3 moved back, 0 at their old path already, 0 refused\n");
    EXPECT_EQ(contents(in), before);
    const Outcome again = run(config, {"undo"});
    EXPECT_EQ(again.exit, 0);
    EXPECT_EQ(again.out, "nothing to undo\n");

    const Outcome wrong = run(config, {"undo", in.string()});
    EXPECT_EQ(wrong.exit, 2);
    EXPECT_NE(wrong.err.find("undo: takes no paths"), std::string::npos);
}

TEST(CliMove, UndoRefusesAFileWhoseBytesChangedAndSaysWhy) {
    TempDir dir;
    const fs::path in = dir.path() / "in", config = dir.path() / "config";
    const auto before = photos(in, 2);
    ASSERT_EQ(run(config, {"convert", "--format", "original", "--move", "--pattern", "new{n}",
                           in.string()})
                  .exit,
              0);
    std::ofstream(in / "new001.jpg", std::ios::app) << "touched up";
    const Outcome undone = run(config, {"undo"});
    EXPECT_EQ(undone.exit, 1);
    EXPECT_EQ(undone.out, (in / "new001.jpg").string() + ": not moved back to " +
                              (in / "p0001.jpg").string() + ": " + (in / "new001.jpg").string() +
                              " no longer holds the file moved there\n" +
                              "1 moved back, 0 at their old path already, 1 refused\n");
    EXPECT_EQ(readFile(in / "p0002.jpg"), before.at("p0002.jpg"));
    EXPECT_FALSE(fs::exists(in / "p0001.jpg"));
}

// "p0002.jpg" for "p0001.jpg": each file's new name in the kill test.
std::string nextName(const std::string& name) {
    char next[32];
    std::snprintf(next, sizeof next, "p%04d.jpg", std::stoi(name.substr(1, 4)) + 1);
    return next;
}

// Every file, told by its bytes, once at its old or its new name, and the journal
// in agreement with the disk.
void expectEveryFileOnceAtItsOldOrNewPath(const fs::path& in,
                                          const std::map<std::string, std::string>& before,
                                          const fs::path& config, const std::string& label) {
    SCOPED_TRACE(label);
    const auto now = contents(in);
    // Exactly as many files as before: none lost, none doubled, no temporary left.
    ASSERT_EQ(now.size(), before.size());
    std::map<std::string, std::string> whereIs;  // old name → name now
    for (const auto& [name, bytes] : now) {
        std::string old;
        for (const auto& [oldName, oldBytes] : before)
            if (oldBytes == bytes) old = oldName;
        ASSERT_FALSE(old.empty()) << name << " holds no file of the run";
        ASSERT_TRUE(whereIs.emplace(old, name).second) << old << " is there twice";
    }
    for (const auto& [old, name] : whereIs)
        EXPECT_TRUE(name == old || name == nextName(old)) << old << " is at " << name;
    // A move the journal marks done was made, a file it names no move for was not
    // moved, and a move it leaves open (announced with its batch and not yet made,
    // or made just before the kill) has its file at one of its two names, as above.
    auto journal = converter::readRenameJournal(journalOf(config));
    ASSERT_TRUE(journal) << journal.error().message();
    std::map<std::string, converter::JournalStep::State> journaled;
    for (const auto& step : journal->steps) {
        const std::string from = fs::path(step.from).filename().string();
        EXPECT_EQ(fs::path(step.to).filename().string(), nextName(from));
        journaled[from] = step.state;
    }
    for (const auto& [old, name] : whereIs) {
        const auto step = journaled.find(old);
        if (step == journaled.end()) {
            EXPECT_EQ(name, old) << old << " moved without a journal line";
        } else if (step->second == converter::JournalStep::State::Done) {
            EXPECT_NE(name, old) << old << " is marked done but did not move";
        }
    }
}

TEST(CliMove, AKilledRunLeavesEveryFileAtItsOldOrNewPathAndUndoBringsAllBack) {
    // The moves made before the kill (the journal's "done" lines); a run may also
    // end before it.
    for (const int killAfter : {0, 1, 25, 120, 290}) {
        const std::string label = "killed after " + std::to_string(killAfter) + " moves";
        TempDir dir;
        const fs::path in = dir.path() / "in", config = dir.path() / "config";
        const auto before = photos(in, 300);
        // Each file's new name is the next one's old name: one chain of 300 moves.
        Cli cli(config, {"convert", "--format", "original", "--move", "--pattern", "p{n:2:1:4}",
                         in.string()});
        const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(60);
        for (;;) {
            if (cli.ended() || std::chrono::steady_clock::now() > deadline) break;
            const std::string journal = readFile(journalOf(config));
            std::size_t moves = 0;
            for (std::size_t at = journal.find("\ndone "); at != std::string::npos;
                 at = journal.find("\ndone ", at + 1))
                ++moves;
            if (moves >= static_cast<std::size_t>(killAfter)) break;
            std::this_thread::sleep_for(std::chrono::microseconds(200));
        }
        cli.kill();
        const Outcome killed = cli.wait();
        EXPECT_TRUE(killed.exit == 128 + SIGKILL || killed.exit == 0) << label << killed.err;

        if (fs::exists(journalOf(config))) expectEveryFileOnceAtItsOldOrNewPath(in, before, config, label);
        else EXPECT_EQ(contents(in), before) << label;

        const Outcome undone = run(config, {"undo"});
        EXPECT_EQ(undone.exit, 0) << label << ": " << undone.out << undone.err;
        EXPECT_TRUE(contents(in) == before) << label << ": undo did not bring every file back";
        EXPECT_EQ(run(config, {"undo"}).out, "nothing to undo\n") << label;
    }
}

}  // namespace
}  // namespace marrowfen::cli
