#include "shell/gtk/desktop.hpp"

#include <glib-unix.h>
#include <gtk/gtk.h>
#include <webkit2/webkit2.h>

#include <atomic>
#include <csignal>
#include <future>
#include <memory>
#include <optional>
#include <set>
#include <string>
#include <thread>
#include <utility>
#include <vector>

#include "shell/gtk/file_drop.hpp"
#include "shell/gtk/menu_bar.hpp"
#include "shell/gtk/native_dialogs.hpp"
#include "shell/gtk/page_assets.hpp"
#include "shell/gtk/page_scheme.hpp"
#include "shell/gtk/sandbox_probe.hpp"
#include "shell/gtk/web_policy.hpp"

namespace marrowfen::shell::gtk {
namespace {

constexpr const char* kShuttingDown = "the application is shutting down";
// Paths from the command line or a second launch, as the page hears them.
constexpr const char* kOpenEvent = "host:open";
constexpr const char* kRunEndedNotification = "run-ended";

// A script message waiting for its answer; settled once on the UI thread.
struct PendingReply {
    WebKitScriptMessageReply* reply;
    JSCContext* context;

    void settle(const CallOutcome& outcome) {
        if (outcome.ok) {
            JSCValue* value = jsc_value_new_string(context, outcome.payload.c_str());
            webkit_script_message_reply_return_value(reply, value);
            g_object_unref(value);
        } else {
            webkit_script_message_reply_return_error_message(reply, outcome.payload.c_str());
        }
        webkit_script_message_reply_unref(reply);
        g_object_unref(context);
        delete this;
    }
};

// WebKit's accelerated path needs a GPU render node; without one (a virtual
// display, a remote X session, a VM without 3D) it shows an empty window, so
// the page is then drawn on the CPU.
bool hasGpuRenderNode() {
    GDir* dir = g_dir_open("/dev/dri", 0, nullptr);
    if (dir == nullptr) return false;
    bool found = false;
    while (const char* name = g_dir_read_name(dir)) {
        if (g_str_has_prefix(name, "renderD")) {
            found = true;
            break;
        }
    }
    g_dir_close(dir);
    return found;
}

class Desktop final : public Shell {
  public:
    explicit Desktop(DesktopOptions options)
        : options_(std::move(options)),
          ui_([this] { wakeUi(); }),
          runner_(options_.callMethod, ui_, CallLimits{.quick = options_.quickCall}),
          runScript_([this](const std::string& script) { evaluate(script); }) {}

    ~Desktop() override {
        ui_.close();
        // An idle drain may still be queued; run it now, while `this` lives.
        while (g_main_context_pending(nullptr)) g_main_context_iteration(nullptr, FALSE);
        if (context_ != nullptr) g_object_unref(context_);
        if (app_ != nullptr) g_object_unref(app_);
    }

    Expected<void> run();

    // Shell
    void emitEvent(std::string_view name, std::vector<nlohmann::ordered_json> values) override {
        std::vector<Json> args(values.begin(), values.end());
        ui_.post([this, script = eventScript(name, args)] { evaluate(script); });
    }

    Expected<std::vector<std::string>> openMultipleFilesDialog(
        const OpenDialogOptions& options) override {
        return choose(ChooserMode::OpenFiles, options);
    }

    Expected<std::string> openFileDialog(const OpenDialogOptions& options) override {
        auto paths = choose(ChooserMode::OpenFile, options);
        if (!paths) return std::unexpected(paths.error());
        return paths->empty() ? std::string() : paths->front();
    }

    Expected<std::string> openDirectoryDialog(const OpenDialogOptions& options) override {
        auto paths = choose(ChooserMode::SelectFolder, options);
        if (!paths) return std::unexpected(paths.error());
        return paths->empty() ? std::string() : paths->front();
    }

    Expected<std::string> messageDialog(const MessageDialogOptions& options) override {
        return ask<std::string>([this, options](ButtonAnswer answer) {
            return showMessageDialog(GTK_WINDOW(window_), options, std::move(answer));
        });
    }

    void openURL(std::string_view url) override {
        if (!isWebAddress(url)) return;
        onUi([this, address = std::string(url)] {
            if (window_ == nullptr) return;
            gtk_show_uri_on_window(GTK_WINDOW(window_), address.c_str(), GDK_CURRENT_TIME, nullptr);
        });
    }

    void quit() override {
        onUi([this] { requestClose(); });
    }

