#include <gtest/gtest.h>

#include <regex>
#include <set>

#include "base/base64.hpp"
#include "base/error.hpp"
#include "base/uuid.hpp"

using namespace marrowfen;

TEST(Base64, Rfc4648Vectors) {
    struct Case {
        const char* in;
        const char* standard;
        const char* url;
    };
    for (const Case& c : {Case{"", "", ""}, Case{"f", "Zg==", "Zg"}, Case{"fo", "Zm8=", "Zm8"},
                          Case{"foo", "Zm9v", "Zm9v"}, Case{"foob", "Zm9vYg==", "Zm9vYg"},
                          Case{"fooba", "Zm9vYmE=", "Zm9vYmE"},
                          Case{"foobar", "Zm9vYmFy", "Zm9vYmFy"}}) {
        EXPECT_EQ(base64Encode(c.in), c.standard);
        std::string s(c.in);
        EXPECT_EQ(base64UrlEncode(reinterpret_cast<const std::uint8_t*>(s.data()), s.size()), c.url);
    }
    const std::uint8_t high[] = {0xfb, 0xff, 0xbf};
    EXPECT_EQ(base64Encode(high, 3), "+/+/");
    EXPECT_EQ(base64UrlEncode(high, 3), "-_-_");
}

TEST(Uuid, CanonicalVersion4AndFresh) {
    std::regex form("^[0-9a-f]{8}-[0-9a-f]{4}-4[0-9a-f]{3}-[89ab][0-9a-f]{3}-[0-9a-f]{12}$");
    std::set<std::string> seen;
    for (int i = 0; i < 200; ++i) {
        auto id = newUuid();
        ASSERT_TRUE(id.has_value());
        EXPECT_TRUE(std::regex_match(*id, form)) << *id;
        seen.insert(*id);
    }
    EXPECT_EQ(seen.size(), 200u);
}

TEST(Error, WrapKeepsCauseAndJoinsMessages) {
    Error inner("image: unknown format");
    Error outer = Error::wrap("cannot load image", inner);
    EXPECT_EQ(outer.message(), "cannot load image: image: unknown format");
    ASSERT_NE(outer.cause(), nullptr);
    EXPECT_EQ(outer.cause()->message(), "image: unknown format");
    EXPECT_EQ(Error::wrap("a", outer).root().message(), "image: unknown format");
}
