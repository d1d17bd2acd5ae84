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

// The path tidied by purely lexical processing: one separator between elements,
// "." elements and trailing separators removed, ".." at the root dropped; "." for
// an empty result. "name/.." stays: when name is a symbolic link, ".." leads to
// the parent of the link's target, which only the file system knows.
std::string cleanPath(std::string_view path);

// The two parts joined by the separator and cleaned; empty parts are ignored.
std::string joinPath(std::string_view dir, std::string_view name);

// Everything but the last element, cleaned; "." when there is no folder part.
std::string parentDir(std::string_view path);

// A path holding a NUL byte names a different, shorter path to the system
// ("plain\0x.jpg" is "plain"); every path that comes in is checked with this.
bool holdsNul(std::string_view path);

// The system's text for errnum in lower case ("permission denied").
std::string systemReason(int errnum);

// "op path: reason", the reason being systemReason(errnum).
Error systemError(std::string_view op, std::string_view path, int errnum);

}  // namespace marrowfen
