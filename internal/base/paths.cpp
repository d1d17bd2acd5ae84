#include "paths.hpp"

#include <cctype>
#include <cstring>
#include <string>
#include <vector>

namespace marrowfen {

namespace {

bool isSeparator(char c) {
#ifdef _WIN32
    return c == '\\' || c == '/';
#else
    return c == '/';
#endif
}

// A drive prefix such as "C:" stays in front of everything else.
std::size_t volumeLength(std::string_view path) {
#ifdef _WIN32
    if (path.size() >= 2 && path[1] == ':' && std::isalpha(static_cast<unsigned char>(path[0])))
        return 2;
#endif
    (void)path;
    return 0;
}

}  // namespace

std::string cleanPath(std::string_view path) {
    std::size_t volume = volumeLength(path);
    std::string out(path.substr(0, volume));
    path.remove_prefix(volume);
    bool rooted = !path.empty() && isSeparator(path.front());

    std::vector<std::string_view> elements;
    std::size_t i = 0;
    while (i < path.size()) {
        while (i < path.size() && isSeparator(path[i])) ++i;
        std::size_t start = i;
        while (i < path.size() && !isSeparator(path[i])) ++i;
        std::string_view element = path.substr(start, i - start);
        if (element.empty() || element == ".") continue;
        // "a/.." is not "." when a is a link: the system resolves it, never the text.
        // Only ".." straight after the root is the root itself.
        if (element == ".." && rooted && elements.empty()) continue;
        elements.push_back(element);
    }

    if (rooted) out.push_back(kPathSeparator);
    for (std::size_t k = 0; k < elements.size(); ++k) {
        if (k > 0) out.push_back(kPathSeparator);
        out.append(elements[k]);
    }
    if (out.empty()) return ".";
    return out;
}

std::string joinPath(std::string_view dir, std::string_view name) {
    if (dir.empty()) return name.empty() ? std::string() : cleanPath(name);
    if (name.empty()) return cleanPath(dir);
    std::string joined(dir);
    joined.push_back(kPathSeparator);
    joined.append(name);
    return cleanPath(joined);
}

bool holdsNul(std::string_view path) { return path.find('\0') != std::string_view::npos; }

std::string parentDir(std::string_view path) {
    std::size_t volume = volumeLength(path);
    std::size_t end = path.size();
    while (end > volume && !isSeparator(path[end - 1])) --end;
    return cleanPath(path.substr(0, end));
}

std::string systemReason(int errnum) {
    // The untranslated text, so the user's locale never changes a message.
#if defined(__GLIBC__)
    const char* text = strerrordesc_np(errnum);
    std::string reason = text ? text : "error " + std::to_string(errnum);
#else
    std::string reason = std::strerror(errnum);
#endif
    // The C library capitalises its texts; messages here are lower case throughout.
    if (!reason.empty() && reason[0] >= 'A' && reason[0] <= 'Z') reason[0] += 'a' - 'A';
    return reason;
}

Error systemError(std::string_view op, std::string_view path, int errnum) {
    std::string message(op);
    message.push_back(' ');
    message.append(path);
    message.append(": ");
    message.append(systemReason(errnum));
    return Error(std::move(message));
}

}  // namespace marrowfen
