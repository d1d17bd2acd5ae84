#pragma once
// The desktop shell on GTK 3 and WebKitGTK: one window with the application
// menu and a web view showing the embedded page, the page's bridge to the
// backend, native dialogs and file drops. It runs as a single-instance
// GtkApplication: a second launch raises the running window and hands it the
// files named on its command line.

#include <cstdint>
#include <functional>
#include <string>
#include <vector>

#include "base/error.hpp"
#include "shell/gtk/bridge.hpp"
#include "shell/menu.hpp"
#include "shell/shell.hpp"

typedef struct _WebKitWebContext WebKitWebContext;
typedef struct _WebKitWebView WebKitWebView;

namespace marrowfen::shell::gtk {

struct Rgba {
    std::uint8_t red = 0, green = 0, blue = 0, alpha = 255;
};

struct DesktopOptions {
    // The application's D-Bus name; one instance runs per name and session.
    std::string applicationId;
    // The command line, program name first. Every argument that is not an
    // option names a file or folder, handed to the page as the shell's
    // "host:open" event with the list of absolute paths, as a drop would be.
    std::vector<std::string> arguments;
    std::string title;
    int width = 800;
    int height = 600;
    int minWidth = 0;  // 0: no minimum
    int minHeight = 0;
    Rgba background;
    Menu menu;

    // Runs once the window is shown and before the page is loaded, so it has
    // finished before the page can call anything.
    std::function<void(Shell&)> onStartup;
    // Runs when the window closes or quit() is asked for, once no new call is
    // taken; calls still running are waited for after it, so the hook is where
    // long calls are told to end.
    std::function<void()> onShutdown;
    // Serves the page's calls; runs on worker threads.
    CallRunner::Method callMethod;
    // The methods that are answered on a lane of their own, never behind slow
    // calls (see CallLimits::quick).
    std::function<bool(std::string_view method)> quickCall;

    // Test builds only: lets a WebDriver session take over the window. Called
    // with the web context before the view exists; `view` points to the view
    // once it has been made. The view is then created under automation.
    std::function<void(WebKitWebContext* context, WebKitWebView* const* view)> enableAutomation;
};

// Runs the application until its window is closed or quit() is called; when
// another instance runs already, hands it the command line and returns at once.
// An error when the shell cannot start (no display) or fails while running.
Expected<void> runDesktop(DesktopOptions options);

}  // namespace marrowfen::shell::gtk
