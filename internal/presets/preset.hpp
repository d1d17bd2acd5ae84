#pragma once
// A named, saved copy of a whole conversion settings record.

#include <cstdint>
#include <string>

#include <nlohmann/json.hpp>

#include "base/error.hpp"
#include "converter/records.hpp"

namespace marrowfen::presets {

struct Preset {
    std::string ID;  // random version-4 UUID, fixed at creation
    std::string Name;
    converter::Settings Settings;
    std::int64_t CreatedAt = 0;  // milliseconds since the Unix epoch
    bool operator==(const Preset&) const = default;
};

// {"id","name","settings","createdAt"} in that order.
nlohmann::ordered_json toJson(const Preset& preset);
// Tolerant like the other records: missing or null keys keep zero values.
Expected<Preset> presetFromJson(const nlohmann::json& j);

// The settings column: compact JSON of the record, numbers in shortest form.
Expected<std::string> encodeSettings(const converter::Settings& settings);
// Any JSON object; unknown keys ignored, missing keys zero. Invalid JSON is an error.
Expected<converter::Settings> decodeSettings(std::string_view text);

}  // namespace marrowfen::presets
