#pragma once
// The development host's HTTP side: the embedded page and its runtime, the
// bridge's WebSocket that carries calls to the backend and events back, and
// the test-control endpoints, all on 127.0.0.1 behind the access policy.

#include <chrono>
#include <cstdint>
#include <functional>
#include <string_view>
#include <memory>
#include <string>

#include "base/error.hpp"
#include "shell/gtk/bridge.hpp"
#include "shell/shell.hpp"
#include "tools/devhost/access.hpp"

namespace marrowfen::devhost {

struct ServerOptions {
    std::uint16_t port = 0;  // 0: a free port the system picks
    std::string token;       // empty: a fresh one from the secure random source
    // How long a control drop waits for the page to say where it landed.
    std::chrono::milliseconds dropTimeout{5000};
    // The methods answered on a lane of their own, never behind slow calls
    // (see shell::gtk::CallLimits::quick).
    std::function<bool(std::string_view method)> quickCall;
};

class Server {
public:
    // Listens at once, but serves nothing until run(). The calling thread's
    // default main context is the server's: run() must be called there.
    // `call` serves the page's calls, each on a worker thread of its own.
    static Expected<std::unique_ptr<Server>> start(ServerOptions options,
                                                   shell::gtk::CallRunner::Method call);
    ~Server();

    Server(const Server&) = delete;
    Server& operator=(const Server&) = delete;

    // The shell to hand to the backend's start-up hook.
    shell::Shell& shell();
    const AccessPolicy& access() const;

    // Serves until stop() (from any thread, or a signal handler's source),
    // the shell's quit, or SIGINT/SIGTERM when `handleSignals` was asked for.
    void run(bool handleSignals = false);
    void stop();

    // After run(): refuses new calls and waits for those still running, so
    // the backend can be shut down safely afterwards.
    void finishCalls();

private:
    struct Impl;
    explicit Server(std::unique_ptr<Impl> impl);
    std::unique_ptr<Impl> impl_;
};

}  // namespace marrowfen::devhost
