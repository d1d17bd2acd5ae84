/*
 * Converts the text/uri-list body of a file drop into local paths in two steps. parseUriList
 * splits the body into URI lines, and pathsFromUris keeps only those that GLib can turn into
 * absolute local file names.
 */
#include "shell/gtk/drop_paths.hpp"

#include <glib.h>

namespace marrowfen::shell::gtk {

std::vector<std::string> pathsFromUris(const std::vector<std::string>& uris) {
    std::vector<std::string> paths;
    paths.reserve(uris.size());
    for (const auto& uri : uris) {
        gchar* hostname = nullptr;
        // g_filename_from_uri returns null for a non-file URI or a bad escape; both the path and
        // the hostname it allocates are freed below, whichever way the test goes.
        gchar* path = g_filename_from_uri(uri.c_str(), &hostname, nullptr);
        // A host other than this machine means the file is not reachable here.
        const bool local = hostname == nullptr || g_str_equal(hostname, "localhost");
        if (path != nullptr && local && g_path_is_absolute(path)) paths.emplace_back(path);
        g_free(path);
        g_free(hostname);
    }
    return paths;
}

std::vector<std::string> parseUriList(std::string_view text) {
    std::vector<std::string> uris;
    while (!text.empty()) {
        const auto end = text.find('\n');
        std::string_view line = text.substr(0, end);
        // The rest of the text is taken before the filters below, so a skipped line cannot stall
        // the loop.
        text = end == std::string_view::npos ? std::string_view{} : text.substr(end + 1);
        while (!line.empty() && (line.back() == '\r' || line.back() == ' ')) line.remove_suffix(1);
        while (!line.empty() && line.front() == ' ') line.remove_prefix(1);
        if (line.empty() || line.front() == '#') continue;
        uris.emplace_back(line);
    }
    return uris;
}

}  // namespace marrowfen::shell::gtk
