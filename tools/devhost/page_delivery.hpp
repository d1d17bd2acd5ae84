#pragma once
// The embedded page as the development host serves it: the same files and
// security policy as in the desktop window, with the host's own runtime put
// in front of the page's script and the bridge's WebSocket address allowed.

#include <string>
#include <string_view>
#include <utility>
#include <vector>

namespace marrowfen::devhost {

// Where the runtime script is served; no file of the page can have this name.
inline constexpr std::string_view kRuntimePath = "/__devhost/runtime.js";
// The WebSocket of the bridge.
inline constexpr std::string_view kBridgePath = "/bridge";

// The runtime that defines window.__host over the bridge's WebSocket.
std::string_view runtimeScript();

// The document with a classic script tag for the runtime placed before any
// other script, so window.__host exists when the page's module runs.
std::string withRuntime(std::string_view indexHtml);

// The policy with `source` added to connect-src (a connect-src directive is
// added when the policy has none).
std::string allowConnecting(std::string_view policy, std::string_view source);

// The headers of every served file: the desktop shell's, with the bridge's
// ws:// address allowed and the token kept out of any Referer.
std::vector<std::pair<std::string, std::string>> responseHeaders(std::string_view wsOrigin);

}  // namespace marrowfen::devhost