    void notify(std::string_view title, std::string_view body) override {
        onUi([this, title = std::string(title), body = std::string(body)] {
            // The user who watches the window sees the run end there.
            if (window_ == nullptr || closing_ || gtk_window_is_active(GTK_WINDOW(window_))) {
                return;
            }
            GNotification* notification = g_notification_new(title.c_str());
            g_notification_set_body(notification, body.c_str());
            g_notification_set_default_action(notification, "app.raise");
            g_application_send_notification(G_APPLICATION(app_), kRunEndedNotification,
                                            notification);
            g_object_unref(notification);
        });
    }

  private:
    bool onUiThread() const { return std::this_thread::get_id() == uiThread_; }

    // Runs `task` on the UI thread: now when already there, else queued.
    void onUi(std::function<void()> task) {
        if (onUiThread()) {
            task();
        } else {
            ui_.post(std::move(task));
        }
    }

    void wakeUi() {
        g_main_context_invoke_full(
            nullptr, G_PRIORITY_DEFAULT,
            [](gpointer data) -> gboolean {
                static_cast<Desktop*>(data)->ui_.drain();
                return G_SOURCE_REMOVE;
            },
            this, nullptr);
    }

    void evaluate(const std::string& script) {
        if (view_ == nullptr || closing_) return;
        webkit_web_view_evaluate_javascript(view_, script.c_str(),
                                            static_cast<gssize>(script.size()), nullptr, nullptr,
                                            nullptr, nullptr, nullptr);
    }

    Expected<std::vector<std::string>> choose(ChooserMode mode, const OpenDialogOptions& options) {
        return ask<std::vector<std::string>>([this, mode, options](PathsAnswer answer) {
            return showFileChooser(GTK_WINDOW(window_), mode, options, std::move(answer));
        });
    }

    // Shows a dialog on the UI thread and waits for its answer. From a worker
    // the caller blocks while the main loop runs on; on the UI thread itself
    // (a menu command) a nested loop waits. Either way events and replies
    // keep reaching the page meanwhile.
    template <typename T>
    Expected<T> ask(std::function<OpenDialog*(std::function<void(Expected<T>)>)> show) {
        if (closing_) return fail(kShuttingDown);
        if (onUiThread()) {
            std::optional<Expected<T>> result;
            GMainLoop* loop = g_main_loop_new(nullptr, FALSE);
            open<T>(show, [&](Expected<T> answer) {
                result = std::move(answer);
                g_main_loop_quit(loop);
            });
            if (!result) g_main_loop_run(loop);
            g_main_loop_unref(loop);
            return std::move(*result);
        }
        // The promise lives in the queued task and then in the dialog; if the
        // task is dropped because the window is closing, the caller sees a
        // broken promise instead of waiting for ever.
        auto promise = std::make_shared<std::promise<Expected<T>>>();
        auto future = promise->get_future();
        ui_.post([this, show = std::move(show), promise = std::move(promise)]() mutable {
            if (closing_) {
                promise->set_value(fail(kShuttingDown));
                return;
            }
            open<T>(show, [promise](Expected<T> answer) { promise->set_value(std::move(answer)); });
        });
        try {
            return future.get();
        } catch (const std::future_error&) {
            return fail(kShuttingDown);
        }
    }

    template <typename T>
    void open(const std::function<OpenDialog*(std::function<void(Expected<T>)>)>& show,
              std::function<void(Expected<T>)> deliver) {
        auto handle = std::make_shared<OpenDialog*>(nullptr);
        OpenDialog* dialog = show([this, handle, deliver = std::move(deliver)](Expected<T> answer) {
            dialogs_.erase(*handle);
            deliver(std::move(answer));
        });
        *handle = dialog;
        dialogs_.insert(dialog);
    }

    // Closing is two steps: at once the window goes away and no new call is
    // taken; then, outside whatever signal asked for it, the shutdown hook
    // runs, the calls still running are waited for and the loop ends.
    void requestClose() {
        if (closing_) return;
        closing_ = true;
        runner_.close();
        const auto open = dialogs_;
        for (OpenDialog* dialog : open) dialog->cancel();
        if (window_ != nullptr) gtk_widget_hide(window_);
        g_idle_add(
            [](gpointer data) -> gboolean {
                static_cast<Desktop*>(data)->finishClose();
                return G_SOURCE_REMOVE;
            },
            this);
    }

