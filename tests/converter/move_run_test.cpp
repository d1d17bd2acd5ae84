// Renaming the originals: which runs may move their sources, where each file
// goes (chains and circles of names included), within and across file systems,
// the journal that every move is written to, and undoing the last rename.

#include "converter/move_run.hpp"

#include <gtest/gtest.h>
#include <sys/stat.h>
#include <unistd.h>

#include <filesystem>
#include <fstream>
#include <map>
#include <random>

#include "converter/name_plan.hpp"
#include "converter/rename_journal.hpp"
#include "testdata.hpp"

namespace marrowfen::converter {
namespace {

namespace fs = std::filesystem;
using marrowfen::testing::readFile;
using marrowfen::testing::sample;
using marrowfen::testing::TempDir;

constexpr const char* kJpeg = "jpeg/photo_160x90.jpg";

// A folder on another file system than the temporary folder, removed at the
// end; empty when there is none to write to.
class OtherFileSystem {
public:
    OtherFileSystem() {
        struct stat tmp {}, shm {};
        if (::stat(fs::temp_directory_path().c_str(), &tmp) != 0 ||
            ::stat("/dev/shm", &shm) != 0 || tmp.st_dev == shm.st_dev ||
            ::access("/dev/shm", W_OK) != 0)
            return;
        std::random_device rd;
        path_ = fs::path("/dev/shm") / ("marrowfen-test-" + std::to_string(rd()));
        std::error_code ec;
        if (!fs::create_directories(path_, ec)) path_.clear();
    }
    ~OtherFileSystem() {
        std::error_code ec;
        if (!path_.empty()) fs::remove_all(path_, ec);
    }
    const fs::path& path() const { return path_; }

private:
    fs::path path_;
};

// Every regular file below `root` with its bytes, by its path below `root`;
// `skip` (a folder below root) is left out.
std::map<std::string, std::string> tree(const fs::path& root, const std::string& skip = "config") {
    std::map<std::string, std::string> out;
    for (auto it = fs::recursive_directory_iterator(root); it != fs::recursive_directory_iterator();
         ++it) {
        const std::string relative = fs::relative(it->path(), root).string();
        if (relative == skip) {
            it.disable_recursion_pending();
            continue;
        }
        if (it->is_regular_file()) out[relative] = readFile(it->path());
    }
    return out;
}

// A JPEG made unique by the bytes after its end, which no reader looks at.
void writePhoto(const fs::path& path, int tag) {
    fs::create_directories(path.parent_path());
    std::string bytes = readFile(sample(kJpeg));
    bytes += "tail " + std::to_string(tag);
    std::ofstream(path, std::ios::binary) << bytes;
}

ImageFile queued(const fs::path& path) {
    ImageFile file;
    file.ID = path.filename().string();
    file.Path = path.string();
    file.Name = path.stem().string();
    file.Ext = path.extension().string().substr(1);
    return file;
}

Settings renaming(const std::string& pattern, const std::string& outputDir = {}) {
    Settings settings;
    settings.OutputFormat = "original";
    settings.NamingPattern = pattern;
    settings.OutputDir = outputDir;
    settings.MoveOriginals = true;
    return settings;
}

struct World {
    TempDir dir;
    fs::path config = dir.path() / "config";
    std::vector<ImageFile> files;

    // Files named `names` in "in", in that input order.
    explicit World(const std::vector<std::string>& names) {
        int tag = 0;
        for (const std::string& name : names) {
            writePhoto(dir.path() / "in" / name, ++tag);
            files.push_back(queued(dir.path() / "in" / name));
        }
    }

