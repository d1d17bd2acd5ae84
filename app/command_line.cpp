/*
 * Turns the desktop program's arguments into a Launch: the paths to queue and whether help or
 * version was asked for. parseCommandLine is the only place options are recognised. shellArguments
 * later rewrites those paths so that a second option parser further on cannot take any of them for
 * an option.
 */
#include "app/command_line.hpp"

#include "app/build_info.hpp"

namespace marrowfen::app {

namespace {

constexpr std::string_view kHelp = R"(Usage: marrowfen [OPTION]... [FILE|FOLDER]...
Convert, resize and rename images in bulk, in a desktop window.

The files and folders named are queued as if dropped on the window; a folder
stands for the images directly inside it. Only one window runs per session:
when one is open already, it comes forward and queues the files instead.

Options:
  -h, --help       show this help and exit
      --version    show the version and exit
  --               take every argument after it as a file or folder

Exit status:
  0  the window was closed, or the files were handed to the running window
  1  the window could not be shown (no display, the page could not start)
     or the command line is wrong

marrowfen-cli converts the same way from a terminal, without a window.
)";

}  // namespace

Expected<Launch> parseCommandLine(const std::vector<std::string>& args) {
    Launch launch;
    bool optionsEnded = false;
    for (const std::string& arg : args) {
        // A lone "-" is too short to be an option, so it is a path. After "--" every argument is a
        // path, so "-- --help" queues a file named --help.
        if (optionsEnded || arg.size() < 2 || arg[0] != '-') {
            launch.paths.push_back(arg);
        } else if (arg == "--") {
            optionsEnded = true;
        } else if (arg == "-h" || arg == "--help") {
            // The first of --help and --version wins, as in most programs.
            if (launch.kind == LaunchKind::Open) launch.kind = LaunchKind::Help;
        } else if (arg == "--version") {
            if (launch.kind == LaunchKind::Open) launch.kind = LaunchKind::Version;
        } else {
            // Stops at the first unknown option, and the paths gathered so far are dropped along
            // with it.
            return fail("unknown option '" + arg + "'");
        }
    }
    return launch;
}

std::string helpText() {
    return std::string(kHelp);
}

std::string versionText() {
    return "marrowfen " + std::string(appVersion()) + "\n";
}

std::vector<std::string> shellArguments(std::string_view program, const Launch& launch) {
    std::vector<std::string> arguments{std::string(program)};
    for (const std::string& path : launch.paths) {
        // Only a leading '-' is rewritten: "-x" becomes "./-x", which names the same relative
        // file, while "a-b" is passed unchanged.
        arguments.push_back(path.starts_with('-') ? "./" + path : path);
    }
    return arguments;
}

}  // namespace marrowfen::app
