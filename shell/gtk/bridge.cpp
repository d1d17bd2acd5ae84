/*
 * Parses the JSON messages the page posts into HostMessage records, builds the scripts that carry
 * events and drops back to the page, and runs backend calls on worker threads. CallRunner keeps
 * its shared fields in a State held by shared_ptr, which each detached worker also holds. A call
 * is queued on one of two lanes, a worker takes it, runs it through runCall and posts the outcome
 * to the UI queue. accepted rises when a job is queued and falls only once its outcome has been
 * posted or it has been refused.
 */
#include "shell/gtk/bridge.hpp"

#include "base/json_depth.hpp"
#include "base/path_text.hpp"

#include <algorithm>
#include <chrono>
#include <exception>
#include <thread>
#include <utility>

namespace marrowfen::shell::gtk {
namespace {

std::string dumpJson(const Json& value, bool asciiOnly) {
    return value.dump(-1, ' ', asciiOnly, Json::error_handler_t::replace);
}

}  // namespace

Expected<HostMessage> parseHostMessage(std::string_view text) {
    // Depth is checked on the raw text, so a deeply nested message is refused before any parse
    // builds it.
    if (!jsonDepthWithin(text)) return fail("bridge: message nested too deeply");
    Args message = Args::parse(text, nullptr, /*allow_exceptions=*/false);
    if (message.is_discarded() || !message.is_object()) {
        return fail("bridge: malformed message");
    }
    const auto kind = message.find("kind");
    if (kind == message.end() || !kind->is_string()) {
        return fail("bridge: message without a kind");
    }
    const auto& name = kind->get_ref<const std::string&>();
    HostMessage out;
    if (name == "call") {
        out.kind = HostMessage::Kind::Call;
        const auto method = message.find("method");
        if (method == message.end() || !method->is_string() ||
            method->get_ref<const std::string&>().empty()) {
            return fail("bridge: call without a method name");
        }
        out.method = method->get<std::string>();
        const auto args = message.find("args");
        // A missing or null args becomes an empty array, so a parsed Call always carries an array.
        if (args == message.end() || args->is_null()) {
            out.args = Args::array();
        } else if (args->is_array()) {
            out.args = std::move(*args);
        } else {
            return fail("bridge: arguments of " + out.method + " are not a list");
        }
    } else if (name == "isFullscreen") {
        out.kind = HostMessage::Kind::IsFullscreen;
    } else if (name == "toggleMaximise") {
        out.kind = HostMessage::Kind::ToggleMaximise;
    } else if (name == "startWindowDrag") {
        out.kind = HostMessage::Kind::StartWindowDrag;
    } else if (name == "openURL") {
        out.kind = HostMessage::Kind::OpenURL;
        const auto url = message.find("url");
        if (url == message.end() || !url->is_string()) {
            return fail("bridge: openURL without an address");
        }
        out.url = url->get<std::string>();
    } else {
        return fail("bridge: unknown message kind \"" + name + "\"");
    }
    return out;
}

std::string toScriptJson(const Json& value) {
    return dumpJson(value, true);
}

std::string eventScript(std::string_view name, const std::vector<Json>& values) {
    Json message = Json::array({"event", std::string(name), Json(values)});
    // The dispatch function is called only if the page has defined it, so a script run before the
    // runtime loads does nothing. Example: name "progress" with values 3 and "a" sends
    // ["event","progress",[3,"a"]].
    return "window.__marrowfenDispatch&&window.__marrowfenDispatch(" + toScriptJson(message) + ");";
}

std::string dropScript(double x, double y, const std::vector<std::string>& paths) {
    Json texts = Json::array();
    for (const auto& path : paths) texts.push_back(pathToText(path));
    Json message = Json::array({"drop", x, y, std::move(texts)});
    return "window.__marrowfenDispatch&&window.__marrowfenDispatch(" + toScriptJson(message) + ");";
}

bool isWebAddress(std::string_view url) {
    auto startsWithNoCase = [&](std::string_view prefix) {
        if (url.size() <= prefix.size()) return false;
        for (std::size_t i = 0; i < prefix.size(); ++i) {
            const char c = url[i];
            const char lower = (c >= 'A' && c <= 'Z') ? static_cast<char>(c - 'A' + 'a') : c;
            if (lower != prefix[i]) return false;
        }
        return true;
    };
    return startsWithNoCase("http://") || startsWithNoCase("https://");
}

// Catches every exception so none escapes a worker thread. A success is dumped without ASCII
// escaping.
CallOutcome runCall(const CallRunner::Method& method, const std::string& name, const Args& args) {
    try {
        auto result = method(name, args);
        if (!result) return {false, result.error().message()};
        return {true, dumpJson(*result, false)};
    } catch (const std::exception& e) {
        return {false, name + ": " + e.what()};
    } catch (...) {
        return {false, name + ": unexpected failure"};
    }
}

CallRunner::CallRunner(Method method, UiQueue& ui, Limits limits)
    : state_(std::make_shared<State>()), ui_(ui) {
    state_->method = std::move(method);
    state_->limits = std::move(limits);
    // A limit of 0 becomes 1, so each lane can always have a worker.
    state_->lanes[0].limit = std::max<std::size_t>(1, state_->limits.threads);
    state_->lanes[1].limit = std::max<std::size_t>(1, state_->limits.quickThreads);
}

CallRunner::~CallRunner() {
    // close wakes idle workers so they can leave, then the wait lasts until every accepted call
    // has posted its outcome or been refused.
    close();
    std::unique_lock lock(state_->mutex);
    state_->idle.wait(lock, [&] { return state_->accepted == 0; });
}

void CallRunner::refuse(Settle settle, std::string why) noexcept {
    try {
        // Even a refusal is posted, so settle always runs on the UI thread.
        ui_.post([settle = std::move(settle), why = std::move(why)] { settle({false, why}); });
    } catch (...) {
        // Not even the refusal can be queued: memory is gone. The page's call
        // stays unanswered rather than the process ending in a C callback.
    }
}

void CallRunner::start(std::string method, Args args, Settle settle) noexcept {
    try {
        // Without a quick predicate, every call takes lane 0.
        const bool quick = state_->limits.quick && state_->limits.quick(method);
        Lane& lane = state_->lanes[quick ? 1 : 0];
        std::unique_lock lock(state_->mutex);
        if (state_->closed) {
            lock.unlock();
            refuse(std::move(settle), "the application is shutting down");
            return;
        }
        // The limit counts only queued jobs of this lane. With the default 4096, a job arriving
        // while 4096 already wait is refused.
        if (lane.queue.size() >= state_->limits.waiting) {
            lock.unlock();
            refuse(std::move(settle), method + ": too many calls at once; try again");
            return;
        }
        lane.queue.push_back(Job{std::move(method), std::move(args), std::move(settle)});
        ++state_->accepted;
        // Waiting jobs beyond the idle workers get a new thread while the lane
        // has room; one that cannot be started leaves the job to the others.
        if (lane.queue.size() > lane.free && lane.threads < lane.limit) {
            ++lane.threads;
            try {
                // The thread holds its own shared_ptr to State, and the lane lives inside State,
                // so the lane reference stays valid while the thread runs.
                std::thread([state = state_, &lane, &ui = ui_] { work(state, lane, ui); }).detach();
            } catch (...) {
                --lane.threads;
                // If other workers are alive, the job stays queued for them.
                if (lane.threads == 0) {
                    // No worker at all will ever take it: fail it now.
                    Job job = std::move(lane.queue.back());
                    lane.queue.pop_back();
                    --state_->accepted;
                    if (state_->accepted == 0) state_->idle.notify_all();
                    lock.unlock();
                    refuse(std::move(job.settle),
                           job.method + ": cannot start the call: no thread is available");
                    return;
                }
            }
        }
        // Wakes one waiting worker, if any. A newly started thread finds the job itself, because
        // its wait predicate checks the queue before sleeping.
        lane.work.notify_one();
    } catch (...) {
        // The job could not even be queued (out of memory); `settle` may be gone
        // with it, so there is nothing left to answer through.
    }
}

// A worker holds the mutex except while a call runs or its outcome is posted. free counts it only
// while it waits, which start compares with the queue length.
void CallRunner::work(const std::shared_ptr<State>& state, Lane& lane, UiQueue& ui) {
    std::unique_lock lock(state->mutex);
    for (;;) {
        ++lane.free;
        lane.work.wait(lock, [&] { return !lane.queue.empty() || state->closed; });
        --lane.free;
        // Jobs still queued after close are run first. A worker leaves only when it is closed and
        // its lane is empty.
        if (lane.queue.empty()) break;  // closed and nothing left
        Job job = std::move(lane.queue.front());
        lane.queue.pop_front();
        lock.unlock();
        CallOutcome outcome = runCall(state->method, job.method, job.args);
        try {
            ui.post([settle = std::move(job.settle), outcome = std::move(outcome)] {
                settle(outcome);
            });
        } catch (...) {
            // Out of memory for the hand-off: the answer is lost, the process is not.
        }
        lock.lock();
        // Dropped only after the post, so once accepted reaches zero every outcome is already on
        // the UI queue.
        if (--state->accepted == 0) state->idle.notify_all();
    }
    --lane.threads;
}

void CallRunner::close() {
    std::lock_guard lock(state_->mutex);
    state_->closed = true;
    // Every lane is woken so its idle workers recheck the predicate and leave.
    for (Lane& lane : state_->lanes) lane.work.notify_all();
}

std::size_t CallRunner::running() const {
    std::lock_guard lock(state_->mutex);
    return state_->accepted;
}

// Waits in 10 ms slices and calls pump between them, since a running call may need the UI thread,
// for a dialog, and would not finish while that thread is blocked.
void CallRunner::waitIdle(const std::function<void()>& pump) {
    for (;;) {
        pump();
        std::unique_lock lock(state_->mutex);
        if (state_->idle.wait_for(lock, std::chrono::milliseconds(10),
                                  [&] { return state_->accepted == 0; })) {
            return;
        }
    }
}

}  // namespace marrowfen::shell::gtk
