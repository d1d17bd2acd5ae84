#pragma once
// Turns the URI list of a file drop into local paths.

#include <string>
#include <string_view>
#include <vector>

namespace marrowfen::shell::gtk {

// The absolute local path of each file:// URI, percent escapes decoded
// ("file:///tmp/a%20b.jpg" gives "/tmp/a b.jpg"). Anything else (another
// scheme, a remote host, a malformed URI) is left out; the order is kept.
std::vector<std::string> pathsFromUris(const std::vector<std::string>& uris);

// The URIs of a text/uri-list body: one per line, CR LF or LF, comment lines
// starting with "#" and blank lines skipped.
std::vector<std::string> parseUriList(std::string_view text);

}  // namespace marrowfen::shell::gtk
