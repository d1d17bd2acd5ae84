/*
 * Converts the four records of records.hpp, plus the edits nested in a file and the variants
 * listed in settings, to and from JSON. Each toJson builds an ordered_json key by key, so keys
 * come out in the order the assignments run. Each fromJson walks the same keys through a
 * json_fields Reader and checks r.ok() only once, after every field, so one bad field fails the
 * whole record. A field added to a struct needs a line in both its writer and its reader, under
 * the same key.
 */
#include "records.hpp"

#include "base/json_fields.hpp"
#include "base/path_text.hpp"

namespace marrowfen::converter {

using json_fields::Reader;

// Crop and the four adjustments are doubles here and are read back with r.number, while the
// integer fields of the other records go through r.integer; a field that changes type must change
// on both sides.
ordered_json toJson(const ImageEdits& e) {
    ordered_json j;
    j["cropEnabled"] = e.CropEnabled;
    j["cropX"] = e.CropX;
    j["cropY"] = e.CropY;
    j["cropW"] = e.CropW;
    j["cropH"] = e.CropH;
    j["brightness"] = e.Brightness;
    j["contrast"] = e.Contrast;
    j["saturation"] = e.Saturation;
    j["sharpness"] = e.Sharpness;
    return j;
}

ordered_json toJson(const OutputVariant& v) {
    ordered_json j;
    j["suffix"] = v.Suffix;
    j["outputFormat"] = v.OutputFormat;
    j["quality"] = v.Quality;
    j["resizeMode"] = v.ResizeMode;
    j["resizeWidth"] = v.ResizeWidth;
    j["resizeHeight"] = v.ResizeHeight;
    return j;
}

ordered_json toJson(const ImageFile& f) {
    ordered_json j;
    j["id"] = f.ID;
    // Path-like fields (path, name, ext, error, output, relativeDir) go through pathToText here
    // and come back through r.path in imageFileFromJson; a field moved between plain text and path
    // handling must change in both places.
    j["path"] = pathToText(f.Path);
    j["name"] = pathToText(f.Name);
    j["ext"] = pathToText(f.Ext);
    j["size"] = f.Size;
    j["width"] = f.Width;
    j["height"] = f.Height;
    j["thumb"] = f.Thumb;
    j["status"] = f.Status;
    j["error"] = pathToText(f.Error);
    j["output"] = pathToText(f.Output);
    // The edits nest as an object of their own, read back by r.object with imageEditsFromJson.
    j["edits"] = toJson(f.Edits);
    j["relativeDir"] = pathToText(f.RelativeDir);
    return j;
}

ordered_json toJson(const Settings& s) {
    ordered_json j;
    j["outputFormat"] = s.OutputFormat;
    j["quality"] = s.Quality;
    j["lossless"] = s.Lossless;
    j["progressive"] = s.Progressive;
    // Only the metadata level is written, never the old stripMetadata key, so a record read
    // through settingsFromJson and written again comes out in the new form.
    j["metadata"] = s.Metadata;
    j["maxSizeKb"] = s.MaxSizeKb;
    j["keepWideColour"] = s.KeepWideColour;
    j["resizeMode"] = s.ResizeMode;
    j["resizeWidth"] = s.ResizeWidth;
    j["resizeHeight"] = s.ResizeHeight;
    j["exactDecode"] = s.ExactDecode;
    j["outputDir"] = pathToText(s.OutputDir);
    j["namingPattern"] = s.NamingPattern;
    j["namingPrefix"] = s.NamingPrefix;
    j["namingSuffix"] = s.NamingSuffix;
    j["findText"] = s.FindText;
    j["replaceText"] = s.ReplaceText;
    j["findRegex"] = s.FindRegex;
    j["namingCase"] = s.NamingCase;
    j["namingSpaces"] = s.NamingSpaces;
    j["overwrite"] = s.Overwrite;
    j["moveOriginals"] = s.MoveOriginals;
    j["watermarkEnabled"] = s.WatermarkEnabled;
    j["watermarkPath"] = pathToText(s.WatermarkPath);
    j["watermarkOpacity"] = s.WatermarkOpacity;
    j["watermarkPositionH"] = s.WatermarkPositionH;
    j["watermarkPositionV"] = s.WatermarkPositionV;
    j["watermarkScale"] = s.WatermarkScale;
    j["watermarkPadding"] = s.WatermarkPadding;
    j["neverLarger"] = s.NeverLarger;
    // The array is written even with no variants, as [], which settingsFromJson reads back as an
    // empty list, meaning one output per source.
    ordered_json variants = ordered_json::array();
    for (const OutputVariant& v : s.Variants) variants.push_back(toJson(v));
    j["variants"] = std::move(variants);
    return j;
}

ordered_json toJson(const Result& r) {
    ordered_json j;
    j["id"] = r.ID;
    j["success"] = r.Success;
    j["output"] = pathToText(r.Output);
    j["error"] = pathToText(r.Error);
    j["duration"] = r.Duration;
    j["lossless"] = r.Lossless;
    j["overBudget"] = r.OverBudget;
    j["sourceSize"] = r.SourceSize;
    j["outputSize"] = r.OutputSize;
    j["keptOriginal"] = r.KeptOriginal;
    j["skipped"] = r.Skipped;
    j["variant"] = r.Variant;
    return j;
}

Expected<ImageEdits> imageEditsFromJson(const nlohmann::json& j) {
    ImageEdits e;
    // No partly filled value escapes: if any field had the wrong type, the error is returned
    // instead of the ImageEdits.
    Reader r(j, "edits");
    r.boolean("cropEnabled", e.CropEnabled);
    r.number("cropX", e.CropX);
    r.number("cropY", e.CropY);
    r.number("cropW", e.CropW);
    r.number("cropH", e.CropH);
    r.number("brightness", e.Brightness);
    r.number("contrast", e.Contrast);
    r.number("saturation", e.Saturation);
    r.number("sharpness", e.Sharpness);
    if (!r.ok()) return fail(r.error());
    return e;
}

Expected<OutputVariant> outputVariantFromJson(const nlohmann::json& j) {
    OutputVariant v;
    // A variant's fields keep their zero values when missing, and zero there means the run's own
    // setting, so a sparse stored variant still reads as a complete one.
    Reader r(j, "variant");
    r.text("suffix", v.Suffix);
    r.text("outputFormat", v.OutputFormat);
    r.integer("quality", v.Quality);
    r.text("resizeMode", v.ResizeMode);
    r.integer("resizeWidth", v.ResizeWidth);
    r.integer("resizeHeight", v.ResizeHeight);
    if (!r.ok()) return fail(r.error());
    return v;
}

Expected<ImageFile> imageFileFromJson(const nlohmann::json& j) {
    ImageFile f;
    Reader r(j, "image file");
    r.text("id", f.ID);
    r.path("path", f.Path);
    r.path("name", f.Name);
    r.path("ext", f.Ext);
    r.integer("size", f.Size);
    r.integer("width", f.Width);
    r.integer("height", f.Height);
    r.text("thumb", f.Thumb);
    r.text("status", f.Status);
    r.path("error", f.Error);
    r.path("output", f.Output);
    // A missing or null edits key keeps the default ImageEdits; an edits value of the wrong shape
    // fails the whole file record.
    r.object("edits", f.Edits, imageEditsFromJson);
    r.path("relativeDir", f.RelativeDir);
    if (!r.ok()) return fail(r.error());
    return f;
}

Expected<Settings> settingsFromJson(const nlohmann::json& j) {
    Settings s;
    Reader r(j, "settings");
    r.text("outputFormat", s.OutputFormat);
    r.integer("quality", s.Quality);
    r.boolean("lossless", s.Lossless);
    r.boolean("progressive", s.Progressive);
    // Records stored before the metadata levels hold a strip switch instead.
    bool strip = false;
    r.boolean("stripMetadata", strip);
    r.text("metadata", s.Metadata);
    // The switch counts only when no metadata level was read: {"stripMetadata":true} gives "none",
    // {"stripMetadata":true,"metadata":"keep"} gives "keep", and {"stripMetadata":false} leaves
    // Metadata empty, which means keep.
    if (s.Metadata.empty() && strip) s.Metadata = "none";
    r.integer("maxSizeKb", s.MaxSizeKb);
    r.boolean("keepWideColour", s.KeepWideColour);
    r.text("resizeMode", s.ResizeMode);
    r.integer("resizeWidth", s.ResizeWidth);
    r.integer("resizeHeight", s.ResizeHeight);
    r.boolean("exactDecode", s.ExactDecode);
    r.path("outputDir", s.OutputDir);
    r.text("namingPattern", s.NamingPattern);
    r.text("namingPrefix", s.NamingPrefix);
    r.text("namingSuffix", s.NamingSuffix);
    r.text("findText", s.FindText);
    r.text("replaceText", s.ReplaceText);
    r.boolean("findRegex", s.FindRegex);
    r.text("namingCase", s.NamingCase);
    r.text("namingSpaces", s.NamingSpaces);
    r.boolean("overwrite", s.Overwrite);
    r.boolean("moveOriginals", s.MoveOriginals);
    r.boolean("watermarkEnabled", s.WatermarkEnabled);
    r.path("watermarkPath", s.WatermarkPath);
    r.number("watermarkOpacity", s.WatermarkOpacity);
    r.text("watermarkPositionH", s.WatermarkPositionH);
    r.text("watermarkPositionV", s.WatermarkPositionV);
    r.integer("watermarkScale", s.WatermarkScale);
    r.integer("watermarkPadding", s.WatermarkPadding);
    r.boolean("neverLarger", s.NeverLarger);
    // Variants are read in their stored order, and that order is what each output's Result.Variant
    // refers to.
    r.list("variants", s.Variants, outputVariantFromJson);
    if (!r.ok()) return fail(r.error());
    return s;
}

Expected<Result> resultFromJson(const nlohmann::json& j) {
    Result res;
    Reader r(j, "result");
    r.text("id", res.ID);
    r.boolean("success", res.Success);
    r.path("output", res.Output);
    r.path("error", res.Error);
    r.integer("duration", res.Duration);
    r.boolean("lossless", res.Lossless);
    r.boolean("overBudget", res.OverBudget);
    r.integer("sourceSize", res.SourceSize);
    r.integer("outputSize", res.OutputSize);
    r.boolean("keptOriginal", res.KeptOriginal);
    r.text("skipped", res.Skipped);
    // Variant stays 0 when the key is missing, the same as for a file without variants.
    r.integer("variant", res.Variant);
    if (!r.ok()) return fail(r.error());
    return res;
}

}  // namespace marrowfen::converter
