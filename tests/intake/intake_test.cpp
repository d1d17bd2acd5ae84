/*
 * Tests buildImageFile, which turns one path into an ImageFile record, and buildImageFiles, which
 * does so for a list of paths and opens folders. A file is accepted by its extension and by being
 * an existing regular file. Its bytes then give width, height and a JPEG thumbnail; when they
 * cannot be read, the record keeps zeros and an empty thumbnail instead of being dropped. Folders
 * are read one level deep with entries in byte order, while the order of the arguments is kept,
 * duplicates included. Each test copies samples into a TempDir so names, links and permissions can
 * be set up.
 */
#include "intake/intake.hpp"

#include <gtest/gtest.h>
#include <sys/stat.h>
#include <unistd.h>

#include <filesystem>
#include <fstream>
#include <regex>
#include <set>

#include "testdata.hpp"

namespace marrowfen::intake {
namespace {

namespace fs = std::filesystem;
using converter::ImageEdits;
using converter::ImageFile;
using marrowfen::testing::sample;
using marrowfen::testing::TempDir;

// Creates the parent folders first so targets such as in/sub/c.jpg can be written, and overwrites
// any file already there.
void copySample(const std::string& name, const fs::path& to) {
    fs::create_directories(to.parent_path());
    fs::copy_file(sample(name), to, fs::copy_options::overwrite_existing);
}

void writeText(const fs::path& to, const std::string& text) {
    std::ofstream(to) << text;
}

std::vector<std::string> pathsOf(const std::vector<ImageFile>& files) {
    std::vector<std::string> paths;
    for (const ImageFile& f : files) paths.push_back(f.Path);
    return paths;
}

// ID must match the version 4 UUID form: the version nibble is 4 and the variant nibble one of 8
// to b. Name is the stem, and Ext keeps its case but loses the dot. A new record is pending, with
// no error, output or edits.
TEST(BuildImageFile, FillsEveryFieldOfANewRecord) {
    TempDir dir;
    copySample("jpeg/photo_320x180.jpg", dir.path() / "photo.JPG");
    auto file = buildImageFile(dir.file("photo.JPG"));
    ASSERT_TRUE(file.has_value());
    EXPECT_TRUE(std::regex_match(
        file->ID,
        std::regex("[0-9a-f]{8}-[0-9a-f]{4}-4[0-9a-f]{3}-[89ab][0-9a-f]{3}-[0-9a-f]{12}")))
        << file->ID;
    EXPECT_EQ(file->Path, dir.file("photo.JPG"));
    EXPECT_EQ(file->Name, "photo");
    EXPECT_EQ(file->Ext, "JPG");
    EXPECT_EQ(file->Size, static_cast<std::int64_t>(fs::file_size(dir.path() / "photo.JPG")));
    EXPECT_EQ(file->Width, 320);
    EXPECT_EQ(file->Height, 180);
    EXPECT_TRUE(file->Thumb.starts_with("data:image/jpeg;base64,/9j/"))
        << file->Thumb.substr(0, 40);
    EXPECT_EQ(file->Status, "pending");
    EXPECT_EQ(file->Error, "");
    EXPECT_EQ(file->Output, "");
    EXPECT_EQ(file->Edits, ImageEdits{});
}

// The split is at the last dot of the final component only: .png gives an empty Name,
// archive.tar.jpg keeps archive.tar as its Name, and y..jpg gives y. with one dot. A name with no
// dot, a dot only in a folder name, the jfif extension and a missing file are all refused.
TEST(BuildImageFile, AcceptsByExtensionAlone) {
    TempDir dir;
    copySample("jpeg/photo_160x90.jpg", dir.path() / "photo");
    copySample("png/rgb_320x180.png", dir.path() / ".png");
    copySample("names/archive.tar.jpg", dir.path() / "archive.tar.jpg");
    copySample("jpeg/photo_160x90.jpg", dir.path() / "photos.old" / "image");
    copySample("jpeg/photo_160x90.jpg", dir.path() / "x.jfif");
    copySample("jpeg/photo_160x90.jpg", dir.path() / "y..jpg");

    EXPECT_FALSE(buildImageFile(dir.file("photo")).has_value()) << "no extension";
    EXPECT_FALSE(buildImageFile(dir.file("photos.old/image")).has_value())
        << "the dot is in a folder name";
    EXPECT_FALSE(buildImageFile(dir.file("x.jfif")).has_value());
    EXPECT_FALSE(buildImageFile(dir.file("missing.jpg")).has_value());

    auto dotOnly = buildImageFile(dir.file(".png"));
    ASSERT_TRUE(dotOnly.has_value());
    EXPECT_EQ(dotOnly->Name, "");
    EXPECT_EQ(dotOnly->Ext, "png");
    EXPECT_EQ(dotOnly->Width, 320);

    auto archive = buildImageFile(dir.file("archive.tar.jpg"));
    ASSERT_TRUE(archive.has_value());
    EXPECT_EQ(archive->Name, "archive.tar");
    EXPECT_EQ(archive->Ext, "jpg");

    auto doubleDot = buildImageFile(dir.file("y..jpg"));
    ASSERT_TRUE(doubleDot.has_value());
    EXPECT_EQ(doubleDot->Name, "y.");
}

// Files whose bytes do not decode, including an empty one, still yield pending records. Only
// Width, Height and Thumb stay empty, while Size is the length on disk.
TEST(BuildImageFile, UndecodableFilesAreRecordsWithoutSizeOrThumbnail) {
    for (const char* name : {"damaged/truncated_half.heic", "damaged/unclosed.svg",
                             "damaged/truncated_header.jpg", "damaged/zero_bytes.jpg"}) {
        auto file = buildImageFile(sample(name));
        ASSERT_TRUE(file.has_value()) << name;
        EXPECT_EQ(file->Width, 0) << name;
        EXPECT_EQ(file->Height, 0) << name;
        EXPECT_EQ(file->Thumb, "") << name;
        EXPECT_EQ(file->Size, static_cast<std::int64_t>(fs::file_size(sample(name)))) << name;
        EXPECT_EQ(file->Status, "pending");
    }
    // A misnamed file is read as what its bytes say: size and thumbnail.
    auto mismatch = buildImageFile(sample("mismatch/jpeg_content.bmp"));
    ASSERT_TRUE(mismatch.has_value());
    EXPECT_EQ(mismatch->Width, 320);
    EXPECT_NE(mismatch->Thumb, "");
}

// Whatever the source format, including HEIF, AVIF, SVG and animated WebP, the thumbnail is
// encoded as a JPEG data URL.
TEST(BuildImageFile, PhoneBrowserAndDrawingFormatsHaveSizeAndThumbnail) {
    struct Case {
        const char* name;
        int width, height;
    };
    for (const Case& c : {Case{"other/photo_320x180.heic", 320, 180},
                          Case{"other/photo_alpha_320x240.heif", 320, 240},
                          Case{"other/photo_320x180.avif", 320, 180},
                          Case{"other/drawing_200x100.svg", 200, 100},
                          Case{"webp/animated_6frames_160x90.webp", 160, 90}}) {
        auto file = buildImageFile(sample(c.name));
        ASSERT_TRUE(file.has_value()) << c.name;
        EXPECT_EQ(file->Width, c.width) << c.name;
        EXPECT_EQ(file->Height, c.height) << c.name;
        EXPECT_TRUE(file->Thumb.starts_with("data:image/jpeg;base64,")) << c.name;
    }
}

// With all permissions removed the size is still found, so Size does not depend on reading the
// bytes, while Width and Thumb stay empty. The superuser is skipped because permissions do not
// stop it reading.
TEST(BuildImageFile, UnreadableFileStillBecomesARecord) {
    if (::geteuid() == 0) GTEST_SKIP() << "permissions do not stop the superuser from reading";
    TempDir dir;
    copySample("jpeg/photo_160x90.jpg", dir.path() / "locked.jpg");
    fs::permissions(dir.path() / "locked.jpg", fs::perms::none);
    auto file = buildImageFile(dir.file("locked.jpg"));
    ASSERT_TRUE(file.has_value());
    EXPECT_EQ(file->Width, 0);
    EXPECT_EQ(file->Thumb, "");
    EXPECT_GT(file->Size, 0);
}

TEST(BuildImageFile, SkipsWhatIsNotARegularFile) {
    TempDir dir;
    fs::create_directories(dir.path() / "folder.jpg");
    ASSERT_EQ(::mkfifo(dir.file("pipe.jpg").c_str(), 0600), 0);
    // Opening a pipe for its header would wait for a writer that never comes.
    EXPECT_FALSE(buildImageFile(dir.file("pipe.jpg")).has_value());
    EXPECT_FALSE(buildImageFile(dir.file("folder.jpg")).has_value());
    // The folder given here holds only folder.jpg and pipe.jpg, neither of them a regular file, so
    // expanding it adds nothing.
    EXPECT_TRUE(buildImageFiles({dir.file("pipe.jpg"), dir.path().string()}).empty());
}

// readImageDetails set to false skips the decode: name and size are filled, width and thumbnail
// are not.
TEST(BuildImageFile, DetailsCanBeLeftOut) {
    auto file =
        buildImageFile(sample("jpeg/photo_320x180.jpg"), Options{.readImageDetails = false});
    ASSERT_TRUE(file.has_value());
    EXPECT_EQ(file->Width, 0);
    EXPECT_EQ(file->Thumb, "");
    EXPECT_EQ(file->Name, "photo_320x180");
    EXPECT_GT(file->Size, 0);
}

// Byte order puts B.jpg before a.JPG, a10 before a2, and é after every ASCII name. The subfolder,
// the link to a folder, the dangling link, the text file and the file without an extension are all
// left out.
TEST(BuildImageFiles, OpensFoldersOneLevelDeepInByteOrder) {
    TempDir dir;
    fs::path folder = dir.path() / "in";
    copySample("png/rgb_320x180.png", folder / "b.png");
    copySample("jpeg/photo_160x90.jpg", folder / "a.JPG");
    copySample("jpeg/photo_160x90.jpg", folder / "B.jpg");
    copySample("jpeg/photo_160x90.jpg", folder / "a10.jpg");
    copySample("jpeg/photo_160x90.jpg", folder / "a2.jpg");
    copySample("jpeg/photo_160x90.jpg", folder / "é.jpg");
    copySample("jpeg/photo_160x90.jpg", folder / "sub" / "c.jpg");
    copySample("jpeg/photo_160x90.jpg", dir.path() / "elsewhere" / "d.jpg");
    fs::create_directory_symlink(dir.path() / "elsewhere", folder / "linked.jpg");
    fs::create_symlink(dir.path() / "nowhere.jpg", folder / "dangling.jpg");
    writeText(folder / "notes.txt", "not an image");
    copySample("jpeg/photo_160x90.jpg", folder / "noext");

    // Given with a trailing separator and a "." element: entries are normalised.
    auto files = buildImageFiles({(folder / "." / "").string()});
    // Paths come back as the folder plus the entry name, without the . element or a doubled
    // separator.
    const std::string base = folder.string() + "/";
    EXPECT_EQ(pathsOf(files),
              (std::vector<std::string>{base + "B.jpg", base + "a.JPG", base + "a10.jpg",
                                        base + "a2.jpg", base + "b.png", base + "é.jpg"}));
    ASSERT_EQ(files.size(), 6u);
    EXPECT_EQ(files[1].Name, "a");
    EXPECT_EQ(files[1].Ext, "JPG");
    EXPECT_EQ(files[4].Width, 320);
}

// Missing and non-image paths vanish without a trace, and the folder expands in place. The
// repeated single.png and x.jpg each get a record and an ID of their own.
TEST(BuildImageFiles, KeepsArgumentOrderSkipsSilentlyAndNeverDeduplicates) {
    TempDir dir;
    copySample("jpeg/photo_160x90.jpg", dir.path() / "in" / "x.jpg");
    copySample("png/rgb_320x180.png", dir.path() / "single.png");
    writeText(dir.path() / "notes.txt", "text");
    const std::string single = dir.file("single.png");
    const std::string inside = dir.file("in/x.jpg");

    auto files = buildImageFiles(
        {dir.file("missing.jpg"), single, dir.file("notes.txt"), dir.file("in"), single, inside});
    EXPECT_EQ(pathsOf(files), (std::vector<std::string>{single, inside, single, inside}));
    std::set<std::string> ids;
    for (const ImageFile& f : files) ids.insert(f.ID);
    EXPECT_EQ(ids.size(), 4u) << "every record gets its own identifier";

    // An empty list and an empty folder both give no records.
    EXPECT_TRUE(buildImageFiles({}).empty());
    fs::create_directories(dir.path() / "empty");
    EXPECT_TRUE(buildImageFiles({dir.file("empty")}).empty());
}

TEST(BuildImageFiles, DotDotAfterALinkFollowsTheFileSystem) {
    // s/lnk points at s/deep/inner, so s/lnk/.. is s/deep, not s.
    TempDir dir;
    copySample("png/rgb_320x180.png", dir.path() / "s" / "wrong.png");
    copySample("png/rgb_320x180.png", dir.path() / "s" / "deep" / "right.png");
    fs::create_directories(dir.path() / "s" / "deep" / "inner");
    fs::create_directory_symlink(dir.path() / "s" / "deep" / "inner", dir.path() / "s" / "lnk");
    // The .. stays in the returned Path; only the lookup follows the link, which the exists check
    // confirms.
    const std::string folder = dir.file("s/lnk/..");
    auto files = buildImageFiles({folder}, Options{.readImageDetails = false});
    ASSERT_EQ(files.size(), 1u);
    EXPECT_EQ(files[0].Name, "right");
    EXPECT_EQ(files[0].Path, folder + "/right.png");
    EXPECT_TRUE(fs::exists(files[0].Path));
}

TEST(BuildImageFiles, APathHoldingANulByteIsRefused) {
    TempDir dir;
    copySample("png/rgb_320x180.png", dir.path() / "plain");
    copySample("png/rgb_320x180.png", dir.path() / "dir" / "a.png");
    // The system would see "plain" and "dir": other paths than the ones given.
    const std::vector<std::string> paths = {dir.file("plain") + std::string("\0x.jpg", 6),
                                            dir.file("dir") + std::string("\0/", 2)};
    EXPECT_TRUE(buildImageFiles(paths).empty());
    EXPECT_FALSE(buildImageFile(paths[0]).has_value());
}

}  // namespace
}  // namespace marrowfen::intake
