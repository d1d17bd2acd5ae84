#include "preset.hpp"

#include <cmath>
#include <cstdint>

#include "base/json_fields.hpp"

namespace marrowfen::presets {

nlohmann::ordered_json toJson(const Preset& p) {
    nlohmann::ordered_json j;
    j["id"] = p.ID;
    j["name"] = p.Name;
    j["settings"] = converter::toJson(p.Settings);
    j["createdAt"] = p.CreatedAt;
    return j;
}

Expected<Preset> presetFromJson(const nlohmann::json& j) {
    Preset p;
    json_fields::Reader r(j, "preset");
    r.text("id", p.ID);
    r.text("name", p.Name);
    r.object("settings", p.Settings, converter::settingsFromJson);
    r.integer("createdAt", p.CreatedAt);
    if (!r.ok()) return fail(r.error());
    return p;
}

Expected<std::string> encodeSettings(const converter::Settings& settings) {
    nlohmann::ordered_json j = converter::toJson(settings);
    for (auto it = j.begin(); it != j.end(); ++it) {
        if (!it->is_number_float()) continue;
        double d = it->get<double>();
        // NaN or infinity would be written as null and come back as 0: refuse
        // rather than store a different preset than the one given.
        if (!std::isfinite(d))
            return fail("encode settings: field \"" + it.key() + "\" is not a finite number");
        // Shortest form: a whole number is written without a fraction ("1", not "1.0").
        if (std::trunc(d) == d && std::fabs(d) < 9.0e15) *it = static_cast<std::int64_t>(d);
    }
    try {
        return j.dump();
    } catch (const nlohmann::json::exception& e) {
        // Texts that are not valid UTF-8 cannot be written as JSON.
        return fail(std::string("encode settings: ") + e.what());
    }
}

Expected<converter::Settings> decodeSettings(std::string_view text) {
    auto j = nlohmann::json::parse(text, nullptr, /*allow_exceptions=*/false);
    if (j.is_discarded()) return fail("decode settings: not valid JSON");
    return converter::settingsFromJson(j);
}

}  // namespace marrowfen::presets
