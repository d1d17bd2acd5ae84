#include "tools/devhost/wire.hpp"

#include <cmath>

#include "base/json_depth.hpp"
#include "base/path_text.hpp"

namespace marrowfen::devhost {
namespace {

using Json = nlohmann::ordered_json;

// Text frames must be UTF-8: a file name in another encoding becomes U+FFFD
// rather than a message the browser drops.
std::string dump(const Json& value) {
    return value.dump(-1, ' ', false, Json::error_handler_t::replace);
}

std::unexpected<WireError> wireFail(std::int64_t id, std::string message) {
    return std::unexpected(WireError{id, Error(std::move(message))});
}

}  // namespace

std::expected<PageMessage, WireError> parsePageMessage(std::string_view text) {
    if (!jsonDepthWithin(text)) return wireFail(0, "bridge: message nested too deeply");
    const nlohmann::json message = nlohmann::json::parse(text, nullptr, false);
    if (message.is_discarded() || !message.is_object()) {
        return wireFail(0, "bridge: malformed message");
    }
    std::int64_t id = 0;
    if (const auto it = message.find("id"); it != message.end()) {
        if (!it->is_number_integer() || it->get<std::int64_t>() <= 0) {
            return wireFail(0, "bridge: a message id must be a positive integer");
        }
        id = it->get<std::int64_t>();
    }
    const auto kind = message.find("kind");
    if (kind == message.end() || !kind->is_string()) {
        return wireFail(id, "bridge: message without a kind");
    }
    const auto& name = kind->get_ref<const std::string&>();

    PageMessage out;
    out.id = id;
    if (name == "dropped") {
        if (id == 0) return wireFail(0, "bridge: a drop answer without an id");
        const auto accepted = message.find("accepted");
        if (accepted == message.end() || !accepted->is_boolean()) {
            return wireFail(0, "bridge: a drop answer without \"accepted\"");
        }
        out.kind = PageMessage::Kind::Dropped;
        out.accepted = accepted->get<bool>();
        if (const auto x = message.find("x"); x != message.end() && x->is_number()) out.x = *x;
        if (const auto y = message.find("y"); y != message.end() && y->is_number()) out.y = *y;
        return out;
    }

    // Calls and addresses read exactly as the desktop shell reads them.
    auto host = shell::gtk::parseHostMessage(text);
    if (!host) return wireFail(id, host.error().message());
    switch (host->kind) {
        case shell::gtk::HostMessage::Kind::Call:
            if (id == 0) return wireFail(0, "bridge: a call without an id");
            out.kind = PageMessage::Kind::Call;
            out.method = std::move(host->method);
            out.args = std::move(host->args);
            return out;
        case shell::gtk::HostMessage::Kind::OpenURL:
            out.kind = PageMessage::Kind::OpenURL;
            out.url = std::move(host->url);
            return out;
        default:
            // Window commands are answered by the runtime itself: there is no
            // window to maximise, move or put in full screen.
            return wireFail(id, "bridge: \"" + name + "\" has no meaning without a window");
    }
}

std::string resultMessage(std::int64_t id, const shell::gtk::CallOutcome& outcome) {
    if (!outcome.ok) {
        return dump(Json{{"kind", "result"}, {"id", id}, {"ok", false}, {"error", outcome.payload}});
    }
    // The payload is already JSON text; splicing it keeps its key order and
    // spares a second parse of a possibly large answer.
    std::string head = dump(Json{{"kind", "result"}, {"id", id}, {"ok", true}});
    head.pop_back();  // the closing brace
    head += ",\"value\":";
    head += outcome.payload.empty() ? "null" : outcome.payload;
    head += "}";
    return head;
}

std::string eventMessage(std::string_view name, const std::vector<Json>& values) {
    return dump(Json{{"kind", "event"}, {"name", std::string(name)}, {"values", Json(values)}});
}

std::string dropMessage(std::int64_t id, const std::vector<std::string>& paths,
                        std::optional<std::pair<double, double>> at) {
    Json texts = Json::array();
    for (const auto& path : paths) texts.push_back(pathToText(path));
    Json message{{"kind", "drop"}, {"id", id}, {"paths", std::move(texts)}};
    if (at) {
        message["x"] = at->first;
        message["y"] = at->second;
    }
    return dump(message);
}

}  // namespace marrowfen::devhost
