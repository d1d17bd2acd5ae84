// Folders opened at every depth: the order, the relative folders, what is passed
// over (hidden entries, links to folders) and the folders that cannot be read.

#include <gtest/gtest.h>

#include <filesystem>
#include <fstream>
#include <utility>

#include "intake/intake.hpp"
#include "read_override.hpp"
#include "testdata.hpp"

namespace marrowfen::intake {
namespace {

namespace fs = std::filesystem;
using converter::ImageFile;
using marrowfen::testing::sample;
using marrowfen::testing::TempDir;
using marrowfen::testing::WithoutReadOverride;

void put(const fs::path& to) {
    fs::create_directories(to.parent_path());
    fs::copy_file(sample("jpeg/photo_160x90.jpg"), to, fs::copy_options::overwrite_existing);
}

// Each record as "relative folder|name.ext".
std::vector<std::string> rowsOf(const std::vector<ImageFile>& files) {
    std::vector<std::string> rows;
    for (const ImageFile& f : files) rows.push_back(f.RelativeDir + "|" + f.Name + "." + f.Ext);
    return rows;
}

// A photo library four folders deep, with what a walk must pass over: hidden
// files and folders, links to folders that lead back up (a loop) and a link to
// a file, which is taken like the file.
struct Library {
    TempDir dir;
    fs::path root = dir.path() / "library";

