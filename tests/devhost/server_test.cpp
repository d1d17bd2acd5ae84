// The real server on its own thread, reached over loopback: plain HTTP for
// the page and the control endpoints, libsoup's WebSocket client for the bridge.

#include "tools/devhost/server.hpp"

#include <arpa/inet.h>
#include <libsoup/soup.h>
#include <netinet/in.h>
#include <sys/socket.h>
#include <unistd.h>

#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <condition_variable>
#include <deque>
#include <future>
#include <mutex>
#include <thread>

namespace marrowfen::devhost {
namespace {

using namespace std::chrono_literals;
using Json = nlohmann::ordered_json;

// The token every RunningServer is started with; requests carry it as the token query parameter or
// in an X-Token header.
constexpr const char* kToken = "feedc0ffee";

// A few methods that show how calls are carried: answers, failures, events
// sent while a call runs, and calls that wait for one another.
struct Backend {
    // Set by the server thread right after start and read by calls that may run on other threads,
    // hence atomic. Announce and OpenFiles dereference it.
    std::atomic<shell::Shell*> shell = nullptr;
    std::promise<void> fastDone;
    // Shared so Slow can wait on it inside its call while the test thread sets the promise once
    // Fast's answer has arrived.
    std::shared_future<void> fastDoneFuture = fastDone.get_future().share();

    // Answers are ordered_json, so the page sees keys in the order written here; "Ordered" lists
    // zeta before alpha to show it.
    Expected<Json> call(const std::string& method, const nlohmann::json& args) {
        if (method == "Echo") return Json(args);
        if (method == "Ordered") return Json{{"zeta", 1}, {"alpha", 2}};
        if (method == "Fail") return fail("it failed: " + args.at(0).get<std::string>());
        if (method == "Announce") {
            // The events are emitted before the call returns; the bridge test expects all three
            // ticks ahead of the call's result.
            for (int i = 1; i <= 3; ++i) shell.load()->emitEvent("tick", {Json(i)});
            return Json("announced");
        }
        if (method == "Slow") {
            // Returns only once "Fast" has been answered: it would never
            // return if calls were served one after another.
            if (fastDoneFuture.wait_for(10s) != std::future_status::ready) return fail("starved");
            return Json("slow");
        }
        if (method == "Fast") return Json("fast");
        if (method == "OpenFiles") {
            // The shell answers this from answers queued through /control/dialog; an empty queue
            // yields an empty list in the last test.
            auto paths = shell.load()->openMultipleFilesDialog({});
            if (!paths) return fail(paths.error().message());
            return Json(*paths);
        }
        return fail("unknown method " + method);
    }
};

class RunningServer {
public:
    // Runs the server on its own thread and blocks until it has started or failed. On failure
    // server_ stays null, which each test checks before going on.
    explicit RunningServer(Backend& backend) {
        std::promise<Server*> started;
        auto ready = started.get_future();
        thread_ = std::thread([&] {
            // A fresh context is pushed as this thread's default, so the server's sources attach
            // to it and run dispatches them on this thread, not on the test thread.
            GMainContext* context = g_main_context_new();
            g_main_context_push_thread_default(context);
            {
                ServerOptions options;
                options.token = kToken;
                // How long a control drop waits for the page to answer; the timeout test waits up
                // to 6 s for the 504 this causes.
                options.dropTimeout = 3s;
                auto server = Server::start(options, [&backend](const std::string& m,
                                                                const nlohmann::json& a) {
                    return backend.call(m, a);
                });
                if (!server) {
                    ADD_FAILURE() << server.error().message();
                    started.set_value(nullptr);
                } else {
                    // The shell pointer is stored before the promise is fulfilled, so no test runs
                    // against a Backend without it.
                    backend.shell = &(*server)->shell();
                    started.set_value(server->get());
                    (*server)->run();
                    (*server)->finishCalls();
                }
            }
            // The server goes out of scope in the block above, so it is destroyed while its
            // context is still the thread default; only then is the context popped and released.
            g_main_context_pop_thread_default(context);
            g_main_context_unref(context);
        });
        server_ = ready.get();
    }

    // stop is called from the test thread and ends run on the server thread; join then waits for
    // finishCalls and teardown. After a failed start the thread has already ended, so join alone
    // is enough.
    ~RunningServer() {
        if (server_ != nullptr) server_->stop();
        thread_.join();
    }

