/*
 * Keeps a WebKit view on the embedded page by connecting three stateless signal handlers to it.
 * Navigation decisions load only URIs that isPageUri accepts, and new-window requests are ignored.
 * A response is used only when the view supports its media type, so nothing becomes a download.
 * Every permission request is denied, and the context menu is cut down to editing and clipboard
 * items, with leftover separators collapsed; the menu is suppressed when nothing remains.
 */
#include "shell/gtk/web_policy.hpp"

#include <vector>

#include "shell/gtk/page_assets.hpp"

namespace marrowfen::shell::gtk {
namespace {

// Each branch settles the decision itself and returns TRUE, which stops WebKit from applying its
// own default to it.
gboolean onDecidePolicy(WebKitWebView*, WebKitPolicyDecision* decision,
                        WebKitPolicyDecisionType type, gpointer) {
    switch (type) {
        case WEBKIT_POLICY_DECISION_TYPE_NAVIGATION_ACTION: {
            WebKitNavigationAction* action =
                webkit_navigation_policy_decision_get_navigation_action(
                    WEBKIT_NAVIGATION_POLICY_DECISION(decision));
            const char* uri =
                webkit_uri_request_get_uri(webkit_navigation_action_get_request(action));
            // A request without a URI is ignored, as is every URI outside the page.
            if (uri != nullptr && isPageUri(uri)) {
                webkit_policy_decision_use(decision);
            } else {
                webkit_policy_decision_ignore(decision);
            }
            return TRUE;
        }
        case WEBKIT_POLICY_DECISION_TYPE_NEW_WINDOW_ACTION:
            webkit_policy_decision_ignore(decision);
            return TRUE;
        case WEBKIT_POLICY_DECISION_TYPE_RESPONSE: {
            auto* response = WEBKIT_RESPONSE_POLICY_DECISION(decision);
            // Something the view cannot show would become a download.
            if (webkit_response_policy_decision_is_mime_type_supported(response)) {
                webkit_policy_decision_use(decision);
            } else {
                webkit_policy_decision_ignore(decision);
            }
            return TRUE;
        }
    }
    // A decision type not listed above is ignored rather than left to WebKit.
    webkit_policy_decision_ignore(decision);
    return TRUE;
}

// Denies every request, whatever it asks for; returning TRUE marks it as handled.
gboolean onPermissionRequest(WebKitWebView*, WebKitPermissionRequest* request, gpointer) {
    webkit_permission_request_deny(request);
    return TRUE;
}

// The stock actions that survive pruning are editing, spelling, input and clipboard items; every
// other action, including any not named here, answers false.
bool isEditingAction(WebKitContextMenuAction action) {
    switch (action) {
        case WEBKIT_CONTEXT_MENU_ACTION_CUT:
        case WEBKIT_CONTEXT_MENU_ACTION_COPY:
        case WEBKIT_CONTEXT_MENU_ACTION_PASTE:
        case WEBKIT_CONTEXT_MENU_ACTION_PASTE_AS_PLAIN_TEXT:
        case WEBKIT_CONTEXT_MENU_ACTION_DELETE:
        case WEBKIT_CONTEXT_MENU_ACTION_SELECT_ALL:
        case WEBKIT_CONTEXT_MENU_ACTION_INPUT_METHODS:
        case WEBKIT_CONTEXT_MENU_ACTION_UNICODE:
        case WEBKIT_CONTEXT_MENU_ACTION_INSERT_EMOJI:
        case WEBKIT_CONTEXT_MENU_ACTION_SPELLING_GUESS:
        case WEBKIT_CONTEXT_MENU_ACTION_NO_GUESSES_FOUND:
        case WEBKIT_CONTEXT_MENU_ACTION_IGNORE_SPELLING:
        case WEBKIT_CONTEXT_MENU_ACTION_LEARN_SPELLING:
        case WEBKIT_CONTEXT_MENU_ACTION_IGNORE_GRAMMAR:
        case WEBKIT_CONTEXT_MENU_ACTION_COPY_LINK_TO_CLIPBOARD:
        case WEBKIT_CONTEXT_MENU_ACTION_COPY_IMAGE_TO_CLIPBOARD:
            return true;
        default:
            return false;
    }
}

// Navigation (back, reload, open in a new window), downloads and media
// commands make no sense for the application's one page; editing stays.
gboolean onContextMenu(WebKitWebView*, WebKitContextMenu* menu, GdkEvent*, WebKitHitTestResult*,
                       gpointer) {
    // Items to remove are gathered first and removed after the walk, so the list being walked does
    // not change under it.
    std::vector<WebKitContextMenuItem*> drop;
    // Starting true drops a leading separator, and any separator that comes after another kept
    // separator with only dropped items between them. For example, Back, separator, Copy,
    // separator, Reload, separator, Paste becomes Copy, separator, Paste.
    bool previousWasSeparator = true;
    for (GList* it = webkit_context_menu_get_items(menu); it != nullptr; it = it->next) {
        auto* item = static_cast<WebKitContextMenuItem*>(it->data);
        if (webkit_context_menu_item_is_separator(item)) {
            if (previousWasSeparator) drop.push_back(item);
            previousWasSeparator = true;
        } else if (!isEditingAction(webkit_context_menu_item_get_stock_action(item))) {
            drop.push_back(item);
        } else {
            previousWasSeparator = false;
        }
    }
    for (auto* item : drop) webkit_context_menu_remove(menu, item);
    // Runs of separators have already collapsed, so at most one trailing separator is left to
    // remove.
    const guint count = webkit_context_menu_get_n_items(menu);
    if (count > 0) {
        WebKitContextMenuItem* last = webkit_context_menu_get_item_at_position(menu, count - 1);
        if (webkit_context_menu_item_is_separator(last)) webkit_context_menu_remove(menu, last);
    }
    return webkit_context_menu_get_n_items(menu) == 0;  // TRUE: show nothing
}

}  // namespace

// The handlers take no user data and keep no state, so one set serves any number of views.
void confineToPage(WebKitWebView* view) {
    g_signal_connect(view, "decide-policy", G_CALLBACK(onDecidePolicy), nullptr);
    g_signal_connect(view, "permission-request", G_CALLBACK(onPermissionRequest), nullptr);
    g_signal_connect(view, "context-menu", G_CALLBACK(onContextMenu), nullptr);
}

}  // namespace marrowfen::shell::gtk
