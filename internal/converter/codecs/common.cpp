#include <cstring>
#include <string>

#include "codec.hpp"

namespace marrowfen::converter::codecs {

namespace {

bool startsWith(Bytes data, std::string_view prefix) {
    if (data.size() < prefix.size()) return false;
    for (std::size_t i = 0; i < prefix.size(); ++i) {
        // '?' stands for any byte, as in the signature table.
        if (prefix[i] != '?' && data[i] != static_cast<std::uint8_t>(prefix[i])) return false;
    }
    return true;
}

}  // namespace

Signature sniff(Bytes head) {
    using namespace std::string_view_literals;
    if (startsWith(head, "GIF8?a"sv)) return Signature::Gif;
    if (startsWith(head, "\xff\xd8"sv)) return Signature::Jpeg;
    if (startsWith(head, "\x89PNG\r\n\x1a\n"sv)) return Signature::Png;
    if (startsWith(head, "RIFF????WEBPVP8"sv)) return Signature::WebP;
    if (startsWith(head, "BM????\0\0\0\0"sv)) return Signature::Bmp;
    if (startsWith(head, "II*\0"sv) || startsWith(head, "MM\0*"sv)) return Signature::Tiff;
    return Signature::None;
}

Expected<void> checkPixelLimit(std::uint64_t width, std::uint64_t height) {
    // Both sides come from 32-bit header fields, so the product cannot overflow.
    if (width * height > kMaxPixels) {
        return fail("image: " + std::to_string(width) + "x" + std::to_string(height) +
                    " exceeds the limit of " + std::to_string(kMaxPixels) + " pixels");
    }
    return {};
}

}  // namespace marrowfen::converter::codecs
