/*
 * Runs ConvertFile end to end on copies of sample images in a temporary folder and checks the
 * Result it returns and the folders left behind. queued copies a sample and builds the ImageFile
 * as intake would. withFormat gives settings that name outputs by {name} alone, so outputs are
 * predictable. folderEntries lists a folder in sorted order, showing that nothing else was left.
 * The third argument of ConvertFile is the run index that {n} counts from, and a file already at
 * the wanted name pushes the output to a _2 form unless overwriting is on.
 */
#include "converter/pipeline.hpp"

#include <gtest/gtest.h>
#include <sys/stat.h>

#include <algorithm>

#include <filesystem>
#include <fstream>
#include <iterator>
#include <optional>

#include "converter/codecs.hpp"
#include "testdata.hpp"

namespace marrowfen::converter {
namespace {

namespace fs = std::filesystem;
using marrowfen::testing::readFile;
using marrowfen::testing::sample;
using marrowfen::testing::TempDir;

// A queued file as intake makes it, for a copy of a sample placed at `path`.
ImageFile queued(const std::string& path, const std::string& sampleName = "") {
    // Without a sample nothing is copied, so the path may name a file or link made beforehand.
    if (!sampleName.empty()) {
        fs::create_directories(fs::path(path).parent_path());
        fs::copy_file(sample(sampleName), path, fs::copy_options::overwrite_existing);
    }
    ImageFile file;
    file.ID = "id-" + fs::path(path).filename().string();
    file.Path = path;
    file.Name = fs::path(path).stem().string();
    // The extension includes its dot, which substr(1) drops.
    file.Ext = fs::path(path).extension().string().substr(1);
    file.Status = "pending";
    return file;
}

Settings withFormat(const std::string& format) {
    Settings s;
    s.OutputFormat = format;
    s.NamingPattern = "{name}";
    return s;
}

std::vector<std::string> folderEntries(const fs::path& dir) {
    std::vector<std::string> names;
    // directory_iterator gives no set order, hence the sort.
    for (const auto& e : fs::directory_iterator(dir)) names.push_back(e.path().filename().string());
    std::sort(names.begin(), names.end());
    return names;
}

fs::perms currentUmask() {
    // umask sets a new mask and returns the old one. The second call puts the old mask back, so
    // reading it changes nothing. The POSIX mode bits and fs::perms share their values.
    mode_t mask = ::umask(0);
    ::umask(mask);
    return static_cast<fs::perms>(mask);
}

TEST(ConvertFile, WritesEveryOutputFormatWithItsExtension) {
    TempDir dir;
    ImageFile file = queued(dir.file("src/photo.jpg"), "jpeg/photo_320x180.jpg");
    struct Case {
        std::string format;
        bool lossless;
        std::string extension;
    };
    // jpeg writes .jpg and tif writes .tiff. webp is tried lossy and lossless. Each case gets its
    // own folder, so an earlier output cannot push the name to photo_2.
    const Case cases[] = {{"jpg", false, "jpg"},   {"jpeg", false, "jpg"}, {"png", false, "png"},
                          {"webp", false, "webp"}, {"webp", true, "webp"}, {"gif", false, "gif"},
                          {"bmp", false, "bmp"},   {"tif", false, "tiff"}, {"tiff", false, "tiff"}};
    for (const Case& c : cases) {
        Settings settings = withFormat(c.format);
        settings.Lossless = c.lossless;
        settings.OutputDir = dir.file("out-" + c.format + (c.lossless ? "-lossless" : ""));
        Result r = ConvertFile(file, settings, 0);
        ASSERT_TRUE(r.Success) << c.format << ": " << r.Error;
        EXPECT_EQ(r.ID, file.ID);
        EXPECT_EQ(r.Error, "");
        EXPECT_EQ(r.Output, settings.OutputDir + "/photo." + c.extension);
        EXPECT_GE(r.Duration, 0);
        auto image = loadImage(r.Output);
        ASSERT_TRUE(image.has_value()) << c.format << ": " << image.error().message();
        EXPECT_EQ(image->width, 320) << c.format;
        EXPECT_EQ(image->height, 180) << c.format;
        // Only the file itself: no temporary left behind.
        EXPECT_EQ(folderEntries(settings.OutputDir),
                  std::vector<std::string>{"photo." + c.extension});
    }
}

TEST(ConvertFile, WritesBesideTheSourceWhenNoFolderIsSet) {
    TempDir dir;
    ImageFile file = queued(dir.file("a.jpg"), "jpeg/photo_160x90.jpg");
    Settings settings = withFormat("png");
    settings.NamingPattern = "{name}_{n}";
    // Index 4 is the fifth file, so {n} gives 005.
    Result r = ConvertFile(file, settings, 4);
    ASSERT_TRUE(r.Success) << r.Error;
    EXPECT_EQ(r.Output, dir.file("a_005.png"));

    // A bare file name has "." as its folder.
    fs::path previous = fs::current_path();
    // The working folder belongs to the whole process, and it is set back before any ASSERT can
    // return early.
    fs::current_path(dir.path());
    ImageFile bare = queued("a.jpg");
    Result here = ConvertFile(bare, withFormat("jpg"), 0);
    fs::current_path(previous);
    ASSERT_TRUE(here.Success) << here.Error;
    // The source a.jpg itself holds the plain name, so the output is a_2.jpg, given relative like
    // the source.
    EXPECT_EQ(here.Output, "a_2.jpg");
    EXPECT_TRUE(fs::exists(dir.path() / "a_2.jpg"));
}

TEST(ConvertFile, UndecodableSourceFailsAfterTheFolderIsMade) {
    TempDir dir;
    struct Case {
        const char* name;
        const char* error;  // the start of the message
    };
    for (const Case& c :
         {Case{"damaged/random_bytes.png", "cannot load image: image: unknown format"},
          Case{"damaged/truncated_half.heic", "cannot load image: heif: "},
          Case{"damaged/unclosed.svg", "cannot load image: svg: "}}) {
        const char* name = c.name;
        ImageFile file = queued(dir.file(fs::path(name).filename().string()), name);
        Settings settings = withFormat("jpg");
        // A nested folder that does not exist yet. It is made before decoding, so it must exist
        // afterwards, empty, with mode 0755 less the umask.
        settings.OutputDir = dir.file(std::string("new/") + name);
        Result r = ConvertFile(file, settings, 0);
        EXPECT_FALSE(r.Success) << name;
        EXPECT_EQ(r.Error.rfind(c.error, 0), 0u) << r.Error;
        EXPECT_EQ(r.Output, "");
        EXPECT_EQ(r.Duration, 0);
        EXPECT_EQ(r.ID, file.ID);
        ASSERT_TRUE(fs::is_directory(settings.OutputDir)) << name;
        EXPECT_TRUE(fs::is_empty(settings.OutputDir)) << name;
        EXPECT_EQ(fs::status(settings.OutputDir).permissions() & fs::perms::all,
                  fs::perms(0755) & ~currentUmask())
            << name;
    }
}

TEST(ConvertFile, DeletedSourceReportsTheOpenError) {
    TempDir dir;
    ImageFile file = queued(dir.file("gone.jpg"), "jpeg/photo_160x90.jpg");
    // No output folder is set, so the output would go beside the source. The empty folder
    // afterwards shows nothing was made there.
    fs::remove(file.Path);
    Result r = ConvertFile(file, withFormat("png"), 0);
    EXPECT_FALSE(r.Success);
    EXPECT_EQ(r.Error, "cannot load image: open " + file.Path + ": no such file or directory");
    EXPECT_EQ(r.Duration, 0);
    EXPECT_TRUE(fs::is_empty(dir.path()));
}

TEST(ConvertFile, OutputFolderThatCannotBeMadeFails) {
    TempDir dir;
    ImageFile file = queued(dir.file("a.jpg"), "jpeg/photo_160x90.jpg");
    // A plain file sits where a folder is needed. The message names the path that mkdir failed on.
    std::ofstream(dir.file("blocker")) << "x";
    Settings settings = withFormat("png");
    settings.OutputDir = dir.file("blocker/out");
    Result r = ConvertFile(file, settings, 0);
    EXPECT_FALSE(r.Success);
    EXPECT_EQ(r.Error,
              "cannot create output dir: mkdir " + dir.file("blocker") + ": not a directory");
}

TEST(ConvertFile, UnsupportedFormatLeavesNothingAtTheOutputPath) {
    TempDir dir;
    ImageFile file = queued(dir.file("src/a.jpg"), "jpeg/photo_160x90.jpg");
    // Format names are matched case-sensitively, and an empty one is refused. fs::is_empty throws
    // on a missing path, so out is there each time, but it holds nothing.
    for (const char* format : {"JPG", "HEIC", "Png", ""}) {
        Settings settings = withFormat(format);
        settings.OutputDir = dir.file("out");
        Result r = ConvertFile(file, settings, 0);
        EXPECT_FALSE(r.Success) << format;
        EXPECT_EQ(r.Error, std::string("unsupported output format: ") + format);
        EXPECT_EQ(r.Duration, 0);
        EXPECT_TRUE(fs::is_empty(settings.OutputDir)) << format;
    }
}

TEST(ConvertFile, QualityAboveOneHundredFailsLossyWebpOnly) {
    TempDir dir;
    ImageFile file = queued(dir.file("a.jpg"), "jpeg/photo_160x90.jpg");
    Settings settings = withFormat("webp");
    // Lossy WebP's encoder fails at 150, while the lossless path succeeds with the same quality.
    settings.Quality = 150;
    settings.OutputDir = dir.file("webp");
    Result webp = ConvertFile(file, settings, 0);
    EXPECT_FALSE(webp.Success);
    EXPECT_EQ(webp.Error, "webpEncodeRGBA: failed");
    EXPECT_TRUE(fs::is_empty(settings.OutputDir));

    settings.Lossless = true;
    EXPECT_TRUE(ConvertFile(file, settings, 0).Success);

    Settings jpeg = withFormat("jpg");
    jpeg.Quality = 150;
    jpeg.OutputDir = dir.file("jpeg");
    // JPEG limits the quality to 100. The second run goes to a_2.jpg in the same folder, and the
    // two files must hold the same bytes.
    Result r = ConvertFile(file, jpeg, 0);
    ASSERT_TRUE(r.Success) << r.Error;
    // Limited to 100, which is what quality 100 writes.
    jpeg.Quality = 100;
    Result hundred = ConvertFile(file, jpeg, 0);
    ASSERT_TRUE(hundred.Success);
    EXPECT_EQ(readFile(r.Output), readFile(hundred.Output));
}

TEST(ConvertFile, OverwriteReplacesTheSourceItself) {
    TempDir dir;
    ImageFile file = queued(dir.file("a.jpg"), "jpeg/photo_320x180.jpg");
    const std::string original = readFile(file.Path);

    Settings keep = withFormat("jpg");
    // Without overwriting, the source holds a.jpg, so the copy goes to a_2.jpg and the source is
    // untouched.
    Result numbered = ConvertFile(file, keep, 0);
    ASSERT_TRUE(numbered.Success) << numbered.Error;
    EXPECT_EQ(numbered.Output, dir.file("a_2.jpg"));
    EXPECT_EQ(readFile(file.Path), original);

    Settings overwrite = withFormat("jpg");
    overwrite.Overwrite = true;
    // Quality 40 makes the rewritten file smaller than the original, which shows it really was
    // replaced.
    overwrite.Quality = 40;
    Result replaced = ConvertFile(file, overwrite, 0);
    ASSERT_TRUE(replaced.Success) << replaced.Error;
    EXPECT_EQ(replaced.Output, file.Path);
    const std::string after = readFile(file.Path);
    EXPECT_NE(after, original);
    EXPECT_LT(after.size(), original.size());
    auto image = loadImage(file.Path);
    ASSERT_TRUE(image.has_value()) << image.error().message();
    EXPECT_EQ(image->width, 320);
    // Only these two files, so no temporary file is left over.
    EXPECT_EQ(folderEntries(dir.path()), (std::vector<std::string>{"a.jpg", "a_2.jpg"}));
}

TEST(ConvertFile, FailedOverwriteLeavesTheSourceIntact) {
    TempDir dir;
    ImageFile file = queued(dir.file("a.webp"), "webp/lossy_320x180.webp");
    const std::string original = readFile(file.Path);
    Settings settings = withFormat("webp");
    settings.Overwrite = true;
    settings.Quality = 150;
    // The encode fails before the source is touched, and the folder ends with the source alone.
    Result r = ConvertFile(file, settings, 0);
    EXPECT_FALSE(r.Success);
    EXPECT_EQ(r.Error, "webpEncodeRGBA: failed");
    EXPECT_EQ(readFile(file.Path), original);
    EXPECT_EQ(folderEntries(dir.path()), std::vector<std::string>{"a.webp"});
}

TEST(ConvertFile, ImagesMappingToOneNameGetNumberedInRunOrder) {
    TempDir dir;
    ImageFile first = queued(dir.file("x/a.jpg"), "jpeg/photo_160x90.jpg");
    ImageFile second = queued(dir.file("y/a.png"), "png/rgb_320x180.png");
    Settings settings = withFormat("jpg");
    settings.OutputDir = dir.file("out");
    EXPECT_EQ(ConvertFile(first, settings, 0).Output, dir.file("out/a.jpg"));
    // out/a.jpg now exists, so the second file gets a_2.jpg.
    EXPECT_EQ(ConvertFile(second, settings, 1).Output, dir.file("out/a_2.jpg"));

    // When the first fails before writing, the second takes the plain name.
    ImageFile broken = queued(dir.file("z/a.heic"), "damaged/truncated_half.heic");
    // A fresh folder: the broken file writes nothing there, so a.jpg is still free for the second
    // file.
    settings.OutputDir = dir.file("out2");
    EXPECT_FALSE(ConvertFile(broken, settings, 0).Success);
    EXPECT_EQ(ConvertFile(second, settings, 1).Output, dir.file("out2/a.jpg"));

    // A pattern without {name} or {n}: with overwriting only the last output remains.
    settings.OutputDir = dir.file("out3");
    settings.NamingPattern = "same";
    settings.Overwrite = true;
    // The second output replaces the first. Its width of 320 shows which one remains.
    ASSERT_TRUE(ConvertFile(first, settings, 0).Success);
    ASSERT_TRUE(ConvertFile(second, settings, 1).Success);
    EXPECT_EQ(folderEntries(settings.OutputDir), std::vector<std::string>{"same.jpg"});
    EXPECT_EQ(loadImage(dir.file("out3/same.jpg"))->width, 320);
}

TEST(ConvertFile, DamagedSourcesFailWithAMessage) {
    TempDir dir;
    // Each sample under the name it is saved as; random bytes named like the formats
    // whose extension picks the decoder when the content names none.
    const std::pair<const char*, const char*> sources[] = {
        {"damaged/truncated_half.jpg", "damaged/truncated_half.jpg"},
        {"damaged/truncated_header.jpg", "damaged/truncated_header.jpg"},
        {"damaged/truncated_half.png", "damaged/truncated_half.png"},
        {"damaged/random_bytes.png", "damaged/random_bytes.png"},
        {"damaged/zero_bytes.jpg", "damaged/zero_bytes.jpg"},
        {"damaged/bomb_header_60000x60000.png", "damaged/bomb_header_60000x60000.png"},
        {"damaged/random_bytes.png", "damaged/random_bytes.bmp"},
        {"damaged/random_bytes.png", "damaged/random_bytes.tif"},
        {"damaged/random_bytes.png", "damaged/random_bytes.webp"},
    };
    // Each source and each output folder is named after the saved name, so no two cases share
    // either.
    for (const auto& [sampleName, name] : sources) {
        ImageFile file = queued(dir.file(std::string("src/") + name), sampleName);
        Settings settings = withFormat("png");
        settings.OutputDir = dir.file(std::string("out/") + name);
        Result r = ConvertFile(file, settings, 0);
        EXPECT_FALSE(r.Success) << name;
        EXPECT_TRUE(r.Error.starts_with("cannot load image: ")) << name << ": " << r.Error;
        EXPECT_GT(r.Error.size(), std::string("cannot load image: ").size()) << name;
        EXPECT_EQ(r.Output, "");
        EXPECT_EQ(r.Duration, 0);
        EXPECT_TRUE(fs::is_empty(settings.OutputDir)) << name;
    }
}

TEST(ConvertFile, AppliesCropBeforeResize) {
    TempDir dir;
    ImageFile file = queued(dir.file("a.jpg"), "jpeg/photo_320x180.jpg");
    file.Edits.CropEnabled = true;
    file.Edits.CropX = 0;
    file.Edits.CropY = 0;
    file.Edits.CropW = 0.5;
    file.Edits.CropH = 1;
    Settings settings = withFormat("png");
    settings.ResizeMode = "maxWidth";
    settings.ResizeWidth = 100;
    Result r = ConvertFile(file, settings, 0);
    ASSERT_TRUE(r.Success) << r.Error;
    // 160x180 after the crop, then 100 wide: 100x113. The other order gives 50x56.
    auto size = GetImageDimensions(r.Output);
    ASSERT_TRUE(size.has_value());
    EXPECT_EQ(*size, std::make_pair(100, 113));
}

// The two switches change the file's layout and what it carries, never its pixels.
TEST(ConvertFile, ProgressiveAndStripMetadataKeepThePixels) {
    TempDir dir;
    ImageFile file = queued(dir.file("a.jpg"), "jpeg/exif_camera_640x360.jpg");
    std::optional<Image> first;
    // Every pairing of the two switches. The folder name joins the two flags as digits, 00 to 11.
    for (const bool progressive : {false, true}) {
        for (const bool strip : {false, true}) {
            SCOPED_TRACE(std::string(progressive ? "progressive" : "baseline") +
                         (strip ? ", stripped" : ", with metadata"));
            Settings s = withFormat("jpg");
            s.Progressive = progressive;
            s.Metadata = strip ? "none" : "keep";
            s.OutputDir = dir.file(std::to_string(progressive) + std::to_string(strip));
            Result r = ConvertFile(file, s, 0);
            ASSERT_TRUE(r.Success) << r.Error;
            auto image = loadImage(r.Output);
            ASSERT_TRUE(image);
            // With metadata kept, both EXIF and XMP must be present, so the sample carries both.
            EXPECT_EQ(image->metadata.exif.empty(), strip);
            EXPECT_EQ(image->metadata.xmp.empty(), strip);
            // The first decoded image is the reference, and every run must decode to the same
            // pixels.
            if (!first) first = *image;
            EXPECT_TRUE(first->pixels == image->pixels);
        }
    }
}

TEST(ConvertFile, OverwritingALinkedSourceReplacesTheLinkNotItsTarget) {
    TempDir dir;
    ImageFile target = queued(dir.file("elsewhere/real.png"), "png/rgb_320x180.png");
    const std::string original = readFile(target.Path);
    // a.png is a link to the real file. queued without a sample only describes the link.
    fs::create_symlink(target.Path, dir.path() / "a.png");
    ImageFile file = queued(dir.file("a.png"));

    Settings settings = withFormat("png");
    settings.Overwrite = true;
    // The exact 8x8 size makes the new file easy to tell apart from the 320-wide target.
    settings.ResizeMode = "exact";
    settings.ResizeWidth = 8;
    settings.ResizeHeight = 8;
    Result r = ConvertFile(file, settings, 0);
    ASSERT_TRUE(r.Success) << r.Error;
    EXPECT_EQ(r.Output, file.Path);
    // a.png is now a regular file, and the target's bytes are unchanged.
    EXPECT_FALSE(fs::is_symlink(file.Path));
    EXPECT_EQ(loadImage(file.Path)->width, 8);
    EXPECT_EQ(readFile(target.Path), original);
}

TEST(ConvertFile, ImpossiblePathsAndSizesFailTheirFile) {
    TempDir dir;
    ImageFile plain = queued(dir.file("plain.png"), "png/rgb_320x180.png");
    struct Case {
        const char* name;
        std::string path;
        Settings settings;
        std::string error;
    };
    Settings huge = withFormat("png");
    huge.ResizeMode = "exact";
    // 20000 x 20000 is 400,000,000 pixels, above the 268,435,456 the message names.
    huge.ResizeWidth = 20000;
    huge.ResizeHeight = 20000;
    Settings nulFolder = withFormat("png");
    // Giving the length 2 keeps the NUL and the x after it in the string; a plain C string would
    // end at the NUL.
    nulFolder.OutputDir = dir.file("out") + std::string("\0x", 2);
    const Case cases[] = {
        // The path the system would see is "plain.png", another file.
        {"NUL in the source path", dir.file("plain.png") + std::string("\0x.png", 6),
         withFormat("png"), "invalid path: it holds a NUL byte"},
        {"NUL in the output folder", dir.file("plain.png"), nulFolder,
         "invalid path: it holds a NUL byte"},
        {"exact resize beyond the pixel limit", dir.file("plain.png"), huge,
         "resize: 20000x20000 is larger than the limit of 268435456 pixels"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        ImageFile file = plain;
        file.Path = c.path;
        Result r = ConvertFile(file, c.settings, 0);
        EXPECT_FALSE(r.Success);
        EXPECT_EQ(r.Error, c.error);
        // The folder still holds only plain.png: no output, and no output folder, not even one
        // named as the text before the NUL.
        EXPECT_EQ(folderEntries(dir.path()), std::vector<std::string>{"plain.png"});
    }
}

}  // namespace
}  // namespace marrowfen::converter