    Server* get() const { return server_; }
    std::uint16_t port() const { return server_->access().port(); }
    std::string host() const { return server_->access().authority(); }

private:
    std::thread thread_;
    Server* server_ = nullptr;
};

struct Response {
    int status = 0;
    std::string headers;  // raw, lower-cased names kept as sent
    std::string body;

    // Matches a name case-insensitively against a lower-cased copy. The key starts with "\r\n", so
    // the status line is never taken for a header and a name must begin a line. The value is cut
    // from the original text, which has the same length, so its case is kept. A missing header
    // gives "".
    std::string header(std::string_view name) const {
        std::string lower;
        for (char c : headers) lower.push_back(static_cast<char>(std::tolower(static_cast<unsigned char>(c))));
        std::string key = "\r\n";
        for (char c : name) key.push_back(static_cast<char>(std::tolower(static_cast<unsigned char>(c))));
        key += ":";
        const auto at = lower.find(key);
        if (at == std::string::npos) return {};
        auto start = at + key.size();
        while (start < headers.size() && headers[start] == ' ') ++start;
        return headers.substr(start, headers.find("\r\n", start) - start);
    }
};

// One request over a fresh connection, written byte for byte as given.
Response rawRequest(std::uint16_t port, const std::string& request) {
    Response response;
    const int fd = ::socket(AF_INET, SOCK_STREAM, 0);
    sockaddr_in address{};
    address.sin_family = AF_INET;
    address.sin_port = htons(port);
    address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    // A failed connect returns status 0, which no case expects, so the test fails instead of
    // hanging.
    if (::connect(fd, reinterpret_cast<sockaddr*>(&address), sizeof address) != 0) {
        ::close(fd);
        return response;
    }
    // recv gives up after 10 s without data, which bounds the read loop if the server never
    // closes. The send below uses MSG_NOSIGNAL so a connection closed by the server cannot raise
    // SIGPIPE and end the test process.
    timeval timeout{10, 0};
    ::setsockopt(fd, SOL_SOCKET, SO_RCVTIMEO, &timeout, sizeof timeout);
    (void)::send(fd, request.data(), request.size(), MSG_NOSIGNAL);
    std::string all;
    char buffer[8192];
    // Reads until the server closes the connection, as Connection: close asks. Everything sent
    // back, even several responses, lands in `all`.
    for (;;) {
        const ssize_t got = ::recv(fd, buffer, sizeof buffer, 0);
        if (got <= 0) break;
        all.append(buffer, static_cast<std::size_t>(got));
    }
    ::close(fd);
    const auto end = all.find("\r\n\r\n");
    if (all.size() < 12 || end == std::string::npos) return response;
    // The status is the three characters after "HTTP/1.1 ", which is 9 characters long; "HTTP/1.1
    // 401 Unauthorized" gives 401. A reply under 12 bytes or with no blank line leaves status 0.
    response.status = std::stoi(all.substr(9, 3));
    response.headers = all.substr(0, end);
    // The body is everything after the first header block, so on a kept-alive connection it also
    // holds any later response.
    response.body = all.substr(end + 4);
    return response;
}

// Builds an HTTP/1.1 request with Connection: close; extraHeaders must end each line with "\r\n".
// A POST always gets Content-Type and Content-Length, even with an empty body.
std::string request(const std::string& method, const std::string& target, const std::string& host,
                    const std::string& extraHeaders = {}, const std::string& body = {}) {
    std::string text = method + " " + target + " HTTP/1.1\r\nHost: " + host +
                       "\r\nConnection: close\r\n" + extraHeaders;
    if (!body.empty() || method == "POST") {
        text += "Content-Type: application/json\r\nContent-Length: " + std::to_string(body.size()) +
                "\r\n";
    }
    return text + "\r\n" + body;
}

std::string tokenHeader() { return std::string("X-Token: ") + kToken + "\r\n"; }

TEST(DevhostServer, RefusesRequestsNotMeantForIt) {
    Backend backend;
    RunningServer server(backend);
    ASSERT_NE(server.get(), nullptr);
    const auto port = server.port();
    const std::string host = server.host();
    const std::string withToken = std::string("/?token=") + kToken;

    struct Case {
        const char* name;
        std::string request;
        int status;
    };
    // Host and Origin are compared exactly, so another name for the same port (localhost included)
    // or a foreign Origin is refused even with the right token. A token one character short counts
    // as wrong (403), not missing. The token is checked before the WebSocket upgrade, so the
    // bridge handshake without it gets 401.
    const Case cases[] = {
        {"no token", request("GET", "/", host), 401},
        {"wrong token", request("GET", "/?token=nope", host), 403},
        {"token of other length", request("GET", "/", host, "X-Token: feedc0ffe\r\n"), 403},
        {"rebound name", request("GET", withToken, "attacker.example:" + std::to_string(port)), 403},
        {"localhost", request("GET", withToken, "localhost:" + std::to_string(port)), 403},
        {"other site", request("GET", withToken, host, "Origin: http://attacker.example\r\n"), 403},
        {"control without token", request("POST", "/control/emit", host, {}, R"({"event":"x"})"), 401},
        {"control from another site",
         request("POST", "/control/emit", host, tokenHeader() + "Origin: http://a.example\r\n",
                 R"({"event":"x"})"),
         403},
        {"bridge without token",
         request("GET", "/bridge", host,
                 "Upgrade: websocket\r\nConnection: Upgrade\r\nSec-WebSocket-Version: 13\r\n"
                 "Sec-WebSocket-Key: dGhlIHNhbXBsZSBub25jZQ==\r\n"),
         401},
    };
    for (const auto& c : cases) {
        EXPECT_EQ(rawRequest(port, c.request).status, c.status) << c.name;
    }
}

TEST(DevhostServer, ServesThePageWithItsRuntimeAndPolicy) {
    Backend backend;
    RunningServer server(backend);
    ASSERT_NE(server.get(), nullptr);
    const std::string host = server.host();

    const Response page = rawRequest(server.port(), request("GET", std::string("/?token=") + kToken, host));
    ASSERT_EQ(page.status, 200) << page.body;
    EXPECT_EQ(page.header("Content-Type"), "text/html");
    const std::string policy = page.header("Content-Security-Policy");
    EXPECT_NE(policy.find("connect-src 'self' ws://" + host), std::string::npos) << policy;
    EXPECT_NE(policy.find("script-src 'self'"), std::string::npos) << policy;
    EXPECT_EQ(page.header("X-Content-Type-Options"), "nosniff");
    // No cookie: a browser would send it to every other server on 127.0.0.1.
    EXPECT_EQ(page.header("Set-Cookie"), "");
    const auto runtime = page.body.find("/__devhost/runtime.js");
    ASSERT_NE(runtime, std::string::npos) << page.body;
    // `runtime` points into the runtime tag, so the next "<script" after it is the page's own
    // script, which therefore comes after the runtime.
    const auto script = page.body.find("<script", runtime + 1);
    EXPECT_NE(script, std::string::npos);

    // The page's own files come without a token; the document and the rest need it.
    const Response runtimeFile = rawRequest(server.port(), request("GET", "/__devhost/runtime.js", host));
    EXPECT_EQ(runtimeFile.status, 200);
    EXPECT_EQ(runtimeFile.header("Content-Type"), "text/javascript");
    EXPECT_NE(runtimeFile.body.find("__host"), std::string::npos);
    // A file that is not part of the page still needs the token.
    EXPECT_EQ(rawRequest(server.port(), request("GET", "/index.html", host)).status, 401);
    EXPECT_EQ(rawRequest(server.port(), request("GET", "/missing.js", host)).status, 401);

    // missing.js gets 401 without the token but 404 with it, so the token is checked before the
    // file is looked up.
    EXPECT_EQ(rawRequest(server.port(), request("GET", "/missing.js", host, tokenHeader())).status, 404);
    // Files are served only to GET and /control/dialog only to POST, each giving 405 otherwise; an
    // unknown control name gives 404.
    EXPECT_EQ(rawRequest(server.port(), request("POST", "/", host, tokenHeader(), "{}")).status, 405);
    EXPECT_EQ(rawRequest(server.port(), request("GET", "/control/dialog", host, tokenHeader())).status, 405);
    EXPECT_EQ(rawRequest(server.port(), request("POST", "/control/nothing", host, tokenHeader(), "{}")).status, 404);
}

TEST(DevhostServer, ControlQueuesDialogAnswersAndChecksBodies) {
    Backend backend;
    RunningServer server(backend);
    ASSERT_NE(server.get(), nullptr);
    const std::string host = server.host();

    // A refused body gives 400; the accepted one below gives 200 and queues its answer.
    EXPECT_EQ(rawRequest(server.port(), request("POST", "/control/dialog", host, tokenHeader(),
                                                R"({"paths": ["relative.jpg"]})"))
                  .status,
              400);
    EXPECT_EQ(rawRequest(server.port(), request("POST", "/control/dialog", host, tokenHeader(),
                                                R"({"paths": ["/in/a.jpg", "/in/b.jpg"]})"))
                  .status,
              200);
    // The test thread calls the shell directly and takes the answer queued by the request above.
    auto paths = server.get()->shell().openMultipleFilesDialog({});
    ASSERT_TRUE(paths);
    EXPECT_EQ(*paths, (std::vector<std::string>{"/in/a.jpg", "/in/b.jpg"}));

    // A test sends control requests one after another on one connection.
    std::string twice = request("POST", "/control/dialog", host, tokenHeader(), R"({"cancel": true})");
    // 17 is the length of "Connection: close". The first request becomes keep-alive so both go
    // over one connection, while the second still asks to close, which ends rawRequest's read.
    twice.replace(twice.find("Connection: close"), 17, "Connection: keep-alive");
    twice += request("POST", "/control/dialog", host, tokenHeader(), R"({"cancel": true})");
    const Response both = rawRequest(server.port(), twice);
    EXPECT_EQ(both.status, 200);
    // `status` belongs to the first response; the second sits in the body, and its status line
    // there shows it was answered too.
    EXPECT_NE(both.body.find("HTTP/1.1 200"), std::string::npos) << both.body;
    // Each queued cancel is taken by one openFileDialog call, which reads it as an empty path.
    EXPECT_EQ(server.get()->shell().openFileDialog({}).value(), "");
    EXPECT_EQ(server.get()->shell().openFileDialog({}).value(), "");

    // Nobody to tell: the test hears so instead of losing the event.
    const Response emit = rawRequest(server.port(), request("POST", "/control/emit", host, tokenHeader(),
                                                            R"({"event": "menu:clear-all"})"));
    // With no page connected there is nobody to tell, so emit and drop get 409.
    EXPECT_EQ(emit.status, 409) << emit.body;
    const Response drop = rawRequest(server.port(), request("POST", "/control/drop", host, tokenHeader(),
                                                            R"({"paths": ["/in"]})"));
    EXPECT_EQ(drop.status, 409) << drop.body;

    const Response urls = rawRequest(server.port(), request("GET", "/control/opened-urls", host, tokenHeader()));
    EXPECT_EQ(urls.status, 200);
    // Nothing has been opened yet, so the list is the empty JSON array.
    EXPECT_EQ(urls.body, "[]");
}

TEST(DevhostServer, ControlBodiesAreLimitedInSizeAndDepth) {
    Backend backend;
    RunningServer server(backend);
    ASSERT_NE(server.get(), nullptr);
    const std::string host = server.host();

    // 100,000 levels of nesting once overflowed the stack.
    const std::string deep = "{\"paths\":" + std::string(100000, '[') + std::string(100000, ']') + "}";
    // The "paths" value is nested 100,000 lists deep; the server refuses it with 400 and its own
    // message instead of parsing it.
    const Response nested =
        rawRequest(server.port(), request("POST", "/control/dialog", host, tokenHeader(), deep));
    EXPECT_EQ(nested.status, 400) << nested.body;
    EXPECT_EQ(nested.body, "dialog answer: the body is nested too deeply\n");

    // A chunked body announces no length: what is read is counted.
    auto chunked = [&](std::size_t total) {
        // Sends the body with chunked encoding, so no Content-Length announces its size in
        // advance.
        std::string text = "POST /control/dialog HTTP/1.1\r\nHost: " + host +
                           "\r\nConnection: close\r\n" + tokenHeader() +
                           "Content-Type: application/json\r\nTransfer-Encoding: chunked\r\n\r\n";
        // 16 is the length of {"cancel": true}; spaces pad the body to exactly `total` bytes and
        // keep it valid JSON. Pieces of 64 KiB go out as chunks with hex size lines, ended by the
        // zero chunk.
        const std::string body = R"({"cancel": true})" + std::string(total - 16, ' ');
        for (std::size_t at = 0; at < body.size(); at += 65536) {
            const std::string piece = body.substr(at, 65536);
            char size[32];
            std::snprintf(size, sizeof size, "%zx\r\n", piece.size());
            text += size + piece + "\r\n";
        }
        return text + "0\r\n\r\n";
    };
    // 2u << 20 is 2 MiB and is refused with 413; 1000 bytes of the same answer is accepted, so the
    // limit lies between the two.
    EXPECT_EQ(rawRequest(server.port(), chunked(2u << 20)).status, 413);
    EXPECT_EQ(rawRequest(server.port(), chunked(1000)).status, 200);
}

// A page stand-in on the test thread: libsoup's WebSocket client on a main
// context of its own, pumped while waiting.
class Page {
public:
    // Pushes its own context as the test thread's default, so libsoup's connect and message
    // sources attach to it; nothing on them runs unless pumpUntil iterates it.
    Page(std::uint16_t port, const std::string& origin) : context_(g_main_context_new()) {
        g_main_context_push_thread_default(context_);
        session_ = soup_session_new();
        // The token rides in the query, and `origin` is sent as the handshake's Origin header,
        // which the server checks.
        const std::string url = "ws://127.0.0.1:" + std::to_string(port) + "/bridge?token=" + kToken;
        SoupMessage* msg = soup_message_new("GET", url.c_str());
        soup_session_websocket_connect_async(
            session_, msg, origin.c_str(), nullptr, G_PRIORITY_DEFAULT, nullptr,
            [](GObject* source, GAsyncResult* result, gpointer data) {
                auto* self = static_cast<Page*>(data);
                GError* error = nullptr;
                // conn_ stays null when the handshake fails, and error_ then holds the reason;
                // connecting_ turns false either way, which ends the pump below.
                self->conn_ = soup_session_websocket_connect_finish(SOUP_SESSION(source), result, &error);
                if (error != nullptr) {
                    self->error_ = error->message;
                    g_error_free(error);
                }
                self->connecting_ = false;
            },
            this);
        g_object_unref(msg);
        // Waits up to 10 s for the connect callback.
        pumpUntil([this] { return !connecting_; });
        if (conn_ != nullptr) {
            // Every text frame is parsed as JSON and appended to received_, which next drains in
            // arrival order.
            g_signal_connect(conn_, "message",
                             G_CALLBACK(+[](SoupWebsocketConnection*, gint, GBytes* bytes, gpointer data) {
                                 gsize size = 0;
                                 const auto* text = static_cast<const char*>(g_bytes_get_data(bytes, &size));
                                 static_cast<Page*>(data)->received_.push_back(
                                     Json::parse(std::string(text, size)));
                             }),
                             this);
        }
    }

