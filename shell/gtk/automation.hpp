#pragma once
// Test builds only: lets WebKitWebDriver take over the application's window,
// so the desktop smoke test can run scripts in the real page.

#include <webkit2/webkit2.h>

namespace marrowfen::shell::gtk {

// Allows automation on `context` and hands a starting session the existing
// view (`*view`, made later under automation). The session's browser name is
// "marrowfen".
void allowWebDriver(WebKitWebContext* context, WebKitWebView* const* view);

}  // namespace marrowfen::shell::gtk
