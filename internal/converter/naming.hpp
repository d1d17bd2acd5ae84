#pragma once
// Output names: the pattern with its tokens, prefix, suffix, find-and-replace and
// the characters a file name cannot hold; and the first free numbered path.

#include <cstdint>
#include <functional>
#include <string>

#include "base/error.hpp"

namespace marrowfen::converter {

std::string ApplyNaming(const std::string& name, const std::string& pattern,
                        const std::string& prefix, const std::string& suffix, std::int64_t index,
                        const std::string& find, const std::string& replace);

std::string sanitiseFilename(const std::string& text);

// Searching stops after this many candidates with an error instead of counting forever.
inline constexpr int kMaxUniqueCandidates = 100000;

// The path itself when nothing exists there, else the first free "stem_N.ext".
// Only a check: a writer claims the name it writes (writeNewOutputFile).
Expected<std::string> uniquePath(const std::string& path);

// Whether nothing at all is at `path`: a file, a folder, a link or a query that
// cannot be answered (access denied) all make a name taken.
bool isFreeName(const std::string& path);

// The same search with the caller's idea of a free name.
Expected<std::string> firstFreePath(const std::string& path,
                                    const std::function<bool(const std::string&)>& isFree);

}  // namespace marrowfen::converter
