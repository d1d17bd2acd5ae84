#pragma once
// What the backend needs from a desktop web-view shell, without naming any
// toolkit: events to the page, native dialogs, a message box, the browser and
// quitting. One implementation per platform lives beside this file (gtk/), and
// tests substitute a scripted fake.

#include <string>
#include <string_view>
#include <vector>

#include <nlohmann/json.hpp>

#include "base/error.hpp"

namespace marrowfen::shell {

// A filter of a file dialog: the name the user sees and its patterns, separated
// by ";" ("*.jpg;*.jpeg").
struct FileFilter {
    std::string DisplayName;
    std::string Pattern;
    bool operator==(const FileFilter&) const = default;
};

// Options of the three file dialogs. Empty texts and false flags mean "the
// shell's default"; filters are offered in the given order.
struct OpenDialogOptions {
    std::string Title;
    std::string DefaultDirectory;
    std::string DefaultFilename;
    std::vector<FileFilter> Filters;
    bool ShowHiddenFiles = false;
    bool CanCreateDirectories = false;
    bool ResolvesAliases = false;
    bool TreatPackagesAsDirectories = false;
    bool operator==(const OpenDialogOptions&) const = default;
};

enum class MessageKind { Info, Warning, Error, Question };

// Empty buttons and names leave the shell's own defaults in place.
struct MessageDialogOptions {
    MessageKind Kind = MessageKind::Info;
    std::string Title;
    std::string Message;
    std::vector<std::string> Buttons;
    std::string DefaultButton;
    std::string CancelButton;
    bool operator==(const MessageDialogOptions&) const = default;
};

// The shell as the backend sees it. Every operation may be called from any
// thread: an implementation carries the work to its UI thread itself and, for
// dialogs, blocks the caller until the user has answered.
class Shell {
public:
    virtual ~Shell() = default;

    // Sends a named event to the page; the page's handlers receive the values
    // as separate arguments. Events from one thread arrive in the order sent.
    virtual void emitEvent(std::string_view name, std::vector<nlohmann::ordered_json> values) = 0;

    // Dialogs answer the chosen absolute paths. A cancelled dialog answers an
    // empty list or text; a dialog that cannot be shown answers an error.
    virtual Expected<std::vector<std::string>> openMultipleFilesDialog(
        const OpenDialogOptions& options) = 0;
    virtual Expected<std::string> openFileDialog(const OpenDialogOptions& options) = 0;
    virtual Expected<std::string> openDirectoryDialog(const OpenDialogOptions& options) = 0;

    // Shows a message and answers the label of the button chosen.
    virtual Expected<std::string> messageDialog(const MessageDialogOptions& options) = 0;

    // Opens the address in the user's default browser.
    virtual void openURL(std::string_view url) = 0;

    // Tells the user about something that ended while they were looking
    // elsewhere: a desktop notification, shown only while the window does not
    // have the focus, which raises the window when clicked. Shells without a
    // desktop (the development host) show nothing.
    virtual void notify(std::string_view title, std::string_view body) {}

    // Ends the application: the shell runs the shutdown hook, then returns
    // from its run loop.
    virtual void quit() = 0;
};

}  // namespace marrowfen::shell
