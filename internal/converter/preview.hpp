#pragma once
// Small JPEG pictures for the page, as data URLs.

#include <cstdint>
#include <string>
#include <vector>

#include "base/error.hpp"

namespace marrowfen::converter {

inline constexpr int kThumbnailWidth = 160;
inline constexpr int kThumbnailHeight = 120;
inline constexpr int kThumbnailQuality = 70;
inline constexpr int kPreviewMaxSize = 1400;
inline constexpr int kPreviewQuality = 88;

Expected<std::string> GenerateThumbnail(const std::string& path);
Expected<std::string> GeneratePreview(const std::string& path, int maxSize);

// The JPEG bytes behind the two data URLs, for tools that write them to files.
Expected<std::vector<std::uint8_t>> thumbnailJpeg(const std::string& path);
Expected<std::vector<std::uint8_t>> previewJpeg(const std::string& path, int maxSize);

// "data:image/jpeg;base64," + standard padded Base64 of the bytes.
std::string jpegDataUrl(const std::vector<std::uint8_t>& jpeg);

}  // namespace marrowfen::converter
