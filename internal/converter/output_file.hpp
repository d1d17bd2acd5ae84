#pragma once
// Writing an output file so that nothing but a complete file ever appears at its
// path: a failure, a full disk or a kill mid-write leaves the path as it was.

#include <cstdint>
#include <span>
#include <string>
#include <string_view>

#include "base/error.hpp"

namespace marrowfen::converter {

// The bytes go to a hidden temporary file in the same folder, which is renamed
// over `path` once complete. The last element of `path` is never resolved: a
// symbolic link there is replaced by the new file and its target is left alone.
// A replaced file keeps its permission bits; a new one gets 0666 less the umask.
// Errors name `path`, never the temporary name ("write /x/a.png: no space left on
// device").
//
// The first write into a folder in this process also removes the temporary
// files that an earlier, killed process left there: only names of our own
// pattern, only regular files of this user, and only those last changed before
// this process started.
Expected<void> writeOutputFile(const std::string& path, std::span<const std::uint8_t> bytes);

// True for a file name of our temporary pattern: "." + the output's name +
// ".marrowfen-" + six letters or digits + ".tmp".
bool isTemporaryName(std::string_view name);

// Removes from `dir` what writeOutputFile's first write there removes.
void removeStaleTemporaries(const std::string& dir);

}  // namespace marrowfen::converter
