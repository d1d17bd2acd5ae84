#pragma once
// The facts about one source file that output names can draw on: when the photo
// was taken, its camera and lens, its size, and the file's own modification time.
// Read from the file's header only, never by decoding its pixels, so naming ten
// thousand photos costs about as much as listing them.

#include <cstdint>
#include <ctime>
#include <optional>
#include <string>

#include "metadata/photo_tags.hpp"

namespace marrowfen::converter {

using metadata::PhotoTime;

struct PhotoFacts {
    // EXIF DateTimeOriginal, else CreateDate, else the XMP dates, in the camera's
    // own wall-clock time; nullopt when the photo says nothing.
    std::optional<PhotoTime> taken;
    std::optional<PhotoTime> modified;  // the file's modification time, local
    std::string make, model, lens, iso;
    int width = 0, height = 0;  // upright, from the header; 0 when unknown
    bool operator==(const PhotoFacts&) const = default;
};

// What to read beyond the modification time: the tags need the EXIF and XMP
// blocks, the size needs the image header.
enum FactsWanted : unsigned { kFactsTags = 1, kFactsSize = 2 };

// Never fails: what cannot be read stays empty (a missing file has a zero
// modification time).
// A moment of the local clock, as the naming tokens show it.
PhotoTime localPhotoTime(std::time_t seconds);

PhotoFacts readPhotoFacts(const std::string& path, unsigned wanted = kFactsTags | kFactsSize);

}  // namespace marrowfen::converter
