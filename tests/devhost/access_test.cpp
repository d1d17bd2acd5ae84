#include "tools/devhost/access.hpp"

#include <gtest/gtest.h>

#include <set>

namespace marrowfen::devhost {
namespace {

TEST(Token, FreshTokensAreLongHexAndDiffer) {
    std::set<std::string> seen;
    for (int i = 0; i < 8; ++i) {
        auto token = newToken();
        ASSERT_TRUE(token) << token.error().message();
        ASSERT_EQ(token->size(), 64u);
        EXPECT_EQ(token->find_first_not_of("0123456789abcdef"), std::string::npos) << *token;
        seen.insert(*token);
    }
    EXPECT_EQ(seen.size(), 8u);
}

TEST(Token, ComparisonNeedsEveryByte) {
    struct Case {
        std::string_view presented, expected;
        bool same;
    };
    const Case cases[] = {
        {"abc123", "abc123", true},   {"abc124", "abc123", false}, {"bbc123", "abc123", false},
        {"abc12", "abc123", false},   {"abc1234", "abc123", false}, {"", "abc123", false},
        {"", "", false},  // an empty expected token never lets anything in
    };
    for (const auto& c : cases) {
        EXPECT_EQ(sameToken(c.presented, c.expected), c.same)
            << "'" << c.presented << "' vs '" << c.expected << "'";
    }
}

TEST(RequestParts, QueryParameterAndCookie) {
    EXPECT_EQ(queryParameter("token=abc", "token"), "abc");
    EXPECT_EQ(queryParameter("a=1&token=a%2Fb&c", "token"), "a/b");
    EXPECT_EQ(queryParameter("mytoken=x&token", "token"), "");
    EXPECT_EQ(queryParameter("to%6Ben=x", "token"), "x");
    EXPECT_EQ(queryParameter("tokens=x", "token"), std::nullopt);
    EXPECT_EQ(queryParameter("", "token"), std::nullopt);

    EXPECT_EQ(cookieValue("a=1; b=2", "b"), "2");
    EXPECT_EQ(cookieValue("a=1;b=\"2\"", "b"), "2");
    EXPECT_EQ(cookieValue("ab=1; xb=2", "b"), std::nullopt);
    EXPECT_EQ(cookieValue("b", "b"), std::nullopt);
}

TEST(AccessPolicy, NamesItsOwnAddress) {
    const AccessPolicy policy("t0k", 5123);
    EXPECT_EQ(policy.authority(), "127.0.0.1:5123");
    EXPECT_EQ(policy.origin(), "http://127.0.0.1:5123");
    EXPECT_EQ(policy.pageUrl(), "http://127.0.0.1:5123/?token=t0k");
    EXPECT_EQ(policy.setCookieValue(),
              "marrowfen-devhost-5123=t0k; Path=/; HttpOnly; SameSite=Strict");
}

TEST(AccessPolicy, ChecksHostOriginAndToken) {
    const std::string token = "0123456789abcdef";
    const AccessPolicy policy(token, 5123);
    const std::string host = "127.0.0.1:5123";
    const std::string cookie = "marrowfen-devhost-5123=" + token;
    struct Case {
        const char* name;
        RequestFacts facts;
        bool allowed;
        unsigned status;
        bool tokenInQuery;
    };
    const std::optional<std::string> none;
    const Case cases[] = {
        {"query token", {host, none, "token=" + token, none, none}, true, 0, true},
        {"header token", {host, none, none, token, none}, true, 0, false},
        {"cookie", {host, none, none, none, cookie}, true, 0, false},
        {"own origin", {host, "http://127.0.0.1:5123", none, token, none}, true, 0, false},
        {"stale cookie beside a right query",
         {host, none, "token=" + token, none, "marrowfen-devhost-5123=old"}, true, 0, true},
        {"no token", {host, none, none, none, none}, false, 401, false},
        {"cookie of another port", {host, none, none, none, "marrowfen-devhost-5124=" + token},
         false, 401, false},
        {"wrong token", {host, none, "token=nope", none, none}, false, 403, false},
        {"token prefix", {host, none, none, token.substr(0, 8), none}, false, 403, false},
        {"no host", {none, none, none, token, none}, false, 403, false},
        {"rebound name", {"evil.example:5123", none, none, token, none}, false, 403, false},
        {"localhost", {"localhost:5123", none, none, token, none}, false, 403, false},
        {"other port", {"127.0.0.1:5124", none, none, token, none}, false, 403, false},
        {"other site", {host, "http://evil.example", none, token, none}, false, 403, false},
        {"opaque origin", {host, "null", none, token, none}, false, 403, false},
        {"https origin", {host, "https://127.0.0.1:5123", none, token, none}, false, 403, false},
    };
    for (const auto& c : cases) {
        const Verdict verdict = policy.check(c.facts);
        EXPECT_EQ(verdict.allowed, c.allowed) << c.name << ": " << verdict.reason;
        EXPECT_EQ(verdict.status, c.status) << c.name;
        EXPECT_EQ(verdict.tokenInQuery, c.tokenInQuery) << c.name;
    }
}

}  // namespace
}  // namespace marrowfen::devhost
