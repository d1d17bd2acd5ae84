#pragma once
// The engine's two format tables: which file extensions count as image input, and
// which output format values the encoder accepts with the extension each writes.

#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace marrowfen::converter {

// Whether a file with this extension (with or without one leading dot) is queued.
bool IsSupportedInput(std::string_view ext);

enum class OutputKind { Jpeg, Png, WebP, Heic, Avif, Jxl, Gif, Bmp, Tiff };

struct OutputFormat {
    OutputKind kind;
    const char* extension;  // written after the output base name
};

// The table entry for an `OutputFormat` value, compared exactly (case matters).
std::optional<OutputFormat> lookupOutputFormat(std::string_view value);

// Whether files of this kind can embed an ICC profile (all but GIF and BMP).
bool carriesColourProfile(OutputKind kind);

// Every `OutputFormat` value of the table, in the order the page shows them.
std::vector<std::string_view> outputFormatValues();

// The extension the pipeline writes for a value: "jpeg" becomes "jpg" and "tif"
// becomes "tiff"; anything else passes unchanged, unsupported values included.
std::string outputExtension(std::string_view value);

}  // namespace marrowfen::converter
