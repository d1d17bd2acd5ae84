/*
 * Sends one POST per call through libcurl. newPostRequest checks the URL's scheme and host and the
 * header text before anything is sent. send then builds a fresh easy handle, sets peer
 * verification, time limits and same-scheme redirects, and performs the exchange. The header
 * callback tracks each header block, so that only the final answer's status decides, through
 * ExchangeOptions::wantBody, whether the body is kept or the transfer is aborted. A transport
 * failure that comes after the final headers is still returned as a response.
 */
#include "http_client.hpp"

#include <algorithm>
#include <cctype>
#include <cstring>
#include <memory>
#include <mutex>
#include <string_view>

#include <curl/curl.h>

namespace marrowfen::online {

namespace {

// curl_global_init is not safe to race with itself or with the first handle.
const Expected<void>& curlReady() {
    static std::once_flag once;
    static Expected<void> ready;
    // The outcome is stored once; every later call, from any thread, returns that same success or
    // failure without retrying.
    std::call_once(once, [] {
        CURLcode rc = curl_global_init(CURL_GLOBAL_DEFAULT);
        if (rc != CURLE_OK)
            ready = fail(Error(std::string("init http: ") + curl_easy_strerror(rc)));
    });
    return ready;
}

// These deleters let unique_ptr release each libcurl object on every return path.
struct EasyDeleter {
    void operator()(CURL* h) const { curl_easy_cleanup(h); }
};
struct UrlDeleter {
    void operator()(CURLU* h) const { curl_url_cleanup(h); }
};
struct SlistDeleter {
    void operator()(curl_slist* l) const { curl_slist_free_all(l); }
};
struct CurlStringDeleter {
    void operator()(char* s) const { curl_free(s); }
};

// Compares ASCII case-insensitively. Each byte goes through unsigned char so that std::tolower
// never receives a negative value.
bool equalsIgnoreCase(std::string_view a, std::string_view b) {
    return a.size() == b.size() &&
           std::equal(a.begin(), a.end(), b.begin(), [](unsigned char x, unsigned char y) {
               return std::tolower(x) == std::tolower(y);
           });
}

bool startsWithIgnoreCase(std::string_view text, std::string_view prefix) {
    return text.size() >= prefix.size() && equalsIgnoreCase(text.substr(0, prefix.size()), prefix);
}

// Accepts letters, digits and the listed punctuation, the characters an HTTP header name may hold.
bool isTokenChar(unsigned char c) {
    return std::isalnum(c) || std::strchr("!#$%&'*+-.^_`|~", c) != nullptr;
}

// Follows the header blocks of one exchange to tell when the headers of the final
// answer (not an interim 1xx, not a redirect that is being followed) are complete.
struct Exchange {
    const ExchangeOptions* options = nullptr;
    // These two fields describe the header block being read and are reset at each status line.
    long blockStatus = 0;
    bool blockHasLocation = false;
    // Once this is set, later callbacks leave the status alone; finalStatus is the status of that
    // block.
    bool finalHeadersIn = false;
    long finalStatus = 0;
    // The answer of options->wantBody for finalStatus; onBody keeps data only while it is true.
    bool bodyWanted = false;
    std::string body;
};

// Only these codes carrying a Location header are treated as followed, so a 302 without Location
// is taken as the final answer.
bool isFollowedRedirect(long status, bool hasLocation) {
    switch (status) {
        case 301:
        case 302:
        case 303:
        case 307:
        case 308:
            return hasLocation;
        default:
            return false;
    }
}

size_t onHeader(char* data, size_t size, size_t count, void* user) {
    auto* ex = static_cast<Exchange*>(user);
    const size_t n = size * count;
    if (ex->finalHeadersIn) return n;  // trailers of a chunked body
    std::string_view line(data, n);
    // A status line opens a new block, and the code is the run of digits after the first space:
    // "HTTP/1.1 404 Not Found" gives 404, and "HTTP/2 200" gives 200.
    if (line.starts_with("HTTP/")) {
        ex->blockStatus = 0;
        ex->blockHasLocation = false;
        auto sp = line.find(' ');
        if (sp != std::string_view::npos) {
            long code = 0;
            for (size_t i = sp + 1;
                 i < line.size() && std::isdigit(static_cast<unsigned char>(line[i])); ++i)
                code = code * 10 + (line[i] - '0');
            ex->blockStatus = code;
        }
    } else if (startsWithIgnoreCase(line, "location:")) {
        ex->blockHasLocation = true;
    } else if (line == "\r\n" || line == "\n") {
        if (ex->blockStatus >= 200 && !isFollowedRedirect(ex->blockStatus, ex->blockHasLocation)) {
            ex->finalHeadersIn = true;
            ex->finalStatus = ex->blockStatus;
            ex->bodyWanted = ex->options->wantBody(ex->finalStatus);
            // Drop the connection instead of waiting for a body nobody reads.
            if (!ex->bodyWanted) return 0;
        }
    }
    return n;
}

// Returning 0 makes curl abort with a write error. send accepts that error because finalHeadersIn
// is already set.
size_t onBody(char* data, size_t size, size_t count, void* user) {
    auto* ex = static_cast<Exchange*>(user);
    const size_t n = size * count;
    if (!ex->bodyWanted) return 0;
    ex->body.append(data, n);
    return n;
}

// Prefers the detailed text from curl's error buffer over the generic description of the code, and
// trims trailing line ends.
Error transportError(CURLcode rc, const char* detail) {
    std::string text = detail && *detail ? detail : curl_easy_strerror(rc);
    while (!text.empty() && (text.back() == '\n' || text.back() == '\r')) text.pop_back();
    return Error(std::move(text));
}

}  // namespace

Expected<PostRequest> newPostRequest(std::string url, std::vector<HttpHeader> headers,
                                     std::string body) {
    if (auto ready = curlReady(); !ready) return fail(ready.error());

    std::unique_ptr<CURLU, UrlDeleter> parsed(curl_url());
    if (!parsed) return fail("parse url: out of memory");
    CURLUcode uc = curl_url_set(parsed.get(), CURLUPART_URL, url.c_str(), 0);
    if (uc != CURLUE_OK) return fail("parse \"" + url + "\": " + curl_url_strerror(uc));
    char* rawScheme = nullptr;
    char* rawHost = nullptr;
    // The return codes are not checked. A part that is not there leaves its pointer null, and the
    // checks below turn that into an error.
    curl_url_get(parsed.get(), CURLUPART_SCHEME, &rawScheme, 0);
    std::unique_ptr<char, CurlStringDeleter> scheme(rawScheme);
    curl_url_get(parsed.get(), CURLUPART_HOST, &rawHost, 0);
    std::unique_ptr<char, CurlStringDeleter> host(rawHost);
    std::string_view s = scheme ? scheme.get() : "";
    if (s != "https" && s != "http")
        return fail("parse \"" + url + "\": unsupported scheme \"" + std::string(s) + "\"");
    if (!host || !*host.get()) return fail("parse \"" + url + "\": no host");

    for (const auto& h : headers) {
        if (h.name.empty() || !std::all_of(h.name.begin(), h.name.end(), [](char c) {
                return isTokenChar(static_cast<unsigned char>(c));
            }))
            return fail("invalid header name \"" + h.name + "\"");
        // The three-character view includes NUL, so a value holding CR, LF or an embedded zero is
        // refused.
        if (h.value.find_first_of(std::string_view("\r\n\0", 3)) != std::string::npos)
            return fail("invalid value for header \"" + h.name + "\"");
    }
    return PostRequest{std::move(url), std::move(headers), std::move(body)};
}

Expected<HttpResponse> send(const PostRequest& request, const ExchangeOptions& options) {
    if (auto ready = curlReady(); !ready) return fail(ready.error());

    std::unique_ptr<CURL, EasyDeleter> easy(curl_easy_init());
    if (!easy) return fail("create http handle: out of memory");
    CURL* h = easy.get();

    // Only the program's own headers go out: no "Expect: 100-continue" pause, and no
    // default Accept when the caller names none.
    curl_slist* list = nullptr;
    bool hasAccept = false;
    for (const auto& header : request.headers) {
        hasAccept = hasAccept || equalsIgnoreCase(header.name, "accept");
        list = curl_slist_append(list, (header.name + ": " + header.value).c_str());
    }
    list = curl_slist_append(list, "Expect:");
    if (!hasAccept) list = curl_slist_append(list, "Accept:");
    std::unique_ptr<curl_slist, SlistDeleter> headerList(list);
    // At least the Expect entry is always appended, so a null list here can only come from a
    // failed allocation.
    if (!list) return fail("create http headers: out of memory");

    // The scheme is read case-insensitively from the URL text; newPostRequest has already limited
    // it to http or https.
    const bool https = request.url.size() >= 6 && startsWithIgnoreCase(request.url, "https:");

    Exchange ex;
    ex.options = &options;
    char errorText[CURL_ERROR_SIZE] = {0};
    // A zero or negative limit becomes 1 ms instead of passing 0, which curl reads as no limit.
    // The same value caps connecting alone and the whole transfer.
    const long limit = static_cast<long>(std::max<long long>(1, options.timeLimit.count()));

    curl_easy_setopt(h, CURLOPT_URL, request.url.c_str());
    curl_easy_setopt(h, CURLOPT_PROTOCOLS_STR, "http,https");
    curl_easy_setopt(h, CURLOPT_FOLLOWLOCATION, 1L);
    curl_easy_setopt(h, CURLOPT_MAXREDIRS, 10L);
    // A redirect never leaves the original scheme, so https cannot fall back to http.
    curl_easy_setopt(h, CURLOPT_REDIR_PROTOCOLS_STR, https ? "https" : "http");
    curl_easy_setopt(h, CURLOPT_SSL_VERIFYPEER, 1L);
    curl_easy_setopt(h, CURLOPT_SSL_VERIFYHOST, 2L);
    curl_easy_setopt(h, CURLOPT_SSLVERSION, static_cast<long>(CURL_SSLVERSION_TLSv1_2));
    // Keeps curl from using signals for its timeouts, which matters when several threads send at
    // once.
    curl_easy_setopt(h, CURLOPT_NOSIGNAL, 1L);
    curl_easy_setopt(h, CURLOPT_TIMEOUT_MS, limit);
    curl_easy_setopt(h, CURLOPT_CONNECTTIMEOUT_MS, limit);
    // Keeps the headers of a proxy CONNECT answer out of onHeader, so they cannot be mistaken for
    // the answer's block.
    curl_easy_setopt(h, CURLOPT_SUPPRESS_CONNECT_HEADERS, 1L);
    curl_easy_setopt(h, CURLOPT_POST, 1L);
    curl_easy_setopt(h, CURLOPT_POSTFIELDSIZE_LARGE, static_cast<curl_off_t>(request.body.size()));
    // curl reads the body straight from request.body, so request must stay alive until
    // curl_easy_perform returns, as it does here.
    curl_easy_setopt(h, CURLOPT_POSTFIELDS, request.body.data());
    curl_easy_setopt(h, CURLOPT_HTTPHEADER, headerList.get());
    curl_easy_setopt(h, CURLOPT_HEADERFUNCTION, &onHeader);
    curl_easy_setopt(h, CURLOPT_HEADERDATA, &ex);
    curl_easy_setopt(h, CURLOPT_WRITEFUNCTION, &onBody);
    curl_easy_setopt(h, CURLOPT_WRITEDATA, &ex);
    curl_easy_setopt(h, CURLOPT_ERRORBUFFER, errorText);

    CURLcode rc = curl_easy_perform(h);

    HttpResponse response;
    if (rc == CURLE_OK) {
        long status = 0;
        curl_easy_getinfo(h, CURLINFO_RESPONSE_CODE, &status);
        // The status tracked by onHeader is preferred; curl's own response code is only the
        // fallback when no block was completed.
        response.status = ex.finalHeadersIn ? ex.finalStatus : status;
        response.bodyRead = true;
        response.body = std::move(ex.body);
        return response;
    }
    if (ex.finalHeadersIn) {
        // The answer is there: either its body was not wanted and the connection was
        // dropped on purpose, or only the body came short.
        response.status = ex.finalStatus;
        if (ex.bodyWanted) {
            response.body = std::move(ex.body);
            response.bodyError = transportError(rc, errorText);
        }
        return response;
    }
    // No final headers arrived, so nothing usable came back.
    return fail(transportError(rc, errorText));
}

}  // namespace marrowfen::online
