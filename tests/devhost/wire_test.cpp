/*
 * Tests the page wire format. parsePageMessage turns posted JSON text into a PageMessage of kind
 * Call, OpenURL or Dropped, and resultMessage, eventMessage and dropMessage write the host's
 * replies. A message that fails to parse still reports the id it carried when that id could be
 * read, so the call can be answered.
 */
#include "tools/devhost/wire.hpp"

#include <gtest/gtest.h>

namespace marrowfen::devhost {
namespace {

TEST(Wire, ReadsCallsAddressesAndDropAnswers) {
    // Arguments stay as raw JSON: the nested list comes back exactly as sent.
    auto call = parsePageMessage(R"({"kind":"call","id":7,"method":"AddFilesByPath","args":[["/a"]]})");
    ASSERT_TRUE(call) << call.error().error.message();
    EXPECT_EQ(call->kind, PageMessage::Kind::Call);
    EXPECT_EQ(call->id, 7);
    EXPECT_EQ(call->method, "AddFilesByPath");
    EXPECT_EQ(call->args.dump(), R"([["/a"]])");

    // A call without args gets an empty array, so callers can treat args as a list either way.
    auto noArgs = parsePageMessage(R"({"kind":"call","id":1,"method":"GetPresets"})");
    ASSERT_TRUE(noArgs);
    EXPECT_TRUE(noArgs->args.is_array());
    EXPECT_TRUE(noArgs->args.empty());

    auto url = parsePageMessage(R"({"kind":"openURL","url":"https://example.org/"})");
    ASSERT_TRUE(url);
    EXPECT_EQ(url->kind, PageMessage::Kind::OpenURL);
    EXPECT_EQ(url->url, "https://example.org/");

    auto dropped = parsePageMessage(R"({"kind":"dropped","id":3,"accepted":true,"x":640,"y":400.5})");
    ASSERT_TRUE(dropped);
    EXPECT_EQ(dropped->kind, PageMessage::Kind::Dropped);
    EXPECT_TRUE(dropped->accepted);
    EXPECT_EQ(dropped->x, 640);
    EXPECT_EQ(dropped->y, 400.5);
}

// A negative number or a text id gives 0. Once an id is read, it survives a missing method,
// non-list args or an unknown kind. A dropped message without accepted reports 0 even though it
// has id 3.
TEST(Wire, MalformedMessagesKeepTheirIdWhenTheyHaveOne) {
    struct Case {
        const char* text;
        std::int64_t id;  // 0: nothing to answer
    };
    const Case cases[] = {
        {"not json", 0},
        {"[1,2]", 0},
        {R"({"kind":"call","method":"X","args":[]})", 0},          // no id
        {R"({"kind":"call","id":-2,"method":"X"})", 0},            // bad id
        {R"({"kind":"call","id":"4","method":"X"})", 0},           // id as text
        {R"({"kind":"call","id":5,"args":[]})", 5},                // no method
        {R"({"kind":"call","id":6,"method":"X","args":{}})", 6},   // args not a list
        {R"({"kind":"launch","id":8})", 8},                        // unknown kind
        {R"({"kind":"toggleMaximise","id":9})", 9},                // no window here
        {R"({"kind":"dropped","id":3})", 0},                       // no verdict
        {R"({"id":2})", 2},                                        // no kind
    };
    for (const auto& c : cases) {
        auto message = parsePageMessage(c.text);
        ASSERT_FALSE(message) << c.text;
        EXPECT_EQ(message.error().id, c.id) << c.text;
        EXPECT_FALSE(message.error().error.message().empty());
    }
}

// A successful answer's text is spliced in as JSON unchanged, keeping zeta before alpha. A failed
// one is escaped into the error string, and an empty value becomes null.
TEST(Wire, ResultsKeepTheAnswerAsItIs) {
    const std::string ok = resultMessage(4, {true, R"({"zeta":1,"alpha":[true,null]})"});
    EXPECT_EQ(ok, R"({"kind":"result","id":4,"ok":true,"value":{"zeta":1,"alpha":[true,null]}})");
    EXPECT_EQ(resultMessage(5, {true, "null"}), R"({"kind":"result","id":5,"ok":true,"value":null})");
    EXPECT_EQ(resultMessage(6, {false, "open settings db: \"locked\""}),
              R"({"kind":"result","id":6,"ok":false,"error":"open settings db: \"locked\""})");
    // Every result is valid JSON.
    EXPECT_EQ(nlohmann::json::parse(resultMessage(7, {true, ""}))["value"], nullptr);
}

// The invalid byte 0xFF is replaced by U+FFFD, whose UTF-8 bytes are EF BF BD, so the output
// parses as JSON.
TEST(Wire, EventsAndDropsAreValidUtf8) {
    const std::string event = eventMessage(
        "conversion:result", {nlohmann::ordered_json{{"id", "x"}, {"error", "bad \xff name"}}});
    const auto parsed = nlohmann::json::parse(event);
    EXPECT_EQ(parsed["kind"], "event");
    EXPECT_EQ(parsed["name"], "conversion:result");
    EXPECT_EQ(parsed["values"][0]["error"], "bad \xEF\xBF\xBD name");

    const auto drop = nlohmann::json::parse(dropMessage(2, {"/tmp/ä b"}));
    EXPECT_EQ(drop["kind"], "drop");
    EXPECT_EQ(drop["id"], 2);
    EXPECT_EQ(drop["paths"][0], "/tmp/ä b");
    EXPECT_FALSE(drop.contains("x"));
    // With a position, x and y follow paths, and doubles are written with a decimal point, as 5.0.
    // Without one, neither key appears.
    EXPECT_EQ(dropMessage(3, {"/a"}, std::pair{5.0, 6.5}),
              R"({"kind":"drop","id":3,"paths":["/a"],"x":5.0,"y":6.5})");
}

}  // namespace
}  // namespace marrowfen::devhost
