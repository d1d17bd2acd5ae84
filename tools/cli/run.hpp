#pragma once
// Carrying out a parsed command: the conversion run, header sizes and thumbnails.

#include <ostream>

#include "options.hpp"

namespace marrowfen::cli {

inline constexpr int kExitOk = 0;
inline constexpr int kExitFailed = 1;  // some file failed
inline constexpr int kExitUsage = 2;
inline constexpr int kExitInterrupted = 130;  // stopped by SIGINT or SIGTERM, as shells report it

// Prints "marrowfen-cli: MESSAGE" and the hint to --help; returns kExitUsage.
int usageError(std::ostream& err, const std::string& message);

// `progress` draws a bar on `err`, meant for a terminal.
int runConvert(const Command& command, std::ostream& out, std::ostream& err, bool progress);
int runInfo(const Command& command, std::ostream& out, std::ostream& err);
int runThumbnail(const Command& command, std::ostream& out, std::ostream& err);
// Moves the files of the last --move run back (its journal in the configuration folder).
int runUndo(std::ostream& out, std::ostream& err);

}  // namespace marrowfen::cli
