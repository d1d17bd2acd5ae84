#pragma once
// The application menu: built once for the one App before the shell starts.
// Apart from About and Quit, which the host handles, an item only emits its
// "menu:" event to the page, which does the work.

#include <string>

#include "app/app.hpp"
#include "shell/menu.hpp"

namespace marrowfen::app {

// The text of the About message: the sentence, an empty line, the version.
std::string aboutMessage();

// The menu bar for `app`. The actions use app.ctx when they run, so they do
// something only once the start-up hook has stored the shell's context.
shell::Menu buildMenu(App& app);

}  // namespace marrowfen::app
