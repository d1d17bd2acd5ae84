/*
 * Issues the host's secret token, compares a presented token with it, and reads request facts for
 * AccessPolicy::check, which decides on a request in a fixed order: Host first, then Origin, then
 * a token taken from the query or the X-Token header. percentDecode and hexValue serve
 * queryParameter only. sameToken is the only comparison check makes against the stored token.
 */
#include "tools/devhost/access.hpp"

#include <sys/random.h>

#include <array>
#include <cerrno>
#include <cstring>

namespace marrowfen::devhost {
namespace {

// Returns -1 for anything that is not a hex digit, so that percentDecode can copy a malformed
// escape unchanged.
int hexValue(char c) {
    if (c >= '0' && c <= '9') return c - '0';
    if (c >= 'a' && c <= 'f') return c - 'a' + 10;
    if (c >= 'A' && c <= 'F') return c - 'A' + 10;
    return -1;
}

// A '+' becomes a space, as in form-encoded queries. A '%' needs two hex digits after it, so
// "a%2fb" gives "a/b" while "%4" and "%zz" are kept as they are.
std::string percentDecode(std::string_view text) {
    std::string out;
    out.reserve(text.size());
    for (std::size_t i = 0; i < text.size(); ++i) {
        const char c = text[i];
        if (c == '+') {
            out.push_back(' ');
        } else if (c == '%' && i + 2 < text.size() && hexValue(text[i + 1]) >= 0 &&
                   hexValue(text[i + 2]) >= 0) {
            out.push_back(static_cast<char>(hexValue(text[i + 1]) * 16 + hexValue(text[i + 2])));
            i += 2;
        } else {
            out.push_back(c);
        }
    }
    return out;
}

}  // namespace

Expected<std::string> newToken() {
    std::array<unsigned char, 32> bytes{};
    std::size_t filled = 0;
    // getrandom may return fewer bytes than asked for or be interrupted. The loop keeps asking for
    // the rest until all 32 bytes are filled, and retries on EINTR.
    while (filled < bytes.size()) {
        const ssize_t got = getrandom(bytes.data() + filled, bytes.size() - filled, 0);
        if (got < 0) {
            if (errno == EINTR) continue;
            return fail(std::string("secure random source: ") + std::strerror(errno));
        }
        filled += static_cast<std::size_t>(got);
    }
    static constexpr char kDigits[] = "0123456789abcdef";
    std::string token;
    token.reserve(bytes.size() * 2);
    // Each byte gives its high nibble, then its low one: 0xa7 becomes "a7". This is why the token
    // holds twice as many characters as bytes.
    for (unsigned char b : bytes) {
        token.push_back(kDigits[b >> 4]);
        token.push_back(kDigits[b & 0x0f]);
    }
    return token;
}

bool sameToken(std::string_view presented, std::string_view expected) {
    // Every byte of the expected token is looked at whatever the presented
    // text holds, so the time taken tells nothing about where they differ.
    unsigned diff = presented.size() == expected.size() ? 0u : 1u;
    // The loop runs over the expected length only. Presented bytes past its end are ignored, and
    // missing ones count as 0. A length mismatch has already set diff, so a matching prefix still
    // fails. An empty expected token never matches.
    for (std::size_t i = 0; i < expected.size(); ++i) {
        const unsigned char a =
            i < presented.size() ? static_cast<unsigned char>(presented[i]) : 0u;
        diff |= a ^ static_cast<unsigned char>(expected[i]);
    }
    return diff == 0 && !expected.empty();
}

// Pairs are split on '&' and empty pairs are skipped. Keys are decoded before the comparison, so
// an escaped key matches its plain name. The first match wins, and a key with no '=' yields an
// empty text rather than none.
std::optional<std::string> queryParameter(std::string_view query, std::string_view name) {
    while (!query.empty()) {
        const auto amp = query.find('&');
        const std::string_view pair = query.substr(0, amp);
        query = amp == std::string_view::npos ? std::string_view() : query.substr(amp + 1);
        const auto eq = pair.find('=');
        const std::string key = percentDecode(pair.substr(0, eq));
        if (key != name) continue;
        return eq == std::string_view::npos ? std::string() : percentDecode(pair.substr(eq + 1));
    }
    return std::nullopt;
}

AccessPolicy::AccessPolicy(std::string token, std::uint16_t port)
    : token_(std::move(token)), port_(port) {}

std::string AccessPolicy::authority() const { return "127.0.0.1:" + std::to_string(port_); }

std::string AccessPolicy::origin() const { return "http://" + authority(); }

std::string AccessPolicy::pageUrl() const { return origin() + "/?token=" + token_; }

Verdict AccessPolicy::check(const RequestFacts& request, bool needsToken) const {
    // The Host names the address the client meant; a rebound name of another
    // site still says that site's name here.
    if (!request.host || *request.host != authority()) {
        return {false, 403, "this host answers only to " + authority()};
    }
    // Browsers send Origin with every cross-origin request and every
    // WebSocket handshake; a tool without one is checked by its token alone.
    if (request.origin && *request.origin != origin()) {
        return {false, 403, "requests from other sites are refused"};
    }

    bool presented = false;
    bool matched = false;
    // A token that is present but empty still counts as presented, so it earns 403 rather than
    // 401.
    auto consider = [&](const std::optional<std::string>& value) {
        if (!value) return;
        presented = true;
        matched = matched || sameToken(*value, token_);
    };
    if (request.query) consider(queryParameter(*request.query, "token"));
    consider(request.tokenHeader);

    // The query and the header are both examined, and either one matching is enough. With
    // needsToken false, even a wrong token is let through once Host and Origin have passed.
    if (matched || !needsToken) return {true, 0, {}};
    if (!presented) return {false, 401, "a token is needed"};
    return {false, 403, "wrong token"};
}

}  // namespace marrowfen::devhost
