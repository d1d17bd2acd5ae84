// "Keep the original when smaller": an output that would be larger than its source
// is replaced by the source's bytes where they can stand in, or not written.

#include <gtest/gtest.h>

#include <filesystem>

#include "converter/pipeline.hpp"
#include "testdata.hpp"

namespace marrowfen::converter {
namespace {

namespace fs = std::filesystem;
using marrowfen::testing::readFile;
using marrowfen::testing::sample;
using marrowfen::testing::TempDir;

// Builds an ImageFile as queued from a path. The stem becomes Name, the extension without its dot
// becomes Ext, and the ID comes from the file name. The path needs an extension: substr(1) on an
// empty string throws out_of_range.
ImageFile queued(const fs::path& path) {
    ImageFile file;
    file.ID = "id-" + path.filename().string();
    file.Path = path.string();
    file.Name = path.stem().string();
    file.Ext = path.extension().string().substr(1);
    file.Status = "pending";
    return file;
}

// Settings that keep names as {name}, do no resize and turn NeverLarger on. Each case changes
// fields of a copy from here.
Settings settingsFor(const std::string& format, int quality, const fs::path& out) {
    Settings s;
    s.OutputFormat = format;
    s.Quality = quality;
    s.NamingPattern = "{name}";
    s.OutputDir = out.string();
    s.ResizeMode = "none";
    s.NeverLarger = true;
    return s;
}

TEST(NeverLarger, KeepsTheSourceSkipsOrWritesAsTheSizesAndFormatsSay) {
    TempDir dir;
    // A heavily compressed JPEG: any encoding at a high quality comes out larger.
    const fs::path small = dir.path() / "src" / "small.jpg";
    {
        fs::create_directories(small.parent_path());
        // Quality 10 with NeverLarger off writes the squeezed copy into the src folder. The name
        // 'small' with the {name} pattern gives exactly small.jpg there, which the ASSERT checks.
        Settings squeeze = settingsFor("jpg", 10, small.parent_path());
        squeeze.NeverLarger = false;
        ImageFile photo = queued(sample("jpeg/photo_320x180.jpg"));
        photo.Name = "small";
        Result made = ConvertFile(photo, squeeze, 0);
        ASSERT_TRUE(made.Success) << made.Error;
        ASSERT_EQ(made.Output, small.string());
    }
    // The large sample is the one expected to shrink below its own size at quality 10.
    const fs::path large = sample("jpeg/photo_1920x1080.jpg");
    const auto sizeOf = [](const fs::path& p) { return static_cast<std::int64_t>(fs::file_size(p)); };

    // What each case expects: written as encoded, replaced by the source's bytes, or skipped with
    // a reason.
    enum class Outcome { Encoded, KeptOriginal, Skipped };
    struct Case {
        const char* what;
        fs::path source;
        Settings settings;
        Outcome outcome;
        const char* reason;  // part of the skip's reason
    };
    // Same format at quality 100 but resized to 300 wide, so the source's bytes no longer show the
    // same picture.
    Settings resized = settingsFor("jpg", 100, dir.path() / "resized");
    resized.ResizeMode = "maxWidth";
    resized.ResizeWidth = 300;
    const Case cases[] = {
        {"same format, larger: the source's bytes", small, settingsFor("jpg", 100, dir.path() / "same"),
         Outcome::KeptOriginal, ""},
        {"another format, larger: not written", small, settingsFor("png", 0, dir.path() / "other"),
         Outcome::Skipped, "another format"},
        {"same format but resized: the source cannot stand in", small, resized, Outcome::Skipped,
         "cannot stand in"},
        {"smaller: written as encoded", large, settingsFor("jpg", 10, dir.path() / "smaller"),
         Outcome::Encoded, ""},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        const ImageFile file = queued(c.source);
        // The output folder plus the name and the format's extension. Only png and jpg occur in
        // these cases.
        const fs::path wanted = fs::path(c.settings.OutputDir) /
                                (file.Name + (c.settings.OutputFormat == "png" ? ".png" : ".jpg"));

        // Without the setting the same file is written as encoded, at its own size:
        // the fixture does come out larger (or smaller) as each case needs.
        Settings plain = c.settings;
        plain.NeverLarger = false;
        // A separate folder keeps the control's output off the path the real run is expected to
        // write.
        plain.OutputDir += "-plain";
        Result control = ConvertFile(file, plain, 0);
        ASSERT_TRUE(control.Success) << control.Error;
        EXPECT_EQ(control.OutputSize, sizeOf(control.Output));
        EXPECT_EQ(control.SourceSize, sizeOf(c.source));
        // The control establishes the premise: without the setting, every case except the Encoded
        // one comes out larger than its source.
        EXPECT_EQ(control.OutputSize > control.SourceSize, c.outcome != Outcome::Encoded);

        Result result = ConvertFile(file, c.settings, 0);
        ASSERT_TRUE(result.Success) << result.Error;
        EXPECT_EQ(result.SourceSize, sizeOf(c.source));
        switch (c.outcome) {
            case Outcome::KeptOriginal:
                EXPECT_TRUE(result.KeptOriginal);
                EXPECT_TRUE(result.Lossless);
                EXPECT_EQ(result.Skipped, "");
                EXPECT_EQ(result.Output, wanted.string());
                // The written file holds the source's bytes, not an encoding of them.
                EXPECT_EQ(readFile(wanted), readFile(c.source));
                EXPECT_EQ(result.OutputSize, result.SourceSize);
                break;
            case Outcome::Skipped:
                EXPECT_FALSE(result.KeptOriginal);
                EXPECT_NE(result.Skipped.find(c.reason), std::string::npos) << result.Skipped;
                EXPECT_EQ(result.Output, "");
                // A skipped run leaves nothing at the wanted path.
                EXPECT_FALSE(fs::exists(wanted));
                // The size the encoding came to, which was not written.
                EXPECT_GT(result.OutputSize, result.SourceSize);
                break;
            case Outcome::Encoded:
                EXPECT_FALSE(result.KeptOriginal);
                EXPECT_EQ(result.Skipped, "");
                EXPECT_EQ(result.Output, wanted.string());
                EXPECT_EQ(result.OutputSize, sizeOf(wanted));
                EXPECT_LT(result.OutputSize, result.SourceSize);
                break;
        }
    }
}

// The truncated header makes the conversion fail. The source's size is still reported, and the
// output size stays 0.
TEST(NeverLarger, AFailedFileStillCarriesItsSourceSize) {
    TempDir dir;
    const fs::path damaged = sample("damaged/truncated_header.jpg");
    Result result = ConvertFile(queued(damaged), settingsFor("png", 0, dir.path()), 0);
    EXPECT_FALSE(result.Success);
    EXPECT_EQ(result.SourceSize, static_cast<std::int64_t>(fs::file_size(damaged)));
    EXPECT_EQ(result.OutputSize, 0);
}

}  // namespace
}  // namespace marrowfen::converter
