/*
 * Turns the JSON bodies of the test control requests into a DialogAnswer, an EmitRequest or a
 * DropRequest. Each parser takes the same steps: parseObject refuses text that is too deeply
 * nested, is not JSON or is not an object; onlyKeys refuses any key outside its list; field checks
 * follow. Every error message begins with the `what` the parser passes in, so a failure names the
 * kind of request it came from.
 */
#include "tools/devhost/control.hpp"

#include "base/json_depth.hpp"
#include "base/path_text.hpp"

namespace marrowfen::devhost {
namespace {

using Json = nlohmann::ordered_json;

// The nesting depth is checked on the raw text before parsing. With exceptions off, malformed
// input comes back as a discarded value instead of throwing.
Expected<Json> parseObject(std::string_view body, std::string_view what) {
    if (!jsonDepthWithin(body)) return fail(std::string(what) + ": the body is nested too deeply");
    Json value = Json::parse(body, nullptr, /*allow_exceptions=*/false);
    if (value.is_discarded()) return fail(std::string(what) + ": the body is not JSON");
    if (!value.is_object()) return fail(std::string(what) + ": the body is not a JSON object");
    return value;
}

// A single unknown key fails the whole body, so a misspelt key is reported rather than silently
// ignored.
Expected<void> onlyKeys(const Json& object, std::initializer_list<std::string_view> allowed,
                        std::string_view what) {
    for (const auto& [key, value] : object.items()) {
        bool known = false;
        for (auto name : allowed) known = known || key == name;
        if (!known) return fail(std::string(what) + ": unknown key \"" + key + "\"");
    }
    return {};
}

// The leading-'/' test runs on the converted path, not the raw text. An empty result is refused as
// well.
Expected<std::string> absolutePath(const Json& value, std::string_view what) {
    if (!value.is_string()) return fail(std::string(what) + ": a path is not a text");
    // Tests name files that are not UTF-8 as the page would: escaped.
    std::string path = pathFromText(value.get_ref<const std::string&>());
    if (path.empty() || path.front() != '/') {
        return fail(std::string(what) + ": \"" + path + "\" is not an absolute path");
    }
    return path;
}

// The first bad item fails the whole list. An empty array yields an empty list: parseDropRequest
// refuses that, but a dialog answer accepts it.
Expected<std::vector<std::string>> pathList(const Json& value, std::string_view what) {
    if (!value.is_array()) return fail(std::string(what) + ": \"paths\" is not a list");
    std::vector<std::string> paths;
    for (const auto& item : value) {
        auto path = absolutePath(item, what);
        if (!path) return std::unexpected(path.error());
        paths.push_back(std::move(*path));
    }
    return paths;
}

}  // namespace

Expected<DialogAnswer> parseDialogAnswer(std::string_view body) {
    constexpr std::string_view what = "dialog answer";
    auto object = parseObject(body, what);
    if (!object) return std::unexpected(object.error());
    if (auto known = onlyKeys(*object, {"paths", "path", "cancel"}, what); !known) {
        return std::unexpected(known.error());
    }
    // onlyKeys has already limited the keys to these three, so a size of one means exactly one of
    // them. An empty object {} fails here.
    if (object->size() != 1) {
        return fail("dialog answer: give exactly one of \"paths\", \"path\" or \"cancel\"");
    }
    DialogAnswer answer;
    if (const auto it = object->find("paths"); it != object->end()) {
        auto paths = pathList(*it, what);
        if (!paths) return std::unexpected(paths.error());
        answer.kind = DialogAnswer::Kind::Paths;
        answer.paths = std::move(*paths);
    } else if (const auto it = object->find("path"); it != object->end()) {
        auto path = absolutePath(*it, what);
        if (!path) return std::unexpected(path.error());
        answer.kind = DialogAnswer::Kind::Path;
        answer.path = std::move(*path);
    } else {
        const auto& cancel = object->at("cancel");
        // Only JSON true is accepted. false, 1 and "true" are refused.
        if (cancel != true) return fail("dialog answer: \"cancel\" must be true");
        answer.kind = DialogAnswer::Kind::Cancel;
    }
    return answer;
}

Expected<EmitRequest> parseEmitRequest(std::string_view body) {
    constexpr std::string_view what = "event";
    auto object = parseObject(body, what);
    if (!object) return std::unexpected(object.error());
    if (auto known = onlyKeys(*object, {"event", "values"}, what); !known) {
        return std::unexpected(known.error());
    }
    EmitRequest request;
    const auto name = object->find("event");
    if (name == object->end() || !name->is_string() || name->get_ref<const std::string&>().empty()) {
        return fail("event: \"event\" must be a non-empty text");
    }
    request.event = name->get<std::string>();
    if (const auto values = object->find("values"); values != object->end()) {
        if (!values->is_array()) return fail("event: \"values\" is not a list");
        // The elements are copied as JSON values of any type. Without "values" the list stays
        // empty.
        request.values.assign(values->begin(), values->end());
    }
    return request;
}

Expected<DropRequest> parseDropRequest(std::string_view body) {
    constexpr std::string_view what = "drop";
    auto object = parseObject(body, what);
    if (!object) return std::unexpected(object.error());
    if (auto known = onlyKeys(*object, {"paths", "x", "y"}, what); !known) {
        return std::unexpected(known.error());
    }
    const auto it = object->find("paths");
    if (it == object->end()) return fail("drop: \"paths\" is missing");
    auto paths = pathList(*it, what);
    if (!paths) return std::unexpected(paths.error());
    if (paths->empty()) return fail("drop: nothing to drop");
    DropRequest request{std::move(*paths), std::nullopt};
    const auto x = object->find("x");
    const auto y = object->find("y");
    // x and y must come together or not at all: {"paths":["/a"],"x":3} fails. Without both of
    // them, `at` stays empty.
    if ((x == object->end()) != (y == object->end())) return fail("drop: give both \"x\" and \"y\"");
    if (x != object->end()) {
        if (!x->is_number() || !y->is_number() || x->get<double>() < 0 || y->get<double>() < 0) {
            return fail("drop: \"x\" and \"y\" must be numbers from 0 up");
        }
        request.at = std::pair{x->get<double>(), y->get<double>()};
    }
    return request;
}

}  // namespace marrowfen::devhost