    void finishClose() {
        ui_.close();
        // The hook ends long calls (a conversion run stops after the files under
        // way), so it comes before waiting for the calls.
        if (options_.onShutdown) options_.onShutdown();
        runner_.waitIdle([] {
            while (g_main_context_pending(nullptr)) g_main_context_iteration(nullptr, FALSE);
        });
        view_ = nullptr;
        if (window_ != nullptr) {
            gtk_widget_destroy(window_);
            window_ = nullptr;
        }
        g_application_withdraw_notification(G_APPLICATION(app_), kRunEndedNotification);
        g_application_quit(G_APPLICATION(app_));
    }

    void failWith(std::string message) {
        if (!failure_) failure_ = std::move(message);
        requestClose();
    }

    void handleMessage(JSCValue* value, WebKitScriptMessageReply* reply);
    void startWindowDrag();
    void buildWindow();
    WebKitWebView* buildView();
    void activate();
    void open(std::vector<std::string> paths);
    void pageLoaded();

    void raise() {
        if (window_ != nullptr && !closing_) gtk_window_present(GTK_WINDOW(window_));
    }

    static gboolean onScriptMessage(WebKitUserContentManager*, JSCValue* value,
                                    WebKitScriptMessageReply* reply, gpointer data) {
        // A C callback: nothing thrown may cross it (out of memory while
        // parsing or queueing a call). The page's promise then stays pending.
        try {
            static_cast<Desktop*>(data)->handleMessage(value, reply);
        } catch (...) {
        }
        return TRUE;
    }

    DesktopOptions options_;
    UiQueue ui_;
    CallRunner runner_;
    ScriptRunner runScript_;
    std::thread::id uiThread_;

    GtkApplication* app_ = nullptr;
    WebKitWebContext* context_ = nullptr;
    WebKitWebView* view_ = nullptr;
    GtkWidget* window_ = nullptr;
    // Paths that arrived before the page could hear them.
    bool pageReady_ = false;
    std::vector<std::string> unopened_;
    std::set<OpenDialog*> dialogs_;

