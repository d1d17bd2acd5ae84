// marrowfen-devhost: the embedded page and the real backend, served to a
// browser on 127.0.0.1 for development and the browser tests.
//
//   marrowfen-devhost [--port N] [--service-url URL]
//
// Prints the page's address (with its token) on one line of standard output
// once it is ready, and serves until SIGINT or SIGTERM.

#include <charconv>
#include <cstdio>
#include <string>
#include <string_view>

#include "app/app.hpp"
#include "app/bindings.hpp"
#include "base/allocator.hpp"
#include "tools/devhost/server.hpp"

namespace {

constexpr const char* kUsage =
    "usage: marrowfen-devhost [--port N] [--service-url URL]\n"
    "  --port N           listen on 127.0.0.1:N (default, or 0: a free port)\n"
    "  --service-url URL  base address of the update check and issue report\n";

struct Options {
    std::uint16_t port = 0;
    std::string serviceUrl;
};

bool parsePort(std::string_view text, std::uint16_t& port) {
    unsigned value = 0;
    const auto [end, ec] = std::from_chars(text.data(), text.data() + text.size(), value);
    if (ec != std::errc() || end != text.data() + text.size() || value > 65535) {
        return false;
    }
    port = static_cast<std::uint16_t>(value);
    return true;
}

bool isWebAddress(std::string_view url) {
    return url.starts_with("http://") || url.starts_with("https://");
}

// Returns false (after saying why) for anything it does not understand.
bool parseArguments(int argc, char** argv, Options& options, bool& help) {
    for (int i = 1; i < argc; ++i) {
        const std::string_view arg = argv[i];
        std::string_view value;
        auto takeValue = [&](std::string_view name) {
            if (arg.starts_with(std::string(name) + "=")) {
                value = arg.substr(name.size() + 1);
                return true;
            }
            if (arg == name && i + 1 < argc) {
                value = argv[++i];
                return true;
            }
            return false;
        };
        if (arg == "--help" || arg == "-h") {
            help = true;
        } else if (arg.starts_with("--port")) {
            if (!takeValue("--port") || !parsePort(value, options.port)) {
                std::fprintf(stderr, "marrowfen-devhost: --port needs a number from 0 to 65535\n");
                return false;
            }
        } else if (arg.starts_with("--service-url")) {
            if (!takeValue("--service-url") || !isWebAddress(value)) {
                std::fprintf(stderr,
                             "marrowfen-devhost: --service-url needs an http:// or https:// address\n");
                return false;
            }
            options.serviceUrl = std::string(value);
            while (options.serviceUrl.ends_with('/')) options.serviceUrl.pop_back();
        } else {
            std::fprintf(stderr, "marrowfen-devhost: unknown argument \"%s\"\n", argv[i]);
            return false;
        }
    }
    return true;
}

}  // namespace

int main(int argc, char** argv) {
    using namespace marrowfen;
    configureAllocator();

    Options options;
    bool help = false;
    if (!parseArguments(argc, argv, options, help)) {
        std::fputs(kUsage, stderr);
        return 2;
    }
    if (help) {
        std::fputs(kUsage, stdout);
        return 0;
    }

    // The real stores in the user's configuration folder; only the service
    // address may be moved, so tests can answer the online calls themselves.
    app::AppConfig config;
    if (!options.serviceUrl.empty()) {
        config.service.baseUrl = options.serviceUrl;
        config.service.devBaseUrl = options.serviceUrl;
    }
    app::App backend(config);

    devhost::ServerOptions serverOptions;
    serverOptions.port = options.port;
    serverOptions.quickCall = app::isQuickCall;
    auto server = devhost::Server::start(
        serverOptions, [&backend](const std::string& method, const nlohmann::json& args) {
            return app::call(backend, method, args);
        });
    if (!server) {
        std::fprintf(stderr, "Error: %s\n", server.error().message().c_str());
        return 1;
    }

    // The start-up hook finishes before the address is known to anyone, so
    // no call can come before it.
    backend.startup((*server)->shell());
    std::printf("%s\n", (*server)->access().pageUrl().c_str());
    std::fflush(stdout);

    (*server)->run(/*handleSignals=*/true);
    // As in the desktop shell: the hook ends a running conversion after its
    // files under way, then the calls still running are waited for.
    backend.shutdown();
    (*server)->finishCalls();
    return 0;
}
