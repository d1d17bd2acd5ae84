// The transport under the online services: request checks, redirects, time limits.

#include <gtest/gtest.h>

#include "app/http_client.hpp"
#include "loopback_http_server.hpp"

namespace marrowfen::online {
namespace {

using testing::LoopbackHttpServer;
using testing::ScriptedAnswer;

// 500 ms keeps the tests against a hanging server short, since they end only by this limit.
ExchangeOptions quick() {
    ExchangeOptions o;
    o.timeLimit = std::chrono::milliseconds(500);
    return o;
}

TEST(HttpClientTest, RejectsWhatIsNotAnHttpUrlOrWouldSplitTheRequest) {
    // Each is empty, relative, of another scheme or without a host.
    for (const char* url :
         {"", "relative/path", "ftp://host/x", "file:///etc/passwd", "http://", "gopher://h/"}) {
        EXPECT_FALSE(newPostRequest(url, {}, "")) << url;
    }
    EXPECT_TRUE(newPostRequest("https://example.org/a", {}, ""));
    EXPECT_TRUE(newPostRequest("http://127.0.0.1:8080/a", {}, ""));
    // A CR LF in a header value would start a new header line in the request, so the request is
    // refused.
    EXPECT_FALSE(newPostRequest("https://example.org/", {{"X-A", "v\r\nInjected: 1"}}, ""));
    EXPECT_FALSE(newPostRequest("https://example.org/", {{"Bad Name", "v"}}, ""));
    EXPECT_FALSE(newPostRequest("https://example.org/", {{"", "v"}}, ""));
}

TEST(HttpClientTest, PostsBodyAndReadsStatusAndBody) {
    LoopbackHttpServer server;
    // 100000 bytes plus "end" spans many reads, and finding "end" at the tail shows nothing was
    // cut: 100003 bytes in all.
    server.enqueue(ScriptedAnswer::respond(200, std::string(100000, 'x') + "end"));
    auto request = newPostRequest(server.baseUrl() + "/p?q=1", {{"Content-Type", "text/plain"}},
                                  std::string("a\0b", 3));
    ASSERT_TRUE(request);
    auto response = send(*request, quick());
    ASSERT_TRUE(response) << response.error().message();
    EXPECT_EQ(response->status, 200);
    EXPECT_TRUE(response->bodyRead);
    EXPECT_FALSE(response->bodyError);
    EXPECT_EQ(response->body.size(), 100003u);
    EXPECT_TRUE(response->body.ends_with("end"));
    auto recorded = server.requests();
    ASSERT_EQ(recorded.size(), 1u);
    EXPECT_EQ(recorded[0].target, "/p?q=1");
    EXPECT_EQ(recorded[0].body, std::string("a\0b", 3));
    // The loopback server never sends an interim 100 response, so this checks the request carries
    // no Expect header that would wait for one.
    EXPECT_FALSE(recorded[0].header("Expect"));
}

TEST(HttpClientTest, UnwantedBodyIsNotRead) {
    LoopbackHttpServer server;
    server.enqueue(ScriptedAnswer::respond(201, "created"));
    ExchangeOptions options = quick();
    // wantBody is false for 201, so the status is read and the body is left unread.
    options.wantBody = [](long status) { return status >= 400; };
    auto response = send(*newPostRequest(server.baseUrl() + "/", {}, "{}"), options);
    ASSERT_TRUE(response) << response.error().message();
    EXPECT_EQ(response->status, 201);
    EXPECT_FALSE(response->bodyRead);
    EXPECT_TRUE(response->body.empty());
}

TEST(HttpClientTest, FollowsRedirectWithinTheSameScheme) {
    LoopbackHttpServer server;
    // A relative Location; the second scripted answer goes to the redirected request.
    ScriptedAnswer moved = ScriptedAnswer::respond(307);
    moved.headers.emplace_back("Location", "/moved");
    server.enqueue(moved);
    server.enqueue(ScriptedAnswer::respond(200, "here"));
    auto response = send(*newPostRequest(server.baseUrl() + "/first", {}, "payload"), quick());
    ASSERT_TRUE(response) << response.error().message();
    EXPECT_EQ(response->status, 200);
    EXPECT_EQ(response->body, "here");
    auto recorded = server.requests();
    ASSERT_EQ(recorded.size(), 2u);
    EXPECT_EQ(recorded[1].target, "/moved");
    // A 307 keeps both the method and the body, so the repeated request is still a POST with
    // "payload".
    EXPECT_EQ(recorded[1].method, "POST");
    EXPECT_EQ(recorded[1].body, "payload");
}

TEST(HttpClientTest, RefusesRedirectToAnotherScheme) {
    LoopbackHttpServer server;
    // One server serves every case. Each refused redirect uses up one scripted answer, so the next
    // case starts with an empty queue.
    for (const char* target : {"ftp://127.0.0.1/x", "file:///etc/passwd"}) {
        ScriptedAnswer moved = ScriptedAnswer::respond(307);
        moved.headers.emplace_back("Location", target);
        server.enqueue(moved);
        auto response = send(*newPostRequest(server.baseUrl() + "/", {}, ""), quick());
        EXPECT_FALSE(response) << target;
    }
    // From http the client may not switch to https either: it stays where it started.
    ScriptedAnswer upgrade = ScriptedAnswer::respond(307);
    // The server speaks only plain HTTP, yet the point is that the client refuses the switch to
    // https before trying it.
    upgrade.headers.emplace_back("Location", "https://127.0.0.1:" + std::to_string(server.port()));
    server.enqueue(upgrade);
    EXPECT_FALSE(send(*newPostRequest(server.baseUrl() + "/", {}, ""), quick()));
}

TEST(HttpClientTest, TimeLimitCoversTheWholeExchange) {
    LoopbackHttpServer server;
    // The server reads the request and never answers, so only the time limit ends the exchange.
    server.enqueue(ScriptedAnswer::hang());
    auto silent = send(*newPostRequest(server.baseUrl() + "/", {}, ""), quick());
    ASSERT_FALSE(silent);
    EXPECT_FALSE(silent.error().message().empty());

    // Headers in time but the body never completes: the answer is there, its body is not.
    server.enqueue(ScriptedAnswer::headersThenHang(500, "part"));
    auto partial = send(*newPostRequest(server.baseUrl() + "/", {}, ""), quick());
    ASSERT_TRUE(partial) << partial.error().message();
    EXPECT_EQ(partial->status, 500);
    EXPECT_EQ(partial->body, "part");
    EXPECT_TRUE(partial->bodyError);
}

TEST(HttpClientTest, RefusedConnectionFails) {
    // Nothing listens on this port, so the connection is refused at once rather than timing out.
    auto url = "http://127.0.0.1:" + std::to_string(LoopbackHttpServer::closedPort()) + "/";
    auto response = send(*newPostRequest(url, {}, ""), quick());
    ASSERT_FALSE(response);
    EXPECT_FALSE(response.error().message().empty());
}

}  // namespace
}  // namespace marrowfen::online
