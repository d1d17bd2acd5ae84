#pragma once
// The four records the engine exchanges with the page and stores in presets.
// Plain values; JSON keys are lower camel case and written in declaration order.

#include <cstdint>
#include <string>
#include <vector>

#include <nlohmann/json.hpp>

#include "base/error.hpp"

namespace marrowfen::converter {

using ordered_json = nlohmann::ordered_json;

struct ImageEdits {
    bool CropEnabled = false;
    double CropX = 0;
    double CropY = 0;
    double CropW = 0;
    double CropH = 0;
    double Brightness = 0;
    double Contrast = 0;
    double Saturation = 0;
    double Sharpness = 0;
    bool operator==(const ImageEdits&) const = default;
};

struct ImageFile {
    std::string ID;
    std::string Path;
    std::string Name;
    std::string Ext;
    std::int64_t Size = 0;
    std::int64_t Width = 0;
    std::int64_t Height = 0;
    std::string Thumb;
    std::string Status;
    std::string Error;
    std::string Output;
    ImageEdits Edits;
    bool operator==(const ImageFile&) const = default;
};

// One of several outputs a run writes from each source. A field left at its zero
// value (no format, quality 0, no resize mode) takes the run's own setting; every
// other setting (naming, metadata, watermark, lossless, progressive) is the run's.
struct OutputVariant {
    // Put after the name the naming settings give, before the extension.
    std::string Suffix;
    std::string OutputFormat;
    std::int64_t Quality = 0;
    std::string ResizeMode;
    std::int64_t ResizeWidth = 0;
    std::int64_t ResizeHeight = 0;
    bool operator==(const OutputVariant&) const = default;
};

struct Settings {
    std::string OutputFormat;
    std::int64_t Quality = 0;
    bool Lossless = false;
    bool Progressive = false;
    bool StripMetadata = false;
    std::string ResizeMode;
    std::int64_t ResizeWidth = 0;
    std::int64_t ResizeHeight = 0;
    // Decode every picture whole before the resize, as older versions did, even
    // where a reduced decode would do, and resize every variant from that whole
    // picture rather than from a larger variant's: the same pixels bit for bit.
    bool ExactDecode = false;
    std::string OutputDir;
    std::string NamingPattern;
    std::string NamingPrefix;
    std::string NamingSuffix;
    std::string FindText;
    std::string ReplaceText;
    // FindText is an ECMAScript regular expression and ReplaceText may name its
    // groups ($1); false: both are plain text.
    bool FindRegex = false;
    // "lower", "upper" or "title" change the expanded pattern's case; anything
    // else keeps it.
    std::string NamingCase;
    // "_" or "-" replaces each blank of the expanded pattern; anything else keeps them.
    std::string NamingSpaces;
    bool Overwrite = false;
    bool WatermarkEnabled = false;
    std::string WatermarkPath;
    double WatermarkOpacity = 0;
    std::string WatermarkPositionH;
    std::string WatermarkPositionV;
    std::int64_t WatermarkScale = 0;
    std::int64_t WatermarkPadding = 0;
    // Empty: one output per source, as the settings above describe it. Otherwise one
    // output per variant, in this order, all from one decode of the source.
    std::vector<OutputVariant> Variants;
    bool operator==(const Settings&) const = default;
};

struct Result {
    std::string ID;
    bool Success = false;
    std::string Output;
    std::string Error;
    std::int64_t Duration = 0;
    // The output is the source's bytes (or a JPEG's without its metadata segments),
    // not a new encoding.
    bool Lossless = false;
    // Which of the settings' variants this output is; 0 without variants. A file
    // with variants has one Result per variant.
    std::int64_t Variant = 0;
    bool operator==(const Result&) const = default;
};

ordered_json toJson(const ImageEdits& edits);
ordered_json toJson(const OutputVariant& variant);
ordered_json toJson(const ImageFile& file);
ordered_json toJson(const Settings& settings);
ordered_json toJson(const Result& result);

// Tolerant readers: missing or null keys keep the zero value, unknown keys are
// ignored, a value of the wrong type is an error naming the field.
Expected<ImageEdits> imageEditsFromJson(const nlohmann::json& j);
Expected<OutputVariant> outputVariantFromJson(const nlohmann::json& j);
Expected<ImageFile> imageFileFromJson(const nlohmann::json& j);
Expected<Settings> settingsFromJson(const nlohmann::json& j);
Expected<Result> resultFromJson(const nlohmann::json& j);

}  // namespace marrowfen::converter
