#pragma once
// Lexical path handling shared by the engine and intake, and the system's own
// wording for a failed file operation ("open /x/a.jpg: no such file or directory").

#include <string>
#include <string_view>

#include "error.hpp"

namespace marrowfen {

#ifdef _WIN32
inline constexpr char kPathSeparator = '\\';
#else
inline constexpr char kPathSeparator = '/';
#endif

// The shortest equivalent path by purely lexical processing: one separator between
// elements, "." elements and trailing separators removed, "name/.." pairs folded
// away, ".." at the root dropped; "." for an empty result.
std::string cleanPath(std::string_view path);

// The two parts joined by the separator and cleaned; empty parts are ignored.
std::string joinPath(std::string_view dir, std::string_view name);

// Everything but the last element, cleaned; "." when there is no folder part.
std::string parentDir(std::string_view path);

// "op path: reason", the reason being the system's text for errnum in lower case.
Error systemError(std::string_view op, std::string_view path, int errnum);

}  // namespace marrowfen
