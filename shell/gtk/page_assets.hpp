#pragma once
// How the embedded page is served: which file a request names, its media type
// and the response headers that confine the page to its own files.

#include <span>
#include <string_view>
#include <utility>
#include <vector>

#include "shell/gtk/embedded_page.hpp"

namespace marrowfen::shell::gtk {

// The page's private URI scheme and the address of its document. Every file is
// served under this origin; the page can reach nothing else.
inline constexpr std::string_view kPageScheme = "marrowfen";
inline constexpr std::string_view kPageHost = "app";
inline constexpr std::string_view kPageOrigin = "marrowfen://app";
inline constexpr std::string_view kPageUri = "marrowfen://app/";

// The media type for a file name by its extension (case-insensitive);
// "application/octet-stream" for anything unknown.
std::string_view mimeTypeFor(std::string_view path);

// The file a request's path names: "/" and "" name index.html, a leading "/"
// is dropped, and the match is exact otherwise. Null when there is none.
const EmbeddedFile* findPageFile(std::span<const EmbeddedFile> files, std::string_view requestPath);

// True for an address inside the page's origin (scheme and host equal, any path).
bool isPageUri(std::string_view uri);

// Headers of every served file. The policy lets the page run only its own
// script, style and images (plus data: images for thumbnails and previews) and
// talk to nothing outside its origin.
std::vector<std::pair<std::string_view, std::string_view>> pageResponseHeaders();

}  // namespace marrowfen::shell::gtk
