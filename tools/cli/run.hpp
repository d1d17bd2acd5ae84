#pragma once
// Carrying out a parsed command: the conversion run, header sizes and thumbnails.

#include <cstdint>
#include <ostream>
#include <string>

#include "options.hpp"

namespace marrowfen::cli {

inline constexpr int kExitOk = 0;
inline constexpr int kExitFailed = 1;  // some file failed
inline constexpr int kExitUsage = 2;
inline constexpr int kExitInterrupted = 130;  // stopped by SIGINT or SIGTERM, as shells report it

// "1,234": a count with its thousands grouped.
std::string countText(std::uint64_t n);
// Bytes as the application's queue shows them ("512 B", "40.1 KB", "3.0 MB"), and
// "GB" from 1,024 MB on.
std::string sizeText(std::int64_t bytes);
// The summary of what a run wrote: "1,000 files: 4.2 GB → 1.1 GB".
std::string totalsText(std::uint64_t files, std::int64_t sourceBytes, std::int64_t outputBytes);

// Prints "marrowfen-cli: MESSAGE" and the hint to --help; returns kExitUsage.
int usageError(std::ostream& err, const std::string& message);

// `progress` draws a bar on `err`, meant for a terminal.
int runConvert(const Command& command, std::ostream& out, std::ostream& err, bool progress);
int runInfo(const Command& command, std::ostream& out, std::ostream& err);
int runThumbnail(const Command& command, std::ostream& out, std::ostream& err);
// Moves the files of the last --move run back (its journal in the configuration folder).
int runUndo(std::ostream& out, std::ostream& err);

}  // namespace marrowfen::cli
