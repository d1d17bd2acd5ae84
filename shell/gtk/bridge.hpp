#pragma once
// The shell's side of window.__host, without any toolkit: the messages the
// page runtime posts, the scripts that carry events back, and the runner that
// serves each backend call on a thread of its own.

#include <condition_variable>
#include <cstddef>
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
// only when the element at (x, y) is marked as a drop target.
std::string dropScript(double x, double y, const std::vector<std::string>& paths);

// True for the addresses openURL hands to the browser: http and https only,
// never a local file or a scheme that starts another program.
bool isWebAddress(std::string_view url);

// Serves backend calls, each on a worker thread of its own, so a long call
// never blocks the window or other calls. The outcome is handed to the UI
// thread through the queue, after anything the call itself posted there.
class CallRunner {
  public:
    using Method = std::function<Expected<Json>(const std::string& method, const Args& args)>;
    using Settle = std::function<void(const CallOutcome&)>;

    CallRunner(Method method, UiQueue& ui);
    ~CallRunner();  // waits for calls still running

    CallRunner(const CallRunner&) = delete;
    CallRunner& operator=(const CallRunner&) = delete;

    // Starts the call; `settle` runs later on the UI thread. After close() a
    // call is refused at once with an error, still through the queue.
    void start(std::string method, Args args, Settle settle);

    // Refuses further calls.
    void close();

    std::size_t running() const;

    // Waits until no call is running. `pump` runs between checks so the UI
    // thread keeps answering what running calls ask of it (dialogs).
    void waitIdle(const std::function<void()>& pump);

  private:
    struct State {
        Method method;
        mutable std::mutex mutex;
        std::condition_variable idle;
        std::size_t running = 0;
        bool closed = false;
    };
    std::shared_ptr<State> state_;
    UiQueue& ui_;
};

// Runs one call to completion on the calling thread: the adapter's result as
// JSON text, or its error; an escaping exception becomes an error too.
CallOutcome runCall(const CallRunner::Method& method, const std::string& name, const Args& args);

}  // namespace marrowfen::shell::gtk
