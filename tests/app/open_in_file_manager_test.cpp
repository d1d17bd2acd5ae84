// Revealing a file: the commands built for the desktop, and starting programs
// without waiting for them.

#include "app/open_in_file_manager.hpp"

#include <sys/stat.h>
#include <unistd.h>

#include <chrono>
#include <filesystem>
#include <fstream>
#include <thread>

#include <gtest/gtest.h>

#include "testdata.hpp"

namespace marrowfen::app {
namespace {

using marrowfen::testing::TempDir;

// Polls for a file that a started program writes; gives up after a generous
// time so that a broken spawn fails the test instead of hanging it.
bool appears(const std::string& path) {
    for (int i = 0; i < 500; ++i) {
        if (std::filesystem::exists(path)) return true;
        std::this_thread::sleep_for(std::chrono::milliseconds(20));
    }
    return false;
}

TEST(FileUri, EncodesEverythingButUnreservedCharactersAndSlashes) {
    struct Case {
        std::string path, uri;
    };
    const std::vector<Case> cases = {
        {"/home/ann/out/photo_001.jpg", "file:///home/ann/out/photo_001.jpg"},
        {"/tmp/a b/c~d.png", "file:///tmp/a%20b/c~d.png"},
        {"/tmp/it's [1]\\\"x\".jpg", "file:///tmp/it%27s%20%5B1%5D%5C%22x%22.jpg"},
        {"/tmp/100%.jpg", "file:///tmp/100%25.jpg"},
        {"/tmp/café.png", "file:///tmp/caf%C3%A9.png"},
        {"/tmp/a?b#c&d.jpg", "file:///tmp/a%3Fb%23c%26d.jpg"},
    };
    for (const auto& c : cases) EXPECT_EQ(fileUri(c.path), c.uri);
}

TEST(RevealCommands, ShowItemsCarriesTheUriAsOneQuotedArgument) {
    auto cmd = showItemsCommand("/tmp/x'],['y/a b.jpg");
    ASSERT_GE(cmd.size(), 3u);
    EXPECT_EQ(cmd[0], "gdbus");
    // The path cannot close the GVariant string: its quote is percent-encoded.
    EXPECT_EQ(cmd[cmd.size() - 2], "['file:///tmp/x%27%5D%2C%5B%27y/a%20b.jpg']");
    EXPECT_EQ(cmd.back(), "''");
    EXPECT_NE(std::find(cmd.begin(), cmd.end(), "org.freedesktop.FileManager1.ShowItems"),
              cmd.end());
}

TEST(RevealCommands, FallbackOpensOnlyAFolderThatExists) {
    TempDir dir;
    const std::string script = dir.file("run-me.sh");
    std::ofstream(script) << "#!/bin/sh\n";
    EXPECT_EQ(openFolderCommand(dir.file("a.jpg")),
              (std::vector<std::string>{"xdg-open", dir.path().string()}));
    EXPECT_EQ(openFolderCommand("/a.jpg"), (std::vector<std::string>{"xdg-open", "/"}));
    // Opening the script "as a folder" would run it with its default application.
    EXPECT_EQ(openFolderCommand(script + "/x"), std::vector<std::string>{});
    EXPECT_EQ(openFolderCommand(dir.file("missing") + "/a.jpg"), std::vector<std::string>{});
}

TEST(SpawnDetached, ReturnsWhileTheProgramStillRuns) {
    TempDir dir;
    std::string fifo = dir.file("gate");
    ASSERT_EQ(mkfifo(fifo.c_str(), 0600), 0);
    std::string done = dir.file("done");

    // The program blocks until the test opens the gate, so a caller that waited
    // for it would never get here.
    ASSERT_TRUE(spawnDetached({"sh", "-c", "read x < \"$0\"; touch \"$1\"", fifo, done}));
    { std::ofstream(fifo) << "go\n"; }
    EXPECT_TRUE(appears(done));
}

TEST(SpawnDetached, RunsTheFallbackOnlyWhenTheFirstProgramFails) {
    TempDir dir;
    ASSERT_TRUE(spawnDetached({"sh", "-c", "exit 3"}, {"touch", dir.file("fallback")}));
    EXPECT_TRUE(appears(dir.file("fallback")));

    // The first program's own mark is written after its fallback would have
    // been, had there been one, so its absence then is certain.
    ASSERT_TRUE(spawnDetached({"sh", "-c", "touch \"$0\"", dir.file("first")},
                              {"touch", dir.file("unwanted")}));
    ASSERT_TRUE(appears(dir.file("first")));
    ASSERT_TRUE(spawnDetached({"sh", "-c", "exit 1"}, {"touch", dir.file("sentinel")}));
    ASSERT_TRUE(appears(dir.file("sentinel")));
    EXPECT_FALSE(std::filesystem::exists(dir.file("unwanted")));
}

TEST(SpawnDetached, AMissingProgramIsReportedAndNothingRuns) {
    TempDir dir;
    EXPECT_FALSE(spawnDetached({"marrowfen-no-such-program"}, {"touch", dir.file("x")}));
    EXPECT_FALSE(spawnDetached({}));
}

TEST(SpawnDetached, TheProgramSeesNoneOfOurStreams) {
    TempDir dir;
    std::string out = dir.file("out");
    // Anything the file manager prints must not reach our standard output.
    // Command substitution runs readlink in a child, so /proc/$$ shows the
    // shell's own descriptors as they were given to it.
    ASSERT_TRUE(spawnDetached(
        {"sh", "-c",
         "a=$(readlink /proc/$$/fd/0); b=$(readlink /proc/$$/fd/1); c=$(readlink /proc/$$/fd/2); "
         "echo \"$a $b $c\" > \"$0.tmp\"; mv \"$0.tmp\" \"$0\"",
         out}));
    ASSERT_TRUE(appears(out));
    std::ifstream in(out);
    std::string text((std::istreambuf_iterator<char>(in)), {});
    EXPECT_EQ(text, "/dev/null /dev/null /dev/null\n");
}

}  // namespace
}  // namespace marrowfen::app
