/*
 * Stateless helpers that the custom URI scheme handler uses to serve the embedded page. isPageUri
 * checks that a request belongs to the page's origin, findPageFile maps its path to an embedded
 * file, mimeTypeFor picks a media type from the file's extension, and pageResponseHeaders gives
 * the fixed headers attached to every response. The media type table is a compile-time array that
 * is searched in order.
 */
#include "shell/gtk/page_assets.hpp"

#include <algorithm>
#include <array>
#include <cctype>
#include <string>

namespace marrowfen::shell::gtk {
namespace {

struct MimeEntry {
    std::string_view extension;
    std::string_view type;
};

constexpr std::array kMimeTypes{
    MimeEntry{"html", "text/html"},        MimeEntry{"htm", "text/html"},
    MimeEntry{"js", "text/javascript"},    MimeEntry{"mjs", "text/javascript"},
    MimeEntry{"css", "text/css"},          MimeEntry{"json", "application/json"},
    MimeEntry{"map", "application/json"},  MimeEntry{"svg", "image/svg+xml"},
    MimeEntry{"png", "image/png"},         MimeEntry{"jpg", "image/jpeg"},
    MimeEntry{"jpeg", "image/jpeg"},       MimeEntry{"gif", "image/gif"},
    MimeEntry{"webp", "image/webp"},       MimeEntry{"ico", "image/x-icon"},
    MimeEntry{"woff", "font/woff"},        MimeEntry{"woff2", "font/woff2"},
    MimeEntry{"ttf", "font/ttf"},          MimeEntry{"otf", "font/otf"},
    MimeEntry{"wasm", "application/wasm"}, MimeEntry{"txt", "text/plain"},
};

// std::tolower gets each byte as unsigned char, so bytes above 127 do not reach it as negative
// values.
std::string lowerCase(std::string_view text) {
    std::string out(text);
    std::ranges::transform(out, out.begin(),
                           [](unsigned char c) { return static_cast<char>(std::tolower(c)); });
    return out;
}

}  // namespace

std::string_view mimeTypeFor(std::string_view path) {
    // Only the last path segment is examined, so a dot in a directory name, as in "a.b/c", does
    // not count.
    const auto slash = path.find_last_of('/');
    const auto name = slash == std::string_view::npos ? path : path.substr(slash + 1);
    const auto dot = name.find_last_of('.');
    // A leading dot, as in ".htaccess", is not read as an extension, and neither is a name without
    // any dot.
    if (dot == std::string_view::npos || dot == 0) return "application/octet-stream";
    // Lower-cased so that "LOGO.PNG" finds the "png" entry; "a.tar.gz" looks up only "gz" and gets
    // the octet-stream default.
    const std::string extension = lowerCase(name.substr(dot + 1));
    for (const auto& entry : kMimeTypes) {
        if (entry.extension == extension) return entry.type;
    }
    return "application/octet-stream";
}

const EmbeddedFile* findPageFile(std::span<const EmbeddedFile> files,
                                 std::string_view requestPath) {
    std::string_view path = requestPath;
    if (path.starts_with('/')) path.remove_prefix(1);
    // Both "/" and "" are empty at this point and name index.html.
    if (path.empty()) path = "index.html";
    for (const auto& file : files) {
        // The comparison is byte-exact, with no decoding and no index file below the root, so
        // "/sub/" finds nothing.
        if (file.path == path) return &file;
    }
    return nullptr;
}

bool isPageUri(std::string_view uri) {
    if (!uri.starts_with(kPageOrigin)) return false;
    const auto rest = uri.substr(kPageOrigin.size());
    // "marrowfen://app.evil/" or "marrowfen://app:1/" are other origins.
    return rest.empty() || rest.front() == '/' || rest.front() == '?' || rest.front() == '#';
}

std::vector<std::pair<std::string_view, std::string_view>> pageResponseHeaders() {
    // The pairs are views of string literals, so they stay valid after the vector is returned.
    return {
        {"Content-Security-Policy",
         "default-src 'none'; script-src 'self'; style-src 'self' 'unsafe-inline'; "
         "img-src 'self' data: blob:; font-src 'self' data:; connect-src 'self'; "
         "base-uri 'none'; form-action 'none'; frame-ancestors 'none'"},
        {"X-Content-Type-Options", "nosniff"},
        {"Cache-Control", "no-store"},
    };
}

}  // namespace marrowfen::shell::gtk
