// The desktop program's command line: which arguments are options, which are
// paths, and what reaches the desktop shell.

#include "app/command_line.hpp"

#include <string>
#include <vector>

#include <gtest/gtest.h>

namespace marrowfen::app {
namespace {

using Args = std::vector<std::string>;

struct Case {
    const char* what;
    Args args;
    LaunchKind kind;
    Args paths;
};

TEST(CommandLine, ReadsOptionsAndPaths) {
    const Case cases[] = {
        {"nothing opens the window", {}, LaunchKind::Open, {}},
        {"files and folders", {"a.jpg", "photos/", "/tmp/b c.png"}, LaunchKind::Open,
         {"a.jpg", "photos/", "/tmp/b c.png"}},
        {"a lone dash is a name", {"-"}, LaunchKind::Open, {"-"}},
        {"after -- everything is a path", {"--", "--help", "-x", "--"}, LaunchKind::Open,
         {"--help", "-x", "--"}},
        {"--help", {"--help"}, LaunchKind::Help, {}},
        {"-h among paths", {"a.jpg", "-h"}, LaunchKind::Help, {"a.jpg"}},
        {"--version", {"--version"}, LaunchKind::Version, {}},
        {"the first of help and version wins", {"--version", "--help"}, LaunchKind::Version, {}},
        {"--help after -- is a path", {"--", "--version"}, LaunchKind::Open, {"--version"}},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        auto launch = parseCommandLine(c.args);
        ASSERT_TRUE(launch.has_value()) << launch.error().message();
        EXPECT_EQ(launch->kind, c.kind);
        EXPECT_EQ(launch->paths, c.paths);
    }
}

TEST(CommandLine, RefusesUnknownOptions) {
    const std::pair<Args, std::string> cases[] = {
        {{"--bogus"}, "unknown option '--bogus'"},
        {{"a.jpg", "-x"}, "unknown option '-x'"},
        // GTK's and GApplication's own options are not this program's.
        {{"--display=:1"}, "unknown option '--display=:1'"},
        {{"--gapplication-service"}, "unknown option '--gapplication-service'"},
        // An unknown option is an error even beside --help.
        {{"--help", "--verbose"}, "unknown option '--verbose'"},
        {{"--version=2"}, "unknown option '--version=2'"},
    };
    for (const auto& [args, message] : cases) {
        SCOPED_TRACE(args.back());
        auto launch = parseCommandLine(args);
        ASSERT_FALSE(launch.has_value());
        EXPECT_EQ(launch.error().message(), message);
    }
}

TEST(CommandLine, PathsReachTheShellAsPaths) {
    // GApplication parses its own options from what it is given, so a file
    // named like an option must not look like one by then.
    Launch launch;
    launch.paths = {"a.jpg", "-x.png", "--help", "/abs/-y.jpg", "-"};
    EXPECT_EQ(shellArguments("/usr/bin/marrowfen", launch),
              (Args{"/usr/bin/marrowfen", "a.jpg", "./-x.png", "./--help", "/abs/-y.jpg", "./-"}));
}

}  // namespace
}  // namespace marrowfen::app
