/*
 * Allows WebDriver automation on a web context. When a session starts, the code gives it the
 * application name and answers its requests for a web view with the shell's existing view. The
 * view is read through a pointer to the variable that holds it, and only when the session asks, so
 * that variable may be filled after allowWebDriver returns.
 */
#include "shell/gtk/automation.hpp"

namespace marrowfen::shell::gtk {
namespace {

WebKitWebView* onCreateWebView(WebKitAutomationSession*, gpointer data) {
    // Dereferenced at request time, so the session gets whatever view the variable holds by then.
    return *static_cast<WebKitWebView* const*>(data);
}

void onAutomationStarted(WebKitWebContext*, WebKitAutomationSession* session, gpointer data) {
    WebKitApplicationInfo* info = webkit_application_info_new();
    webkit_application_info_set_name(info, "marrowfen");
    webkit_automation_session_set_application_info(session, info);
    webkit_application_info_unref(info);
    g_signal_connect(session, "create-web-view", G_CALLBACK(onCreateWebView), data);
}

}  // namespace

void allowWebDriver(WebKitWebContext* context, WebKitWebView* const* view) {
    webkit_web_context_set_automation_allowed(context, TRUE);
    g_signal_connect(context, "automation-started", G_CALLBACK(onAutomationStarted),
                     const_cast<WebKitWebView**>(view));
}

}  // namespace marrowfen::shell::gtk
