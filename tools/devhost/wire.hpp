#pragma once
// The messages on the bridge's WebSocket, JSON text in both directions.
//
// Page to host:
//   {"kind":"call","id":7,"method":"GetPresets","args":[]}
//   {"kind":"openURL","url":"https://…"}
//   {"kind":"dropped","id":3,"accepted":true,"x":640,"y":400}
// Host to page:
//   {"kind":"result","id":7,"ok":true,"value":[…]}
//   {"kind":"result","id":7,"ok":false,"error":"…"}
//   {"kind":"event","name":"conversion:result","values":[…]}
//   {"kind":"drop","id":3,"paths":["/…"]}              (under the middle)
//   {"kind":"drop","id":3,"paths":["/…"],"x":10,"y":20}

#include <cstdint>
#include <optional>
#include <utility>
#include <string>
#include <string_view>
#include <vector>

#include <nlohmann/json.hpp>

#include "base/error.hpp"
#include "shell/gtk/bridge.hpp"

namespace marrowfen::devhost {

struct PageMessage {
    enum class Kind { Call, OpenURL, Dropped };
    Kind kind = Kind::Call;
    std::int64_t id = 0;   // Call, Dropped
    std::string method;    // Call
    nlohmann::json args;   // Call: always an array
    std::string url;       // OpenURL
    bool accepted = false; // Dropped
    double x = 0, y = 0;   // Dropped
};

// A malformed call that still names its id comes back as an error together
// with that id, so the page's promise can be settled with it.
struct WireError {
    std::int64_t id = 0;  // 0: no id to answer
    Error error;
};

std::expected<PageMessage, WireError> parsePageMessage(std::string_view text);

std::string resultMessage(std::int64_t id, const shell::gtk::CallOutcome& outcome);
std::string eventMessage(std::string_view name, const std::vector<nlohmann::ordered_json>& values);
std::string dropMessage(std::int64_t id, const std::vector<std::string>& paths,
                        std::optional<std::pair<double, double>> at = std::nullopt);

}  // namespace marrowfen::devhost
