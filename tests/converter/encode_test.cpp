/*
 * Tests encodeToBytes, which turns an Image and Settings into bytes of the chosen format, and
 * encodeImage, which writes those bytes to a path. encodeImage also manages hidden temporaries
 * named like .name.marrowfen-xxxxxx.tmp. Small helpers build Settings, read the umask and list a
 * folder in sorted order. LockHolder runs a child process that holds a flock on a file, as a
 * writer holds its temporary. The checks cover format dispatch by magic bytes, quality rules,
 * exact error texts, file modes, symbolic links, cleanup of stale temporaries,
 * writeNewOutputFile's choice of name and the temporary-name pattern.
 */
#include <gtest/gtest.h>

#include <fcntl.h>
#include <sys/file.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <filesystem>

#include "converter/output_file.hpp"

#include "codec_support.hpp"

namespace marrowfen::testing {
namespace {

namespace fs = std::filesystem;
using converter::encodeImage;
using converter::encodeToBytes;
using converter::Settings;

// Only format, quality and lossless are set. Quality 0 is the default case that QualityRules shows
// equals 85.
Settings format(const std::string& f, std::int64_t quality = 0, bool lossless = false) {
    Settings s;
    s.OutputFormat = f;
    s.Quality = quality;
    s.Lossless = lossless;
    return s;
}

// POSIX has no read-only query for the umask, so it is set to 0 and restored at once, which
// returns the previous mask.
mode_t currentUmask() {
    const mode_t mask = ::umask(0);
    ::umask(mask);
    return mask;
}

// Sorted so that comparisons with the expected vectors do not depend on directory order. Hidden
// files, folders and links are all included.
std::vector<std::string> listing(const TempDir& dir) {
    std::vector<std::string> names;
    for (const auto& e : fs::directory_iterator(dir.path())) names.push_back(e.path().filename());
    std::sort(names.begin(), names.end());
    return names;
}

TEST(EncodeToBytes, EveryOutputValueReachesItsEncoder) {
    const Image img = gradient(24, 16);
    struct Case {
        const char* value;
        std::string magic;
    };
    // The magic prefix each encoder writes. tif and tiff expect little-endian "II*\0", which needs
    // an explicit length of 4 because of the NUL.
    const Case cases[] = {
        {"jpg", "\xff\xd8"},
        {"jpeg", "\xff\xd8"},
        {"png", "\x89PNG"},
        {"gif", "GIF89a"},
        {"bmp", "BM"},
        {"tif", std::string("II*\0", 4)},
        {"tiff", std::string("II*\0", 4)},
        {"webp", "RIFF"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.value);
        auto bytes = encodeToBytes(img, format(c.value));
        ASSERT_TRUE(bytes) << bytes.error().message();
        EXPECT_EQ(std::string(bytes->begin(), bytes->begin() + c.magic.size()), c.magic);
    }
    auto lossless = encodeToBytes(img, format("webp", 0, true));
    ASSERT_TRUE(lossless);
    // In a WebP file, bytes 12 to 15 follow "RIFF", the size and "WEBP", and hold the first
    // chunk's tag: "VP8L" for lossless, "VP8 " for lossy.
    EXPECT_EQ(std::string(lossless->begin() + 12, lossless->begin() + 16), "VP8L");
    auto lossy = encodeToBytes(img, format("webp"));
    EXPECT_EQ(std::string(lossy->begin() + 12, lossy->begin() + 16), "VP8 ");
}

TEST(EncodeToBytes, QualityRules) {
    const Image img = gradient(40, 30);
    // Comparing whole outputs shows which settings the encoders treat as equal, since identical
    // input must give identical bytes.
    auto bytes = [&](const Settings& s) { return *encodeToBytes(img, s); };
    // 0 or less means 85; above 100 JPEG uses 100.
    EXPECT_EQ(bytes(format("jpg", 0)), bytes(format("jpg", 85)));
    EXPECT_EQ(bytes(format("jpg", -5)), bytes(format("jpg", 85)));
    EXPECT_EQ(bytes(format("jpg", 150)), bytes(format("jpg", 100)));
    // Differing output proves that the quality value reaches the encoder.
    EXPECT_NE(bytes(format("jpg", 50)), bytes(format("jpg", 85)));
    EXPECT_EQ(bytes(format("webp", 0)), bytes(format("webp", 85)));
    EXPECT_NE(bytes(format("webp", 40)), bytes(format("webp", 85)));
    // Lossless WebP ignores quality, even one lossy WebP refuses.
    EXPECT_EQ(bytes(format("webp", 10, true)), bytes(format("webp", 150, true)));
    // With no metadata to strip, stripping changes nothing; progressive does.
    Settings flags = format("jpg", 80);
    flags.Metadata = "none";
    EXPECT_EQ(bytes(flags), bytes(format("jpg", 80)));
    flags.Progressive = true;
    EXPECT_NE(bytes(flags), bytes(format("jpg", 80)));
}

TEST(EncodeToBytes, FailureTexts) {
    struct Case {
        const char* name;
        Image image;
        Settings settings;
        const char* error;
    };
    // Format matching is case-sensitive, so "JPG" and "AVIF" are refused. Unlike JPEG, lossy WebP
    // passes quality 150 through and its encoder fails. Widths or heights of 65536 or more do not
    // fit the 16-bit size fields of JPEG and GIF.
    const Case cases[] = {
        {"upper case", gradient(4, 4), format("JPG"), "unsupported output format: JPG"},
        {"upper-case AVIF", gradient(4, 4), format("AVIF"), "unsupported output format: AVIF"},
        {"heic empty", Image{}, format("heic"), "heif: nothing to encode in an empty image"},
        {"empty value", gradient(4, 4), format(""), "unsupported output format: "},
        {"lossy webp empty", Image{}, format("webp"), "webpEncodeRGBA: bad arguments"},
        {"lossy webp quality 150", gradient(4, 4), format("webp", 150), "webpEncodeRGBA: failed"},
        {"lossless webp empty", Image{}, format("webp", 0, true),
         "webpEncodeLosslessRGBA: bad arguments"},
        {"jpeg too wide", Image::make(65536, 1, Layout::Gray8), format("jpg"),
         "jpeg: image is too large to encode"},
        {"gif too tall", Image::make(1, 70000, Layout::Gray8), format("gif"),
         "gif: image is too large to encode"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        auto r = encodeToBytes(c.image, c.settings);
        ASSERT_FALSE(r);
        EXPECT_EQ(r.error().message(), c.error);
    }
}

TEST(EncodeImage, WritesTheEncodedBytesAndNothingElse) {
    TempDir dir;
    const Image img = gradient(30, 20, true);
    const std::string out = dir.file("out.png");
    // Fixing the umask at 022 for the call, and restoring it straight after, makes the expected
    // mode 0666 & ~022 = 0644 whatever the environment.
    const mode_t old = ::umask(022);
    auto r = encodeImage(img, out, format("png"));
    ::umask(old);
    ASSERT_TRUE(r) << r.error().message();
    // The file equals encodeToBytes output, so nothing is added. The listing shows that no
    // temporary was left behind.
    EXPECT_EQ(readBytes(out), *encodeToBytes(img, format("png")));
    EXPECT_EQ(listing(dir), std::vector<std::string>{"out.png"});
    struct stat st {};
    ASSERT_EQ(::stat(out.c_str(), &st), 0);
    EXPECT_EQ(st.st_mode & 0777, 0644u);  // 0666 less the umask
}

TEST(EncodeImage, FailureLeavesNoFileAndKeepsAnExistingOne) {
    TempDir dir;
    const std::string fresh = dir.file("fresh.webp");
    const std::string existing = dir.file("existing.webp");
    writeText(existing, "precious");
    struct Case {
        const char* name;
        Image image;
        Settings settings;
    };
    const Case cases[] = {
        {"unsupported format", gradient(4, 4), format("HEIC")},
        {"encoder refuses", gradient(4, 4), format("webp", 150)},
        {"empty image", Image{}, format("webp")},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        // Each failure is tried on a new name and on an existing file. After it, no file exists at
        // the new name, no temporary remains, and the existing bytes are unchanged.
        EXPECT_FALSE(encodeImage(c.image, fresh, c.settings));
        EXPECT_FALSE(encodeImage(c.image, existing, c.settings));
        EXPECT_EQ(listing(dir), std::vector<std::string>{"existing.webp"});
        EXPECT_EQ(readBytes(existing),
                  std::vector<std::uint8_t>({'p', 'r', 'e', 'c', 'i', 'o', 'u', 's'}));
    }
}

TEST(EncodeImage, ReplacesAnExistingFileKeepingItsPermissions) {
    TempDir dir;
    const std::string path = dir.file("a.png");
    // Setting 0600 after the copy lets the check below tell a kept mode from one derived from the
    // umask.
    fs::copy_file(sample("png/rgb_320x180.png"), path);
    ::chmod(path.c_str(), 0600);
    // The source itself is the output: it is read completely before the write.
    const Image source = loadOrDie(path);
    const Image changed = gradient(10, 10);
    ASSERT_TRUE(encodeImage(changed, path, format("png")));
    // The new pixels show the file was replaced, and the listing shows no temporary beside it.
    EXPECT_EQ(loadOrDie(path).pixels, changed.pixels);
    struct stat st {};
    ASSERT_EQ(::stat(path.c_str(), &st), 0);
    EXPECT_EQ(st.st_mode & 0777, 0600u);
    EXPECT_EQ(listing(dir), std::vector<std::string>{"a.png"});
}

TEST(EncodeImage, ReplacesASymbolicLinkItselfNeverItsTarget) {
    TempDir dir;
    const std::string target = dir.file("target.bmp");
    writeText(target, "old");
    ::chmod(target.c_str(), 0600);
    fs::create_symlink(target, dir.path() / "link.bmp");
    // A link to a folder is replaced as well, rather than failing or writing inside it.
    fs::create_directories(dir.path() / "folder");
    fs::create_directory_symlink(dir.path() / "folder", dir.path() / "dirlink.bmp");

    // Each name must end up as a regular 4x4 image, no longer a link.
    for (const char* name : {"link.bmp", "dirlink.bmp"}) {
        SCOPED_TRACE(name);
        ASSERT_TRUE(encodeImage(grey(4, 4), dir.file(name), format("bmp")));
        EXPECT_FALSE(fs::is_symlink(dir.path() / name));
        EXPECT_EQ(loadOrDie(dir.file(name)).width, 4);
    }
    // Neither the link's target nor the linked folder is touched.
    EXPECT_EQ(readBytes(target), std::vector<std::uint8_t>({'o', 'l', 'd'}));
    EXPECT_TRUE(fs::is_empty(dir.path() / "folder"));
    struct stat st {};
    ASSERT_EQ(::stat(dir.file("link.bmp").c_str(), &st), 0);
    EXPECT_EQ(st.st_mode & 0777, 0666u & ~currentUmask());  // a new file, not the target's mode
}

// A process that holds the lock on `path` until its pipe closes, as a writer
// does on its temporary file; the parent gets the pid once the lock is held.
struct LockHolder {
    // Stays -1 if a pipe or fork failed or the child could not take the lock.
    pid_t pid = -1;
    int release = -1;  // closing it lets the holder exit

    explicit LockHolder(const std::string& path) {
        // ready carries one byte from the child saying whether it took the lock; the child blocks
        // reading hold until the parent closes its write end.
        int ready[2], hold[2];
        if (::pipe(ready) != 0 || ::pipe(hold) != 0) return;
        pid = ::fork();
        if (pid == 0) {
            ::close(hold[1]);  // or the read below would never see the end
            ::close(ready[0]);
            // Opened read-only, since flock does not need write access.
            const int fd = ::open(path.c_str(), O_RDONLY);
            const bool locked = fd >= 0 && ::flock(fd, LOCK_EX) == 0;
            char c = locked ? 'y' : 'n';
            (void)!::write(ready[1], &c, 1);
            (void)!::read(hold[0], &c, 1);  // until the parent closes its end
            ::_exit(0);
        }
        // If the child exits without writing, the read sees end-of-file, c stays 'n' and pid
        // becomes -1.
        char c = 'n';
        (void)!::read(ready[0], &c, 1);
        ::close(ready[0]);
        ::close(ready[1]);
        ::close(hold[0]);
        release = hold[1];
        if (c != 'y') pid = -1;
    }
    // Closing release gives the child end-of-file, so it exits and its lock goes with it. waitpid
    // makes sure that has happened before end returns. Fields are reset, so a second call, such as
    // from the destructor, does nothing.
    void end() {
        if (release >= 0) ::close(release);
        release = -1;
        if (pid > 0) ::waitpid(pid, nullptr, 0);
        pid = -1;
    }
    ~LockHolder() { end(); }
};

TEST(EncodeImage, RemovesOnlyItsOwnTemporariesWhoseWriterIsGone) {
    TempDir dir;
    // Writes a file and moves its modification time back by ageSeconds; a negative age moves it
    // forward.
    auto plant = [&](const std::string& name, std::int64_t ageSeconds) {
        writeText(dir.file(name), "partial");
        const auto when = fs::file_time_type::clock::now() - std::chrono::seconds(ageSeconds);
        fs::last_write_time(dir.path() / name, when);
    };
    plant(".a.png.marrowfen-k3j9x2.tmp", 3600);  // ours, left by a killed run
    plant(".b.png.marrowfen-000000.tmp", 3600);  // ours
    // This one is removed too, so age alone does not keep a temporary; only a held lock does.
    plant(".c.png.marrowfen-abcdef.tmp", -3600);  // ours, newer than this process, no writer
    plant(".c.png.marrowfen-ABCDEF.tmp", 3600);  // not our pattern
    plant(".c.png.tmp", 3600);                   // not ours
    plant("d.png.marrowfen-abcdef.tmp", 3600);   // not hidden: not ours
    fs::create_directories(dir.path() / ".e.png.marrowfen-abcdef.tmp");  // a folder
    fs::create_symlink(dir.file("d.png.marrowfen-abcdef.tmp"),
                       dir.path() / ".f.png.marrowfen-abcdef.tmp");  // a link
    // Another run's file in progress, however old: its writer holds the lock.
    plant(".g.png.marrowfen-live00.tmp", 3600);
    LockHolder live(dir.file(".g.png.marrowfen-live00.tmp"));
    ASSERT_GT(live.pid, 0);
    // A writer that has ended: its lock went with it.
    plant(".h.png.marrowfen-gone00.tmp", 3600);
    LockHolder gone(dir.file(".h.png.marrowfen-gone00.tmp"));
    ASSERT_GT(gone.pid, 0);
    // The child has exited and its lock is released; the file itself remains for encodeImage to
    // find.
    gone.end();

    ASSERT_TRUE(encodeImage(grey(2, 2), dir.file("out.png"), format("png")));
    // Survivors are names outside the pattern (upper case, no tag, not hidden), a folder and a
    // link even with a matching name, and the locked file. Every other temporary is removed.
    EXPECT_EQ(listing(dir), (std::vector<std::string>{
                                ".c.png.marrowfen-ABCDEF.tmp", ".c.png.tmp",
                                ".e.png.marrowfen-abcdef.tmp", ".f.png.marrowfen-abcdef.tmp",
                                ".g.png.marrowfen-live00.tmp", "d.png.marrowfen-abcdef.tmp",
                                "out.png"}));
    live.end();
    // Once the lock is gone, a direct call removes the last one.
    converter::removeStaleTemporaries(dir.path().string());
    EXPECT_FALSE(fs::exists(dir.path() / ".g.png.marrowfen-live00.tmp"));
}

TEST(NewOutputFile, ANameTakenBetweenTheLookAndTheWriteIsPassedOver) {
    // Another process writes "a.png" just after this one found the name free:
    // its file stays, and this one goes to the next free name.
    TempDir dir;
    const std::vector<std::uint8_t> bytes = {'n', 'e', 'w'};
    int looks = 0;
    // The callback is called with each candidate name and returns whether it may be tried. On its
    // first call it writes "theirs" there, so the write must not overwrite it and goes on to the
    // next name in the _2, _3 sequence.
    auto written = converter::writeNewOutputFile(dir.file("a.png"), bytes, [&](const std::string& p) {
        if (++looks == 1) writeText(p, "theirs");
        return true;
    });
    ASSERT_TRUE(written) << written.error().message();
    EXPECT_EQ(*written, dir.file("a_2.png"));
    EXPECT_EQ(readBytes(dir.file("a.png")), std::vector<std::uint8_t>({'t', 'h', 'e', 'i', 'r', 's'}));
    EXPECT_EQ(readBytes(dir.file("a_2.png")), bytes);
    EXPECT_EQ(listing(dir), (std::vector<std::string>{"a.png", "a_2.png"}));

    // A folder, a link or a file at a name: all taken; names refused are never tried.
    fs::create_directories(dir.path() / "b.png");
    fs::create_symlink(dir.file("nowhere"), dir.path() / "b_2.png");
    // b.png is a folder and b_2.png is a dangling link, both taken; b_3.png is refused by the
    // callback, so b_4.png is chosen.
    written = converter::writeNewOutputFile(dir.file("b.png"), bytes, [&](const std::string& p) {
        return p != dir.file("b_3.png");
    });
    ASSERT_TRUE(written) << written.error().message();
    EXPECT_EQ(*written, dir.file("b_4.png"));
    EXPECT_TRUE(fs::is_symlink(dir.path() / "b_2.png"));
    EXPECT_FALSE(fs::exists(dir.path() / "b_3.png"));
}

TEST(TemporaryName, RecognisesOnlyOurPattern) {
    struct Case {
        const char* name;
        bool ours;
    };
    // From these cases: a leading dot, a non-empty base, ".marrowfen-", exactly six lower-case
    // letters or digits, and ".tmp" at the very end.
    const Case cases[] = {
        {".a.jpg.marrowfen-abc123.tmp", true}, {".x.marrowfen-zzzzzz.tmp", true},
        {"a.jpg.marrowfen-abc123.tmp", false}, {".marrowfen-abc123.tmp", false},
        {".a.marrowfen-abc12.tmp", false},     {".a.marrowfen-abc1234.tmp", false},
        {".a.marrowfen-abc_23.tmp", false},    {".a.marrowfen-abc123.tmpx", false},
        {".a.jpg", false},
    };
    for (const auto& c : cases) EXPECT_EQ(converter::isTemporaryName(c.name), c.ours) << c.name;
}

TEST(EncodeImage, ErrorsNameTheFinalPath) {
    TempDir dir;
    // With the parent folder missing, the error names the final path, not a temporary.
    const std::string missingDir = dir.file("missing") + "/out.jpg";
    auto r = encodeImage(gradient(4, 4), missingDir, format("jpg"));
    ASSERT_FALSE(r);
    EXPECT_EQ(r.error().message(), "open " + missingDir + ": no such file or directory");

    // A real folder at the name is refused and kept, unlike a link to a folder, which is replaced.
    fs::create_directories(dir.path() / "taken.jpg");
    r = encodeImage(gradient(4, 4), dir.file("taken.jpg"), format("jpg"));
    ASSERT_FALSE(r);
    EXPECT_EQ(r.error().message(), "open " + dir.file("taken.jpg") + ": is a directory");
    EXPECT_TRUE(fs::is_directory(dir.path() / "taken.jpg"));
}

TEST(EncodeImage, RespectsFilesAndFoldersItMayNotWrite) {
    // The superuser bypasses permission bits, so the refusals below could not be observed.
    if (::geteuid() == 0) GTEST_SKIP() << "permission bits do not bind the superuser";
    TempDir dir;
    const std::string readOnly = dir.file("ro.png");
    writeText(readOnly, "keep");
    ::chmod(readOnly.c_str(), 0444);
    // A read-only file is refused although its folder is writable, and its 4 bytes stay.
    auto r = encodeImage(gradient(4, 4), readOnly, format("png"));
    ASSERT_FALSE(r);
    EXPECT_EQ(r.error().message(), "open " + readOnly + ": permission denied");
    EXPECT_EQ(readBytes(readOnly).size(), 4u);

    fs::create_directories(dir.path() / "locked");
    ::chmod((dir.path() / "locked").c_str(), 0555);
    const std::string inLocked = dir.file("locked") + "/out.png";
    r = encodeImage(gradient(4, 4), inLocked, format("png"));
    ::chmod((dir.path() / "locked").c_str(), 0755);
    ASSERT_FALSE(r);
    EXPECT_EQ(r.error().message(), "open " + inLocked + ": permission denied");
}

TEST(EncodeImage, LongNamesStillGetATemporaryFile) {
    TempDir dir;
    // A leading dot plus the 21-byte ".marrowfen-xxxxxx.tmp" suffix would make 266 bytes, over the
    // 255-byte name limit of common Linux file systems. The write must still succeed and leave
    // only the final file.
    const std::string name =
        std::string(240, 'x') + ".gif";  // 244 bytes: legal, but no room to grow
    ASSERT_TRUE(encodeImage(paletted(8, 8, 3), dir.file(name), format("gif")));
    EXPECT_EQ(listing(dir), std::vector<std::string>{name});
}

}  // namespace
}  // namespace marrowfen::testing
