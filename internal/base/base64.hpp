#pragma once
#include <cstddef>
#include <cstdint>
#include <string>
#include <string_view>

namespace marrowfen {

// RFC 4648 standard alphabet ("+", "/"), padded with "=", no line breaks.
std::string base64Encode(const std::uint8_t* data, std::size_t size);
inline std::string base64Encode(std::string_view bytes) {
    return base64Encode(reinterpret_cast<const std::uint8_t*>(bytes.data()), bytes.size());
}

// RFC 4648 URL-safe alphabet ("-", "_"), without padding.
std::string base64UrlEncode(const std::uint8_t* data, std::size_t size);

}  // namespace marrowfen
