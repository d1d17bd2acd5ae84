#pragma once
// Small JPEG pictures for the page, as data URLs.

#include <cstdint>
#include <string>
#include <vector>

#include "base/error.hpp"
#include "parallel.hpp"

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

// Previews and thumbnails together decode at most about this much pixel memory
// at once; the page may ask for dozens of previews of large pictures together.
inline constexpr std::uint64_t kPreviewMemoryBudget = std::uint64_t{512} << 20;
MemoryBudget& previewMemory();

// "data:image/jpeg;base64," + standard padded Base64 of the bytes.
std::string jpegDataUrl(const std::vector<std::uint8_t>& jpeg);

}  // namespace marrowfen::converter
