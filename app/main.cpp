// The process entry: one App, its menu, and the desktop shell around them.
// It reads no configuration of its own; the files and folders named on the
// command line (marrowfen FILE|FOLDER…) are queued as if dropped on the window,
// by the instance already running when there is one.

#include <cstdio>

#include "app/app.hpp"
#include "app/bindings.hpp"
#include "app/menu.hpp"
#include "base/allocator.hpp"
#include "shell/gtk/desktop.hpp"

#ifdef MARROWFEN_TEST_AUTOMATION
#include "shell/gtk/automation.hpp"
#endif

int main(int argc, char** argv) {
    using namespace marrowfen;
    returnLargeBuffersToSystem();

    app::App backend;

    shell::gtk::DesktopOptions options;
    options.applicationId = "org.marrowfen.Marrowfen";
    options.arguments.assign(argv, argv + argc);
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
        std::fprintf(stderr, "Error: %s\n", ran.error().message().c_str());
    }
    return 0;
}
