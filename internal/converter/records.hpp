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
    // The folder the file was found in, relative to the folder that was dropped or
    // picked ("2024/summer"); empty for a file given by itself or found directly in
    // that folder. An output folder receives the file in this sub-folder of it.
    std::string RelativeDir;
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
    // What of the source's EXIF and XMP goes with the output: "keep" (also the
    // empty text), "no-location" (without GPS and the XMP location fields),
    // "no-personal" (also without the owner's name, serial numbers and maker
    // notes) or "none". A stored record's old "stripMetadata" reads as "none"
    // (true) or "keep" (false).
    std::string Metadata;
    // At most this many KB (1,024 bytes) per output: JPEG, lossy WebP, HEIC, AVIF
    // and lossy JPEG XL lower their quality below Quality until the file fits.
    // 0 or less: no limit.
    std::int64_t MaxSizeKb = 0;
    // A photo tagged with a profile wider than sRGB (Display P3, Adobe RGB) keeps
    // its colours and that profile, in formats that can carry one.
    bool KeepWideColour = false;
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
    // The sources themselves are renamed (moved) to their new names instead of
    // copied; only for runs that write every file's own bytes unchanged.
    bool MoveOriginals = false;
    bool WatermarkEnabled = false;
    std::string WatermarkPath;
    double WatermarkOpacity = 0;
    std::string WatermarkPositionH;
    std::string WatermarkPositionV;
    std::int64_t WatermarkScale = 0;
    std::int64_t WatermarkPadding = 0;
    // An output larger than its source is not written: the source's own bytes go
    // under the output's name instead when they can stand in for it (same format,
    // same pixels), and otherwise the file is skipped.
    bool NeverLarger = false;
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
    // Written at the lowest quality and still larger than MaxSizeKb.
    bool OverBudget = false;
    // The source's size in bytes, and the output's as written; for a skipped file
    // the size the encoding came to, which was not written.
    std::int64_t SourceSize = 0;
    std::int64_t OutputSize = 0;
    // With NeverLarger: the output is the source's bytes because the encoding came
    // out larger; or Skipped says why nothing was written for that reason (a
    // success without an output path), empty otherwise.
    bool KeptOriginal = false;
    std::string Skipped;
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