    ~Page() {
        if (conn_ != nullptr) {
            // The handler is removed first, so frames arriving during the close are not pushed
            // into a Page being destroyed; the close is then pumped for up to 2 s.
            g_signal_handlers_disconnect_by_data(conn_, this);
            soup_websocket_connection_close(conn_, SOUP_WEBSOCKET_CLOSE_NORMAL, nullptr);
            pumpUntil([this] {
                return soup_websocket_connection_get_state(conn_) == SOUP_WEBSOCKET_STATE_CLOSED;
            }, 2s);
            g_object_unref(conn_);
        }
        g_object_unref(session_);
        // Popped only after the connection and session are released, reversing the constructor's
        // order.
        g_main_context_pop_thread_default(context_);
        g_main_context_unref(context_);
    }

    bool connected() const { return conn_ != nullptr; }
    const std::string& error() const { return error_; }

    void send(const nlohmann::json& message) {
        // Needs a connection; each test asserts connected() before sending.
        soup_websocket_connection_send_text(conn_, message.dump().c_str());
    }

    // The next message from the host, in arrival order.
    std::optional<Json> next(std::chrono::milliseconds wait = 10s) {
        // Returns nullopt if nothing has arrived within `wait`.
        pumpUntil([this] { return !received_.empty(); }, wait);
        if (received_.empty()) return std::nullopt;
        auto message = std::move(received_.front());
        received_.pop_front();
        return message;
    }

