/*
 * Tests the loopback access rules of the development host: generated tokens, token comparison over
 * every byte, reading one query parameter, and the AccessPolicy that names its own address and
 * judges each request. The policy tests feed it RequestFacts and expect a Verdict whose status is
 * 0 when allowed, 401 when no token was offered, and 403 for a wrong token or a foreign Host or
 * Origin.
 */
#include "tools/devhost/access.hpp"

#include <gtest/gtest.h>

#include <set>

namespace marrowfen::devhost {
namespace {

// Eight tokens in a row must each be 64 lower-case hex characters and all distinct; the set
// collects them, so any repeat shows as a size below 8.
TEST(Token, FreshTokensAreLongHexAndDiffer) {
    std::set<std::string> seen;
    for (int i = 0; i < 8; ++i) {
        auto token = newToken();
        ASSERT_TRUE(token) << token.error().message();
        ASSERT_EQ(token->size(), 64u);
        // find_first_not_of returns npos only when every character is a digit or a to f, so
        // upper-case hex would fail here.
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
    // Each false case differs from the expected token in one way: a changed last or first byte,
    // one byte short or long, or empty. Only the exact match compares true.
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

// queryParameter tells "absent" (nullopt) from "present but empty" (""): a bare "token" with no
// '=' yields "", a longer name such as "mytoken" or "tokens" never matches, the value is
// percent-decoded, and so is the name before it is compared.
TEST(RequestParts, QueryParameter) {
    EXPECT_EQ(queryParameter("token=abc", "token"), "abc");
    EXPECT_EQ(queryParameter("a=1&token=a%2Fb&c", "token"), "a/b");
    EXPECT_EQ(queryParameter("mytoken=x&token", "token"), "");
    EXPECT_EQ(queryParameter("to%6Ben=x", "token"), "x");
    EXPECT_EQ(queryParameter("tokens=x", "token"), std::nullopt);
    EXPECT_EQ(queryParameter("", "token"), std::nullopt);
}

// With token "t0k" and port 5123, the policy uses the literal loopback address rather than a host
// name, and the page URL carries the token as its query parameter.
TEST(AccessPolicy, NamesItsOwnAddress) {
    const AccessPolicy policy("t0k", 5123);
    EXPECT_EQ(policy.authority(), "127.0.0.1:5123");
    EXPECT_EQ(policy.origin(), "http://127.0.0.1:5123");
    EXPECT_EQ(policy.pageUrl(), "http://127.0.0.1:5123/?token=t0k");
}

TEST(AccessPolicy, ChecksHostOriginAndToken) {
    const std::string token = "0123456789abcdef";
    const AccessPolicy policy(token, 5123);
    const std::string host = "127.0.0.1:5123";
    struct Case {
        const char* name;
        RequestFacts facts;
        // False stands for the page's own files: no token is asked for, yet Host and Origin are
        // still checked.
        bool needsToken;
        bool allowed;
        // 0 when allowed; 401 only when no token was offered at all; 403 for a wrong or partial
        // token, or a Host or Origin that is not exactly this address and port.
        unsigned status;
    };
    const std::optional<std::string> none;
    // Brace order in each case is Host, Origin, query string, token header, with none where the
    // request lacks one.
    const Case cases[] = {
        {"query token", {host, none, "token=" + token, none}, true, true, 0},
        {"header token", {host, none, none, token}, true, true, 0},
        {"own origin", {host, "http://127.0.0.1:5123", none, token}, true, true, 0},
        {"no token", {host, none, none, none}, true, false, 401},
        {"wrong token", {host, none, "token=nope", none}, true, false, 403},
        {"token prefix", {host, none, none, token.substr(0, 8)}, true, false, 403},
        {"no host", {none, none, none, token}, true, false, 403},
        {"rebound name", {"evil.example:5123", none, none, token}, true, false, 403},
        {"localhost", {"localhost:5123", none, none, token}, true, false, 403},
        {"other port", {"127.0.0.1:5124", none, none, token}, true, false, 403},
        {"other site", {host, "http://evil.example", none, token}, true, false, 403},
        {"opaque origin", {host, "null", none, token}, true, false, 403},
        {"https origin", {host, "https://127.0.0.1:5123", none, token}, true, false, 403},
        // The page's own files: no token, but still only this host and origin.
        {"page file without token", {host, none, none, none}, false, true, 0},
        {"page file for another site", {host, "http://evil.example", none, none}, false, false, 403},
        {"page file under a rebound name", {"evil.example:5123", none, none, none}, false, false,
         403},
    };
    for (const auto& c : cases) {
        const Verdict verdict = policy.check(c.facts, c.needsToken);
        EXPECT_EQ(verdict.allowed, c.allowed) << c.name;
        EXPECT_EQ(verdict.status, c.status) << c.name;
    }
}

}  // namespace
}  // namespace marrowfen::devhost
