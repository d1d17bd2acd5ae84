#include "converter/size_budget.hpp"

#include <gtest/gtest.h>

#include <cmath>
#include <cstdio>
#include <filesystem>
#include <functional>
#include <optional>
#include <random>
#include <set>
#include <string>
#include <vector>

#include "codec_support.hpp"
#include "converter/codecs/codec.hpp"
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
// which keeps the qualities it was asked for.
struct FakeEncoder {
    std::function<std::int64_t(int)> size;
    int calls = 0;
    std::vector<int> asked = {};
    converter::QualityEncoder encoder() {
        return [this](int q) -> Expected<std::vector<std::uint8_t>> {
            ++calls;
            asked.push_back(q);
            return std::vector<std::uint8_t>(static_cast<std::size_t>(size(q)),
                                             static_cast<std::uint8_t>(q));
        };
    }
};

// Whether two of the qualities asked for come to one step of the encoder, which
// would give bytes already seen.
bool encodedAStepTwice(const std::vector<int>& asked, const converter::QualitySteps& steps) {
    std::set<int> seen;
    for (int q : asked)
        if (!seen.insert(steps.step ? steps.step(q) : q).second) return true;
    return false;
}

// Sizes given per step of an encoder, from its lowest (at quality 1) upwards.
std::function<std::int64_t(int)> sizesBySteps(std::function<int(int)> step,
                                              std::vector<std::int64_t> sizes) {
    return [step = std::move(step), sizes = std::move(sizes)](int q) {
        std::size_t place = 0;
        for (int v = 2; v <= q; ++v)
            if (step(v) != step(v - 1)) ++place;
        return sizes.at(place);
    };
}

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
    converter::QualitySteps steps = {};  // what the search is told of the encoder
};

int tenths(int q) {
    return q / 10;
}

// What the search is told of the encoder a run in `format` uses.
converter::QualitySteps stepsOf(const char* format) {
    Settings s;
    s.OutputFormat = format;
    return converter::qualitySteps(s);
}

