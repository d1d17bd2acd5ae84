#pragma once
// Renders the application menu as a GTK menu bar.

#include <gtk/gtk.h>

#include "shell/menu.hpp"

namespace marrowfen::shell::gtk {

// The menu bar for `menu`. An item that has an action gets its accelerator
// installed in `accelerators`; an item without one only shows its shortcut,
// so keys such as Ctrl+C or Ctrl+A still reach the page's text fields. The
// menu must outlive the widgets: they call the items' actions by reference.
GtkWidget* buildMenuBar(const Menu& menu, GtkAccelGroup* accelerators);

}  // namespace marrowfen::shell::gtk
