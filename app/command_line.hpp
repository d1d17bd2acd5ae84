#pragma once
// The desktop program's own command line: marrowfen [OPTION]... [FILE|FOLDER]...
// It is read before anything else starts, so --help and --version work without
// a display and a mistyped option never reaches the toolkit.

#include <string>
#include <string_view>
#include <vector>

#include "base/error.hpp"

namespace marrowfen::app {

enum class LaunchKind { Open, Help, Version };

struct Launch {
    LaunchKind kind = LaunchKind::Open;
    // Files and folders to queue, as given (relative ones are the shell's to
    // resolve). An argument after "--" is a path even when it starts with "-".
    std::vector<std::string> paths;
};

// `args` without the program name. An unknown option is an error naming it.
Expected<Launch> parseCommandLine(const std::vector<std::string>& args);

// What --help prints; help2man turns it into the manual page.
std::string helpText();
// What --version prints: "marrowfen " and the version.
std::string versionText();

// The arguments handed on to the desktop shell: the program name, then every
// path in a form no option parser can take for an option ("-x" becomes "./-x").
std::vector<std::string> shellArguments(std::string_view program, const Launch& launch);

}  // namespace marrowfen::app
