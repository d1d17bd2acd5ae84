// marrowfen-cli: the conversion engine on the command line.
#include <unistd.h>

#include <iostream>
#include <string>
#include <vector>

#include "base/allocator.hpp"
#include "options.hpp"
#include "run.hpp"

int main(int argc, char** argv) {
    marrowfen::configureAllocator();
    using namespace marrowfen::cli;
    // argv[0], the program's own name, is left out, so parsing sees only the arguments.
    std::vector<std::string> args(argv + 1, argv + argc);
    auto command = parseCommandLine(args);
    // usageError's return value becomes the exit status when parsing fails.
    if (!command) return usageError(std::cerr, command.error().message());

    switch (command->kind) {
        case CommandKind::Help:
            std::cout << helpText(command->helpTopic);
            return kExitOk;
        case CommandKind::Version:
            std::cout << "marrowfen-cli " << MARROWFEN_APP_VERSION << "\n";
            return kExitOk;
        case CommandKind::Convert:
            // The last argument is true only when standard error is a terminal (isatty returns 1).
            return runConvert(*command, std::cout, std::cerr, ::isatty(STDERR_FILENO) == 1);
        case CommandKind::Info:
            return runInfo(*command, std::cout, std::cerr);
        case CommandKind::Thumbnail:
            return runThumbnail(*command, std::cout, std::cerr);
        case CommandKind::Undo:
            return runUndo(std::cout, std::cerr);
    }
    // Reached only if kind holds a value that none of the cases above lists.
    return kExitUsage;
}
