#pragma once
// A minimal HTTP/1.1 server on 127.0.0.1 for the online tests: it records each
// request (request line, headers, body) and answers from a script, or holds the
// connection without answering to exercise the client's time limit.

#include <atomic>
#include <deque>
#include <mutex>
#include <optional>
#include <string>
#include <thread>
#include <utility>
#include <vector>

namespace marrowfen::testing {

struct RecordedRequest {
    std::string method;
    std::string target;
    std::string version;
    std::vector<std::pair<std::string, std::string>> headers;  // in arrival order
    std::string body;

    // The value of the first header of that name (any case), if present.
    std::optional<std::string> header(const std::string& name) const;
};

struct ScriptedAnswer {
    enum class Kind {
        Respond,          // status line, headers, the whole body, then close
        Hang,             // read the request, never answer
        HeadersThenHang,  // status line and headers promising more body than is sent
    };
    Kind kind = Kind::Respond;
    int status = 200;
    std::string body;
    std::vector<std::pair<std::string, std::string>> headers;

    static ScriptedAnswer respond(int status, std::string body = {}) {
        return ScriptedAnswer{Kind::Respond, status, std::move(body), {}};
    }
    static ScriptedAnswer hang() { return ScriptedAnswer{Kind::Hang, 0, {}, {}}; }
    static ScriptedAnswer headersThenHang(int status, std::string partialBody) {
        return ScriptedAnswer{Kind::HeadersThenHang, status, std::move(partialBody), {}};
    }
};

class LoopbackHttpServer {
  public:
    LoopbackHttpServer();
    ~LoopbackHttpServer();
    LoopbackHttpServer(const LoopbackHttpServer&) = delete;
    LoopbackHttpServer& operator=(const LoopbackHttpServer&) = delete;

    // Answers are used one per request, in order; without one the server answers 599.
    void enqueue(ScriptedAnswer answer);

    int port() const { return port_; }
    std::string baseUrl() const { return "http://127.0.0.1:" + std::to_string(port_); }
    std::vector<RecordedRequest> requests() const;

    // A port on 127.0.0.1 where nothing listens (connections are refused).
    static int closedPort();

  private:
    void serve();
    void handle(int client);
    bool waitReadable(int fd) const;

    int listener_ = -1;
    int port_ = 0;
    std::atomic<bool> stop_{false};
    mutable std::mutex mutex_;
    std::deque<ScriptedAnswer> script_;
    std::vector<RecordedRequest> requests_;
    std::thread thread_;
};

}  // namespace marrowfen::testing
