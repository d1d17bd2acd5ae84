#include "loopback_http_server.hpp"

#include <arpa/inet.h>
#include <netinet/in.h>
#include <poll.h>
#include <sys/socket.h>
#include <unistd.h>

#include <algorithm>
#include <cctype>
#include <cstring>
#include <stdexcept>

namespace marrowfen::testing {

namespace {

std::string lower(std::string s) {
    std::transform(s.begin(), s.end(), s.begin(),
                   [](unsigned char c) { return static_cast<char>(std::tolower(c)); });
    return s;
}

std::string trim(const std::string& s) {
    size_t b = s.find_first_not_of(" \t");
    size_t e = s.find_last_not_of(" \t");
    // A line that is all spaces or tabs gives npos and so an empty value. " text/plain " gives
    // "text/plain".
    return b == std::string::npos ? std::string() : s.substr(b, e - b + 1);
}

void writeAll(int fd, const std::string& data) {
    size_t off = 0;
    while (off < data.size()) {
        // MSG_NOSIGNAL makes a vanished peer show up as a failed send, where it would otherwise
        // raise SIGPIPE and end the test process.
        ssize_t n = ::send(fd, data.data() + off, data.size() - off, MSG_NOSIGNAL);
        if (n <= 0) return;  // the client left; nothing more to tell it
        off += static_cast<size_t>(n);
    }
}

// Port 0 lets bind choose any free port.
sockaddr_in loopback(int port) {
    sockaddr_in addr{};
    addr.sin_family = AF_INET;
    addr.sin_port = htons(static_cast<uint16_t>(port));
    addr.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    return addr;
}

// Only the reason phrase depends on this table; any unlisted status, such as the default 599, is
// sent with "Status".
const char* reason(int status) {
    switch (status) {
        case 200:
            return "OK";
        case 201:
            return "Created";
        case 204:
            return "No Content";
        case 307:
            return "Temporary Redirect";
        case 404:
            return "Not Found";
        case 422:
            return "Unprocessable Entity";
        case 500:
            return "Internal Server Error";
        default:
            return "Status";
    }
}

}  // namespace

std::optional<std::string> RecordedRequest::header(const std::string& name) const {
    const std::string wanted = lower(name);
    for (const auto& [n, v] : headers)
        if (lower(n) == wanted) return v;
    return std::nullopt;
}

LoopbackHttpServer::LoopbackHttpServer() {
    listener_ = ::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
    if (listener_ < 0) throw std::runtime_error("socket failed");
    sockaddr_in addr = loopback(0);
    if (::bind(listener_, reinterpret_cast<sockaddr*>(&addr), sizeof addr) != 0 ||
        ::listen(listener_, 8) != 0) {
        ::close(listener_);
        throw std::runtime_error("bind/listen failed");
    }
    // bind was given port 0, so the chosen port is read back from the socket.
    socklen_t len = sizeof addr;
    ::getsockname(listener_, reinterpret_cast<sockaddr*>(&addr), &len);
    port_ = ntohs(addr.sin_port);
    // The thread starts last, once the listener and port_ are set.
    thread_ = std::thread([this] { serve(); });
}

LoopbackHttpServer::~LoopbackHttpServer() {
    // Every wait inside serve() and handle() sees the flag within one 20 ms poll, so the join does
    // not hang on a held connection.
    stop_ = true;
    if (thread_.joinable()) thread_.join();
    ::close(listener_);
}

void LoopbackHttpServer::enqueue(ScriptedAnswer answer) {
    std::lock_guard lock(mutex_);
    script_.push_back(std::move(answer));
}

std::vector<RecordedRequest> LoopbackHttpServer::requests() const {
    std::lock_guard lock(mutex_);
    return requests_;
}

int LoopbackHttpServer::closedPort() {
    int fd = ::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
    sockaddr_in addr = loopback(0);
    ::bind(fd, reinterpret_cast<sockaddr*>(&addr), sizeof addr);
    socklen_t len = sizeof addr;
    ::getsockname(fd, reinterpret_cast<sockaddr*>(&addr), &len);
    ::close(fd);  // bound but never listening, then released: connecting is refused
    return ntohs(addr.sin_port);
}

bool LoopbackHttpServer::waitReadable(int fd) const {
    while (!stop_) {
        pollfd p{fd, POLLIN, 0};
        // A timeout (0) or EINTR loops back to check stop_. Any other poll error returns false,
        // and so does a stop.
        int r = ::poll(&p, 1, 20);
        if (r > 0) return true;
        if (r < 0 && errno != EINTR) return false;
    }
    return false;
}

void LoopbackHttpServer::serve() {
    while (waitReadable(listener_)) {
        int client = ::accept4(listener_, nullptr, nullptr, SOCK_CLOEXEC);
        // A failed accept goes back to waiting instead of ending the thread.
        if (client < 0) continue;
        handle(client);
        ::close(client);
    }
}

void LoopbackHttpServer::handle(int client) {
    std::string data;
    char buf[4096];
    size_t headerEnd = std::string::npos;
    // Whatever arrived past the blank line is already the start of the body.
    while ((headerEnd = data.find("\r\n\r\n")) == std::string::npos) {
        if (!waitReadable(client)) return;
        ssize_t n = ::recv(client, buf, sizeof buf, 0);
        if (n <= 0) return;
        data.append(buf, static_cast<size_t>(n));
    }

    RecordedRequest req;
    size_t lineEnd = data.find("\r\n");
    std::string requestLine = data.substr(0, lineEnd);
    size_t s1 = requestLine.find(' ');
    // The first and last spaces split the request line: "POST /p?q=1 HTTP/1.1" gives method
    // "POST", target "/p?q=1" and version "HTTP/1.1".
    size_t s2 = requestLine.rfind(' ');
    req.method = requestLine.substr(0, s1);
    req.target = requestLine.substr(s1 + 1, s2 - s1 - 1);
    req.version = requestLine.substr(s2 + 1);
    size_t pos = lineEnd + 2;
    while (pos < headerEnd) {
        size_t end = data.find("\r\n", pos);
        std::string line = data.substr(pos, end - pos);
        size_t colon = line.find(':');
        // Each header line is split at its first colon and its value trimmed, so "Location:
        // /moved" becomes ("Location", "/moved").
        req.headers.emplace_back(line.substr(0, colon), trim(line.substr(colon + 1)));
        pos = end + 2;
    }
    size_t contentLength = 0;
    if (auto cl = req.header("Content-Length")) contentLength = std::stoul(*cl);
    req.body = data.substr(headerEnd + 4);
    // Without Content-Length the length stays 0, and the body is only what came in with the
    // headers.
    while (req.body.size() < contentLength) {
        if (!waitReadable(client)) return;
        ssize_t n = ::recv(client, buf, sizeof buf, 0);
        if (n <= 0) return;
        req.body.append(buf, static_cast<size_t>(n));
    }

    // With the script empty the request still gets a 599 answer rather than none.
    ScriptedAnswer answer = ScriptedAnswer::respond(599, "no answer scripted");
    {
        std::lock_guard lock(mutex_);
        // The request is recorded before the answer is sent, so requests() includes those answered
        // with a hang.
        requests_.push_back(req);
        if (!script_.empty()) {
            answer = std::move(script_.front());
            script_.pop_front();
        }
    }

    if (answer.kind != ScriptedAnswer::Kind::Hang) {
        size_t announced = answer.body.size();
        // The header promises 1000 bytes more than are sent: "part" goes out under Content-Length
        // 1004, and the client waits for body that never arrives.
        if (answer.kind == ScriptedAnswer::Kind::HeadersThenHang) announced += 1000;
        std::string head =
            "HTTP/1.1 " + std::to_string(answer.status) + " " + reason(answer.status) + "\r\n" +
            "Content-Length: " + std::to_string(announced) + "\r\n" + "Connection: close\r\n";
        for (const auto& [n, v] : answer.headers) head += n + ": " + v + "\r\n";
        writeAll(client, head + "\r\n" + answer.body);
        // Respond ends here and serve() closes the socket. Hang skipped the write, and both Hang
        // and HeadersThenHang fall through to the hold loop.
        if (answer.kind == ScriptedAnswer::Kind::Respond) return;
    }
    // Hold the connection until the client gives up or the test ends.
    while (waitReadable(client)) {
        // Anything the client sends is thrown away; a return of 0 or less means it closed or
        // failed.
        if (::recv(client, buf, sizeof buf, 0) <= 0) return;
    }
}

}  // namespace marrowfen::testing