    Expected<std::vector<RunResult>> move(const Settings& settings) const {
        return moveOriginals(files, settings, {}, config);
    }
};

std::vector<std::string> outputNames(const std::vector<RunResult>& ran) {
    std::vector<std::string> out;
    for (const RunResult& r : ran)
        out.push_back(r.result.Success ? fs::path(r.result.Output).filename().string()
                                       : "error: " + r.result.Error);
    return out;
}

TEST(MoveRefusal, OnlyRunsThatCopyEveryFileAsItIsMayMoveThem) {
    struct Case {
        const char* label;
        void (*change)(Settings&, std::vector<ImageFile>&);
        const char* reason;  // "" when allowed
    };
    const Case cases[] = {
        {"a plain rename", [](Settings&, std::vector<ImageFile>&) {}, ""},
        {"a resize that changes nothing",
         [](Settings& s, std::vector<ImageFile>&) {
             s.ResizeMode = "fit", s.ResizeWidth = 4000, s.ResizeHeight = 4000;
         },
         ""},
        {"another format", [](Settings& s, std::vector<ImageFile>&) { s.OutputFormat = "jpg"; },
         "format"},
        {"stripping metadata", [](Settings& s, std::vector<ImageFile>&) { s.Metadata = "none"; },
         "strip"},
        {"overwriting", [](Settings& s, std::vector<ImageFile>&) { s.Overwrite = true; },
         "overwrite"},
        {"a resize that shrinks",
         [](Settings& s, std::vector<ImageFile>&) { s.ResizeMode = "maxWidth", s.ResizeWidth = 50; },
         "pixels"},
        {"a watermark",
         [](Settings& s, std::vector<ImageFile>&) {
             s.WatermarkEnabled = true, s.WatermarkPath = sample(kJpeg);
         },
         "pixels"},
        {"one file's crop",
         [](Settings&, std::vector<ImageFile>& f) {
             f[1].Edits.CropEnabled = true, f[1].Edits.CropW = 0.5, f[1].Edits.CropH = 1;
         },
         "pixels"},
        {"one file's adjustment",
         [](Settings&, std::vector<ImageFile>& f) { f[0].Edits.Brightness = 10; }, "pixels"},
    };
    for (const Case& c : cases) {
        World w({"a.jpg", "b.jpg"});
        Settings settings = renaming("renamed-{name}");
        c.change(settings, w.files);
        const auto refusal = moveRefusal(w.files, settings);
        EXPECT_EQ(refusal ? refusal->reason : "", c.reason) << c.label;
        const auto before = tree(w.dir.path());
        auto moved = w.move(settings);
        if (std::string(c.reason).empty()) {
            ASSERT_TRUE(moved) << c.label << ": " << moved.error().message();
            continue;
        }
        ASSERT_FALSE(moved) << c.label;
        EXPECT_EQ(moved.error().message(), "cannot rename originals: " + refusal->message) << c.label;
        // Refused before anything was touched: no file moved, no journal begun.
        EXPECT_EQ(tree(w.dir.path()), before) << c.label;
        EXPECT_FALSE(fs::exists(journalPath(w.config))) << c.label;
    }
}

// Where the files go, run in a fresh world each: the names are the plan's, no
// file is ever replaced, and undo brings back exactly what was there.
TEST(MoveOriginals, MovesToThePlannedNamesAndUndoRestoresEverything) {
    struct Case {
        const char* label;
        std::vector<std::string> names;  // in input order
        std::vector<std::string> existing;  // other files in "in"
        std::string pattern;
        std::vector<std::string> expected;  // the new names, in input order
    };
    const Case cases[] = {
        {"plain renames", {"a.jpg", "b.jpg"}, {}, "new-{name}", {"new-a.jpg", "new-b.jpg"}},
        {"a chain: each new name is the next file's old one",
         {"1.jpg", "2.jpg", "3.jpg"}, {}, "{n:2:1:1}", {"2.jpg", "3.jpg", "4.jpg"}},
        {"a circle of three", {"2.jpg", "3.jpg", "1.jpg"}, {}, "{n:1:1:1}",
         {"1.jpg", "2.jpg", "3.jpg"}},
        {"a swap", {"2.jpg", "1.jpg"}, {}, "{n:1:1:1}", {"1.jpg", "2.jpg"}},
        {"a name taken by a file outside the run",
         {"keep.jpg", "x.jpg", "y.jpg"}, {"same.jpg"}, "same",
         {"same_2.jpg", "same_3.jpg", "same_4.jpg"}},
        {"a file whose new name is its old one stays", {"a.jpg", "b.jpg"}, {}, "{name}",
         {"a.jpg", "b.jpg"}},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.label);
        World w(c.names);
        for (const std::string& name : c.existing) writePhoto(w.dir.path() / "in" / name, 99);
        const auto before = tree(w.dir.path());
        const Settings settings = renaming(c.pattern);
        auto plan = planOutputNames(w.files, settings);
        ASSERT_TRUE(plan);
        auto moved = w.move(settings);
        ASSERT_TRUE(moved) << moved.error().message();
        EXPECT_EQ(outputNames(*moved), c.expected);
        for (std::size_t i = 0; i < moved->size(); ++i) {
            const Result& r = (*moved)[i].result;
            EXPECT_EQ(r.Output, (*plan)[i].output);
            EXPECT_TRUE(r.Lossless);
            // Each file's own bytes under its new name.
            EXPECT_EQ(readFile(r.Output), before.at("in/" + c.names[i])) << r.Output;
        }
        // Nothing but the renamed files: no copies, no hidden names left.
        auto after = tree(w.dir.path());
        EXPECT_EQ(after.size(), before.size());

        auto undone = undoLastRename(w.config);
        ASSERT_TRUE(undone) << undone.error().message();
        EXPECT_TRUE(undone->refused.empty());
        EXPECT_EQ(tree(w.dir.path()), before);
        auto again = undoLastRename(w.config);
        ASSERT_TRUE(again);
        EXPECT_TRUE(again->nothingToUndo);
    }
}

TEST(MoveOriginals, AcrossFileSystemsCopiesChecksAndRemovesAndUndoComesBack) {
    const OtherFileSystem other;
    if (other.path().empty())
        GTEST_SKIP() << "no writable folder on a second file system (/dev/shm) to move across";
    World w({"a.jpg", "b.jpg", "c.jpg"});
    const auto before = tree(w.dir.path());
    ::chmod(w.files[0].Path.c_str(), 0640);
    struct stat source {};
    ASSERT_EQ(::stat(w.files[0].Path.c_str(), &source), 0);

    const Settings settings = renaming("moved-{name}", (other.path() / "out").string());
    auto moved = w.move(settings);
    ASSERT_TRUE(moved) << moved.error().message();
    ASSERT_EQ(moved->size(), 3u);
    for (std::size_t i = 0; i < 3; ++i) {
        const Result& r = (*moved)[i].result;
        ASSERT_TRUE(r.Success) << r.Error;
        EXPECT_EQ(fs::path(r.Output).parent_path(), other.path() / "out");
        EXPECT_EQ(readFile(r.Output), before.at("in/" + fs::path(w.files[i].Path).filename().string()));
        EXPECT_FALSE(fs::exists(w.files[i].Path));
    }
    // A move keeps the file's permission bits and modification time, as a rename does.
    struct stat copy {};
    ASSERT_EQ(::stat((*moved)[0].result.Output.c_str(), &copy), 0);
    EXPECT_EQ(copy.st_mode & 07777, 0640u);
    EXPECT_EQ(copy.st_mtim.tv_sec, source.st_mtim.tv_sec);
    EXPECT_EQ(copy.st_mtim.tv_nsec, source.st_mtim.tv_nsec);
    // Only the three files: no temporary copy left behind.
    EXPECT_EQ(std::distance(fs::directory_iterator(other.path() / "out"), fs::directory_iterator()), 3);

    auto journal = readRenameJournal(journalPath(w.config));
    ASSERT_TRUE(journal);
    ASSERT_EQ(journal->steps.size(), 3u);
    for (const JournalStep& step : journal->steps) {
        EXPECT_EQ(step.state, JournalStep::State::Done);
        EXPECT_TRUE(fs::path(step.from).is_absolute());
        auto digest = digestFile(step.to);
        ASSERT_TRUE(digest);
        EXPECT_EQ(digest->size, step.size);
        EXPECT_EQ(digest->hash, step.hash);
    }

    auto undone = undoLastRename(w.config);
    ASSERT_TRUE(undone) << undone.error().message();
    EXPECT_EQ(undone->restored, 3u);
    EXPECT_TRUE(undone->refused.empty());
    EXPECT_EQ(tree(w.dir.path()), before);
    EXPECT_EQ(std::distance(fs::directory_iterator(other.path() / "out"), fs::directory_iterator()), 0);
}

TEST(UndoLastRename, RefusesFilesThatChangedOrWhoseOldNameIsTakenAndCanBeRepeated) {
    World w({"a.jpg", "b.jpg", "c.jpg", "d.jpg"});
    const auto before = tree(w.dir.path());
    auto moved = w.move(renaming("z-{name}"));
    ASSERT_TRUE(moved);
    const fs::path in = w.dir.path() / "in";
    // One file edited after the rename, one deleted, one old name taken anew.
    std::ofstream(in / "z-a.jpg", std::ios::app) << "edited";
    const std::string deleted = readFile(in / "z-b.jpg");
    fs::remove(in / "z-b.jpg");
    std::ofstream(in / "c.jpg") << "a new file";

    auto undone = undoLastRename(w.config);
    ASSERT_TRUE(undone) << undone.error().message();
    EXPECT_FALSE(undone->nothingToUndo);
    EXPECT_EQ(undone->restored, 1u);  // d
    std::map<std::string, std::string> reasons;
    for (const UndoRefusal& r : undone->refused) reasons[fs::path(r.from).filename().string()] = r.reason;
    EXPECT_EQ(reasons, (std::map<std::string, std::string>{
                           {"a.jpg", "changed"}, {"b.jpg", "missing"}, {"c.jpg", "taken"}}));
    // The refused files are left as they are; nothing was replaced.
    EXPECT_EQ(readFile(in / "c.jpg"), "a new file");
    EXPECT_EQ(readFile(in / "z-c.jpg"), before.at("in/c.jpg"));
    EXPECT_TRUE(readFile(in / "z-a.jpg").ends_with("edited"));

    // Once the causes are dealt with, the same undo finishes the work.
    std::ofstream(in / "z-a.jpg", std::ios::binary | std::ios::trunc) << before.at("in/a.jpg");
    std::ofstream(in / "z-b.jpg", std::ios::binary) << deleted;
    fs::remove(in / "c.jpg");
    undone = undoLastRename(w.config);
    ASSERT_TRUE(undone) << undone.error().message();
    EXPECT_TRUE(undone->refused.empty());
    EXPECT_EQ(undone->restored, 3u);
    EXPECT_EQ(undone->unchanged, 1u);
    EXPECT_EQ(tree(w.dir.path()), before);
    EXPECT_TRUE(undoLastRename(w.config)->nothingToUndo);
}

// A move cut short with the file under both names: the new name goes only when it
// is surely the run's own, never when it may be another file with the same bytes.
TEST(UndoLastRename, RemovesASecondNameOnlyWhenItIsTheRunsOwn) {
    struct Case {
        const char* label;
        bool copied;  // the journal says the copy took the new name
        bool link;    // the new name is a second link to the file
        bool newKept;
        std::size_t restored, unchanged;
    };
    const Case cases[] = {
        {"a copy across file systems before the source went", true, false, false, 1, 0},
        {"a second link left by a rename done in two steps", false, true, false, 1, 0},
        {"an open move and another file with the same bytes", false, false, true, 0, 1},
    };
    for (const Case& c : cases) {
        TempDir dir;
        const fs::path from = dir.path() / "a.jpg", to = dir.path() / "b.jpg";
        writePhoto(from, 1);
        if (c.link)
            fs::create_hard_link(from, to);
        else
            fs::copy_file(from, to);
        const auto digest = digestFile(from.string()).value();
        {
            fs::create_directories(dir.path() / "config");
            auto writer = JournalWriter::create(journalPath(dir.path() / "config"));
            ASSERT_TRUE(writer);
            const auto step = writer->intend(from.string(), to.string(), digest.size, digest.hash);
            ASSERT_TRUE(step);
            if (c.copied) {
                ASSERT_TRUE(writer->copied(*step));
            }
            ASSERT_TRUE(writer->finish());
        }
        auto undone = undoLastRename(dir.path() / "config");
        ASSERT_TRUE(undone) << c.label << ": " << undone.error().message();
        EXPECT_TRUE(undone->refused.empty()) << c.label;
        EXPECT_EQ(undone->restored, c.restored) << c.label;
        EXPECT_EQ(undone->unchanged, c.unchanged) << c.label;
        EXPECT_EQ(fs::exists(to), c.newKept) << c.label;
        EXPECT_EQ(digestFile(from.string()).value(), digest) << c.label;
    }
}

TEST(UndoLastRename, ThousandFilesComeBackExactly) {
    std::vector<std::string> names;
    for (int i = 0; i < 1000; ++i) {
        char name[32];
        std::snprintf(name, sizeof name, "IMG_%04d.jpg", i);
        names.push_back(name);
    }
    World w(names);
    // Half of them stay in their folder, half go to another one.
    std::vector<ImageFile> here(w.files.begin(), w.files.begin() + 500);
    std::vector<ImageFile> there(w.files.begin() + 500, w.files.end());
    const auto before = tree(w.dir.path());

    auto moved = moveOriginals(here, renaming("photo {n:0:3:5}"), {}, w.config);
    ASSERT_TRUE(moved);
    // A second run replaces the journal: only its moves are the last rename.
    auto first = tree(w.dir.path());
    moved = moveOriginals(there, renaming("{name}-{n}", w.dir.file("elsewhere")), {}, w.config);
    ASSERT_TRUE(moved);
    ASSERT_EQ(moved->size(), 500u);
    for (const RunResult& r : *moved) ASSERT_TRUE(r.result.Success) << r.result.Error;

    auto undone = undoLastRename(w.config);
    ASSERT_TRUE(undone) << undone.error().message();
    EXPECT_EQ(undone->restored, 500u);
    EXPECT_TRUE(tree(w.dir.path()) == first) << "the second run is not exactly undone";
    EXPECT_TRUE(undoLastRename(w.config)->nothingToUndo);
    EXPECT_NE(first, before);
}

TEST(RenameJournal, KeepsAnyBytesOfAPathAndSurvivesACutLastLine) {
    std::string every;
    for (int b = 1; b < 256; ++b) every += static_cast<char>(b);
    for (const std::string& path : {std::string("/plain/a.jpg"), std::string("/with space/%20 %.jpg"),
                                    std::string("/new\nline\t/\xff\xfe.jpg"), every}) {
        const std::string escaped = escapeJournalPath(path);
        EXPECT_EQ(escaped.find_first_of(" \n\r\t"), std::string::npos);
        EXPECT_EQ(unescapeJournalPath(escaped).value(), path);
    }
    EXPECT_FALSE(unescapeJournalPath("/a%2"));
    EXPECT_FALSE(unescapeJournalPath("/a%zz"));

    TempDir dir;
    const fs::path path = journalPath(dir.path());
    {
        auto writer = JournalWriter::create(path);
        ASSERT_TRUE(writer);
        const std::string hash(64, 'a');
        ASSERT_EQ(writer->intend("/a b", "/c\nd", 5, hash).value(), 1u);
        ASSERT_TRUE(writer->done(1));
        ASSERT_EQ(writer->intend("/e", "/f", 6, hash).value(), 2u);
        ASSERT_TRUE(writer->skipped(2));
        ASSERT_EQ(writer->intend("/g", "/h", 7, hash).value(), 3u);
        ASSERT_TRUE(writer->finish());
    }
    // A writer killed in the middle of its next line.
    std::ofstream(path, std::ios::app) << "move 4 /i /j 8 aaa";
    auto journal = readRenameJournal(path);
    ASSERT_TRUE(journal) << journal.error().message();
    ASSERT_EQ(journal->steps.size(), 3u);
    EXPECT_EQ(journal->steps[0].from, "/a b");
    EXPECT_EQ(journal->steps[0].to, "/c\nd");
    EXPECT_EQ(journal->steps[0].state, JournalStep::State::Done);
    EXPECT_EQ(journal->steps[1].state, JournalStep::State::Skipped);
    EXPECT_EQ(journal->steps[2].state, JournalStep::State::Intended);
    EXPECT_EQ(journal->steps[2].size, 7u);
    EXPECT_FALSE(journal->undone);

    // Anything else out of place makes it damaged, and undo then touches nothing.
    std::ofstream(path, std::ios::app) << "\nsomething else\n";
    auto damaged = readRenameJournal(path);
    ASSERT_FALSE(damaged);
    EXPECT_NE(damaged.error().message().find("damaged"), std::string::npos);
    EXPECT_FALSE(undoLastRename(dir.path()));

    // No journal at all: nothing to undo.
    TempDir empty;
    auto nothing = undoLastRename(empty.path());
    ASSERT_TRUE(nothing);
    EXPECT_TRUE(nothing->nothingToUndo);
}

}  // namespace
}  // namespace marrowfen::converter
