// The arguments of a page call, decoded into the backend's records as every bound
// method would decode them. An input is a JSON array: the method's name, then its
// arguments, e.g. ["SavePreset","Web",{"quality":80}]. Every record reader also
// meets every element (the replies of the web service among them), and a record
// that decodes must come back unchanged from its own JSON.

#include <cstddef>
#include <cstdint>
#include <cstdio>
#include <cstdlib>

#include <nlohmann/json.hpp>

#include "app/bindings.hpp"
#include "app/issue_report.hpp"
#include "app/update_check.hpp"
#include "converter/records.hpp"
#include "presets/preset.hpp"

using namespace marrowfen;
using nlohmann::json;

namespace {

template <typename Read>
void roundTrip(const json& value, Read read) {
    auto first = read(value);
    if (!first) return;
    const json written = json::parse(toJson(*first).dump());
    auto second = read(written);
    if (!second || !(*second == *first)) {
        std::fprintf(stderr, "record changed on its way back through JSON: %s\n",
                     value.dump().c_str());
        std::abort();
    }
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    const json input = json::parse(data, data + size, nullptr, /*allow_exceptions=*/false);
    if (input.is_discarded() || !input.is_array() || input.empty()) return 0;

    if (input[0].is_string()) {
        const json args(input.begin() + 1, input.end());
        (void)app::decodeArguments(input[0].get_ref<const std::string&>(), args);
        // Every method, so that one input reaches every kind of parameter.
        for (const auto& method : app::methodNames()) (void)app::decodeArguments(method, args);
    }
    for (const auto& value : input) {
        using namespace converter;
        using namespace online;
        roundTrip(value, imageFileFromJson);
        roundTrip(value, imageEditsFromJson);
        roundTrip(value, settingsFromJson);
        roundTrip(value, resultFromJson);
        roundTrip(value, presets::presetFromJson);
        roundTrip(value, issueReportRequestFromJson);
        roundTrip(value, appEnvironmentFromJson);
        roundTrip(value, versionInfoFromJson);
    }
    return 0;
}
