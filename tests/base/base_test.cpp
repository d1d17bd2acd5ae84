/*
 * Checks small helpers by their exact outputs: Base64 in the standard and URL-safe alphabets,
 * random UUIDs, chained errors, lexical path cleaning, and the reversible escaping of non-UTF-8
 * path bytes into text. Each test feeds fixed inputs and compares the strings returned.
 */
#include <gtest/gtest.h>

#include <regex>
#include <set>

#include "base/base64.hpp"
#include "base/error.hpp"
#include "base/path_text.hpp"
#include "base/paths.hpp"
#include "base/uuid.hpp"

using namespace marrowfen;

TEST(Base64, Rfc4648Vectors) {
    struct Case {
        const char* in;
        const char* standard;
        const char* url;
    };
    // The URL-safe form also drops the '=' padding, so one input byte gives two characters instead
    // of four.
    for (const Case& c : {Case{"", "", ""}, Case{"f", "Zg==", "Zg"}, Case{"fo", "Zm8=", "Zm8"},
                          Case{"foo", "Zm9v", "Zm9v"}, Case{"foob", "Zm9vYg==", "Zm9vYg"},
                          Case{"fooba", "Zm9vYmE=", "Zm9vYmE"},
                          Case{"foobar", "Zm9vYmFy", "Zm9vYmFy"}}) {
        EXPECT_EQ(base64Encode(c.in), c.standard);
        std::string s(c.in);
        EXPECT_EQ(base64UrlEncode(reinterpret_cast<const std::uint8_t*>(s.data()), s.size()), c.url);
    }
    // In bits these bytes split into the six-bit groups 111110, 111111, 111110, 111111, values 62,
    // 63, 62, 63, the only two positions where the two alphabets differ.
    const std::uint8_t high[] = {0xfb, 0xff, 0xbf};
    EXPECT_EQ(base64Encode(high, 3), "+/+/");
    EXPECT_EQ(base64UrlEncode(high, 3), "-_-_");
}

TEST(Uuid, CanonicalVersion4AndFresh) {
    // Lower-case hex only, version digit 4, and a variant digit of 8, 9, a or b.
    std::regex form("^[0-9a-f]{8}-[0-9a-f]{4}-4[0-9a-f]{3}-[89ab][0-9a-f]{3}-[0-9a-f]{12}$");
    std::set<std::string> seen;
    for (int i = 0; i < 200; ++i) {
        auto id = newUuid();
        ASSERT_TRUE(id.has_value());
        EXPECT_TRUE(std::regex_match(*id, form)) << *id;
        seen.insert(*id);
    }
    // Two hundred distinct values from two hundred calls show that no identifier repeats within
    // the run.
    EXPECT_EQ(seen.size(), 200u);
}

TEST(Error, WrapKeepsCauseAndJoinsMessages) {
    Error inner("image: unknown format");
    Error outer = Error::wrap("cannot load image", inner);
    EXPECT_EQ(outer.message(), "cannot load image: image: unknown format");
    ASSERT_NE(outer.cause(), nullptr);
    EXPECT_EQ(outer.cause()->message(), "image: unknown format");
    // root() follows the cause links past both levels of wrapping to the innermost error.
    EXPECT_EQ(Error::wrap("a", outer).root().message(), "image: unknown format");
}

TEST(Paths, CleanKeepsDotDotForTheFileSystemToResolve) {
    struct Case {
        const char* in;
        const char* out;
    };
    // Doubled slashes, '.' parts and a trailing slash go; '..' stays, except directly under the
    // root, where '/..' can only be the root; an empty result becomes '.'.
    const Case cases[] = {
        {"a//b/./c/", "a/b/c"}, {"s/lnk/..", "s/lnk/.."}, {"/../x", "/x"},
        {"../a/../b", "../a/../b"}, {"", "."}, {"./", "."},
    };
    for (const Case& c : cases) EXPECT_EQ(cleanPath(c.in), c.out) << c.in;
    EXPECT_EQ(joinPath("s/lnk/..", "a.jpg"), "s/lnk/../a.jpg");
    EXPECT_EQ(parentDir("s/lnk/../a.jpg"), "s/lnk/..");
}

TEST(PathText, EscapesOnlyWhatIsNotUtf8AndUndoesItExactly) {
    struct Case {
        const char* label;
        std::string bytes;
        std::string text;
    };
    // Each byte that is not part of valid UTF-8 becomes the character U+F700 plus that byte, so
    // 0xE9 becomes U+F7E9; surrogates, overlong forms and code points past U+10FFFF are escaped
    // byte by byte.
    const Case cases[] = {
        {"plain", "/home/ann/a.jpg", "/home/ann/a.jpg"},
        {"valid UTF-8 passes", "/tmp/\u0444\u043e\u0442\u043e/caf\u00e9.png",
         "/tmp/\u0444\u043e\u0442\u043e/caf\u00e9.png"},
        {"Latin-1 byte", "caf\xE9.jpg", "caf\uF7E9.jpg"},
        {"lone continuation byte", "a\x80" "b", "a\uF780b"},
        {"truncated sequence", "a\xE2\x82", "a\uF7E2\uF782"},
        {"overlong slash", "a\xC0\xAF", "a\uF7C0\uF7AF"},
        {"surrogate", "\xED\xA0\x80", "\uF7ED\uF7A0\uF780"},
        {"beyond U+10FFFF", "\xF4\x90\x80\x80", "\uF7F4\uF790\uF780\uF780"},
        // A real character of the escape range is escaped too, so text never lies.
        {"escape character itself", "\uF7E9", "\uF7EF\uF79F\uF7A9"},
        {"just outside the range", "\uF77F\uF800", "\uF77F\uF800"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.label);
        EXPECT_EQ(pathToText(c.bytes), c.text);
        EXPECT_EQ(pathFromText(c.text), c.bytes);
    }
    // Every byte string of length 1 and 2 survives the round trip.
    for (int a = 0; a < 256; ++a) {
        for (int b = 0; b < 256; ++b) {
            const std::string bytes{static_cast<char>(a), static_cast<char>(b)};
            ASSERT_EQ(pathFromText(pathToText(bytes)), bytes) << a << " " << b;
        }
    }
}
