#pragma once
// How much of a source's metadata an output keeps.

#include <optional>
#include <string_view>

namespace marrowfen::converter::metadata {

enum class Level {
    Keep,        // everything (but what the converted pixels make untrue)
    NoLocation,  // without where the photo was taken: GPS, XMP location fields
    NoPersonal,  // also without whose camera took it: owner, serial numbers, maker notes
    None,        // no EXIF or XMP at all
};

// The level a `Metadata` setting names: "keep" (or empty), "no-location",
// "no-personal", "none"; nullopt for anything else.
inline std::optional<Level> levelFromText(std::string_view text) {
    if (text.empty() || text == "keep") return Level::Keep;
    if (text == "no-location") return Level::NoLocation;
    if (text == "no-personal") return Level::NoPersonal;
    if (text == "none") return Level::None;
    return std::nullopt;
}

inline bool withoutLocation(Level level) { return level != Level::Keep; }
inline bool withoutPersonal(Level level) {
    return level == Level::NoPersonal || level == Level::None;
}

}  // namespace marrowfen::converter::metadata
