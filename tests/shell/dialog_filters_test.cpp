// File dialog filters: ";"-separated patterns, matched in any letter case.

#include <gtest/gtest.h>

#include <fnmatch.h>

#include <string>
#include <vector>

#include "shell/gtk/dialog_filters.hpp"

namespace {

using marrowfen::shell::gtk::caseInsensitiveGlob;
using marrowfen::shell::gtk::splitPatterns;

// Patterns are split on ";", spaces around each are trimmed, and empty pieces are dropped. An
// empty list text gives no patterns.
TEST(DialogFilters, SplitsPatternLists) {
    EXPECT_EQ(splitPatterns("*.png;*.jpg;*.jpeg;*.webp"),
              (std::vector<std::string>{"*.png", "*.jpg", "*.jpeg", "*.webp"}));
    EXPECT_EQ(splitPatterns("*"), std::vector<std::string>{"*"});
    EXPECT_EQ(splitPatterns(" *.png ; ;*.gif;"), (std::vector<std::string>{"*.png", "*.gif"}));
    EXPECT_TRUE(splitPatterns("").empty());
}

// Each letter outside a bracket expression becomes a pair of its lower and upper case, whatever
// case it was given in. Digits, "*", "?" and "_" are kept as they are. Bracket expressions are
// copied untouched. After a backslash the escaped character stays literal. A "]" right after "["
// is a member of the set. An unclosed "[" is copied as it is and the letters after it are still
// rewritten.
TEST(DialogFilters, RewritesLettersOnly) {
    EXPECT_EQ(caseInsensitiveGlob("*.jpg"), "*.[jJ][pP][gG]");
    EXPECT_EQ(caseInsensitiveGlob("*.JPG"), "*.[jJ][pP][gG]");
    EXPECT_EQ(caseInsensitiveGlob("*"), "*");
    EXPECT_EQ(caseInsensitiveGlob("img_??.t1f"), "[iI][mM][gG]_??.[tT]1[fF]");
    EXPECT_EQ(caseInsensitiveGlob("*.[ch]"), "*.[ch]");
    EXPECT_EQ(caseInsensitiveGlob("\\*.x"), "\\*.[xX]");
    EXPECT_EQ(caseInsensitiveGlob("[]a]b"), "[]a][bB]");
    EXPECT_EQ(caseInsensitiveGlob("a[b"), "[aA][[bB]");
}

// What the rewritten patterns match, checked with the system's glob matcher.
TEST(DialogFilters, MatchesNamesInAnyLetterCase) {
    struct Case {
        std::string pattern;
        std::string name;
        bool matches;
    };
    const std::vector<Case> cases = {
        {"*.jpg", "photo.jpg", true},  {"*.jpg", "PHOTO.JPG", true},
        {"*.jpg", "Photo.JpG", true},  {"*.jpeg", "scan.JPEG", true},
        {"*.jpg", "photo.png", false}, {"*.jpg", "photo.jpg.txt", false},
        {"*.webp", "a.WEBP", true},    {"*", "ANYTHING", true},
        {"*.[ch]", "main.c", true},    {"*.[ch]", "main.C", false},
    };
    for (const auto& c : cases) {
        const std::string glob = caseInsensitiveGlob(c.pattern);
        // fnmatch returns 0 on a match. Flags 0 means "*" also matches "/" and dots are not
        // treated specially.
        EXPECT_EQ(fnmatch(glob.c_str(), c.name.c_str(), 0) == 0, c.matches)
            << c.pattern << " (" << glob << ") vs " << c.name;
    }
}

}  // namespace
