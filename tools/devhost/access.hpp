#pragma once
// Who may talk to the development host: requests addressed to its own
// loopback address (no other Host or Origin, so a web page elsewhere cannot
// reach it through DNS rebinding or a cross-site request) that carry its
// secret token in the query, the X-Token header or the cookie it sets.

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>

#include "base/error.hpp"

namespace marrowfen::devhost {

// 32 bytes from the system's secure random source, as 64 lower-case hex digits.
Expected<std::string> newToken();

// Equal texts, compared in time that depends only on the lengths.
bool sameToken(std::string_view presented, std::string_view expected);

// The value of one parameter of a URL query ("a=1&token=x"), percent-decoded;
// none when the query does not name it.
std::optional<std::string> queryParameter(std::string_view query, std::string_view name);

// The value of one cookie of a Cookie header ("a=1; b=2"); none when absent.
std::optional<std::string> cookieValue(std::string_view header, std::string_view name);

// What a request shows of itself; absent headers are empty optionals.
struct RequestFacts {
    std::optional<std::string> host;
    std::optional<std::string> origin;
    std::optional<std::string> query;  // the URL's query, without "?"
    std::optional<std::string> tokenHeader;
    std::optional<std::string> cookieHeader;
};

struct Verdict {
    bool allowed = false;
    unsigned status = 0;  // HTTP status of a refusal
    std::string reason;   // why it was refused
    bool tokenInQuery = false;  // allowed through the query: the cookie should be set
};

class AccessPolicy {
public:
    AccessPolicy(std::string token, std::uint16_t port);

    const std::string& token() const { return token_; }
    std::uint16_t port() const { return port_; }
    // "127.0.0.1:PORT", the only Host accepted.
    std::string authority() const;
    // "http://127.0.0.1:PORT", the only Origin accepted.
    std::string origin() const;
    // The address a browser opens first.
    std::string pageUrl() const;
    // One cookie per port, so two hosts on one machine do not overwrite each other's.
    std::string cookieName() const;
    // The Set-Cookie value that lets the page's own requests in without the query.
    std::string setCookieValue() const;

    Verdict check(const RequestFacts& request) const;

private:
    std::string token_;
    std::uint16_t port_;
};

}  // namespace marrowfen::devhost
