#pragma once
// The test-control requests: their JSON bodies, read strictly so that a test
// with a typo fails loudly instead of driving the page with a wrong answer.
//
//   POST /control/dialog  {"paths": [...]} | {"path": "..."} | {"cancel": true}
//   POST /control/emit    {"event": "menu:clear-all", "values": []}
//   POST /control/drop    {"paths": [...]}, optionally "x" and "y" (default: the middle)

#include <optional>
#include <string>
#include <utility>
#include <string_view>
#include <vector>

#include <nlohmann/json.hpp>

#include "base/error.hpp"

namespace marrowfen::devhost {

// The answer of one native dialog, queued before the page opens it.
struct DialogAnswer {
    enum class Kind { Paths, Path, Cancel };
    Kind kind = Kind::Cancel;
    std::vector<std::string> paths;  // Paths
    std::string path;                // Path
    bool operator==(const DialogAnswer&) const = default;
};

struct EmitRequest {
    std::string event;
    std::vector<nlohmann::ordered_json> values;
};

struct DropRequest {
    std::vector<std::string> paths;
    // Where in the page's viewport, in CSS pixels; none: the middle.
    std::optional<std::pair<double, double>> at;
};

// Exactly one of the three forms; paths are absolute, as a native dialog gives them.
Expected<DialogAnswer> parseDialogAnswer(std::string_view body);
// A non-empty event name; "values" may be left out (no values).
Expected<EmitRequest> parseEmitRequest(std::string_view body);
// At least one absolute path; "x" and "y" come together, as numbers from 0 up.
Expected<DropRequest> parseDropRequest(std::string_view body);

}  // namespace marrowfen::devhost
