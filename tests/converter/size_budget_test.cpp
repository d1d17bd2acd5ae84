#include "converter/size_budget.hpp"

#include <gtest/gtest.h>

#include <cmath>
#include <cstdio>
#include <filesystem>
#include <functional>
#include <optional>
#include <random>
#include <string>
#include <vector>

#include "codec_support.hpp"
#include "converter/ops.hpp"
#include "converter/pipeline.hpp"

namespace marrowfen::testing {
namespace {

namespace fs = std::filesystem;
using converter::BudgetedEncoding;
using converter::encodeWithinBudget;
using converter::ImageFile;
using converter::kMaxBudgetEncodes;
using converter::Settings;

// An encoder whose output at quality q is `size(q)` bytes, each holding q, and
// which counts its calls.
struct FakeEncoder {
    std::function<std::int64_t(int)> size;
    int calls = 0;
    converter::QualityEncoder encoder() {
        return [this](int q) -> Expected<std::vector<std::uint8_t>> {
            ++calls;
            return std::vector<std::uint8_t>(static_cast<std::size_t>(size(q)),
                                             static_cast<std::uint8_t>(q));
        };
    }
};

// The answer a search that tried every quality would give.
int bestFit(const std::function<std::int64_t(int)>& size, int highest, std::int64_t budget) {
    for (int q = highest; q >= 1; --q)
        if (size(q) <= budget) return q;
    return 0;
}

struct Curve {
    const char* name;
    std::function<std::int64_t(int)> size;
    bool exact;  // the search is expected to find the very highest quality that fits
};

// Sizes that grow with quality in shapes an interpolating search may stumble on:
// straight, exponential, a jump, and, where it may run out of encodes first,
// nearly flat then steep at the top, and long runs of equal sizes.
const std::vector<Curve>& curves() {
    static const std::vector<Curve> all = {
        {"straight", [](int q) { return 100 + 3 * std::int64_t{q}; }, true},
        {"exponential", [](int q) { return std::llround(200 * std::exp2(q / 25.0)); }, true},
        {"jump at 71", [](int q) { return q < 71 ? 300 + std::int64_t{q} : 3000 + std::int64_t{q}; },
         true},
        {"steep top", [](int q) { return std::llround(500 + 1e-11 * std::pow(q, 7.0)); }, false},
        {"plateaus", [](int q) { return 400 + 50 * std::int64_t{q / 10}; }, false},
    };
    return all;
}

TEST(SizeBudget, FindsTheHighestFittingQualityWithinEightEncodes) {
    // Every starting quality against a budget at every boundary of every curve:
    // within the cap, an answer that fits, and where sizes grow smoothly the one
    // trying all qualities would give.
    for (const Curve& curve : curves()) {
        for (int highest = 1; highest <= 100; ++highest) {
            std::vector<std::int64_t> budgets = {curve.size(1) - 1};
            for (int q = 1; q <= highest; ++q) budgets.push_back(curve.size(q));
            for (std::int64_t budget : budgets) {
                FakeEncoder fake{curve.size};
                auto got = encodeWithinBudget(budget, highest, fake.encoder());
                ASSERT_TRUE(got) << got.error().message();
                const int want = bestFit(curve.size, highest, budget);
                SCOPED_TRACE(std::string(curve.name) + ", from " + std::to_string(highest) +
                             ", budget " + std::to_string(budget));
                EXPECT_EQ(got->encodes, fake.calls);
                ASSERT_LE(fake.calls, kMaxBudgetEncodes);
                if (want > 0) {
                    if (curve.exact) EXPECT_EQ(got->quality, want);
                    EXPECT_LE(got->quality, want);
                    EXPECT_LE(curve.size(got->quality), budget);
                    EXPECT_FALSE(got->overBudget);
                } else {
                    EXPECT_EQ(got->quality, 1);
                    EXPECT_TRUE(got->overBudget);
                }
                // The bytes are the encoding at the quality reported.
                ASSERT_EQ(static_cast<std::int64_t>(got->bytes.size()), curve.size(got->quality));
                if (!got->bytes.empty()) EXPECT_EQ(got->bytes.front(), got->quality);
            }
        }
    }
}

TEST(SizeBudget, AFitAtTheSliderQualityTakesOneEncode) {
    FakeEncoder fake{[](int q) { return 100 * std::int64_t{q}; }};
    auto got = encodeWithinBudget(8500, 85, fake.encoder());
    ASSERT_TRUE(got);
    EXPECT_EQ(got->quality, 85);
    EXPECT_EQ(fake.calls, 1);
    EXPECT_FALSE(got->overBudget);
}

TEST(SizeBudget, ARunOfEqualSizesJustOverTheLimitIsCrossedNotWalked) {
    // The sizes a 16 MP photo fitted to 1920x1080 had as AVIF: several slider
    // values map to one quantiser, so sizes climb in steps (measured at 50 to 75,
    // smooth below). Under a 45 KB limit the step at 53..57 is 378 bytes too large;
    // a search that takes one probe per slider value along it ran out of encodes
    // there and wrote quality 1.
    const auto avif = [](int q) -> std::int64_t {
        if (q < 50) return std::llround(42664 * std::exp2((q - 50) / 22.0));
        if (q <= 52) return 42664;
        if (q <= 57) return 46458;
        if (q <= 59) return 48213;
        if (q <= 65) return 50319;
        if (q <= 70) return 53355;
        return 53355 + (64919 - 53355) * (q - 70) / 5;
    };
    FakeEncoder fake{avif};
    auto got = encodeWithinBudget(45 * 1024, 75, fake.encoder());
    ASSERT_TRUE(got);
    EXPECT_EQ(got->quality, 52);
    EXPECT_FALSE(got->overBudget);
    EXPECT_LE(fake.calls, kMaxBudgetEncodes);
}

TEST(SizeBudget, SizesThatDoNotGrowWithQualityStillGiveAFitOrQualityOne) {
    std::mt19937 random(20261217);
    for (int round = 0; round < 300; ++round) {
        std::vector<std::int64_t> sizes(101);
        for (auto& s : sizes) s = 1000 + random() % 9000;
        FakeEncoder fake{[&](int q) { return sizes[static_cast<std::size_t>(q)]; }};
        const std::int64_t budget = 1000 + random() % 9000;
        auto got = encodeWithinBudget(budget, 1 + random() % 100, fake.encoder());
        ASSERT_TRUE(got);
        ASSERT_LE(fake.calls, kMaxBudgetEncodes);
        if (got->overBudget) {
            EXPECT_EQ(got->quality, 1);
            EXPECT_GT(sizes[1], budget);
        } else {
            EXPECT_LE(static_cast<std::int64_t>(got->bytes.size()), budget);
        }
    }
}

TEST(SizeBudget, AnEncoderErrorEndsTheSearch) {
    int calls = 0;
    auto got = encodeWithinBudget(1400, 80, [&](int q) -> Expected<std::vector<std::uint8_t>> {
        if (++calls == 3) return fail("image: the encoder broke at " + std::to_string(q));
        return std::vector<std::uint8_t>(static_cast<std::size_t>(1000 + 10 * q));
    });
    ASSERT_FALSE(got);
    EXPECT_TRUE(got.error().message().starts_with("image: the encoder broke at")) << got.error().message();
    EXPECT_EQ(calls, 3);
}

TEST(SizeBudget, AppliesOnlyToOutputsWithAQuality) {
    struct Case {
        const char* format;
        bool lossless;
        std::int64_t kb;
        std::optional<std::int64_t> bytes;
    };
    const Case cases[] = {
        {"jpg", false, 500, 512000}, {"jpeg", false, 1, 1024},  {"webp", false, 2, 2048},
        {"heic", false, 3, 3072},    {"avif", false, 4, 4096},  {"jxl", false, 5, 5120},
        {"webp", true, 500, {}},     {"jxl", true, 500, {}},    {"png", false, 500, {}},
        {"gif", false, 500, {}},     {"bmp", false, 500, {}},   {"tiff", false, 500, {}},
        {"original", false, 500, {}}, {"jpg", false, 0, {}},    {"jpg", false, -3, {}},
    };
    for (const Case& c : cases) {
        Settings s;
        s.OutputFormat = c.format;
        s.Lossless = c.lossless;
        s.MaxSizeKb = c.kb;
        EXPECT_EQ(converter::sizeBudget(s), c.bytes) << c.format << " " << c.kb;
    }
}

// A photo sample, fitted to 1280 px below: large enough that quality matters.
ImageFile photo(const TempDir& dir, const char* name = "jpeg/photo_4000x3000.jpg") {
    ImageFile file;
    file.ID = "p";
    file.Path = dir.file("photo.jpg");
    fs::copy_file(sample(name), file.Path);
    file.Name = "photo";
    file.Ext = "jpg";
    return file;
}

Settings budgeted(const TempDir& dir, const char* format, std::int64_t kb) {
    Settings s;
    s.OutputFormat = format;
    s.Quality = 90;
    s.MaxSizeKb = kb;
    s.ResizeMode = "fit";
    s.ResizeWidth = s.ResizeHeight = 1280;
    s.ExactDecode = true;  // the pixels loadImage and applyResize give below
    s.NamingPattern = std::string("{name}-") + format + "-" + std::to_string(kb);
    s.OutputDir = dir.path().string();
    return s;
}

TEST(SizeBudget, ARunWritesTheHighestQualityThatFits) {
    TempDir dir;
    const ImageFile file = photo(dir);
    for (const char* format : {"jpg", "webp"}) {
        SCOPED_TRACE(format);
        // Unlimited, the slider's quality is far over 60 KB.
        const auto plain = converter::ConvertFile(file, budgeted(dir, format, 0), 0);
        ASSERT_TRUE(plain.Success) << plain.Error;
        ASSERT_GT(fs::file_size(plain.Output), 60u * 1024);

        const Settings limited = budgeted(dir, format, 60);
        const auto result = converter::ConvertFile(file, limited, 0);
        ASSERT_TRUE(result.Success) << result.Error;
        EXPECT_FALSE(result.OverBudget);
        const auto size = fs::file_size(result.Output);
        EXPECT_LE(size, 60u * 1024);

        // The file is the search's answer for the same pixels, decoded and resized as
        // the run did, and one quality step higher would not have fitted.
        auto image = converter::loadImage(file.Path);
        ASSERT_TRUE(image);
        const converter::Image fitted = converter::applyResize(std::move(*image), limited);
        auto searched = converter::encodeToBudget(fitted, limited);
        ASSERT_TRUE(searched);
        EXPECT_EQ(readBytes(result.Output), searched->bytes);
        EXPECT_LT(searched->quality, 90);
        EXPECT_LE(searched->encodes, converter::kMaxBudgetEncodes);
        Settings above = limited;
        above.MaxSizeKb = 0;
        above.Quality = searched->quality + 1;
        auto higher = converter::encodeToBytes(fitted, above);
        ASSERT_TRUE(higher);
        EXPECT_GT(higher->size(), 60u * 1024) << "quality " << above.Quality << " fits as well";
        std::printf("%s: quality %d in %d encodes\n", format, searched->quality, searched->encodes);
    }
}

TEST(SizeBudget, AFileThatCannotFitIsWrittenAtQualityOneAndFlagged) {
    TempDir dir;
    const ImageFile file = photo(dir);
    const auto result = converter::ConvertFile(file, budgeted(dir, "jpg", 1), 0);
    ASSERT_TRUE(result.Success) << result.Error;
    EXPECT_TRUE(result.OverBudget);
    EXPECT_GT(fs::file_size(result.Output), 1024u);
    EXPECT_EQ(converter::toJson(result)["overBudget"], true);

    // The same run at quality 1 without a limit writes the same bytes.
    Settings lowest = budgeted(dir, "jpg", 0);
    lowest.Quality = 1;
    lowest.NamingPattern = "lowest";
    const auto reference = converter::ConvertFile(file, lowest, 0);
    ASSERT_TRUE(reference.Success) << reference.Error;
    EXPECT_EQ(readBytes(result.Output), readBytes(reference.Output));
}

TEST(SizeBudget, FormatsWithoutAQualityIgnoreTheLimit) {
    TempDir dir;
    const ImageFile file = photo(dir);
    Settings limited = budgeted(dir, "png", 1);
    limited.ResizeWidth = limited.ResizeHeight = 200;
    Settings plain = limited;
    plain.MaxSizeKb = 0;
    plain.NamingPattern = "plain";
    const auto a = converter::ConvertFile(file, limited, 0);
    const auto b = converter::ConvertFile(file, plain, 0);
    ASSERT_TRUE(a.Success && b.Success) << a.Error << b.Error;
    EXPECT_FALSE(a.OverBudget);
    EXPECT_EQ(readBytes(a.Output), readBytes(b.Output));
}

TEST(SizeBudget, AnOriginalOverTheLimitIsEncodedAnewWithinIt) {
    TempDir dir;
    const ImageFile file = photo(dir, "jpeg/photo_1920x1080.jpg");
    Settings s;
    s.OutputFormat = "original";
    s.Quality = 85;
    s.OutputDir = dir.file("out");
    s.NamingPattern = "{name}";
    // Within the limit the source's bytes are copied; over it they are encoded anew.
    s.MaxSizeKb = static_cast<std::int64_t>(fs::file_size(file.Path) / 1024 + 1);
    const auto copied = converter::ConvertFile(file, s, 0);
    ASSERT_TRUE(copied.Success) << copied.Error;
    EXPECT_TRUE(copied.Lossless);
    s.MaxSizeKb = 150;
    s.Overwrite = true;
    const auto encoded = converter::ConvertFile(file, s, 0);
    ASSERT_TRUE(encoded.Success) << encoded.Error;
    EXPECT_FALSE(encoded.Lossless);
    EXPECT_FALSE(encoded.OverBudget);
    EXPECT_LE(fs::file_size(encoded.Output), 150u * 1024);
}

}  // namespace
}  // namespace marrowfen::testing
