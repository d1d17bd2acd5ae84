// Outputs of a folder tree: the output folder mirrors the relative folders, the
// name plan and the run agree on them, and no relative folder leads outside.

#include <gtest/gtest.h>

#include <filesystem>

#include "converter/batch.hpp"
#include "converter/name_plan.hpp"
#include "converter/pipeline.hpp"
#include "testdata.hpp"

namespace marrowfen::converter {
namespace {

namespace fs = std::filesystem;
using marrowfen::testing::sample;
using marrowfen::testing::TempDir;

ImageFile found(const fs::path& path, const std::string& relativeDir) {
    fs::create_directories(path.parent_path());
    fs::copy_file(sample("jpeg/photo_160x90.jpg"), path, fs::copy_options::overwrite_existing);
    ImageFile file;
    file.ID = "id-" + relativeDir + "/" + path.filename().string();
    file.Path = path.string();
    file.Name = path.stem().string();
    file.Ext = path.extension().string().substr(1);
    file.Status = "pending";
    file.RelativeDir = relativeDir;
    return file;
}

Settings toPng(const std::string& outputDir) {
    Settings s;
    s.OutputFormat = "png";
    s.NamingPattern = "{name}";
    s.OutputDir = outputDir;
    return s;
}

TEST(TreeOutput, TheOutputFolderMirrorsTheTreeAndThePlanAgreesWithTheRun) {
    TempDir dir;
    const fs::path src = dir.path() / "library";
    const fs::path out = dir.path() / "out";
    // Two files of one name in different folders keep their names: the folders
    // tell them apart, so neither is numbered.
    const std::vector<ImageFile> files = {
        found(src / "a.jpg", ""),
        found(src / "2019" / "a.jpg", "2019"),
        found(src / "2019" / "summer" / "beach" / "day1" / "a.jpg", "2019/summer/beach/day1"),
        found(src / "x" / "b.jpg", "./x//"),
    };
    const std::vector<std::string> expected = {
        (out / "a.png").string(),
        (out / "2019" / "a.png").string(),
        (out / "2019" / "summer" / "beach" / "day1" / "a.png").string(),
        (out / "x" / "b.png").string(),
    };

    auto plan = planOutputNames(files, toPng(out.string()));
    ASSERT_TRUE(plan.has_value()) << plan.error().message();
    auto ran = convertRun(files, toPng(out.string()));
    ASSERT_EQ(ran.size(), files.size());
    for (std::size_t i = 0; i < files.size(); ++i) {
        EXPECT_EQ((*plan)[i].output, expected[i]) << i;
        EXPECT_FALSE((*plan)[i].collides) << i;
        ASSERT_TRUE(ran[i].result.Success) << ran[i].result.Error;
        EXPECT_EQ(ran[i].result.Output, expected[i]);
        EXPECT_TRUE(fs::is_regular_file(expected[i])) << expected[i];
    }

    // Beside its source when no output folder is set: the relative folder plays
    // no part.
    auto beside = ConvertFile(files[2], toPng(""), 0);
    ASSERT_TRUE(beside.Success) << beside.Error;
    EXPECT_EQ(beside.Output, (src / "2019" / "summer" / "beach" / "day1" / "a.png").string());
}

TEST(TreeOutput, ARelativeFolderThatWouldLeaveTheOutputFolderIsRefused) {
    TempDir dir;
    const fs::path out = dir.path() / "out";
    fs::create_directories(out);
    const std::string nul("a\0b", 3);
    for (const std::string& escape :
         {std::string(".."), std::string("../elsewhere"), std::string("a/../../elsewhere"),
          std::string("a/.."), std::string("/tmp/elsewhere"), std::string("a/b/../../.."), nul}) {
        SCOPED_TRACE(escape);
        ImageFile file = found(dir.path() / "src" / "c.jpg", escape);
        EXPECT_FALSE(relativeOutputDir(escape).has_value());

        Result result = ConvertFile(file, toPng(out.string()), 0);
        EXPECT_FALSE(result.Success);
        EXPECT_NE(result.Error.find("invalid relative folder"), std::string::npos) << result.Error;

        // The preview never shows a path outside the output folder either.
        auto plan = planOutputNames({file}, toPng(out.string()));
        ASSERT_TRUE(plan.has_value());
        EXPECT_EQ((*plan)[0].output, (out / "c.png").string());
    }
    // Nothing was written anywhere but where the sources are.
    EXPECT_TRUE(fs::is_empty(out));
    EXPECT_FALSE(fs::exists(dir.path() / "elsewhere"));
    EXPECT_FALSE(fs::exists(dir.path() / "c.png"));

    // Names that only look like the way up are ordinary folders.
    for (const char* fine : {"..hidden", "a..b", "...", "a/./b"}) {
        auto sub = relativeOutputDir(fine);
        ASSERT_TRUE(sub.has_value()) << fine;
        EXPECT_EQ(*sub, std::string(fine) == "a/./b" ? "a/b" : fine);
    }
}

}  // namespace
}  // namespace marrowfen::converter
