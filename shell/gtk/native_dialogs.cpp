/*
 * Shows GTK file choosers and message dialogs without blocking, and delivers each result through a
 * callback. Each show function configures a GTK dialog, wraps it in a heap-allocated FileChooser
 * or MessageBox that connects to the dialog's response signal, shows it and returns the wrapper as
 * an OpenDialog. Whichever comes first, the response or cancel(), calls finish. finish moves the
 * callback out, deletes the wrapper, which disconnects and destroys the dialog, and only then
 * calls the callback, so the caller's pointer is invalid once an answer is given.
 */
#include "shell/gtk/native_dialogs.hpp"

#include <utility>

#include "shell/gtk/dialog_filters.hpp"

namespace marrowfen::shell::gtk {
namespace {

// Holds the chooser reference made by showFileChooser and turns its response into a list of paths.
class FileChooser final : public OpenDialog {
  public:
    FileChooser(GtkFileChooserNative* native, PathsAnswer answer)
        : native_(native), answer_(std::move(answer)) {
        g_signal_connect(native_, "response", G_CALLBACK(onResponse), this);
    }

    void cancel() override {
        // hide() emits no response, so the answer is given here.
        gtk_native_dialog_hide(GTK_NATIVE_DIALOG(native_));
        finish(std::vector<std::string>{});
    }

  private:
    // Private, so only finish deletes; disconnecting first keeps a response emitted during
    // teardown from reaching a freed object.
    ~FileChooser() override {
        g_signal_handlers_disconnect_by_data(native_, this);
        gtk_native_dialog_destroy(GTK_NATIVE_DIALOG(native_));
        g_object_unref(native_);
    }

    static void onResponse(GtkNativeDialog*, gint response, gpointer data) {
        auto* self = static_cast<FileChooser*>(data);
        std::vector<std::string> paths;
        // Any response other than accept, including closing the window, answers an empty list.
        if (response == GTK_RESPONSE_ACCEPT) {
            // The returned list and its strings are newly allocated, and they are freed together
            // once copied.
            GSList* files = gtk_file_chooser_get_filenames(GTK_FILE_CHOOSER(self->native_));
            for (GSList* it = files; it != nullptr; it = it->next) {
                paths.emplace_back(static_cast<const char*>(it->data));
            }
            g_slist_free_full(files, g_free);
        }
        self->finish(std::move(paths));
    }

    void finish(Expected<std::vector<std::string>> result) {
        // The callback is moved out first because delete this destroys answer_; no member may be
        // touched after the delete.
        PathsAnswer answer = std::move(answer_);
        delete this;
        if (answer) answer(std::move(result));
    }

    GtkFileChooserNative* native_;
    PathsAnswer answer_;
};

// Owns the message dialog widget and maps its response id back to a button label.
class MessageBox final : public OpenDialog {
  public:
    MessageBox(GtkWidget* dialog, std::vector<std::string> labels, std::string cancelLabel,
               ButtonAnswer answer)
        : dialog_(dialog),
          labels_(std::move(labels)),
          cancelLabel_(std::move(cancelLabel)),
          answer_(std::move(answer)) {
        g_signal_connect(dialog_, "response", G_CALLBACK(onResponse), this);
    }

    // Cancelling bypasses the response signal, and the destructor called by finish destroys the
    // widget.
    void cancel() override { finish(cancelLabel_); }

  private:
    ~MessageBox() override {
        g_signal_handlers_disconnect_by_data(dialog_, this);
        gtk_widget_destroy(dialog_);
    }

    static void onResponse(GtkDialog*, gint response, gpointer data) {
        auto* self = static_cast<MessageBox*>(data);
        std::string label = self->cancelLabel_;
        // Custom buttons use their index as response id, so id 1 answers labels_[1]; the named
        // negative ids come from GTK's default OK or Yes/No buttons, and any other id, such as
        // closing the window, keeps the cancel label.
        if (response >= 0 && static_cast<std::size_t>(response) < self->labels_.size()) {
            label = self->labels_[static_cast<std::size_t>(response)];
        } else if (response == GTK_RESPONSE_OK) {
            label = "OK";
        } else if (response == GTK_RESPONSE_YES) {
            label = "Yes";
        } else if (response == GTK_RESPONSE_NO) {
            label = "No";
        }
        self->finish(std::move(label));
    }

    void finish(Expected<std::string> result) {
        ButtonAnswer answer = std::move(answer_);
        delete this;
        if (answer) answer(std::move(result));
    }