    template <typename Done>
    void pumpUntil(Done done, std::chrono::milliseconds wait = 10s) {
        const auto until = std::chrono::steady_clock::now() + wait;
        while (!done() && std::chrono::steady_clock::now() < until) {
            g_main_context_iteration(context_, FALSE);
            std::this_thread::sleep_for(1ms);
        }
    }

private:
    GMainContext* context_;
    SoupSession* session_ = nullptr;
    SoupWebsocketConnection* conn_ = nullptr;
    bool connecting_ = true;
    std::string error_;
    std::deque<Json> received_;
};

// The frame a page sends for a call: kind, id, method and args, with args an empty list by
// default.
nlohmann::json call(std::int64_t id, const std::string& method, nlohmann::json args = nlohmann::json::array()) {
    return {{"kind", "call"}, {"id", id}, {"method", method}, {"args", std::move(args)}};
}

TEST(DevhostServer, BridgeRefusesAnotherOrigin) {
    Backend backend;
    RunningServer server(backend);
    ASSERT_NE(server.get(), nullptr);
    // The handshake's Origin is foreign, so the server refuses the upgrade and no connection
    // exists.
    Page page(server.port(), "http://attacker.example");
    EXPECT_FALSE(page.connected());
}

TEST(DevhostServer, BridgeCarriesCallsAndEventsInOrder) {
    Backend backend;
    RunningServer server(backend);
    ASSERT_NE(server.get(), nullptr);
    Page page(server.port(), server.get()->access().origin());
    ASSERT_TRUE(page.connected()) << page.error();

    // "ä" comes back intact, and the result frame's keys come in the order kind, id, ok, value.
    page.send(call(1, "Echo", {"ä", {{"a", 2}}}));
    auto echo = page.next();
    ASSERT_TRUE(echo);
    EXPECT_EQ(echo->dump(), R"({"kind":"result","id":1,"ok":true,"value":["ä",{"a":2}]})");

    // Answers keep the key order the backend gave them.
    page.send(call(5, "Ordered"));
    auto ordered = page.next();
    ASSERT_TRUE(ordered);
    EXPECT_EQ((*ordered)["value"].dump(), R"({"zeta":1,"alpha":2})");

    page.send(call(2, "Fail", {"badly"}));
    auto failed = page.next();
    ASSERT_TRUE(failed);
    EXPECT_EQ((*failed)["ok"], false);
    // A failed call comes back with ok false and the backend's message under "error".
    EXPECT_EQ((*failed)["error"], "it failed: badly");

    // Events sent during a call reach the page before the call's answer.
    page.send(call(3, "Announce"));
    for (int i = 1; i <= 3; ++i) {
        auto tick = page.next();
        ASSERT_TRUE(tick);
        EXPECT_EQ((*tick)["kind"], "event");
        EXPECT_EQ((*tick)["name"], "tick");
        EXPECT_EQ((*tick)["values"][0], i);
    }
    auto announced = page.next();
    ASSERT_TRUE(announced);
    EXPECT_EQ((*announced)["id"], 3);
    EXPECT_EQ((*announced)["value"], "announced");

    // A malformed call is answered with its id rather than left hanging.
    page.send({{"kind", "call"}, {"id", 4}, {"method", "Echo"}, {"args", "not a list"}});
    // args must be a list; the call is still answered, with its id and ok false.
    auto malformed = page.next();
    ASSERT_TRUE(malformed);
    EXPECT_EQ((*malformed)["id"], 4);
    EXPECT_EQ((*malformed)["ok"], false);
}

// Slow is sent first but can finish only after the test sees Fast's answer and sets fastDone, so
// Fast arriving first shows calls run side by side. Served one after another, Slow would give up
// with "starved" after 10 s.
TEST(DevhostServer, ALongCallDoesNotHoldUpOthers) {
    Backend backend;
    RunningServer server(backend);
    ASSERT_NE(server.get(), nullptr);
    Page page(server.port(), server.get()->access().origin());
    ASSERT_TRUE(page.connected()) << page.error();

    page.send(call(1, "Slow"));
    page.send(call(2, "Fast"));
    auto first = page.next();
    ASSERT_TRUE(first);
    EXPECT_EQ((*first)["id"], 2);
    backend.fastDone.set_value();
    auto second = page.next();
    ASSERT_TRUE(second);
    EXPECT_EQ((*second)["id"], 1);
    EXPECT_EQ((*second)["value"], "slow");
}

TEST(DevhostServer, ControlDropsAndEventsReachThePage) {
    Backend backend;
    RunningServer server(backend);
    ASSERT_NE(server.get(), nullptr);
    Page page(server.port(), server.get()->access().origin());
    ASSERT_TRUE(page.connected()) << page.error();
    const std::string host = server.host();
    const auto port = server.port();

    // rawRequest blocks until the server answers, so it runs on another thread while page.next
    // pumps the page's context to receive the event.
    auto emitted = std::async(std::launch::async, [&] {
        return rawRequest(port, request("POST", "/control/emit", host, tokenHeader(),
                                        R"({"event": "menu:zoom-in", "values": [1, "two"]})"));
    });
    auto event = page.next();
    ASSERT_TRUE(event);
    EXPECT_EQ(event->dump(), R"({"kind":"event","name":"menu:zoom-in","values":[1,"two"]})");
    EXPECT_EQ(emitted.get().status, 200);

    // The control request waits for the page to say where the drop landed.
    auto dropped = std::async(std::launch::async, [&] {
        return rawRequest(port, request("POST", "/control/drop", host, tokenHeader(),
                                        R"({"paths": ["/in/a.jpg"]})"));
    });
    auto drop = page.next();
    ASSERT_TRUE(drop);
    EXPECT_EQ((*drop)["kind"], "drop");
    EXPECT_EQ((*drop)["paths"], nlohmann::json::array({"/in/a.jpg"}));
    // The page answers with the drop's id; the HTTP response then carries accepted, x and y as
    // JSON.
    page.send({{"kind", "dropped"}, {"id", (*drop)["id"]}, {"accepted", false}, {"x", 10}, {"y", 20}});
    const Response answer = dropped.get();
    EXPECT_EQ(answer.status, 200) << answer.body;
    EXPECT_EQ(nlohmann::json::parse(answer.body),
              nlohmann::json({{"accepted", false}, {"x", 10}, {"y", 20}}));

    // A page that never answers makes the request time out instead of hang.
    auto unanswered = std::async(std::launch::async, [&] {
        return rawRequest(port, request("POST", "/control/drop", host, tokenHeader(),
                                        R"({"paths": ["/in/b.jpg"]})"));
    });
    ASSERT_TRUE(page.next());
    // After 100 ms the request is still waiting for an answer that never comes.
    const auto waited = unanswered.wait_for(100ms);
    EXPECT_EQ(waited, std::future_status::timeout);
    // Pumps the page while waiting so its connection stays served; the 3 s dropTimeout ends the
    // request with 504 well within 6 s.
    page.pumpUntil([&] { return unanswered.wait_for(0ms) == std::future_status::ready; }, 6s);
    EXPECT_EQ(unanswered.get().status, 504);

    page.send({{"kind", "openURL"}, {"url", "https://example.org/page"}});
    // The openURL frame is handled asynchronously, so opened-urls is polled for up to 3 s until it
    // is no longer empty.
    page.pumpUntil([&] {
        return rawRequest(port, request("GET", "/control/opened-urls", host, tokenHeader())).body !=
               "[]";
    }, 3s);
    const Response urls = rawRequest(port, request("GET", "/control/opened-urls", host, tokenHeader()));
    EXPECT_EQ(urls.body, R"(["https://example.org/page"])");
}

TEST(DevhostServer, DialogAnswersReachACallThroughTheShell) {
    Backend backend;
    RunningServer server(backend);
    ASSERT_NE(server.get(), nullptr);
    Page page(server.port(), server.get()->access().origin());
    ASSERT_TRUE(page.connected()) << page.error();
    // The answer is queued before the call, and the first OpenFiles takes it.
    EXPECT_EQ(rawRequest(server.port(), request("POST", "/control/dialog", server.host(), tokenHeader(),
                                                R"({"paths": ["/pics/x.png"]})"))
                  .status,
              200);
    page.send(call(1, "OpenFiles"));
    auto answer = page.next();
    ASSERT_TRUE(answer);
    EXPECT_EQ((*answer)["value"], nlohmann::json::array({"/pics/x.png"}));
    // With the queue now empty, the second call's value is an empty list.
    page.send(call(2, "OpenFiles"));
    auto cancelled = page.next();
    ASSERT_TRUE(cancelled);
    EXPECT_EQ((*cancelled)["value"], nlohmann::json::array());
}

}  // namespace
}  // namespace marrowfen::devhost
