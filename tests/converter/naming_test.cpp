/*
 * Tests the converter's naming helpers. ApplyNaming expands {name}, {n} and {date} in a pattern,
 * runs find-and-replace on the expanded text between a trimmed prefix and suffix, and sanitises
 * the result. sanitiseFilename replaces forbidden characters and ill-formed UTF-8 and trims
 * Unicode white space. uniquePath probes real files in a TempDir for the first free numbered name,
 * so within each of its tests the order of touch and call matters. FreeNameSearch, which keeps
 * state between requests, is checked against the stateless firstFreePath under random disk
 * contents and claims.
 */
#include "converter/naming.hpp"

#include <gtest/gtest.h>
#include <sys/stat.h>

#include <ctime>
#include <filesystem>
#include <fstream>
#include <map>
#include <random>
#include <set>

#include "testdata.hpp"

namespace marrowfen::converter {
namespace {

using marrowfen::testing::TempDir;

// Formats the local date as eight digits (year, month, day) through strftime, in the form the
// {date} rows expect. localtime_r fills a caller-owned tm, and the 16-byte buffer holds the 8
// digits and the terminator with room to spare.
std::string todayLocal() {
    std::time_t now = std::time(nullptr);
    std::tm local{};
    localtime_r(&now, &local);
    char buf[16];
    std::strftime(buf, sizeof buf, "%Y%m%d", &local);
    return buf;
}

// One row of the ApplyNaming table: the arguments in call order, the expected output, and a label
// that is printed when the row fails.
struct NamingCase {
    const char* label;
    std::string name, pattern, prefix, suffix;
    // Zero-based, as the rows show {n} printing index + 1: 0 gives 001, 4 gives 005 and 999 gives
    // 1000.
    std::int64_t index;
    std::string find, replace;
    std::string expected;
};

TEST(ApplyNaming, FollowsTheTokenAndReplacementRules) {
    // Taken once so every date row compares against the same string. The 'find sees expanded
    // tokens' row replaces the first four characters of it with Y, which shows that
    // find-and-replace runs after {date} is expanded.
    const std::string today = todayLocal();
    const NamingCase cases[] = {
        {"empty pattern means {name}", "photo", "", "", "", 0, "", "", "photo"},
        {"{n} is padded to three digits", "photo", "{name}_{n}", "", "", 0, "", "", "photo_001"},
        {"{n} grows past three digits", "photo", "{name}_{n}", "", "", 999, "", "", "photo_1000"},
        {"{date} and {n}", "x", "IMG-{date}-{n}", "", "", 4, "", "", "IMG-" + today + "-005"},
        {"tokens inside the name are expanded", "a{n}", "{name}", "", "", 0, "", "", "a001"},
        {"a {date} token inside the name too", "d{date}", "{name}", "", "", 0, "", "", "d" + today},
        {"find-and-replace skips the prefix", "banana", "{name}", "a_", "", 0, "a", "o",
         "a_bonono"},
        {"find sees expanded tokens", "p", "{name}-{date}", "", "", 0, today.substr(0, 4), "Y",
         "p-Y" + today.substr(4)},
        {"suffix is not searched either", "ab", "{name}", "", "_a", 0, "a", "z", "zb_a"},
        {"replacement is not scanned again", "aa", "{name}", "", "", 0, "a", "aa", "aaaa"},
        {"prefix and suffix blanks are trimmed", "x", "{name}", "  ", " ", 0, "", "", "x"},
        {"forbidden characters in the name", "a:b/c?d", "{name}", "", "", 0, "", "", "a_b_c_d"},
        {"forbidden characters from the replacement", "ab", "{name}", "", "", 0, "b", "<|>",
         "a___"},
        {"a name of blanks gives an empty name", "   ", "{name}", "", "", 0, "", "", ""},
        {"a pattern without tokens is used as it is", "photo", "fixed", "", "", 3, "", "", "fixed"},
        {"a {name} inside the source name is not expanded again", "{name}", "{name}", "", "", 0, "",
         "", "{name}"},
        // A file name is bytes: a Latin-1 name reaches the output as it was.
        {"a name that is not UTF-8 keeps its bytes", "caf\xE9", "{name}", "", "", 0, "", "",
         "caf\xE9"},
        {"and around it the tokens, prefix and suffix", "caf\xE9\x80", "{name}_{n}", "p-", "-s", 1,
         "", "", "p-caf\xE9\x80_002-s"},
        {"find-and-replace does not meet a byte it does not spell", "caf\xE9", "{name}", "", "", 0,
         "\xC3\xA9", "e", "caf\xE9"},
        {"a stray byte in the prefix is still U+FFFD", "x", "{name}", "\x80", "", 0, "", "",
         "\xEF\xBF\xBDx"},
        {"a private-use character of the escape range in the texts stays one", "\xEF\x9F\xA9",
         "{name}", "\xEF\x9F\xA9", "", 0, "", "", "\xEF\x9F\xA9\xEF\x9F\xA9"},
    };
    // EXPECT rather than ASSERT, so one failing row is reported with its label without stopping
    // the rows after it.
    for (const NamingCase& c : cases) {
        EXPECT_EQ(ApplyNaming(c.name, c.pattern, c.prefix, c.suffix, c.index, c.find, c.replace),
                  c.expected)
            << c.label;
    }
}

TEST(SanitiseFilename, ReplacesForbiddenCharactersAndTrimsUnicodeSpace) {
    struct Case {
        const char* label;
        std::string in, out;
    };
    // The first input is built with an explicit length of 21 so its embedded NUL is kept. A plain
    // literal would end the string at that byte.
    const Case cases[] = {
        {"each of the ten characters", std::string("a\0b\"c*d/e:f<g>h?i\\j|k", 21),
         "a_b_c_d_e_f_g_h_i_j_k"},
        {"control characters pass",
         "a\x01\x1f"
         "b",
         "a\x01\x1f"
         "b"},
        {"non-ASCII letters pass", "фото_写真_café", "фото_写真_café"},
        {"a stray continuation byte",
         "a\x80"
         "b",
         "a\xEF\xBF\xBD"
         "b"},
        {"a cut-short sequence at the end", "ab\xE2\x82", "ab\xEF\xBF\xBD\xEF\xBF\xBD"},
        {"an overlong form of '/' is not a slash",
         "a\xC0\xAF"
         "b",
         "a\xEF\xBF\xBD\xEF\xBF\xBD"
         "b"},
        {"an encoded surrogate", "\xED\xA0\x80", "\xEF\xBF\xBD\xEF\xBF\xBD\xEF\xBF\xBD"},
        {"a real U+FFFD is kept", "\xEF\xBF\xBD", "\xEF\xBF\xBD"},
        {"ASCII white space at both ends", " \t\n name \r\v\f", "name"},
        {"no-break space, ideographic space, en quad, NEL",
         "\xC2\xA0\xE3\x80\x80\xE2\x80\x80\xC2\x85x y\xC2\xA0", "x y"},
        {"zero-width no-break space is not white space", "\xEF\xBB\xBFx", "\xEF\xBB\xBFx"},
        {"inner space is kept", "a  b", "a  b"},
        {"only white space", " \xE2\x80\xA8 ", ""},
        {"a forbidden character is not trimmed", " ? ", "_"},
    };
    for (const Case& c : cases) EXPECT_EQ(sanitiseFilename(c.in), c.out) << c.label;
}

// Creates or truncates a one-byte file, enough for the name to exist. The temporary stream closes
// at the end of the statement, so the file is complete before the next probe.
void touch(const std::filesystem::path& p) {
    std::ofstream(p) << "x";
}

// Each touch takes the previous answer, so the next call must move on: a.jpg, then a_2.jpg, then
// a_3.jpg. The number goes before the last extension only, so archive.tar.jpg gives
// archive.tar_2.jpg.
TEST(UniquePath, TakesTheFirstFreeNumberedName) {
    TempDir dir;
    auto at = [&](const std::string& name) { return dir.file(name); };

    // Nothing exists yet, so the wanted path itself is free and comes back unchanged.
    EXPECT_EQ(uniquePath(at("a.jpg")).value(), at("a.jpg"));

    touch(at("a.jpg"));
    EXPECT_EQ(uniquePath(at("a.jpg")).value(), at("a_2.jpg"));

    touch(at("a_2.jpg"));
    EXPECT_EQ(uniquePath(at("a.jpg")).value(), at("a_3.jpg"));

    touch(at("archive.tar.jpg"));
    EXPECT_EQ(uniquePath(at("archive.tar.jpg")).value(), at("archive.tar_2.jpg"));

    touch(at("noext"));
    EXPECT_EQ(uniquePath(at("noext")).value(), at("noext_2"));

    // The dot of a folder name is not an extension.
    std::filesystem::create_directories(dir.path() / "photos.old");
    touch(dir.path() / "photos.old" / "image");
    EXPECT_EQ(uniquePath(at("photos.old/image")).value(), at("photos.old/image_2"));

    // A folder occupying the name counts as taken.
    std::filesystem::create_directories(dir.path() / "b.png");
    EXPECT_EQ(uniquePath(at("b.png")).value(), at("b_2.png"));

    // So does a name whose status cannot be had for another reason than absence.
    std::filesystem::create_directory_symlink(at("loop"), at("loop"));
    // The link points at itself and cannot be resolved, so loop counts as taken and the first
    // numbered candidate, loop_2, is returned.
    EXPECT_EQ(uniquePath(at("loop")).value(), at("loop_2"));
}

TEST(UniquePath, GivesUpWithAClearErrorWhenNoNameCanBeFree) {
    TempDir dir;
    // Under a regular file every candidate answers "not a directory", never "does not
    // exist", so the search would otherwise never end.
    touch(dir.path() / "file");
    std::string path = dir.file("file/a.jpg");
    // Every candidate lies under a regular file. The message names the wanted path and the
    // kMaxUniqueCandidates bound, showing the search stops after that many tries.
    auto result = uniquePath(path);
    ASSERT_FALSE(result.has_value());
    EXPECT_EQ(result.error().message(), "no free file name for " + path + " after " +
                                            std::to_string(kMaxUniqueCandidates) + " tries");
}

TEST(UniquePath, ANameTooLongForTheFileSystemIsReportedAtOnce) {
    TempDir dir;
    // 256 bytes: one more than a Linux file system allows.
    const std::string tooLong = dir.file(std::string(252, 'x') + ".jpg");
    auto result = uniquePath(tooLong);
    ASSERT_FALSE(result.has_value());
    EXPECT_EQ(result.error().message(), "open " + tooLong + ": file name too long");

    // 255 bytes and taken: the numbered name would be too long.
    const std::string longest = dir.file(std::string(251, 'y') + ".jpg");
    touch(longest);
    // The wanted 255-byte name exists, so the search moves to the _2 form, which is two bytes
    // longer. That candidate's length error ends the search, and the message names that candidate.
    result = uniquePath(longest);
    ASSERT_FALSE(result.has_value());
    EXPECT_EQ(result.error().message(),
              "open " + dir.file(std::string(251, 'y') + "_2.jpg") + ": file name too long");
}


// The search that remembers how far each wanted name got gives, request after
// request, the very names the search from the start gives: with names taken for
// good (on disk, claimed), names taken only for a while (read by a file still to
// come) and claims that fail (a file that fails leaves its name to the next).
TEST(FreeNameSearch, GivesTheNamesOfTheSearchFromTheStart) {
    using Answer = FreeNameSearch::Answer;
    // A fixed seed makes every run draw the same disk contents, busy spans and requests, so a
    // failure can be reproduced.
    std::mt19937 rng(20240611);
    // Candidate lists overlap: x_2.jpg is both wanted and a numbered candidate of x.jpg. /none/x
    // has no extension at all.
    const std::vector<std::string> wanted = {"/none/x.jpg", "/none/x_2.jpg", "/none/x_3.jpg",
                                             "/none/y.jpg", "/none/x"};
    for (int round = 0; round < 30; ++round) {
        SCOPED_TRACE("round " + std::to_string(round));
        std::set<std::string> disk;
        std::map<std::string, int> busyUntil;
        for (const std::string& w : wanted) {
            // The stem is everything before .jpg. For /none/x the whole path is the stem and the
            // extension is empty, giving /none/x_2, /none/x_3 and so on.
            const std::string stem = w.substr(0, w.rfind(".jpg") == std::string::npos ? w.size() : w.rfind(".jpg"));
            const std::string ext = w.ends_with(".jpg") ? ".jpg" : "";
            // Candidates 1 to 79 of each wanted name are seeded. About one in five is put on disk,
            // and about one in seven is made busy until a random request index below 300.
            for (int n = 1; n < 80; ++n) {
                const std::string name = n == 1 ? w : stem + "_" + std::to_string(n) + ext;
                if (rng() % 5 == 0) disk.insert(name);
                if (rng() % 7 == 0) busyUntil[name] = static_cast<int>(rng() % 300);
            }
        }
        std::set<std::string> claimed;
        FreeNameSearch search;
        for (int k = 0; k < 300; ++k) {
            const std::string& want = wanted[rng() % wanted.size()];
            const auto busy = [&](const std::string& c) {
                const auto it = busyUntil.find(c);
                // A busy name counts as taken only while the request index is below its value, so
                // it turns free again later in the same round.
                return it != busyUntil.end() && it->second > k;
            };
            // The reference answers from scratch on every request, with a plain yes/no predicate.
            auto plain = firstFreePath(want, [&](const std::string& c) {
                return !claimed.contains(c) && !disk.contains(c) && !busy(c);
            });
            // The search under test is told apart Taken, which stays true for the rest of the
            // round, from TakenForNow, which may later turn Free. Its answers must still equal the
            // reference's on every request.
            auto remembered = search.find(want, [&](const std::string& c) {
                if (claimed.contains(c) || disk.contains(c)) return Answer::Taken;
                return busy(c) ? Answer::TakenForNow : Answer::Free;
            });
            ASSERT_TRUE(plain && remembered);
            ASSERT_EQ(*remembered, *plain) << "request " << k << " for " << want;
            // About one answer in ten is left unclaimed, like a file that failed, so that name
            // stays free for a later request.
            if (rng() % 10 != 0) claimed.insert(*plain);
        }
    }
}

}  // namespace
}  // namespace marrowfen::converter
