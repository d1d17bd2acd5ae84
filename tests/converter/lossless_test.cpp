// Outputs without re-encoding: the original format copies a file whose pixels
// nothing changes, strips a JPEG's metadata segments without touching its scan
// data, and re-encodes in the file's own format whenever the pixels change.

#include "converter/lossless.hpp"

#include <gtest/gtest.h>

#include <unistd.h>

#include <cstring>
#include <filesystem>

#include "codec_support.hpp"
#include "converter/batch.hpp"
#include "converter/pipeline.hpp"
#include "exif_support.hpp"
#include "testdata.hpp"

namespace marrowfen::converter {
namespace {

namespace fs = std::filesystem;
using marrowfen::testing::readBytes;
using marrowfen::testing::sample;
using marrowfen::testing::TempDir;

// Builds the minimal queue entry ConvertFile needs. Name drops the text from the last dot, so
// "a.JPEG" becomes "a". With no dot, rfind gives npos and the whole name is kept.
ImageFile queued(const std::string& path) {
    ImageFile file;
    file.ID = "x";
    file.Path = path;
    const std::string name = fs::path(path).filename().string();
    file.Name = name.substr(0, name.rfind('.'));
    return file;
}

// The bytes from the first start-of-scan marker to the end: the compressed picture.
std::vector<std::uint8_t> scanData(const std::vector<std::uint8_t>& jpeg) {
    // The search starts at 2, past the start-of-image marker. When no scan marker is found, the
    // result is empty.
    for (std::size_t i = 2; i + 1 < jpeg.size(); ++i)
        if (jpeg[i] == 0xff && jpeg[i + 1] == 0xda) return {jpeg.begin() + static_cast<long>(i), jpeg.end()};
    return {};
}

// The markers of the segments before the scan.
std::vector<int> markers(const std::vector<std::uint8_t>& jpeg) {
    std::vector<int> out;
    std::size_t at = 2;
    while (at + 4 <= jpeg.size() && jpeg[at] == 0xff && jpeg[at + 1] != 0xda) {
        out.push_back(jpeg[at + 1]);
        at += 2 + (std::size_t{jpeg[at + 2]} << 8 | jpeg[at + 3]);
    }
    return out;
}

TEST(LosslessOutput, ChoosesACopyOnlyWhenThePixelsStayAndTheFormatIsKept) {
    struct Case {
        const char* label;
        const char* sample;
        // The sample is copied into the case's own TempDir under this name. The output then keeps
        // that exact spelling, such as "a.JPEG".
        std::string rename;  // the source's name in the case's folder
        bool strip;
        std::string resize;  // "" or "maxWidth"
        bool crop;
        const char* format;
        bool lossless;
        std::string outputName;
    };
    // For "jpg", the output folder is the source's own folder (see below). The name g.jpg is
    // already taken by the source, so "g_2.jpg" is expected.
    const Case cases[] = {
        {"a JPEG copied, its extension kept as written", "jpeg/exif_camera_640x360.jpg", "a.JPEG",
         false, "", false, "original", true, "a.JPEG"},
        {"a PNG copied", "png/rgb_320x180.png", "b.png", false, "", false, "original", true,
         "b.png"},
        {"a resize that changes nothing still copies", "png/rgb_320x180.png", "c.png", false,
         "maxWidth", false, "original", true, "c.png"},
        {"a crop re-encodes in the file's own format", "png/rgb_320x180.png", "d.png", false, "",
         true, "original", false, "d.png"},
        {"stripping a PNG re-encodes it", "png/rgb_320x180.png", "e.png", true, "", false,
         "original", false, "e.png"},
        {"stripping a JPEG keeps its scan data", "jpeg/exif_camera_640x360.jpg", "f.jpg", true, "",
         false, "original", true, "f.jpg"},
        {"a chosen format always encodes", "jpeg/exif_camera_640x360.jpg", "g.jpg", false, "",
         false, "jpg", false, "g_2.jpg"},
    };
    for (const Case& c : cases) {
        TempDir dir;
        const std::string source = dir.file(c.rename);
        fs::copy_file(sample(c.sample), source);
        ImageFile file = queued(source);
        if (c.crop) {
            file.Edits.CropEnabled = true;
            // A crop changes the pixels, so even the original format cannot be a copy.
            file.Edits.CropW = 0.5, file.Edits.CropH = 0.5;
        }
        Settings settings;
        settings.OutputFormat = c.format;
        settings.Metadata = c.strip ? "none" : "keep";
        settings.ResizeMode = c.resize;
        // A 4000 maximum width is above every sample's width, so "maxWidth" leaves the pixels
        // alone and the file can still be copied.
        settings.ResizeWidth = 4000;
        settings.OutputDir = dir.file("out");
        if (std::string(c.format) == "jpg") settings.OutputDir = dir.path().string();
        const Result result = ConvertFile(file, settings, 0);
        ASSERT_TRUE(result.Success) << c.label << ": " << result.Error;
        EXPECT_EQ(result.Lossless, c.lossless) << c.label;
        EXPECT_EQ(fs::path(result.Output).filename().string(), c.outputName) << c.label;
        const auto in = readBytes(source), out = readBytes(result.Output);
        // Every case, copied or re-encoded, must come out in the source's own format.
        EXPECT_EQ(sourceOutputFormat(result.Output), sourceOutputFormat(source)) << c.label;
        // An unstripped copy must be byte for byte the source.
        if (c.lossless && !c.strip) {
            EXPECT_EQ(out, in) << c.label;
        }
        if (c.lossless && c.strip) {
            // A stripped JPEG keeps its compressed picture unchanged but is smaller. No APPn
            // segment other than APP2 and no COM segment may remain before the scan.
            EXPECT_EQ(scanData(out), scanData(in)) << c.label;
            EXPECT_LT(out.size(), in.size()) << c.label;
            for (int marker : markers(out))
                EXPECT_FALSE((marker >= 0xe0 && marker <= 0xef && marker != 0xe2) || marker == 0xfe)
                    << c.label << " keeps marker " << marker;
        }
        if (!c.lossless) {
            // A re-encode must produce bytes that differ from the source.
            EXPECT_NE(out, in) << c.label;
        }
        // The source is never touched.
        EXPECT_EQ(readBytes(source), readBytes(sample(c.sample))) << c.label;
    }
}

TEST(LosslessOutput, StrippingKeepsTheColourProfileAndRefusesWhatCannotBeWalked) {
    // SOI, APP0 JFIF, APP1 Exif, APP2 ICC, COM, DQT, then a scan.
    std::vector<std::uint8_t> jpeg = {0xff, 0xd8};
    // Appends one segment: 0xff, the marker, a big-endian length of body plus 2, then the body.
    auto segment = [&](std::uint8_t marker, std::string body) {
        const std::size_t length = body.size() + 2;
        jpeg.insert(jpeg.end(), {0xff, marker, std::uint8_t(length >> 8), std::uint8_t(length)});
        jpeg.insert(jpeg.end(), body.begin(), body.end());
    };
    segment(0xe0, std::string("JFIF\0\1\1\0\0\1\0\1\0\0", 14));
    segment(0xe1, std::string("Exif\0\0MM\0*", 10));
    segment(0xe2, std::string("ICC_PROFILE\0\1\1abcd", 18));
    segment(0xfe, "made by hand");
    segment(0xdb, std::string(65, '\x01'));
    // The scan holds a stuffed 0xff 0x00 pair and ends with the end-of-image marker. It must come
    // through stripping unchanged.
    const std::vector<std::uint8_t> scan = {0xff, 0xda, 0x00, 0x02, 0x12, 0xff, 0x00, 0x34, 0xff, 0xd9};
    jpeg.insert(jpeg.end(), scan.begin(), scan.end());

    const auto stripped = jpegWithoutMetadata(jpeg);
    ASSERT_TRUE(stripped);
    // APP0, APP1 and COM are gone. APP2 and the quantisation table stay, in their order.
    EXPECT_EQ(markers(*stripped), (std::vector<int>{0xe2, 0xdb}));
    EXPECT_EQ(scanData(*stripped), scan);

    // At 1 byte the start-of-image marker is cut in half. At 5 bytes the APP0 length is cut in
    // half. At 30 bytes the cut falls inside the APP1 body, which runs to offset 34. Each must
    // give no result rather than a partial file.
    for (std::size_t cut : {std::size_t{1}, std::size_t{5}, std::size_t{30}}) {
        const std::vector<std::uint8_t> broken(jpeg.begin(), jpeg.begin() + static_cast<long>(cut));
        EXPECT_FALSE(jpegWithoutMetadata(broken)) << cut;
    }
}

TEST(LosslessOutput, AnOrientedJpegIsReencodedUprightWhenItsMetadataGoes) {
    TempDir dir;
    const auto base = readBytes(sample("jpeg/photo_160x90.jpg"));
    testing::ExifSpec spec;
    // Orientation 6 is a quarter turn. Dropping the metadata would lose it, so the pixels must be
    // turned, and the 160x90 photo must come out 90x160.
    spec.orientation = 6;
    testing::writeBytes(dir.file("turned.jpg"), testing::jpegWithExif(base, testing::buildExif(spec)));
    Settings settings;
    settings.OutputFormat = "original";
    settings.OutputDir = dir.file("out");
    settings.Metadata = "none";
    const Result stripped = ConvertFile(queued(dir.file("turned.jpg")), settings, 0);
    ASSERT_TRUE(stripped.Success) << stripped.Error;
    EXPECT_FALSE(stripped.Lossless);
    auto size = GetImageDimensions(stripped.Output);
    ASSERT_TRUE(size);
    EXPECT_EQ(*size, std::make_pair(90, 160));
    // Keeping the metadata keeps the tag, so the bytes can be copied.
    settings.Metadata = "keep";
    const Result kept = ConvertFile(queued(dir.file("turned.jpg")), settings, 0);
    ASSERT_TRUE(kept.Success) << kept.Error;
    EXPECT_TRUE(kept.Lossless);
}

// A copy goes from file to file inside the system; within a file system, across
// file systems (/dev/shm is a tmpfs here) and in a run of many files at once,
// onto a new name or over an existing file, it has the source's bytes.
TEST(LosslessOutput, CopiesHaveTheSourcesBytesWhereverTheyGo) {
    TempDir dir;
    std::vector<std::string> outs = {dir.file("out")};
    std::error_code ec;
    // The process id makes the folder name unique to this run. create_directories returns true
    // only when it made the folder, so a /dev/shm that fails or already exists is left out.
    const fs::path shm = fs::path("/dev/shm") / ("marrowfen-test-" + std::to_string(::getpid()));
    if (fs::create_directories(shm, ec)) outs.push_back(shm.string());
    std::vector<ImageFile> files;
    for (const char* name : {"jpeg/photo_640x360.jpg", "png/rgb_320x180.png"})
        files.push_back(queued(sample(name)));
    for (const std::string& out : outs) {
        // Each target folder is tried twice: once with the existing file kept and once with it
        // replaced.
        for (const bool overwrite : {false, true}) {
            SCOPED_TRACE(out + (overwrite ? ", overwriting" : ""));
            fs::create_directories(out);
            // Something in the way of the first name, kept or replaced.
            testing::writeBytes(out + "/photo_640x360.jpg", {1, 2, 3});
            Settings settings;
            settings.OutputFormat = "original";
            settings.OutputDir = out;
            settings.Overwrite = overwrite;
            // Each RunResult's index points back into files, so its output is compared with its
            // own source.
            for (const RunResult& ran : convertRun(files, settings)) {
                ASSERT_TRUE(ran.result.Success) << ran.result.Error;
                EXPECT_TRUE(ran.result.Lossless);
                EXPECT_EQ(readBytes(ran.result.Output), readBytes(files[ran.index].Path));
                EXPECT_EQ(ran.result.OutputSize, ran.result.SourceSize);
            }
            // With overwrite, the 3 bytes are replaced by the copy. Without it they stay, and the
            // copy must have gone to another name with the source's bytes.
            EXPECT_EQ(readBytes(out + "/photo_640x360.jpg").size(),
                      overwrite ? readBytes(files[0].Path).size() : 3u);
            // Removing the folder lets the next pass meet only the 3-byte file. It also cleans up
            // /dev/shm.
            fs::remove_all(out);
        }
    }
    // The skip is reported only after the checks, so the results within one file system still
    // count.
    if (outs.size() == 1)
        GTEST_SKIP() << "no writable /dev/shm: only copies within one file system were tried";
}

}  // namespace
}  // namespace marrowfen::converter
