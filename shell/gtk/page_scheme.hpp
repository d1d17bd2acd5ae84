#pragma once
// Serves the embedded page to the web view from memory under its own scheme.

#include <webkit2/webkit2.h>

namespace marrowfen::shell::gtk {

// Registers the page's scheme on the context: a secure, CORS-enabled origin
// whose files come from the program itself, each with its media type and the
// page's security headers. Unknown paths answer "not found".
void registerPageScheme(WebKitWebContext* context);

}  // namespace marrowfen::shell::gtk