    Library() {
        put(root / "a.jpg");
        put(root / "z.jpg");
        put(root / ".hidden.jpg");
        put(root / ".cache" / "x.jpg");
        put(root / "2019" / "b.jpg");
        put(root / "2019" / ".thumbnails" / "y.jpg");
        put(root / "2019" / "summer" / "c.jpg");
        put(root / "2019" / "summer" / "beach" / "d.jpg");
        put(root / "2019" / "summer" / "beach" / "day1" / "f.jpg");
        fs::create_directory_symlink("../../..", root / "2019" / "summer" / "beach" / "up");
        fs::create_directory_symlink(".", root / "2019" / "self");
        fs::create_symlink("../b.jpg", root / "2019" / "summer" / "alias.jpg");
        std::ofstream(root / "2019" / "notes.txt") << "not an image";
        put(root / "locked" / "e.jpg");
        put(root / "zz" / "g.jpg");
    }
};

std::vector<std::string> wholeTree() {
    return {"|a.jpg",
            "|z.jpg",
            "2019|b.jpg",
            "2019/summer|alias.jpg",
            "2019/summer|c.jpg",
            "2019/summer/beach|d.jpg",
            "2019/summer/beach/day1|f.jpg",
            "locked|e.jpg",
            "zz|g.jpg"};
}

TEST(FolderTree, EveryDepthInOrderWithoutHiddenEntriesOrFollowedLinks) {
    Library lib;
    auto found = findImageFiles({lib.root.string()}, Options{.readImageDetails = false,
                                                             .recursive = true});
    EXPECT_EQ(rowsOf(found.files), wholeTree());
    EXPECT_TRUE(found.unreadable.empty());
    // The path is the one the walk reached it by; the link to a file is kept as a link.
    EXPECT_EQ(found.files[6].Path, (lib.root / "2019/summer/beach/day1/f.jpg").string());
    EXPECT_EQ(found.files[3].Path, (lib.root / "2019/summer/alias.jpg").string());

    // One level deep, as without the switch: no relative folders, and hidden files
    // are taken as they always were.
    auto flat = findImageFiles({lib.root.string()}, Options{.readImageDetails = false});
    EXPECT_EQ(rowsOf(flat.files), (std::vector<std::string>{"|.hidden.jpg", "|a.jpg", "|z.jpg"}));

    // A file given by itself has no relative folder; a sub-folder given by itself
    // is the root of its own files.
    auto mixed = findImageFiles(
        {(lib.root / "2019/b.jpg").string(), (lib.root / "2019/summer/beach").string()},
        Options{.readImageDetails = false, .recursive = true});
    EXPECT_EQ(rowsOf(mixed.files),
              (std::vector<std::string>{"|b.jpg", "|d.jpg", "day1|f.jpg"}));
}

TEST(FolderTree, StreamsInChunksThatAddUpToTheWholeList) {
    Library lib;
    std::vector<std::vector<ImageFile>> chunks;
    streamImageFiles({lib.root.string()}, Options{.readImageDetails = true, .recursive = true},
                     {.rows = [&](std::vector<ImageFile> rows) { chunks.push_back(std::move(rows)); },
                      .unreadable = {}});
    std::vector<ImageFile> all;
    for (auto& chunk : chunks) {
        EXPECT_FALSE(chunk.empty());
        for (ImageFile& f : chunk) all.push_back(std::move(f));
    }
    EXPECT_EQ(rowsOf(all), wholeTree());
    EXPECT_GT(chunks.size(), 1u) << "rows leave folder by folder, not all at the end";
    for (const ImageFile& f : all) EXPECT_EQ(f.Width, 160) << f.Path;
}

TEST(FolderTree, AFolderWithoutPermissionIsReportedAndTheRestQueues) {
    Library lib;
    fs::permissions(lib.root / "locked", fs::perms::none);
    std::vector<UnreadableFolder> told;
    std::vector<ImageFile> rows;
    {
        WithoutReadOverride asAnyone;
        if (!asAnyone.works()) GTEST_SKIP() << "cannot give up the superuser's read override";
        streamImageFiles({lib.root.string()}, Options{.readImageDetails = false, .recursive = true},
                         {.rows =
                              [&](std::vector<ImageFile> chunk) {
                                  for (ImageFile& f : chunk) rows.push_back(std::move(f));
                              },
                          .unreadable = [&](const UnreadableFolder& f) { told.push_back(f); }});
    }
    fs::permissions(lib.root / "locked", fs::perms::owner_all);
    auto expected = wholeTree();
    std::erase(expected, "locked|e.jpg");
    EXPECT_EQ(rowsOf(rows), expected) << "the folders after it are still walked";
    EXPECT_EQ(told, (std::vector<UnreadableFolder>{
                        {(lib.root / "locked").string(), "permission denied"}}));
}

TEST(FolderTree, AFolderThatGoesAwayMidWalkIsReported) {
    // Each folder's files are handed on before its sub-folders are opened, so a
    // sub-folder removed at that moment is gone by the time the walk gets there.
    Library lib;
    std::vector<UnreadableFolder> told;
    std::vector<ImageFile> rows;
    bool removed = false;
    streamImageFiles({lib.root.string()}, Options{.readImageDetails = false, .recursive = true},
                     {.rows =
                          [&](std::vector<ImageFile> chunk) {
                              if (!removed) removed = fs::remove_all(lib.root / "locked") > 0;
                              for (ImageFile& f : chunk) rows.push_back(std::move(f));
                          },
                      .unreadable = [&](const UnreadableFolder& f) { told.push_back(f); }});
    ASSERT_TRUE(removed);
    EXPECT_EQ(told, (std::vector<UnreadableFolder>{
                        {(lib.root / "locked").string(), "no such file or directory"}}));
    EXPECT_EQ(rowsOf(rows).back(), "zz|g.jpg");
}

TEST(FolderTree, AGivenFolderThatCannotBeOpenedIsReportedToo) {
    // Without the switch as well: a dropped folder that gives nothing says why.
    Library lib;
    fs::permissions(lib.root / "locked", fs::perms::none);
    Found found;
    {
        WithoutReadOverride asAnyone;
        if (!asAnyone.works()) GTEST_SKIP() << "cannot give up the superuser's read override";
        found = findImageFiles({(lib.root / "locked").string()}, Options{.readImageDetails = false});
    }
    fs::permissions(lib.root / "locked", fs::perms::owner_all);
    EXPECT_TRUE(found.files.empty());
    ASSERT_EQ(found.unreadable.size(), 1u);
    EXPECT_EQ(found.unreadable[0].reason, "permission denied");
}

}  // namespace
}  // namespace marrowfen::intake
