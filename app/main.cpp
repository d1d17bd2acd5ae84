// The process entry: one App, its menu, and the desktop shell around them.
// It reads no configuration of its own; the files and folders named on the
// command line (marrowfen FILE|FOLDER…) are queued as if dropped on the window,
// by the instance already running when there is one. It ends with status 1
// when the command line is wrong or the window cannot be shown.

#include <cstdio>
#include <string>
#include <vector>

#include "app/app.hpp"
#include "app/bindings.hpp"
#include "app/command_line.hpp"
#include "app/menu.hpp"
#include "base/allocator.hpp"
#include "shell/gtk/desktop.hpp"

#ifdef MARROWFEN_TEST_AUTOMATION
#include "shell/gtk/automation.hpp"
#endif

int main(int argc, char** argv) {
    using namespace marrowfen;
    configureAllocator();

    // Before the backend opens its stores and before GTK reads the display.
    const auto launch = app::parseCommandLine(std::vector<std::string>(argv + 1, argv + argc));
    if (!launch) {
        std::fprintf(stderr, "marrowfen: %s\nTry \"marrowfen --help\".\n",
                     launch.error().message().c_str());
        return 1;
    }
    if (launch->kind == app::LaunchKind::Help) {
        std::fputs(app::helpText().c_str(), stdout);
        return 0;
    }
    if (launch->kind == app::LaunchKind::Version) {
        std::fputs(app::versionText().c_str(), stdout);
        return 0;
    }

    app::App backend;

    shell::gtk::DesktopOptions options;
    options.applicationId = "org.marrowfen.Marrowfen";
    options.arguments = app::shellArguments(argc > 0 ? argv[0] : "marrowfen", *launch);
    options.title = "Marrowfen";
    options.width = 1280;
    options.height = 860;
    options.minWidth = 900;
    options.minHeight = 620;
    options.background = {29, 32, 38, 255};
    options.menu = app::buildMenu(backend);
    options.onStartup = [&backend](shell::Shell& shell) { backend.startup(shell); };
    options.onShutdown = [&backend] { backend.shutdown(); };
    options.callMethod = [&backend](const std::string& method, const nlohmann::json& args) {
        return app::call(backend, method, args);
    };
    options.quickCall = app::isQuickCall;

#ifdef MARROWFEN_TEST_AUTOMATION
    // Test build: a WebDriver session drives the window, and the life-cycle
    // hooks say when they have run so the smoke test can check them.
    options.enableAutomation = shell::gtk::allowWebDriver;
    options.onStartup = [&backend](shell::Shell& shell) {
        backend.startup(shell);
        std::fputs("test: startup hook done\n", stderr);
    };
    options.onShutdown = [&backend] {
        backend.shutdown();
        std::fputs("test: shutdown hook done\n", stderr);
    };
#endif

    if (auto ran = shell::gtk::runDesktop(std::move(options)); !ran) {
        std::fprintf(stderr, "marrowfen: %s\n", ran.error().message().c_str());
        return 1;
    }
    return 0;
}
