#include "shell/gtk/bridge.hpp"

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
    return "window.__marrowfenDispatch&&window.__marrowfenDispatch(" + toScriptJson(message) + ");";
}

std::string dropScript(double x, double y, const std::vector<std::string>& paths) {
    Json message = Json::array({"drop", x, y, Json(paths)});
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

CallRunner::CallRunner(Method method, UiQueue& ui) : state_(std::make_shared<State>()), ui_(ui) {
    state_->method = std::move(method);
}

CallRunner::~CallRunner() {
    close();
    std::unique_lock lock(state_->mutex);
    state_->idle.wait(lock, [&] { return state_->running == 0; });
}

void CallRunner::start(std::string method, Args args, Settle settle) {
    {
        std::lock_guard lock(state_->mutex);
        if (!state_->closed) {
            ++state_->running;
        } else {
            ui_.post([settle = std::move(settle)] {
                settle({false, "the application is shutting down"});
            });
            return;
        }
    }
    std::thread([state = state_, &ui = ui_, method = std::move(method), args = std::move(args),
                 settle = std::move(settle)]() mutable {
        CallOutcome outcome = runCall(state->method, method, args);
        ui.post([settle = std::move(settle), outcome = std::move(outcome)] { settle(outcome); });
        std::lock_guard lock(state->mutex);
        if (--state->running == 0) state->idle.notify_all();
    }).detach();
}

void CallRunner::close() {
    std::lock_guard lock(state_->mutex);
    state_->closed = true;
}

std::size_t CallRunner::running() const {
    std::lock_guard lock(state_->mutex);
    return state_->running;
}

void CallRunner::waitIdle(const std::function<void()>& pump) {
    for (;;) {
        pump();
        std::unique_lock lock(state_->mutex);
        if (state_->idle.wait_for(lock, std::chrono::milliseconds(10),
                                  [&] { return state_->running == 0; })) {
            return;
        }
    }
}

}  // namespace marrowfen::shell::gtk
