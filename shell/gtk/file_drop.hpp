#pragma once
// Files dragged from other programs onto the web view. WebKit's own handling
// gives the page no paths and would navigate to the file, so the shell takes
// such drags over and tells the page through the runtime.

#include <functional>
#include <string>

#include <webkit2/webkit2.h>

namespace marrowfen::shell::gtk {

// Runs a script in the page (on the UI thread).
using ScriptRunner = std::function<void(const std::string& script)>;

// Takes over drags of files from outside onto `view`: "host:drag-enter" and
// "host:drag-leave" as the pointer comes and goes, and on drop the runtime's
// drop message with the position and the local paths. Drags inside the page
// are left to WebKit. `run` must outlive the view.
void connectFileDrop(WebKitWebView* view, const ScriptRunner* run);

}  // namespace marrowfen::shell::gtk
