#pragma once
// Who may talk to the development host: requests addressed to its own
// loopback address (no other Host or Origin, so a web page elsewhere cannot
// reach it through DNS rebinding or a cross-site request) that carry its
// secret token in the query or the X-Token header.
//
// There is no cookie: cookies ignore ports, so a browser would send it to every
// other server on 127.0.0.1. The page's own files (its script, style sheet and
// the runtime) hold nothing secret and are served without the token; the
// document, the bridge and the test controls need it.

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

// What a request shows of itself; absent headers are empty optionals.
struct RequestFacts {
    std::optional<std::string> host;
    std::optional<std::string> origin;
    std::optional<std::string> query;  // the URL's query, without "?"
    std::optional<std::string> tokenHeader;
};

struct Verdict {
    bool allowed = false;
    unsigned status = 0;  // HTTP status of a refusal
    std::string reason;   // why it was refused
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
    // `needsToken` false for the page's own files: Host and Origin still count.
    Verdict check(const RequestFacts& request, bool needsToken = true) const;

private:
    std::string token_;
    std::uint16_t port_;
};

}  // namespace marrowfen::devhost
