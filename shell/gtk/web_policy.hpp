#pragma once
// What the web view may do: stay on the embedded page, open no windows, ask
// for no permissions, and offer only editing commands in its context menu.

#include <webkit2/webkit2.h>

namespace marrowfen::shell::gtk {

// Every navigation away from the page's origin is refused (links to the web
// go through the host's openURL instead), as are new windows, downloads and
// permission requests.
void confineToPage(WebKitWebView* view);

}  // namespace marrowfen::shell::gtk
