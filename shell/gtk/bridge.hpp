#pragma once
// The shell's side of window.__host, without any toolkit: the messages the
// page runtime posts, the scripts that carry events back, and the runner that
// serves backend calls on a bounded pool of threads.

#include <condition_variable>
#include <cstddef>
#include <deque>
#include <functional>
#include <memory>
#include <mutex>
#include <string>
#include <string_view>
#include <vector>

#include <nlohmann/json.hpp>

#include "base/error.hpp"
#include "shell/gtk/ui_queue.hpp"

namespace marrowfen::shell::gtk {

// Results and events keep their keys in order; arguments are only read.
using Json = nlohmann::ordered_json;
using Args = nlohmann::json;

// The name under which the runtime posts to the shell
// (window.webkit.messageHandlers.<name>).
inline constexpr std::string_view kMessageHandlerName = "marrowfen";

// One message of the runtime, which sends JSON text:
//   {"kind":"call","method":"GetPresets","args":[]}
//   {"kind":"isFullscreen"} {"kind":"toggleMaximise"} {"kind":"startWindowDrag"}
//   {"kind":"openURL","url":"https://…"}
struct HostMessage {
    enum class Kind { Call, IsFullscreen, ToggleMaximise, OpenURL, StartWindowDrag };
    Kind kind = Kind::Call;
    std::string method;  // Call
    Args args;           // Call: always an array
    std::string url;     // OpenURL
};

Expected<HostMessage> parseHostMessage(std::string_view text);

// How a call settles: the result as JSON text, or the failure's text.
struct CallOutcome {
    bool ok = false;
    std::string payload;
};

// JSON text safe to embed in a script: non-ASCII is escaped, and bytes that are
// not UTF-8 (a file name from a foreign system) become U+FFFD rather than fail.
std::string toScriptJson(const Json& value);

// The script that delivers a named event with its values to the page's
// handlers, each value a separate argument.
std::string eventScript(std::string_view name, const std::vector<Json>& values);

// The script that hands a drop to the runtime, which delivers "host:drop"
// only when the element at (x, y) is marked as a drop target. Paths travel in
// the escaped form of pathToText.
std::string dropScript(double x, double y, const std::vector<std::string>& paths);

// True for the addresses openURL hands to the browser: http and https only,
// never a local file or a scheme that starts another program.
bool isWebAddress(std::string_view url);

// Serves backend calls on a bounded pool of worker threads, so a long call never
// blocks the window or other calls and a flood of calls cannot exhaust the
// process. The outcome is handed to the UI thread through the queue, after
// anything the call itself posted there.
//
// Calls may block for long: a whole conversion, a native dialog, a network
// request of up to 15 seconds, a burst of previews. Beyond the threads, calls
// wait in order in a bounded queue. The calls that only steer or read a small
// record (a cancel, a setting) have a lane of their own with its own threads and
// queue, so they are answered at once however much pixel work waits.
struct CallLimits {
    std::size_t threads = 16;    // calls running at once
    std::size_t waiting = 4096;  // accepted calls beyond those, in order, per lane
    // Which methods take the quick lane; none without it.
    std::function<bool(std::string_view method)> quick;
    std::size_t quickThreads = 4;
};

class CallRunner {
  public:
    using Method = std::function<Expected<Json>(const std::string& method, const Args& args)>;
    using Settle = std::function<void(const CallOutcome&)>;

    using Limits = CallLimits;

    CallRunner(Method method, UiQueue& ui, Limits limits = CallLimits());
    ~CallRunner();  // waits for calls still running or waiting

    CallRunner(const CallRunner&) = delete;
    CallRunner& operator=(const CallRunner&) = delete;

    // Starts the call; `settle` runs later on the UI thread. A call that cannot
    // be started (after close(), the queue full, no thread to be had) is settled
    // at once with an error, still through the queue. Never throws: it is called
    // from the toolkit's callbacks.
    void start(std::string method, Args args, Settle settle) noexcept;

    // Refuses further calls; those already accepted still run.
    void close();

    // Calls accepted and not yet finished (running or waiting).
    std::size_t running() const;

    // Waits until no call is running. `pump` runs between checks so the UI
    // thread keeps answering what running calls ask of it (dialogs).
    void waitIdle(const std::function<void()>& pump);

  private:
    struct Job {
        std::string method;
        Args args;
        Settle settle;
    };
    struct Lane {
        std::size_t limit = 0;     // workers at most
        std::condition_variable work;
        std::deque<Job> queue;
        std::size_t threads = 0;   // workers alive
        std::size_t free = 0;      // workers waiting for a job
    };
    struct State {
        Method method;
        Limits limits;
        mutable std::mutex mutex;
        std::condition_variable idle;
        Lane lanes[2];             // pixel and other slow work; quick calls
        std::size_t accepted = 0;  // running plus waiting, both lanes
        bool closed = false;
    };
    static void work(const std::shared_ptr<State>& state, Lane& lane, UiQueue& ui);
    void refuse(Settle settle, std::string why) noexcept;

    std::shared_ptr<State> state_;
    UiQueue& ui_;
};

// Runs one call to completion on the calling thread: the adapter's result as
// JSON text, or its error; an escaping exception becomes an error too.
CallOutcome runCall(const CallRunner::Method& method, const std::string& name, const Args& args);

}  // namespace marrowfen::shell::gtk
