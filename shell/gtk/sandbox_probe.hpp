#pragma once
// Whether WebKit's sandbox can start, asked before the page's process is made.
// WebKit runs that process inside bubblewrap, which an unprivileged user can
// only use where the system lets programs make user namespaces; where it does
// not, WebKit ends the whole program with a trap and no word of the cause.

#include <optional>
#include <string>

namespace marrowfen::shell::gtk {

// Runs `bwrap` (found on PATH unless a path is given) the way the sandbox
// needs it. Nothing when it works, when there is no bwrap (a WebKit built
// without the sandbox) or inside Flatpak (whose own sandbox WebKit uses then);
// otherwise a sentence saying that the sandbox cannot start and why: no user
// namespaces when a child process cannot make one, else bwrap's own words.
std::optional<std::string> sandboxBlocker(const std::string& bwrap = "bwrap");

}  // namespace marrowfen::shell::gtk
