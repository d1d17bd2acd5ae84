#include <algorithm>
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

std::uint32_t be32(Bytes data, std::size_t at) {
    return std::uint32_t{data[at]} << 24 | std::uint32_t{data[at + 1]} << 16 |
           std::uint32_t{data[at + 2]} << 8 | data[at + 3];
}

// An ISO base media file whose first box is "ftyp" naming a HEIF brand (HEVC
// stills and sequences, AV1 stills and sequences, or the generic image brands),
// as its major brand or among the compatible ones.
bool isHeif(Bytes head) {
    if (head.size() < 16 || !startsWith(head.subspan(4), "ftyp")) return false;
    static constexpr std::string_view kBrands[] = {"heic", "heix", "heim", "heis", "hevc",
                                                   "hevx", "hevm", "hevs", "mif1", "msf1",
                                                   "mif2", "avif", "avis"};
    auto known = [&](std::size_t at) {
        for (auto brand : kBrands)
            if (startsWith(head.subspan(at), brand)) return true;
        return false;
    };
    if (known(8)) return true;
    const std::size_t end = std::min<std::size_t>(be32(head, 0), head.size());
    for (std::size_t at = 16; at + 4 <= end; at += 4)
        if (known(at)) return true;
    return false;
}

// XML text whose first element is <svg>: after an optional byte-order mark, white
// space, the XML declaration, processing instructions, comments and a DOCTYPE.
bool isSvg(Bytes head) {
    std::string_view text(reinterpret_cast<const char*>(head.data()), head.size());
    if (text.starts_with("\xef\xbb\xbf")) text.remove_prefix(3);
    auto skipSpace = [&] {
        while (!text.empty() && (text[0] == ' ' || text[0] == '\t' || text[0] == '\r' ||
                                 text[0] == '\n'))
            text.remove_prefix(1);
    };
    auto skipPast = [&](std::string_view end) {
        const auto at = text.find(end);
        if (at == std::string_view::npos) return false;
        text.remove_prefix(at + end.size());
        return true;
    };
    for (;;) {
        skipSpace();
        if (text.starts_with("<?")) {
            if (!skipPast("?>")) return false;
        } else if (text.starts_with("<!--")) {
            if (!skipPast("-->")) return false;
        } else if (text.starts_with("<!DOCTYPE")) {
            // An internal subset in brackets may hold ">" of its own.
            const auto bracket = text.find('['), close = text.find('>');
            if (bracket != std::string_view::npos && bracket < close) {
                if (!skipPast("]")) return false;
            }
            if (!skipPast(">")) return false;
        } else {
            break;
        }
    }
    if (!text.starts_with("<svg") || text.size() < 5) return false;
    const char next = text[4];
    return next == ' ' || next == '>' || next == '/' || next == '\t' || next == '\r' ||
           next == '\n';
}

std::uint16_t u16(Bytes data, std::size_t at, bool little) {
    return little ? static_cast<std::uint16_t>(data[at] | data[at + 1] << 8)
                  : static_cast<std::uint16_t>(data[at] << 8 | data[at + 1]);
}
std::uint32_t u32(Bytes data, std::size_t at, bool little) {
    return little ? std::uint32_t{data[at]} | std::uint32_t{data[at + 1]} << 8 |
                        std::uint32_t{data[at + 2]} << 16 | std::uint32_t{data[at + 3]} << 24
                  : be32(data, at);
}

// A TIFF structure that is a camera RAW rather than a picture: Canon's CR2 mark
// after the header, a DNG version in the first directory, or a camera's make with
// the sensor data in a sub-directory (NEF, ARW, PEF, SRW, 3FR, ERF...), whose first
// directory then holds only a reduced preview. Plain TIFFs from scanners and
// editors carry none of these together.
bool isTiffRaw(Bytes head) {
    const bool little = head[0] == 'I';
    if (head.size() >= 11 && head[8] == 'C' && head[9] == 'R' && head[10] == 2) return true;
    const std::uint32_t ifd = u32(head, 4, little);
    if (ifd < 8 || ifd > head.size() || head.size() - ifd < 2) return false;
    const unsigned count = u16(head, ifd, little);
    bool make = false, subIfds = false;
    for (unsigned i = 0; i < count; ++i) {
        const std::size_t at = ifd + 2 + std::size_t{i} * 12;
        if (at + 12 > head.size()) break;
        switch (u16(head, at, little)) {
            case 50706: return true;  // DNGVersion
            case 271: make = true; break;  // Make
            case 330: subIfds = true; break;  // SubIFDs
            default: break;
        }
    }
    return make && subIfds;
}

// RAW formats with headers of their own: Olympus ORF and Panasonic RW2 (TIFF with
// another magic number), Fujifilm RAF, Canon CR3 (an ISO base media file) and CRW,
// Minolta MRW, Sigma X3F and Phase One IIQ.
bool isOtherRaw(Bytes head) {
    using namespace std::string_view_literals;
    return startsWith(head, "IIRO"sv) || startsWith(head, "IIRS"sv) || startsWith(head, "MMOR"sv) ||
           startsWith(head, "IIU\0"sv) || startsWith(head, "FUJIFILMCCD-RAW"sv) ||
           startsWith(head, "????ftypcrx "sv) || startsWith(head, "II\x1a\0\0\0HEAPCCDR"sv) ||
           startsWith(head, "\0MRM"sv) || startsWith(head, "FOVb"sv) ||
           startsWith(head, "IIII\x01\0\0\0"sv);
}

// A bare JPEG XL codestream or one in its ISO base media container.
bool isJxl(Bytes head) {
    using namespace std::string_view_literals;
    return startsWith(head, "\xff\x0a"sv) ||
           startsWith(head, "\0\0\0\x0cJXL \r\n\x87\n"sv);
}

}  // namespace

bool isRawExtension(std::string_view ext) {
    static constexpr std::string_view kRaw[] = {"dng", "cr2", "cr3", "crw", "nef", "nrw", "arw",
                                                "srf", "sr2", "raf", "orf", "rw2", "pef", "srw",
                                                "3fr", "iiq", "erf", "mrw", "x3f"};
    return std::find(std::begin(kRaw), std::end(kRaw), ext) != std::end(kRaw);
}

Signature sniff(Bytes head) {
    using namespace std::string_view_literals;
    if (startsWith(head, "GIF8?a"sv)) return Signature::Gif;
    if (startsWith(head, "\xff\xd8"sv)) return Signature::Jpeg;
    if (startsWith(head, "\x89PNG\r\n\x1a\n"sv)) return Signature::Png;
    if (startsWith(head, "RIFF????WEBPVP8"sv)) return Signature::WebP;
    if (startsWith(head, "BM????\0\0\0\0"sv)) return Signature::Bmp;
    if (startsWith(head, "II*\0"sv) || startsWith(head, "MM\0*"sv))
        return isTiffRaw(head) ? Signature::Raw : Signature::Tiff;
    if (isOtherRaw(head)) return Signature::Raw;
    if (isJxl(head)) return Signature::Jxl;
    if (isHeif(head)) return Signature::Heif;
    if (isSvg(head)) return Signature::Svg;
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
