#pragma once
// A small HTTPS client for the two requests the application sends to its maker's
// web service. Peers are always verified (certificate chain and host name); a
// redirect is followed only within the scheme of the original request. Safe to use
// from several threads at once: each exchange has its own connection.

#include <chrono>
#include <functional>
#include <optional>
#include <string>
#include <vector>

#include "base/error.hpp"

namespace marrowfen::online {

struct HttpHeader {
    std::string name;
    std::string value;
};

// A POST request whose URL and headers have been checked, ready to send.
struct PostRequest {
    std::string url;
    std::vector<HttpHeader> headers;
    std::string body;
};

// Checks that the URL is an absolute http or https URL with a host, and that the
// header names and values cannot break the request apart.
Expected<PostRequest> newPostRequest(std::string url, std::vector<HttpHeader> headers,
                                     std::string body);

struct HttpResponse {
    long status = 0;
    // Only filled when the caller wanted the body for this status.
    std::string body;
    bool bodyRead = false;
    // Set when the status and headers arrived but the body was cut short (time limit,
    // broken connection); `body` then holds what was received.
    std::optional<Error> bodyError;
};

struct ExchangeOptions {
    // For the whole exchange: connecting, sending, and receiving the last byte.
    std::chrono::milliseconds timeLimit{10000};
    // Decides from the final status code whether the body is received at all. An
    // unwanted body is never read: the connection is dropped once the headers are in,
    // so a slow body cannot hold the caller.
    std::function<bool(long status)> wantBody = [](long) { return true; };
};

// Sends the request and waits for the answer. Fails when no final answer's status
// and headers arrived: no connection, name lookup, TLS, time limit, too many
// redirects. The error text is the transport's own description.
Expected<HttpResponse> send(const PostRequest& request, const ExchangeOptions& options);

}  // namespace marrowfen::online
