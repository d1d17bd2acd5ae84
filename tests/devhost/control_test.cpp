/*
 * Tests the parsers for the JSON bodies of control requests: dialog answers, events to emit, and
 * simulated drops. Each parser returns an Expected value, so a refused body shows as a false
 * result, and one test also checks the exact error message.
 */
#include "tools/devhost/control.hpp"

#include <gtest/gtest.h>

namespace marrowfen::devhost {
namespace {

using Kind = DialogAnswer::Kind;

// A DialogAnswer compares as {kind, paths, path}, with only the member for its kind filled. An
// empty "paths" list is still accepted here, unlike in a drop.
TEST(ControlBodies, DialogAnswers) {
    auto paths = parseDialogAnswer(R"({"paths": ["/a/one.jpg", "/b/two.png"]})");
    ASSERT_TRUE(paths) << paths.error().message();
    EXPECT_EQ(*paths, (DialogAnswer{Kind::Paths, {"/a/one.jpg", "/b/two.png"}, {}}));

    auto empty = parseDialogAnswer(R"({"paths": []})");
    ASSERT_TRUE(empty);
    EXPECT_EQ(empty->kind, Kind::Paths);
    EXPECT_TRUE(empty->paths.empty());

    auto path = parseDialogAnswer(R"({"path": "/out"})");
    ASSERT_TRUE(path);
    EXPECT_EQ(*path, (DialogAnswer{Kind::Path, {}, "/out"}));

    auto cancel = parseDialogAnswer(R"({"cancel": true})");
    ASSERT_TRUE(cancel);
    EXPECT_EQ(cancel->kind, Kind::Cancel);
}

TEST(ControlBodies, DialogAnswerMistakesAreRefused) {
    // Each body breaks one rule: the body must be a single JSON object with exactly one of
    // "paths", "path" or "cancel"; paths must be a list of absolute path strings; "path" must not
    // be empty; "cancel" must be true; unknown keys are refused.
    const char* bodies[] = {
        "",                                  // no JSON
        "[\"/a.jpg\"]",                      // not an object
        "{}",                                // no answer
        R"({"paths": ["/a"], "path": "/b"})",  // two answers
        R"({"paths": "/a.jpg"})",            // not a list
        R"({"paths": ["a.jpg"]})",           // relative
        R"({"paths": [3]})",                 // not a text
        R"({"path": ""})",                   // empty
        R"({"cancel": false})",
        R"({"pathz": ["/a.jpg"]})",          // typo
    };
    for (const char* body : bodies) {
        EXPECT_FALSE(parseDialogAnswer(body)) << body;
    }
    // The message names the parser and quotes the offending path.
    EXPECT_EQ(parseDialogAnswer(R"({"paths": ["a.jpg"]})").error().message(),
              "dialog answer: \"a.jpg\" is not an absolute path");
}

// "event" must be a non-empty string, and "values", when present, a list of any JSON. Object keys
// inside values keep the order they were sent in, so "b" stays before "a". Any other key is
// refused.
TEST(ControlBodies, Events) {
    auto plain = parseEmitRequest(R"({"event": "menu:clear-all"})");
    ASSERT_TRUE(plain) << plain.error().message();
    EXPECT_EQ(plain->event, "menu:clear-all");
    EXPECT_TRUE(plain->values.empty());

    auto valued = parseEmitRequest(R"({"event": "conversion:start", "values": ["id-1", {"b": 1, "a": 2}]})");
    ASSERT_TRUE(valued);
    ASSERT_EQ(valued->values.size(), 2u);
    EXPECT_EQ(valued->values[0], "id-1");
    EXPECT_EQ(valued->values[1].dump(), R"({"b":1,"a":2})");  // order kept

    for (const char* body : {R"({"event": ""})", R"({"values": []})", R"({"event": 1})",
                             R"({"event": "x", "values": {}})", R"({"event": "x", "extra": 1})"}) {
        EXPECT_FALSE(parseEmitRequest(body)) << body;
    }
}

// "paths" must be a non-empty list of absolute paths. "x" and "y" come together or not at all,
// must be non-negative numbers, and become the optional pair `at` of doubles, so 100 reads back as
// 100.0.
TEST(ControlBodies, Drops) {
    auto drop = parseDropRequest(R"({"paths": ["/tmp/in"]})");
    ASSERT_TRUE(drop) << drop.error().message();
    EXPECT_EQ(drop->paths, std::vector<std::string>{"/tmp/in"});

    // Without coordinates, `at` stays empty instead of defaulting to a point.
    EXPECT_FALSE(drop->at);

    auto placed = parseDropRequest(R"({"paths": ["/tmp/in"], "x": 100, "y": 250.5})");
    ASSERT_TRUE(placed) << placed.error().message();
    ASSERT_TRUE(placed->at);
    EXPECT_EQ(*placed->at, (std::pair{100.0, 250.5}));

    for (const char* body : {R"({"paths": []})", R"({})", R"({"paths": ["rel"]})",
                             R"({"path": "/a"})", "nonsense", R"({"paths": ["/a"], "x": 1})",
                             R"({"paths": ["/a"], "x": -1, "y": 2})",
                             R"({"paths": ["/a"], "x": "1", "y": 2})"}) {
        EXPECT_FALSE(parseDropRequest(body)) << body;
    }
}

}  // namespace
}  // namespace marrowfen::devhost