    GtkWidget* dialog_;
    std::vector<std::string> labels_;
    std::string cancelLabel_;
    ButtonAnswer answer_;
};

GtkFileChooserAction actionOf(ChooserMode mode) {
    return mode == ChooserMode::SelectFolder ? GTK_FILE_CHOOSER_ACTION_SELECT_FOLDER
                                             : GTK_FILE_CHOOSER_ACTION_OPEN;
}

GtkMessageType messageTypeOf(MessageKind kind) {
    switch (kind) {
        case MessageKind::Info:
            return GTK_MESSAGE_INFO;
        case MessageKind::Warning:
            return GTK_MESSAGE_WARNING;
        case MessageKind::Error:
            return GTK_MESSAGE_ERROR;
        case MessageKind::Question:
            return GTK_MESSAGE_QUESTION;
    }
    return GTK_MESSAGE_INFO;
}

}  // namespace

OpenDialog* showFileChooser(GtkWindow* parent, ChooserMode mode, const OpenDialogOptions& options,
                            PathsAnswer answer) {
    // An empty title is passed as null rather than as an empty string.
    const char* title = options.Title.empty() ? nullptr : options.Title.c_str();
    GtkFileChooserNative* native = gtk_file_chooser_native_new(
        title, parent, actionOf(mode), mode == ChooserMode::SelectFolder ? "_Select" : "_Open",
        "_Cancel");
    gtk_native_dialog_set_modal(GTK_NATIVE_DIALOG(native), TRUE);
    GtkFileChooser* chooser = GTK_FILE_CHOOSER(native);
    // Only OpenFiles allows several selections, so OpenFile and SelectFolder answer at most one
    // path.
    gtk_file_chooser_set_select_multiple(chooser, mode == ChooserMode::OpenFiles);
    gtk_file_chooser_set_local_only(chooser, TRUE);
    gtk_file_chooser_set_show_hidden(chooser, options.ShowHiddenFiles);
    gtk_file_chooser_set_create_folders(chooser, options.CanCreateDirectories);

    // The folder is kept so that the default file below is joined to the same folder the chooser
    // opens in.
    const std::string folder =
        options.DefaultDirectory.empty() ? std::string(g_get_home_dir()) : options.DefaultDirectory;
    gtk_file_chooser_set_current_folder(chooser, folder.c_str());
    if (!options.DefaultFilename.empty()) {
        g_autofree gchar* path =
            g_build_filename(folder.c_str(), options.DefaultFilename.c_str(), nullptr);
        // Only a default file that exists in that folder is preselected; otherwise nothing is
        // selected.
        if (g_file_test(path, G_FILE_TEST_EXISTS)) gtk_file_chooser_select_filename(chooser, path);
    }

    for (const auto& filter : options.Filters) {
        GtkFileFilter* gtkFilter = gtk_file_filter_new();
        gtk_file_filter_set_name(gtkFilter, filter.DisplayName.c_str());
        for (const auto& pattern : splitPatterns(filter.Pattern)) {
            // Each pattern of "*.png;*.JPG" becomes its own case-insensitive pattern in one
            // filter, so the filter matches a name that fits any of them.
            gtk_file_filter_add_pattern(gtkFilter, caseInsensitiveGlob(pattern).c_str());
        }
        gtk_file_chooser_add_filter(chooser, gtkFilter);  // takes the floating reference
    }

    // The wrapper is made before showing, so its response handler is already connected when the
    // dialog appears.
    auto* dialog = new FileChooser(native, std::move(answer));
    gtk_native_dialog_show(GTK_NATIVE_DIALOG(native));
    return dialog;
}

OpenDialog* showMessageDialog(GtkWindow* parent, const MessageDialogOptions& options,
                              ButtonAnswer answer) {
    // Without custom buttons GTK supplies its own, and MessageBox maps their named response ids to
    // "OK", "Yes" or "No".
    const bool defaultButtons = options.Buttons.empty();
    GtkButtonsType buttons = GTK_BUTTONS_NONE;
    if (defaultButtons) {
        buttons = options.Kind == MessageKind::Question ? GTK_BUTTONS_YES_NO : GTK_BUTTONS_OK;
    }
    GtkWidget* dialog = gtk_message_dialog_new(
        parent, static_cast<GtkDialogFlags>(GTK_DIALOG_MODAL | GTK_DIALOG_DESTROY_WITH_PARENT),
        messageTypeOf(options.Kind), buttons, "%s", options.Message.c_str());
    if (!options.Title.empty()) gtk_window_set_title(GTK_WINDOW(dialog), options.Title.c_str());
    for (std::size_t i = 0; i < options.Buttons.size(); ++i) {
        // The button's index is its response id, which onResponse uses to look up the label.
        gtk_dialog_add_button(GTK_DIALOG(dialog), options.Buttons[i].c_str(), static_cast<gint>(i));
        // If several buttons equal DefaultButton, the last one set becomes the default.
        if (options.Buttons[i] == options.DefaultButton) {
            gtk_dialog_set_default_response(GTK_DIALOG(dialog), static_cast<gint>(i));
        }
    }
    // options.Buttons is copied into the wrapper, so the options need not outlive the dialog.
    auto* box = new MessageBox(dialog, options.Buttons, options.CancelButton, std::move(answer));
    gtk_widget_show(dialog);
    return box;
}

}  // namespace marrowfen::shell::gtk
