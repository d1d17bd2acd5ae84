#pragma once
// The shell that App sees in the development host: events go to the browser
// page, native dialogs are answered from a queue that the tests fill, and
// addresses to open are recorded instead of starting a browser.

#include <deque>
#include <functional>
#include <mutex>
#include <string>
#include <string_view>
#include <vector>

#include <nlohmann/json.hpp>

#include "shell/shell.hpp"
#include "tools/devhost/control.hpp"

namespace marrowfen::devhost {

class TestShell final : public shell::Shell {
public:
    using EventSink = std::function<void(std::string name, std::vector<nlohmann::ordered_json>)>;

    // `events` and `quit` may be called from any thread.
    TestShell(EventSink events, std::function<void()> quit);

    // The answer the next dialog takes, whatever its kind.
    void queueAnswer(DialogAnswer answer);
    std::size_t queuedAnswers() const;
    // Every address the page asked to open, in order.
    std::vector<std::string> openedUrls() const;

    void emitEvent(std::string_view name, std::vector<nlohmann::ordered_json> values) override;
    // With no answer queued a dialog is cancelled. An answer of the wrong
    // kind (one path for the open-files dialog) is the dialog's error, which
    // App treats as a cancel, and is reported on standard error.
    Expected<std::vector<std::string>> openMultipleFilesDialog(
        const shell::OpenDialogOptions& options) override;
    Expected<std::string> openFileDialog(const shell::OpenDialogOptions& options) override;
    Expected<std::string> openDirectoryDialog(const shell::OpenDialogOptions& options) override;
    // Answers the default button (or "OK") at once.
    Expected<std::string> messageDialog(const shell::MessageDialogOptions& options) override;
    void openURL(std::string_view url) override;
    void quit() override;

private:
    enum class Dialog { OpenFiles, OpenFile, ChooseFolder };
    Expected<DialogAnswer> take(Dialog dialog, const shell::OpenDialogOptions& options);
    Expected<std::string> singlePath(Dialog dialog, const shell::OpenDialogOptions& options);

    EventSink events_;
    std::function<void()> quit_;
    mutable std::mutex mutex_;
    std::deque<DialogAnswer> answers_;
    std::vector<std::string> openedUrls_;
};

}  // namespace marrowfen::devhost