// Sizes that grow with quality in shapes an interpolating search may stumble on:
// straight, exponential, a jump, and, where it may run out of encodes first,
// nearly flat then steep at the top, and long runs of equal sizes.
const std::vector<Curve>& curves() {
    static const std::vector<Curve> all = {
        {"straight", [](int q) { return 100 + 3 * std::int64_t{q}; }, true},
        {"exponential", [](int q) { return std::llround(200 * std::exp2(q / 25.0)); }, true},
        // The same where the first guess expects JPEG XL's bend instead.
        {"exponential, guessed as JPEG XL",
         [](int q) { return std::llround(200 * std::exp2(q / 25.0)); }, true, stepsOf("jxl")},
        {"jump at 71",
         [](int q) { return q < 71 ? 300 + std::int64_t{q} : 3000 + std::int64_t{q}; }, true},
        {"steep top", [](int q) { return std::llround(500 + 1e-11 * std::pow(q, 7.0)); }, false},
        {"plateaus", [](int q) { return 400 + 50 * std::int64_t{q / 10}; }, false},
        // The same plateaus where the search knows them for one encoder setting each.
        {"plateaus of known steps",
         [](int q) { return 400 + 50 * std::int64_t{q / 10}; },
         true,
         {tenths, [](int q) { return tenths(q) / 8.0; }}},
        // Smooth over the encoders' own steps, in runs of up to ten slider values.
        {"AVIF quantiser levels",
         [](int q) {
             return std::llround(20 * std::exp2((63 - converter::codecs::avifQuantiser(q)) / 8.0));
         },
         true, stepsOf("avif")},
        {"HEIC rate factors",
         [](int q) {
             return std::llround(20 * std::exp2((50 - converter::codecs::heicRateFactor(q)) / 6.0));
         },
         true, stepsOf("heic")},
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
                auto got = encodeWithinBudget(budget, highest, fake.encoder(), curve.steps);
                ASSERT_TRUE(got) << got.error().message();
                const int want = bestFit(curve.size, highest, budget);
                SCOPED_TRACE(std::string(curve.name) + ", from " + std::to_string(highest) +
                             ", budget " + std::to_string(budget));
                EXPECT_EQ(got->encodes, fake.calls);
                ASSERT_LE(fake.calls, kMaxBudgetEncodes);
                EXPECT_FALSE(encodedAStepTwice(fake.asked, curve.steps));
                if (want > 0) {
                    if (curve.exact) {
                        EXPECT_EQ(got->quality, want);
                    }
                    EXPECT_LE(got->quality, want);
                    EXPECT_LE(curve.size(got->quality), budget);
                    EXPECT_FALSE(got->overBudget);
                } else {
                    EXPECT_EQ(got->quality, 1);
                    EXPECT_TRUE(got->overBudget);
                }
                // The bytes are the encoding at the quality reported, or at one of
                // the same step, which gives the same bytes.
                ASSERT_EQ(static_cast<std::int64_t>(got->bytes.size()), curve.size(got->quality));
                ASSERT_FALSE(got->bytes.empty());
                const auto stepOf = [&](int q) {
                    return curve.steps.step ? curve.steps.step(q) : q;
                };
                EXPECT_EQ(stepOf(got->bytes.front()), stepOf(got->quality));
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

// The sizes the 12 MP photo fitted to 1920x1080 has as AVIF, one per quantiser
// level from quality 1 up (bench/budget.sh's first photo).
const std::vector<std::int64_t> kAvifPhoto = {
    2682,   3107,   3417,   3764,   4130,   4487,   4879,   5317,   5776,  6284,  6805,   7298,
    7924,   8684,   9389,   10243,  11175,  12214,  13339,  14491,  15900, 17246, 18921,  20590,
    22495,  24501,  26612,  29057,  31755,  34255,  36897,  40169,  43556, 46337, 49331,  52629,
    56497,  60697,  68588,  71430,  74161,  77295,  80954,  84606,  92603, 98145, 103519, 115899,
    124953, 145856, 162490, 180568, 209888, 298348, 359112, 566731, 773754};

TEST(SizeBudget, RunsOfQualitiesWithOneSizeAreCrossedNotWalked) {
    // A 16 MP photo as AVIF, searched as if each slider value were a setting of its
    // own: several map to one quantiser, so sizes climb in steps (measured at 50
    // to 75, smooth below). Under a 45 KB limit the step at 53..57 is 378 bytes
    // too large; a search that takes one probe per slider value along it ran out
    // of encodes there and wrote quality 1.
    const auto unknownSteps = [](int q) -> std::int64_t {
        if (q < 50) return std::llround(42664 * std::exp2((q - 50) / 22.0));
        if (q <= 52) return 42664;
        if (q <= 57) return 46458;
        if (q <= 59) return 48213;
        if (q <= 65) return 50319;
        if (q <= 70) return 53355;
        return 53355 + (64919 - 53355) * (q - 70) / 5;
    };
    const converter::QualitySteps avif = stepsOf("avif");
    const auto photo = sizesBySteps(converter::codecs::avifQuantiser, kAvifPhoto);
    struct Case {
        const char* name;
        std::function<std::int64_t(int)> size;
        converter::QualitySteps steps;
        int highest;
        std::int64_t budget;
        int quality;  // the answer
        bool overBudget;
        int encodes;  // at most
    };
    const Case cases[] = {
        {"unknown steps, 45 KB", unknownSteps, {}, 75, 45 * 1024, 52, false, kMaxBudgetEncodes},
        // The photo's own steps: the answer is the highest slider value of the
        // quantiser level that fits (44 and 45 share one, 58 to 67 another).
        {"photo, 30 KB", photo, avif, 75, 30 * 1024, 45, false, 4},
        {"photo, 45 KB", photo, avif, 75, 45 * 1024, 67, false, 4},
        {"photo, 10 KB", photo, avif, 75, 10 * 1024, 24, false, 5},
        {"photo, the size at 68", photo, avif, 75, 46337, 70, false, 5},
        {"photo, one byte below it", photo, avif, 75, 46336, 67, false, 5},
        {"photo, from inside a run", photo, avif, 60, 43556, 60, false, 1},
        {"photo, below a run", photo, avif, 60, 43555, 57, false, 3},
        {"photo, fits at the slider", photo, avif, 75, 60 * 1024, 75, false, 1},
        {"photo, fits at quality 1 only", photo, avif, 75, 2700, 2, false, 4},
        {"photo, cannot fit", photo, avif, 75, 1024, 1, true, 2},
        {"photo, from 2, cannot fit", photo, avif, 2, 1024, 1, true, 1},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        FakeEncoder fake{c.size};
        auto got = encodeWithinBudget(c.budget, c.highest, fake.encoder(), c.steps);
        ASSERT_TRUE(got) << got.error().message();
        EXPECT_EQ(got->quality, c.quality);
        EXPECT_EQ(got->overBudget, c.overBudget);
        EXPECT_EQ(static_cast<std::int64_t>(got->bytes.size()), c.size(c.quality));
        EXPECT_LE(fake.calls, c.encodes);
        EXPECT_FALSE(encodedAStepTwice(fake.asked, c.steps));
        for (int q : fake.asked) EXPECT_LE(q, c.highest);
    }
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
    for (const char* format : {"jpg", "webp", "avif"}) {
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
        // They are what the quality it answers gives (for AVIF and HEIC often
        // encoded at another of the same step), and the next quality up is too large.
        Settings at = limited;
        at.MaxSizeKb = 0;
        at.Quality = searched->quality;
        auto same = converter::encodeToBytes(fitted, at);
        ASSERT_TRUE(same);
        EXPECT_EQ(*same, searched->bytes);
        Settings above = at;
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
