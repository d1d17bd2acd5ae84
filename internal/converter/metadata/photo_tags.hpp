#pragma once
// What a photo says about itself that names are made from: when it was taken,
// the camera and lens, the sensitivity. Read from an EXIF block or an XMP packet
// only, never from pixels. Pure functions of their bytes, like the rest of this
// folder: every offset is checked through TiffReader, every text is cut short.

#include <cstdint>
#include <optional>
#include <span>
#include <string>
#include <string_view>

namespace marrowfen::converter::metadata {

// A moment as the camera wrote it: its own wall-clock time, the fraction of a
// second and the offset from UTC kept as the texts they were ("123", "+01:00").
struct PhotoTime {
    int year = 0, month = 0, day = 0, hour = 0, minute = 0, second = 0;
    std::string subSeconds;
    std::string offset;
    bool operator==(const PhotoTime&) const = default;
};

struct PhotoTags {
    std::optional<PhotoTime> original;   // DateTimeOriginal
    std::optional<PhotoTime> digitized;  // CreateDate (DateTimeDigitized)
    std::string make, model, lens, iso;
    bool operator==(const PhotoTags&) const = default;
};

struct XmpDates {
    std::optional<PhotoTime> original;  // exif:DateTimeOriginal
    std::optional<PhotoTime> created;   // xmp:CreateDate
};

// Texts longer than this are cut: no name needs more, and a hostile block gains
// nothing by declaring a megabyte of camera model.
inline constexpr std::size_t kMaxTagText = 128;

// nullopt when the block is not a readable TIFF structure with a first directory.
std::optional<PhotoTags> readPhotoTags(std::span<const std::uint8_t> exif);

XmpDates readXmpDates(std::span<const std::uint8_t> xmp);

// "YYYY:MM:DD hh:mm:ss" (EXIF; "-" also taken between the date's parts); nullopt
// for the blank and zero dates cameras write when their clock was never set.
std::optional<PhotoTime> parseExifTime(std::string_view text);
// ISO 8601 as XMP writes it: "YYYY-MM-DD", then optionally "Thh:mm", ":ss",
// ".fraction" and "Z" or "+hh:mm".
std::optional<PhotoTime> parseXmpTime(std::string_view text);

// Make and model for people: the model alone when it already begins with the make
// (or with the make's first word: "NIKON CORPORATION", "NIKON D850").
std::string cameraName(std::string_view make, std::string_view model);

}  // namespace marrowfen::converter::metadata
