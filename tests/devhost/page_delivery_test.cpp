/*
 * Tests how the development host prepares the app's page for a browser. withRuntime inserts the
 * runtime script tag into the HTML. allowConnecting widens a Content-Security-Policy to one
 * WebSocket source. responseHeaders builds on the GTK shell's page headers with that widened
 * policy, and runtimeScript is the script the tag loads.
 */
#include "tools/devhost/page_delivery.hpp"

#include <gtest/gtest.h>

#include "shell/gtk/page_assets.hpp"

namespace marrowfen::devhost {
namespace {

// The exact tag withRuntime inserts; the tests find and remove it by this text.
const std::string kTag = "<script src=\"/__devhost/runtime.js\"></script>";

// The head tags are in capitals, yet the tag is still placed after the charset meta and before the
// first script. Removing exactly kTag gives the page back unchanged, so nothing else is altered.
TEST(PageDelivery, RuntimeComesBeforeThePageScript) {
    const std::string page =
        "<!doctype html>\n<html lang=\"en\">\n  <HEAD>\n    <meta charset=\"UTF-8\" />\n"
        "    <script type=\"module\" src=\"./app.js\"></script>\n  </HEAD>\n<body></body></html>";
    const std::string served = withRuntime(page);
    const auto runtime = served.find(kTag);
    ASSERT_NE(runtime, std::string::npos) << served;
    EXPECT_LT(runtime, served.find("./app.js"));
    EXPECT_GT(runtime, served.find("charset"));
    // Nothing of the page is lost.
    std::string back = served;
    back.erase(runtime, kTag.size());
    EXPECT_EQ(back, page);

    // Without a head it still precedes the first script; without a script it
    // opens the head.
    const std::string bare = withRuntime("<p>x</p><script src=app.js></script>");
    // With no head, the tag goes straight before the first script. With no script, it goes right
    // after the head's opening tag, which keeps its attributes.
    EXPECT_EQ(bare, "<p>x</p>" + kTag + "<script src=app.js></script>");
    EXPECT_EQ(withRuntime("<head lang=x><title>t</title></head>"),
              "<head lang=x>" + kTag + "<title>t</title></head>");
}

TEST(PageDelivery, ConnectSourceIsAdded) {
    struct Case {
        std::string_view policy, expected;
    };
    // The source joins an existing connect-src after its sources, replaces a lone 'none', or
    // becomes a new directive after "; " when there is none. A trailing ";" is dropped.
    const Case cases[] = {
        {"default-src 'none'; connect-src 'self'; img-src data:",
         "default-src 'none'; connect-src 'self' ws://h:1; img-src data:"},
        {"default-src 'none'; connect-src 'none'", "default-src 'none'; connect-src ws://h:1"},
        {"default-src 'none'", "default-src 'none'; connect-src ws://h:1"},
        {"connect-src 'self';", "connect-src 'self' ws://h:1"},
    };
    for (const auto& c : cases) {
        EXPECT_EQ(allowConnecting(c.policy, "ws://h:1"), c.expected) << c.policy;
    }
}

// Every header of the GTK shell's page must appear with its value unchanged. The exception is
// Content-Security-Policy, which must equal the shell's policy after allowConnecting with the
// bridge URL.
TEST(PageDelivery, HeadersAreTheDesktopShellsPlusTheBridge) {
    const auto headers = responseHeaders("ws://127.0.0.1:4000");
    std::string policy;
    for (const auto& [name, value] : headers) {
        if (name == "Content-Security-Policy") policy = value;
    }
    for (const auto& [name, value] : shell::gtk::pageResponseHeaders()) {
        if (name == "Content-Security-Policy") {
            EXPECT_EQ(policy, allowConnecting(value, "ws://127.0.0.1:4000"));
        } else {
            bool present = false;
            for (const auto& [n, v] : headers) present = present || (n == name && v == value);
            EXPECT_TRUE(present) << name;
        }
    }
    EXPECT_NE(policy.find("connect-src 'self' ws://127.0.0.1:4000"), std::string::npos) << policy;
    EXPECT_NE(policy.find("script-src 'self'"), std::string::npos) << policy;
}

// Checks only that the script mentions the '__host' name and the /bridge path the server serves.
TEST(PageDelivery, RuntimeDefinesTheHostObject) {
    const std::string_view script = runtimeScript();
    EXPECT_NE(script.find("'__host'"), std::string_view::npos);
    EXPECT_NE(script.find("/bridge"), std::string_view::npos);
}

}  // namespace
}  // namespace marrowfen::devhost
