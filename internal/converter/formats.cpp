/*
 * Holds two fixed tables and the lookups over them. Input extensions match without regard to ASCII
 * case after one leading dot is dropped, while output format values match exactly to a kind and
 * the extension it writes. The output table's order is the order outputFormatValues returns, and
 * outputExtension repeats the table's aliasing for jpeg and tif.
 */
#include "formats.hpp"

#include <array>
#include <utility>

namespace marrowfen::converter {

namespace {

// The camera RAW extensions are those LibRaw develops (see codecs/raw.cpp).
constexpr std::array<std::string_view, 33> kInputExtensions = {
    "jpg", "jpeg", "png", "webp", "gif", "bmp", "tiff", "tif", "heic", "heif", "avif",
    "svg", "svgz", "jxl", "dng", "cr2", "cr3", "crw", "nef", "nrw", "arw", "srf", "sr2",
    "raf", "orf", "rw2", "pef", "srw", "3fr", "iiq", "erf", "mrw", "x3f"};

// Keys are the accepted values, and the extension can differ from the key: jpeg writes jpg and tif
// writes tiff.
constexpr std::array<std::pair<std::string_view, OutputFormat>, 11> kOutputFormats = {{
    {"jpg", {OutputKind::Jpeg, "jpg"}},
    {"jpeg", {OutputKind::Jpeg, "jpg"}},
    {"png", {OutputKind::Png, "png"}},
    {"webp", {OutputKind::WebP, "webp"}},
    {"heic", {OutputKind::Heic, "heic"}},
    {"avif", {OutputKind::Avif, "avif"}},
    {"jxl", {OutputKind::Jxl, "jxl"}},
    {"gif", {OutputKind::Gif, "gif"}},
    {"bmp", {OutputKind::Bmp, "bmp"}},
    {"tif", {OutputKind::Tiff, "tiff"}},
    {"tiff", {OutputKind::Tiff, "tiff"}},
}};

}  // namespace

bool IsSupportedInput(std::string_view ext) {
    // Only one dot is removed: ".JPG" becomes "jpg" and matches, while "..jpg" stays ".jpg" and
    // does not.
    if (ext.starts_with('.')) ext.remove_prefix(1);
    // Every entry is ASCII, and no non-ASCII character lower-cases to one of their
    // letters, so ASCII lower-casing decides membership exactly as full Unicode would.
    std::string lower(ext);
    for (char& c : lower)
        if (c >= 'A' && c <= 'Z') c = static_cast<char>(c - 'A' + 'a');
    for (auto known : kInputExtensions)
        if (lower == known) return true;
    return false;
}

std::optional<OutputFormat> lookupOutputFormat(std::string_view value) {
    // The comparison is exact, so "JPG" or " png" finds nothing.
    for (const auto& [name, format] : kOutputFormats)
        if (value == name) return format;
    return std::nullopt;
}

bool carriesColourProfile(OutputKind kind) {
    return kind != OutputKind::Gif && kind != OutputKind::Bmp;
}

std::vector<std::string_view> outputFormatValues() {
    std::vector<std::string_view> values;
    for (const auto& [name, format] : kOutputFormats) values.push_back(name);
    return values;
}

std::string outputExtension(std::string_view value) {
    if (value == "jpeg") return "jpg";
    if (value == "tif") return "tiff";
    return std::string(value);
}

}  // namespace marrowfen::converter