    std::atomic<bool> closing_ = false;
    std::optional<std::string> failure_;
    bool fullscreen_ = false;
    // The last primary button press on the page, for moving the window.
    struct {
        bool held = false;
        double rootX = 0, rootY = 0;
        guint32 time = 0;
    } press_;
};

void Desktop::handleMessage(JSCValue* value, WebKitScriptMessageReply* reply) {
    std::string text;
    if (jsc_value_is_string(value)) {
        g_autofree gchar* raw = jsc_value_to_string(value);
        text = raw;
    }
    auto message = parseHostMessage(text);
    if (!message) {
        webkit_script_message_reply_return_error_message(reply, message.error().message().c_str());
        return;
    }
    JSCContext* context = jsc_value_get_context(value);
    auto reply_with = [&](const char* json) {
        JSCValue* result = jsc_value_new_string(context, json);
        webkit_script_message_reply_return_value(reply, result);
        g_object_unref(result);
    };
    switch (message->kind) {
        case HostMessage::Kind::Call: {
            auto* pending = new PendingReply{webkit_script_message_reply_ref(reply),
                                             JSC_CONTEXT(g_object_ref(context))};
            runner_.start(std::move(message->method), std::move(message->args),
                          [pending](const CallOutcome& outcome) { pending->settle(outcome); });
            return;
        }
        case HostMessage::Kind::IsFullscreen:
            reply_with(fullscreen_ ? "true" : "false");
            return;
        case HostMessage::Kind::ToggleMaximise:
            if (gtk_window_is_maximized(GTK_WINDOW(window_))) {
                gtk_window_unmaximize(GTK_WINDOW(window_));
            } else {
                gtk_window_maximize(GTK_WINDOW(window_));
            }
            reply_with("");
            return;
        case HostMessage::Kind::OpenURL:
            openURL(message->url);
            reply_with("");
            return;
        case HostMessage::Kind::StartWindowDrag:
            startWindowDrag();
            reply_with("");
            return;
    }
}

void Desktop::startWindowDrag() {
    // The message arrives after the press; if the button is already up, a
    // move started now would follow the pointer until the next click.
    if (!press_.held || window_ == nullptr) return;
    gtk_window_begin_move_drag(GTK_WINDOW(window_), 1, static_cast<gint>(press_.rootX),
                               static_cast<gint>(press_.rootY), press_.time);
    press_.held = false;
}

WebKitWebView* Desktop::buildView() {
    WebKitUserContentManager* content = webkit_user_content_manager_new();
    const std::string handlerName(kMessageHandlerName);
    g_signal_connect(content, ("script-message-with-reply-received::" + handlerName).c_str(),
                     G_CALLBACK(onScriptMessage), this);
    webkit_user_content_manager_register_script_message_handler_with_reply(
        content, handlerName.c_str(), nullptr);

    const std::string runtime(pageRuntimeScript());
    const std::string pagePattern = std::string(kPageOrigin) + "/*";
    const gchar* const allow[] = {pagePattern.c_str(), nullptr};
    WebKitUserScript* script =
        webkit_user_script_new(runtime.c_str(), WEBKIT_USER_CONTENT_INJECT_TOP_FRAME,
                               WEBKIT_USER_SCRIPT_INJECT_AT_DOCUMENT_START, allow, nullptr);
    webkit_user_content_manager_add_script(content, script);
    webkit_user_script_unref(script);

    WebKitSettings* settings = webkit_settings_new();
    webkit_settings_set_default_charset(settings, "utf-8");
    webkit_settings_set_javascript_can_open_windows_automatically(settings, FALSE);
    webkit_settings_set_enable_back_forward_navigation_gestures(settings, FALSE);
    webkit_settings_set_enable_page_cache(settings, FALSE);
    if (!hasGpuRenderNode()) {
        webkit_settings_set_hardware_acceleration_policy(settings,
                                                         WEBKIT_HARDWARE_ACCELERATION_POLICY_NEVER);
    }

    const bool automated = static_cast<bool>(options_.enableAutomation);
    auto* view = WEBKIT_WEB_VIEW(g_object_new(WEBKIT_TYPE_WEB_VIEW,                      //
                                              "web-context", context_,                   //
                                              "user-content-manager", content,           //
                                              "settings", settings,                      //
                                              "is-controlled-by-automation", automated,  //
                                              nullptr));
    g_object_unref(settings);
    g_object_unref(content);

    const GdkRGBA background{options_.background.red / 255.0, options_.background.green / 255.0,
                             options_.background.blue / 255.0, options_.background.alpha / 255.0};
    webkit_web_view_set_background_color(view, &background);

    confineToPage(view);
    connectFileDrop(view, &runScript_);

    // WebKitGTK leaves undo to the application: without this, Ctrl+Z would do
    // nothing in the page's text fields (Cut, Copy, Paste and Select All are
    // WebKit's own).
    g_signal_connect(view, "key-press-event",
                     G_CALLBACK((+[](GtkWidget* widget, GdkEventKey* event, gpointer) -> gboolean {
                         const auto mods = event->state & gtk_accelerator_get_default_mod_mask();
                         if (gdk_keyval_to_lower(event->keyval) != GDK_KEY_z) return FALSE;
                         const char* command = nullptr;
                         if (mods == GDK_CONTROL_MASK) command = WEBKIT_EDITING_COMMAND_UNDO;
                         if (mods == (GDK_CONTROL_MASK | GDK_SHIFT_MASK)) {
                             command = WEBKIT_EDITING_COMMAND_REDO;
                         }
                         if (command == nullptr) return FALSE;
                         webkit_web_view_execute_editing_command(WEBKIT_WEB_VIEW(widget), command);
                         return TRUE;
                     })),
                     nullptr);
    g_signal_connect(view, "button-press-event",
                     G_CALLBACK((+[](GtkWidget*, GdkEventButton* event, gpointer data) -> gboolean {
                         auto* self = static_cast<Desktop*>(data);
                         if (event->button == 1 && event->type == GDK_BUTTON_PRESS) {
                             self->press_ = {true, event->x_root, event->y_root, event->time};
                         }
                         return FALSE;
                     })),
                     this);
    g_signal_connect(view, "button-release-event",
                     G_CALLBACK((+[](GtkWidget*, GdkEventButton* event, gpointer data) -> gboolean {
                         if (event->button == 1) static_cast<Desktop*>(data)->press_.held = false;
                         return FALSE;
                     })),
                     this);
    g_signal_connect(
        view, "web-process-terminated",
        G_CALLBACK((+[](WebKitWebView*, WebKitWebProcessTerminationReason reason, gpointer data) {
            auto* self = static_cast<Desktop*>(data);
            if (self->closing_ || reason == WEBKIT_WEB_PROCESS_TERMINATED_BY_API) {
                return;
            }
            self->failWith(reason == WEBKIT_WEB_PROCESS_EXCEEDED_MEMORY_LIMIT
                               ? "the page ran out of memory"
                               : "the page's process ended unexpectedly");
        })),
        this);
    g_signal_connect(
        view, "load-failed",
        G_CALLBACK((+[](WebKitWebView*, WebKitLoadEvent, gchar* uri, GError* error,
                        gpointer data) -> gboolean {
            auto* self = static_cast<Desktop*>(data);
            // Refused navigations away from the page also end here.
            if (self->closing_ || uri == nullptr || !isPageUri(uri) ||
                g_error_matches(error, WEBKIT_NETWORK_ERROR, WEBKIT_NETWORK_ERROR_CANCELLED) ||
                g_error_matches(error, WEBKIT_POLICY_ERROR,
                                WEBKIT_POLICY_ERROR_FRAME_LOAD_INTERRUPTED_BY_POLICY_CHANGE)) {
                return FALSE;
            }
            self->failWith(std::string("cannot load the page: ") + error->message);
            return TRUE;
        })),
        this);
    g_signal_connect(view, "load-changed",
                     G_CALLBACK((+[](WebKitWebView*, WebKitLoadEvent event, gpointer data) {
                         if (event == WEBKIT_LOAD_FINISHED) static_cast<Desktop*>(data)->pageLoaded();
                     })),
                     this);
    return view;
}

void Desktop::buildWindow() {
    window_ = gtk_window_new(GTK_WINDOW_TOPLEVEL);
    GtkWindow* window = GTK_WINDOW(window_);
    gtk_window_set_application(window, app_);
    gtk_window_set_title(window, options_.title.c_str());
    gtk_window_set_default_size(window, options_.width, options_.height);
    gtk_window_set_resizable(window, TRUE);
    gtk_window_set_decorated(window, TRUE);
    gtk_window_set_icon_name(window, "org.marrowfen.Marrowfen");
    if (options_.minWidth > 0 || options_.minHeight > 0) {
        GdkGeometry hints{};
        hints.min_width = options_.minWidth;
        hints.min_height = options_.minHeight;
        gtk_window_set_geometry_hints(window, nullptr, &hints, GDK_HINT_MIN_SIZE);
    }

    GtkAccelGroup* accelerators = gtk_accel_group_new();
    gtk_window_add_accel_group(window, accelerators);
    GtkWidget* menuBar = buildMenuBar(options_.menu, accelerators);
    g_object_unref(accelerators);

    GtkWidget* box = gtk_box_new(GTK_ORIENTATION_VERTICAL, 0);
    gtk_box_pack_start(GTK_BOX(box), menuBar, FALSE, FALSE, 0);
    gtk_box_pack_start(GTK_BOX(box), GTK_WIDGET(view_), TRUE, TRUE, 0);
    gtk_container_add(GTK_CONTAINER(window_), box);

    g_signal_connect(window_, "delete-event",
                     G_CALLBACK((+[](GtkWidget*, GdkEvent*, gpointer data) -> gboolean {
                         static_cast<Desktop*>(data)->requestClose();
                         return TRUE;  // the window is destroyed by finishClose
                     })),
                     this);
    // Back at the window, the user needs no word of the run's end any more.
    g_signal_connect(window_, "notify::is-active",
                     G_CALLBACK((+[](GtkWindow* window, GParamSpec*, gpointer data) {
                         if (!gtk_window_is_active(window)) return;
                         auto* self = static_cast<Desktop*>(data);
                         g_application_withdraw_notification(G_APPLICATION(self->app_),
                                                             kRunEndedNotification);
                     })),
                     this);
    g_signal_connect(
        window_, "window-state-event",
        G_CALLBACK((+[](GtkWidget*, GdkEventWindowState* event, gpointer data) -> gboolean {
            static_cast<Desktop*>(data)->fullscreen_ =
                (event->new_window_state & GDK_WINDOW_STATE_FULLSCREEN) != 0;
            return FALSE;
        })),
        this);
}

void Desktop::pageLoaded() {
    pageReady_ = true;
    if (unopened_.empty()) return;
    std::vector<std::string> paths;
    paths.swap(unopened_);
    open(std::move(paths));
}

void Desktop::open(std::vector<std::string> paths) {
    if (paths.empty() || closing_) return;
    if (!pageReady_) {
        unopened_.insert(unopened_.end(), paths.begin(), paths.end());
        return;
    }
    emitEvent(kOpenEvent, {nlohmann::ordered_json(std::move(paths))});
}

// The first activation builds the window and starts the page; every later one
// (a second launch, a click on the notification) brings the window forward.
void Desktop::activate() {
    if (window_ != nullptr || closing_) {
        raise();
        return;
    }

    // WebKit would end the program with a trap when the page's process cannot
    // be sandboxed; the user gets the reason and a failed status instead. No
    // window was made, so the application ends when this returns.
    if (auto blocker = sandboxBlocker()) {
        failure_ = "cannot show the window: " + *blocker;
        closing_ = true;
        return;
    }

    // Nothing of the web view is kept on disk: the page has no storage of its
    // own, and the application's state lives in its databases.
    context_ = webkit_web_context_new_ephemeral();
    webkit_web_context_set_sandbox_enabled(context_, TRUE);
    webkit_web_context_set_cache_model(context_, WEBKIT_CACHE_MODEL_DOCUMENT_VIEWER);
    registerPageScheme(context_);
    if (options_.enableAutomation) options_.enableAutomation(context_, &view_);

    view_ = buildView();
    buildWindow();
    gtk_widget_show_all(window_);
    gtk_widget_grab_focus(GTK_WIDGET(view_));

    if (options_.onStartup) options_.onStartup(*this);
    const std::string uri(kPageUri);
    webkit_web_view_load_uri(view_, uri.c_str());
}

Expected<void> Desktop::run() {
    uiThread_ = std::this_thread::get_id();
    g_set_prgname("marrowfen");
    g_set_application_name(options_.title.c_str());
    // GtkApplication would end the process on a missing display; this way the
    // caller reports it.
    if (!gtk_init_check(nullptr, nullptr)) {
        const char* x11 = g_getenv("DISPLAY");
        const char* wayland = g_getenv("WAYLAND_DISPLAY");
        if ((x11 == nullptr || *x11 == '\0') && (wayland == nullptr || *wayland == '\0')) {
            return fail("cannot open the display: neither DISPLAY nor WAYLAND_DISPLAY is set");
        }
        std::string named;
        if (wayland != nullptr && *wayland != '\0') named = std::string("WAYLAND_DISPLAY=") + wayland;
        if (x11 != nullptr && *x11 != '\0') {
            named += (named.empty() ? "DISPLAY=" : ", DISPLAY=") + std::string(x11);
        }
        return fail("cannot open the display (" + named + ")");
    }

    app_ = gtk_application_new(options_.applicationId.c_str(), G_APPLICATION_HANDLES_OPEN);
    g_signal_connect(app_, "activate", G_CALLBACK((+[](GApplication*, gpointer data) {
                         static_cast<Desktop*>(data)->activate();
                     })),
                     this);
    g_signal_connect(
        app_, "open",
        G_CALLBACK((+[](GApplication*, GFile** files, gint count, gchar*, gpointer data) {
            auto* self = static_cast<Desktop*>(data);
            std::vector<std::string> paths;
            for (gint i = 0; i < count; ++i) {
                // Only files on this machine: a file manager may pass other
                // locations (a phone, a network share without a local path).
                g_autofree gchar* path = g_file_get_path(files[i]);
                if (path != nullptr) paths.emplace_back(path);
            }
            self->activate();
            self->open(std::move(paths));
        })),
        this);

    GSimpleAction* raise = g_simple_action_new("raise", nullptr);
    g_signal_connect(raise, "activate", G_CALLBACK((+[](GSimpleAction*, GVariant*, gpointer data) {
                         static_cast<Desktop*>(data)->activate();
                     })),
                     this);
    g_action_map_add_action(G_ACTION_MAP(app_), G_ACTION(raise));
    g_object_unref(raise);

    // Ended from outside (a terminal's Ctrl+C, a logout), the application
    // still closes its stores. SIGUSR1 stays untouched: JavaScriptCore uses it.
    for (const int signal : {SIGINT, SIGTERM, SIGHUP}) {
        g_unix_signal_add(
            signal,
            [](gpointer data) -> gboolean {
                static_cast<Desktop*>(data)->requestClose();
                return G_SOURCE_CONTINUE;
            },
            this);
    }

    std::vector<char*> argv;
    for (std::string& argument : options_.arguments) argv.push_back(argument.data());
    if (argv.empty()) argv.push_back(options_.title.data());
    argv.push_back(nullptr);
    const int status =
        g_application_run(G_APPLICATION(app_), static_cast<int>(argv.size() - 1), argv.data());
    if (failure_) return fail(*failure_);
    if (status != 0) return fail("the command line could not be handled");
    return {};
}

}  // namespace

Expected<void> runDesktop(DesktopOptions options) {
    Desktop desktop(std::move(options));
    return desktop.run();
}

}  // namespace marrowfen::shell::gtk
