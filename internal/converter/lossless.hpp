#pragma once
// Outputs that need no re-encoding: a file that keeps its format and whose pixels
// nothing changes is written as its source's bytes (a JPEG whose metadata is to
// be stripped loses its APPn and COM segments, its scan data untouched), so a
// rename-only run loses no quality and costs the time of a copy.

#include <cstdint>
#include <optional>
#include <span>
#include <string>
#include <vector>

#include "base/error.hpp"
#include "formats.hpp"
#include "metadata/level.hpp"
#include "records.hpp"

namespace marrowfen::converter {

// The `OutputFormat` value that keeps each file's own format and extension.
inline constexpr std::string_view kOriginalFormat = "original";

// The `OutputFormat` value that re-encodes a file in its own format ("jpg",
// "png", ...), found by its first bytes; empty when no encoder writes it.
std::string sourceOutputFormat(const std::string& path);

// The output format a file's bytes are of, by its first bytes; none for a format
// no encoder writes (SVG, camera RAW) or an unreadable file.
std::optional<OutputKind> sourceOutputKind(const std::string& path);

// Whether the edits and settings leave the pixels of a picture of this upright
// size exactly as they are: no crop, no resize that changes the size, no
// adjustment, sharpening or watermark.
bool keepsPixels(int width, int height, const ImageEdits& edits, const Settings& settings);

// How the original format writes `file`: re-encoded in its own format, as a copy
// of its bytes, or (a JPEG whose metadata is to be stripped) as its bytes without
// the metadata segments. Reads the file's header only. Any other output format
// re-encodes.
enum class LosslessWay { Reencode, Copy, Strip };
LosslessWay losslessWay(const ImageFile& file, const Settings& settings);

// The bytes to write for `file` without re-encoding, or nullopt when it must be
// re-encoded (its pixels change, or metadata is to go and it is not a JPEG, or
// all of it is to go from a JPEG whose orientation would go with it). Only for
// the original format.
Expected<std::optional<std::vector<std::uint8_t>>> losslessOutput(const ImageFile& file,
                                                                  const Settings& settings);

// The bytes of `file` as they may stand in for an output of its own format, as
// losslessOutput gives them, whatever the output format asked; nullopt when they
// cannot (its pixels change, or metadata to strip cannot be taken out).
Expected<std::optional<std::vector<std::uint8_t>>> sourceStandIn(const ImageFile& file,
                                                                 const Settings& settings);

// A JPEG without its APPn and COM segments, except the ICC profile's (APP2
// "ICC_PROFILE"), and without anything after its end-of-image marker (the further
// pictures of a multi-picture file); every other byte, the scan data included, as
// it was. nullopt when the segments before the scan cannot be walked.
std::optional<std::vector<std::uint8_t>> jpegWithoutMetadata(std::span<const std::uint8_t> jpeg);

// A JPEG without what `level` withholds, its pixels untouched: at Level::None
// jpegWithoutMetadata; in between, its EXIF and XMP segments rewritten by
// exifWithheld and xmpWithheld (the orientation kept), extended XMP, Photoshop's
// APP13 and the multi-picture index left out, and nothing after the end-of-image
// marker. nullopt when the segments cannot be walked.
std::optional<std::vector<std::uint8_t>> jpegWithheld(std::span<const std::uint8_t> jpeg,
                                                      metadata::Level level);

}  // namespace marrowfen::converter
