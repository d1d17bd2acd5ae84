/*
 * Stands in for the desktop shell: events go straight to the sink given at construction, and each
 * file dialog takes the oldest queued answer, or a cancel when none is queued. Message dialogs
 * answer at once, and opened addresses are only recorded and printed. The answer queue and the
 * address list are the state shared across threads, and both are touched only under the one mutex.
 */
#include "tools/devhost/test_shell.hpp"

#include <cstdio>
#include <utility>

namespace marrowfen::devhost {
namespace {

// Relies on the enum order OpenFiles, OpenFile, ChooseFolder mapping to 0, 1 and 2.
const char* dialogName(int dialog) {
    switch (dialog) {
        case 0: return "open-files dialog";
        case 1: return "open-file dialog";
        default: return "folder dialog";
    }
}

// Flushed at once so each note appears in order with other output.
void note(const std::string& text) {
    std::fprintf(stderr, "devhost: %s\n", text.c_str());
    std::fflush(stderr);
}

}  // namespace

TestShell::TestShell(EventSink events, std::function<void()> quit)
    : events_(std::move(events)), quit_(std::move(quit)) {}

void TestShell::queueAnswer(DialogAnswer answer) {
    std::lock_guard lock(mutex_);
    answers_.push_back(std::move(answer));
}

std::size_t TestShell::queuedAnswers() const {
    std::lock_guard lock(mutex_);
    return answers_.size();
}

std::vector<std::string> TestShell::openedUrls() const {
    std::lock_guard lock(mutex_);
    return openedUrls_;
}

void TestShell::emitEvent(std::string_view name, std::vector<nlohmann::ordered_json> values) {
    events_(std::string(name), std::move(values));
}

Expected<DialogAnswer> TestShell::take(Dialog dialog, const shell::OpenDialogOptions& options) {
    const char* name = dialogName(static_cast<int>(dialog));
    DialogAnswer answer;
    {
        std::lock_guard lock(mutex_);
        if (answers_.empty()) {
            answer.kind = DialogAnswer::Kind::Cancel;
        } else {
            answer = std::move(answers_.front());
            answers_.pop_front();
        }
    }
    // A cancel fits any dialog, a Paths answer fits only OpenFiles, and any other kind fits only
    // the single-path dialogs. For example, Paths taken by OpenFile gives true == false, which
    // fails; the mismatched answer is still consumed.
    const bool fits = answer.kind == DialogAnswer::Kind::Cancel ||
                      (answer.kind == DialogAnswer::Kind::Paths) == (dialog == Dialog::OpenFiles);
    if (!fits) {
        std::string error = std::string("the queued answer does not fit the ") + name + " \"" +
                            options.Title + "\"";
        note(error);
        return fail("devhost: " + error);
    }
    note(std::string(name) + " \"" + options.Title + "\" answered" +
         (answer.kind == DialogAnswer::Kind::Cancel ? " with cancel" : ""));
    return answer;
}

Expected<std::vector<std::string>> TestShell::openMultipleFilesDialog(
    const shell::OpenDialogOptions& options) {
    auto answer = take(Dialog::OpenFiles, options);
    if (!answer) return std::unexpected(answer.error());
    return std::move(answer->paths);  // empty for a cancel
}

Expected<std::string> TestShell::singlePath(Dialog dialog, const shell::OpenDialogOptions& options) {
    auto answer = take(dialog, options);
    if (!answer) return std::unexpected(answer.error());
    return std::move(answer->path);  // empty for a cancel
}

Expected<std::string> TestShell::openFileDialog(const shell::OpenDialogOptions& options) {
    return singlePath(Dialog::OpenFile, options);
}

Expected<std::string> TestShell::openDirectoryDialog(const shell::OpenDialogOptions& options) {
    return singlePath(Dialog::ChooseFolder, options);
}

Expected<std::string> TestShell::messageDialog(const shell::MessageDialogOptions& options) {
    note("message \"" + options.Title + "\": " + options.Message);
    // Precedence: the default button, then the first button, then "OK".
    if (!options.DefaultButton.empty()) return options.DefaultButton;
    if (!options.Buttons.empty()) return options.Buttons.front();
    return std::string("OK");
}

void TestShell::openURL(std::string_view url) {
    {
        std::lock_guard lock(mutex_);
        openedUrls_.emplace_back(url);
    }
    // Never a real browser from here: the address is only told.
    note("open URL " + std::string(url));
}

void TestShell::quit() { quit_(); }

}  // namespace marrowfen::devhost
