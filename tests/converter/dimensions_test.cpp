/*
 * Tests GetImageDimensions three ways: against every sample listed in a JSON manifest, against
 * hand-built byte sequences that each probe one header rule, and against a missing file. Each
 * result is either a (width, height) pair or an error. The checks read it through its bool test,
 * dereference and error().message(). Samples are located through sample(), and scratch files are
 * written into a TempDir.
 */
#include <gtest/gtest.h>

#include <set>

#include <nlohmann/json.hpp>

#include "codec_support.hpp"

namespace marrowfen::testing {
namespace {

using converter::GetImageDimensions;

// Every sample against the size its header states in the manifest; content the
// signatures do not cover, and headers that cannot be read, fail.
TEST(GetImageDimensions, MatchesTheManifest) {
    std::ifstream in(sample("manifest.json"));
    const auto manifest = nlohmann::json::parse(in);
    // Content labels that signature detection is expected to recognise. A manifest entry whose
    // content is outside this set must fail with exactly the unknown-format message.
    const std::set<std::string> known = {"JPEG",          "PNG",           "GIF",    "WEBP",
                                         "BMP",           "TIFF",          "SVG/XML",
                                         "ISOBMFF(heic)", "ISOBMFF(avif)", "DNG",
                                         "JXL"};
    int sized = 0, refused = 0;
    for (const auto& e : manifest) {
        const std::string path = e["path"];
        SCOPED_TRACE(path);
        auto dims = GetImageDimensions(sample(path));
        // A sample must be sized only when its format is known and the manifest records a numeric
        // header_width. A known format without one, such as an unreadable header, must fail, but
        // with any message.
        if (known.count(e["content"]) && e["header_width"].is_number()) {
            ASSERT_TRUE(dims) << dims.error().message();
            // Sizes are upright: a sideways EXIF orientation swaps the sides.
            const bool swap = shownSideways(path);
            // For example, a header of 4000x3000 with a sideways orientation expects first == 3000
            // and second == 4000.
            EXPECT_EQ(dims->first, e[swap ? "header_height" : "header_width"].get<int>());
            EXPECT_EQ(dims->second, e[swap ? "header_width" : "header_height"].get<int>());
            ++sized;
        } else {
            ASSERT_FALSE(dims);
            if (!known.count(e["content"])) {
                EXPECT_EQ(dims.error().message(), "image: unknown format");
            }
            ++refused;
        }
    }
    // These floors prove that both branches really ran. An empty or misread manifest would
    // otherwise pass without asserting anything.
    EXPECT_GT(sized, 80);
    EXPECT_GE(refused, 5);
}

TEST(GetImageDimensions, HeaderDetails) {
    TempDir dir;
    struct Case {
        const char* name;
        std::vector<std::uint8_t> bytes;
        int width, height;  // -1: must fail
    };
    // Little-endian two bytes of v; for example, 300 gives {0x2c, 0x01}.
    const auto u16 = [](int v) {
        return std::vector<std::uint8_t>{std::uint8_t(v), std::uint8_t(v >> 8)};
    };
    std::vector<Case> cases;
    // JPEG: a large APP segment, fill bytes and a progressive frame header.
    {
        // SOI, then an APP1 whose length 0xffff counts its own two bytes, so 0xfffd payload bytes
        // follow. Fill 0xff bytes come next, then SOF2 with length 11, precision 8, height 0x012c
        // = 300 and width 0x0258 = 600.
        std::vector<std::uint8_t> j = {0xff, 0xd8, 0xff, 0xe1, 0xff, 0xff};
        j.resize(j.size() + 0xfffd, 0x55);
        j.insert(j.end(),
                 {0xff, 0xff, 0xff, 0xc2, 0, 11, 8, 0x01, 0x2c, 0x02, 0x58, 1, 1, 0x11, 0});
        cases.push_back({"jpeg progressive after APP1", j, 600, 300});
        // A start-of-scan marker comes before any frame header, so no size exists and the call
        // must fail.
        std::vector<std::uint8_t> noFrame = {0xff, 0xd8, 0xff, 0xda, 0, 2, 1, 2, 3};
        cases.push_back({"jpeg scan before frame", noFrame, -1, -1});
        // DHT (0xc4) falls inside the 0xc0 to 0xcf run of frame markers but is not a frame. Its
        // 2-byte length is skipped, and the SOF0 after it gives height 5 and width 7.
        std::vector<std::uint8_t> huffman = {0xff, 0xd8, 0xff, 0xc4, 0, 2, 0xff, 0xc0, 0, 11,
                                             8,    0,    5,    0,    7, 1, 1,    0x11, 0};
        cases.push_back({"jpeg DHT is not a frame", huffman, 7, 5});
    }
    // BMP: an OS/2 core header has 16-bit sizes; a negative height is top-down.
    {
        // 'BM', file size 0, reserved bytes, pixel data offset 26, and header size 12 (the core
        // header). Four 16-bit values are appended after it: width, height, planes and bit depth.
        std::vector<std::uint8_t> core = {'B', 'M', 0, 0, 0, 0,  0, 0, 0,
                                          0,   26,  0, 0, 0, 12, 0, 0, 0};
        for (int v : {300, 200, 1, 24}) {
            auto b = u16(v);
            core.insert(core.end(), b.begin(), b.end());
        }
        cases.push_back({"bmp core header", core, 300, 200});
        // Header size 40; width 0x140 = 320; height bytes 4c ff ff ff, which read as a signed
        // 32-bit value are -180 and must be reported as 180.
        std::vector<std::uint8_t> info = {'B', 'M', 0,    0,    0,    0,    0, 0, 0,    0,
                                          54,  0,   0,    0,    40,   0,    0, 0, 0x40, 1,
                                          0,   0,   0x4c, 0xff, 0xff, 0xff, 1, 0, 24,   0};
        cases.push_back({"bmp top-down", info, 320, 180});
    }
    // TIFF, big-endian, with the IFD after the pixel data and LONG sizes.
    {
        // 'MM', magic 42, first directory at offset 16, eight filler bytes, then an entry count of
        // 2.
        std::vector<std::uint8_t> t = {'M', 'M', 0, 42, 0, 0, 0, 16, 0, 0, 0, 0, 0, 0, 0, 0, 0, 2};
        // The value needs more than 16 bits: 0x00011170 = 65536 + 4464.
        t.insert(t.end(), {1, 0, 0, 4, 0, 0, 0, 1, 0, 1, 0x11, 0x70});  // width 70000
        // The SHORT sits in the first two bytes of the field, so the trailing zeros must not be
        // read as part of it.
        t.insert(t.end(), {1, 1, 0, 3, 0, 0, 0, 1, 0, 9, 0, 0});        // length 9 (SHORT)
        cases.push_back({"tiff big-endian", t, 70000, 9});
        // 24 bytes hold the 18 bytes up to the entry count plus only 6 of the first entry's 12.
        std::vector<std::uint8_t> cut(t.begin(), t.begin() + 24);
        cases.push_back({"tiff cut inside the directory", cut, -1, -1});
    }
    cases.push_back({"empty", {}, -1, -1});
    // The full PNG signature with no IHDR chunk after it must still fail.
    cases.push_back({"png signature only", {0x89, 'P', 'N', 'G', 0x0d, 0x0a, 0x1a, 0x0a}, -1, -1});
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        // Every case overwrites the same file name.
        writeBytes(dir.file("f"), c.bytes);
        auto dims = GetImageDimensions(dir.file("f"));
        if (c.width < 0) {
            EXPECT_FALSE(dims);
        } else {
            ASSERT_TRUE(dims) << dims.error().message();
            EXPECT_EQ(*dims, std::make_pair(c.width, c.height));
        }
    }
}

TEST(GetImageDimensions, ErrorsNameTheOperationAndPath) {
    TempDir dir;
    // The message is the operation, the path and the lower-case system error text.
    auto dims = GetImageDimensions(dir.file("nope.png"));
    ASSERT_FALSE(dims);
    EXPECT_EQ(dims.error().message(),
              "open " + dir.file("nope.png") + ": no such file or directory");
}

}  // namespace
}  // namespace marrowfen::testing
