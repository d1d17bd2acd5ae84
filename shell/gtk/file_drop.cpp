/*
 * Intercepts drags of files from other programs onto a WebKit view and reports them to the page as
 * scripts run through a ScriptRunner. connectFileDrop stores a DropState on the view and hooks
 * four drag signals whose handlers share that state. drag-motion sends the enter event once,
 * drag-leave sends the leave event, drag-drop records the position and requests the uri-list data,
 * and drag-data-received turns that data into paths and sends the drop script. For the drags it
 * takes, each handler stops the rest of the signal's emission.
 */
#include "shell/gtk/file_drop.hpp"

#include <string_view>

#include "shell/gtk/bridge.hpp"
#include "shell/gtk/drop_paths.hpp"

namespace marrowfen::shell::gtk {
namespace {

constexpr const char* kUriListTarget = "text/uri-list";
// The key under which the view owns its DropState; stateOf reads it back, and the destroy notify
// set in connectFileDrop deletes it.
constexpr const char* kStateKey = "marrowfen-file-drop";

// Per-view drag bookkeeping shared by the four handlers; run is borrowed, not owned.
struct DropState {
    const ScriptRunner* run = nullptr;
    bool inside = false;    // a file drag is over the view
    bool awaiting = false;  // the dropped data has been asked for
    double x = 0, y = 0;    // where it was dropped
};

DropState* stateOf(GtkWidget* widget) {
    return static_cast<DropState*>(g_object_get_data(G_OBJECT(widget), kStateKey));
}

// Only files dragged from another program: a drag that started inside this
// program (text or an image of the page) has a source widget.
bool isFileDragFromOutside(GdkDragContext* context) {
    if (gtk_drag_get_source_widget(context) != nullptr) return false;
    const GdkAtom uriList = gdk_atom_intern_static_string(kUriListTarget);
    // Only the offered targets are checked, because the data itself is fetched only on drop.
    for (GList* it = gdk_drag_context_list_targets(context); it != nullptr; it = it->next) {
        if (GDK_POINTER_TO_ATOM(it->data) == uriList) return true;
    }
    return false;
}

void sendEvent(DropState* state, std::string_view name) {
    (*state->run)(eventScript(name, {}));
}

gboolean onDragMotion(GtkWidget* widget, GdkDragContext* context, gint, gint, guint time,
                      gpointer) {
    // Returning FALSE without stopping emission leaves drags from inside the page, or without file
    // URIs, to WebKit.
    if (!isFileDragFromOutside(context)) return FALSE;
    DropState* state = stateOf(widget);
    // drag-motion repeats as the pointer moves; the inside flag makes the enter event fire once
    // per visit.
    if (!state->inside) {
        state->inside = true;
        sendEvent(state, "host:drag-enter");
    }
    // Copy is the action answered, whatever the source proposed.
    gdk_drag_status(context, GDK_ACTION_COPY, time);
    g_signal_stop_emission_by_name(widget, "drag-motion");
    return TRUE;
}

void onDragLeave(GtkWidget* widget, GdkDragContext* context, guint, gpointer) {
    DropState* state = stateOf(widget);
    // drag-leave does not test where the drag came from; this flag, set only for outside file
    // drags, keeps other drags going to WebKit.
    if (!state->inside) return;
    // GTK sends this just before drag-drop as well; the page turns its
    // hover look off and then gets the drop.
    state->inside = false;
    sendEvent(state, "host:drag-leave");
    g_signal_stop_emission_by_name(widget, "drag-leave");
}

gboolean onDragDrop(GtkWidget* widget, GdkDragContext* context, gint x, gint y, guint time,
                    gpointer) {
    if (!isFileDragFromOutside(context)) return FALSE;
    DropState* state = stateOf(widget);
    // awaiting ties the next drag-data-received to this drop, and the position is kept because
    // that handler ignores its own coordinates.
    state->awaiting = true;
    state->x = x;
    state->y = y;
    // The data arrives later through drag-data-received, which finishes the drag.
    gtk_drag_get_data(widget, context, gdk_atom_intern_static_string(kUriListTarget), time);
    g_signal_stop_emission_by_name(widget, "drag-drop");
    return TRUE;
}

void onDragDataReceived(GtkWidget* widget, GdkDragContext* context, gint, gint,
                        GtkSelectionData* data, guint, guint time, gpointer) {
    DropState* state = stateOf(widget);
    // Data that this code did not ask for, such as data WebKit requested for its own drags, passes
    // through untouched.
    if (!state->awaiting) return;
    state->awaiting = false;
    g_signal_stop_emission_by_name(widget, "drag-data-received");

    std::vector<std::string> paths;
    const gint length = gtk_selection_data_get_length(data);
    const guchar* bytes = gtk_selection_data_get_data(data);
    // A negative length marks a failed transfer, and then paths stays empty.
    if (length > 0 && bytes != nullptr) {
        const std::string_view text(reinterpret_cast<const char*>(bytes),
                                    static_cast<std::size_t>(length));
        paths = pathsFromUris(parseUriList(text));
    }
    // The drop counts as successful only if at least one local path came out; a drop of only
    // remote URIs finishes as failed and sends no script.
    gtk_drag_finish(context, !paths.empty(), FALSE, time);
    if (!paths.empty()) (*state->run)(dropScript(state->x, state->y, paths));
}

}  // namespace

void connectFileDrop(WebKitWebView* view, const ScriptRunner* run) {
    // The view owns the state through g_object_set_data_full, and the lambda frees it when the
    // data is dropped.
    auto* state = new DropState{};
    state->run = run;
    g_object_set_data_full(G_OBJECT(view), kStateKey, state,
                           [](gpointer p) { delete static_cast<DropState*>(p); });
    // WebKit's drop targets may not name text/uri-list; make sure file drags
    // are offered to the view at all.
    GtkTargetList* targets = gtk_drag_dest_get_target_list(GTK_WIDGET(view));
    // With no drag destination on the view, one is made with no default behaviour, so the handlers
    // call gdk_drag_status and gtk_drag_finish themselves; the list is then read back from the
    // view, which keeps its own reference.
    if (targets == nullptr) {
        targets = gtk_target_list_new(nullptr, 0);
        gtk_drag_dest_set(
            GTK_WIDGET(view), static_cast<GtkDestDefaults>(0), nullptr, 0,
            static_cast<GdkDragAction>(GDK_ACTION_COPY | GDK_ACTION_MOVE | GDK_ACTION_LINK));
        gtk_drag_dest_set_target_list(GTK_WIDGET(view), targets);
        gtk_target_list_unref(targets);
        targets = gtk_drag_dest_get_target_list(GTK_WIDGET(view));
    }
    const GdkAtom uriList = gdk_atom_intern_static_string(kUriListTarget);
    // The target is added only when absent, with flags and info 0.
    if (!gtk_target_list_find(targets, uriList, nullptr)) {
        gtk_target_list_add(targets, uriList, 0, 0);
    }
    // The handlers get no user data; each finds its state through stateOf.
    g_signal_connect(view, "drag-motion", G_CALLBACK(onDragMotion), nullptr);
    g_signal_connect(view, "drag-leave", G_CALLBACK(onDragLeave), nullptr);
    g_signal_connect(view, "drag-drop", G_CALLBACK(onDragDrop), nullptr);
    g_signal_connect(view, "drag-data-received", G_CALLBACK(onDragDataReceived), nullptr);
}

}  // namespace marrowfen::shell::gtk
