/*
 * Stands in for the desktop shell in tests by recording calls instead of showing anything. Each
 * overridden shell method appends its call (events, open-dialog requests, message dialogs, URLs,
 * quits and notifications) in arrival order under one mutex. The accessors hand back copies, so a
 * test can read them while other threads keep calling. Open dialogs take answers from a queue that
 * script() fills beforehand, one per dialog and first in first out. The single-path dialogs reduce
 * an answer to its first path or to an empty string.
 */
#pragma once
// A shell for tests: records every event and dialog request in order and answers
// dialogs from a script of queued answers.

#include <deque>
#include <mutex>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include <nlohmann/json.hpp>

#include "shell/shell.hpp"

namespace marrowfen::testing {

class FakeShell : public shell::Shell {
public:
    struct Event {
        std::string name;
        std::vector<nlohmann::ordered_json> values;
    };

    enum class DialogKind { OpenFiles, OpenFile, OpenDirectory };
    struct DialogRequest {
        DialogKind kind;
        shell::OpenDialogOptions options;
    };

    // One scripted answer: the paths chosen, a cancel, or an error.
    struct Answer {
        // Kind decides which of paths and error the dialog methods read; the factories below leave
        // the other one empty.
        enum class Kind { Paths, Cancel, Failure } kind;
        std::vector<std::string> paths;
        std::string error;
    };
    static Answer paths(std::vector<std::string> p) {
        return {Answer::Kind::Paths, std::move(p), {}};
    }
    static Answer cancel() { return {Answer::Kind::Cancel, {}, {}}; }
    static Answer failure(std::string e) { return {Answer::Kind::Failure, {}, std::move(e)}; }

    void script(Answer a) {
        std::lock_guard lock(mu_);
        answers_.push_back(std::move(a));
    }

    void emitEvent(std::string_view name, std::vector<nlohmann::ordered_json> values) override {
        std::lock_guard lock(mu_);
        events_.push_back({std::string(name), std::move(values)});
    }

    Expected<std::vector<std::string>> openMultipleFilesDialog(
        const shell::OpenDialogOptions& options) override {
        // A cancel reaches the caller here as an empty list, because cancel() builds its answer
        // with no paths.
        auto a = next(DialogKind::OpenFiles, options);
        if (a.kind == Answer::Kind::Failure) return fail(a.error);
        return a.paths;
    }
    Expected<std::string> openFileDialog(const shell::OpenDialogOptions& options) override {
        return single(DialogKind::OpenFile, options);
    }
    Expected<std::string> openDirectoryDialog(const shell::OpenDialogOptions& options) override {
        return single(DialogKind::OpenDirectory, options);
    }

    // Message dialogs take nothing from the script: each is recorded and answered "Ok".
    Expected<std::string> messageDialog(const shell::MessageDialogOptions& options) override {
        std::lock_guard lock(mu_);
        messages_.push_back(options);
        return std::string("Ok");
    }
    void openURL(std::string_view url) override {
        std::lock_guard lock(mu_);
        urls_.emplace_back(url);
    }
    void quit() override {
        std::lock_guard lock(mu_);
        ++quits_;
    }
    void notify(std::string_view title, std::string_view body) override {
        std::lock_guard lock(mu_);
        notifications_.emplace_back(std::string(title), std::string(body));
    }

    // Every accessor copies under the lock, so the vector a test holds does not change while the
    // code under test keeps recording.
    std::vector<Event> events() const {
        std::lock_guard lock(mu_);
        return events_;
    }
    std::vector<DialogRequest> dialogs() const {
        std::lock_guard lock(mu_);
        return dialogs_;
    }
    std::vector<shell::MessageDialogOptions> messages() const {
        std::lock_guard lock(mu_);
        return messages_;
    }
    std::vector<std::string> urls() const {
        std::lock_guard lock(mu_);
        return urls_;
    }
    int quits() const {
        std::lock_guard lock(mu_);
        return quits_;
    }
    std::vector<std::pair<std::string, std::string>> notifications() const {
        std::lock_guard lock(mu_);
        return notifications_;
    }

private:
    // A dialog opened without a scripted answer is a fault of the test; it is
    // answered with an error so that the test sees it rather than hangs.
    Answer next(DialogKind kind, const shell::OpenDialogOptions& options) {
        // The request is recorded before the queue is checked, so dialogs() also lists a dialog
        // that found no scripted answer.
        std::lock_guard lock(mu_);
        dialogs_.push_back({kind, options});
        if (answers_.empty()) return failure("no scripted answer");
        Answer a = std::move(answers_.front());
        answers_.pop_front();
        return a;
    }
    Expected<std::string> single(DialogKind kind, const shell::OpenDialogOptions& options) {
        auto a = next(kind, options);
        if (a.kind == Answer::Kind::Failure) return fail(a.error);
        // A cancel and a Paths answer with no paths both come back as an empty string. A Paths
        // answer with several paths keeps only the first: {"a.jpg", "b.jpg"} yields "a.jpg".
        if (a.kind == Answer::Kind::Cancel || a.paths.empty()) return std::string();
        return a.paths.front();
    }

    // Mutable so that the const accessors can lock it.
    mutable std::mutex mu_;
    std::deque<Answer> answers_;
    std::vector<Event> events_;
    std::vector<DialogRequest> dialogs_;
    std::vector<shell::MessageDialogOptions> messages_;
    std::vector<std::string> urls_;
    int quits_ = 0;
    std::vector<std::pair<std::string, std::string>> notifications_;
};

}  // namespace marrowfen::testing
