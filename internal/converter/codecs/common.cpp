#include <algorithm>
#include <cstring>
#include <string>

#include <zlib.h>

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

bool isNameChar(char c) {
    return (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || (c >= '0' && c <= '9') ||
           c == '_' || c == '-' || c == '.' || static_cast<unsigned char>(c) >= 0x80;
}

// UTF-16 text (with a byte-order mark, or "<" as its first character) as 8-bit
// text: the markup that decides is ASCII, and any other character becomes 0x80,
// which no test below mistakes for markup.
std::string narrowUtf16(Bytes head) {
    bool little;
    std::size_t at = 0;
    if (head.size() >= 2 && head[0] == 0xff && head[1] == 0xfe) {
        little = true, at = 2;
    } else if (head.size() >= 2 && head[0] == 0xfe && head[1] == 0xff) {
        little = false, at = 2;
    } else if (head.size() >= 2 && head[0] == '<' && head[1] == 0) {
        little = true;
    } else if (head.size() >= 2 && head[0] == 0 && head[1] == '<') {
        little = false;
    } else {
        return {};
    }
    std::string text;
    text.reserve(head.size() / 2);
    for (; at + 1 < head.size(); at += 2) {
        const unsigned unit = little ? head[at] | head[at + 1] << 8 : head[at] << 8 | head[at + 1];
        text.push_back(unit < 0x80 ? static_cast<char>(unit) : '\x80');
    }
    return text;
}

// XML text whose first element is <svg> or <prefix:svg>: after an optional
// byte-order mark, white space, the XML declaration, processing instructions,
// comments and a DOCTYPE. Unfinished when the text ends before that is known.
SvgStart svgStartOfText(std::string_view text) {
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
        if (text.empty()) return SvgStart::Unfinished;
        if (text.starts_with("<?")) {
            if (!skipPast("?>")) return SvgStart::Unfinished;
        } else if (text.starts_with("<!--")) {
            if (!skipPast("-->")) return SvgStart::Unfinished;
        } else if (text.starts_with("<!DOCTYPE")) {
            // An internal subset in brackets may hold ">" of its own.
            const auto bracket = text.find('['), close = text.find('>');
            if (bracket != std::string_view::npos && bracket < close) {
                if (!skipPast("]")) return SvgStart::Unfinished;
            }
            if (!skipPast(">")) return SvgStart::Unfinished;
        } else if (std::string_view("<!--").starts_with(text) ||
                   std::string_view("<!DOCTYPE").starts_with(text)) {
            return SvgStart::Unfinished;
        } else {
            break;
        }
    }
    if (!text.starts_with("<")) return SvgStart::No;
    text.remove_prefix(1);
    std::size_t name = 0;
    while (name < text.size() && (isNameChar(text[name]) || text[name] == ':')) ++name;
    if (name == text.size()) return SvgStart::Unfinished;
    const std::string_view tag = text.substr(0, name);
    const auto colon = tag.rfind(':');
    if ((colon == std::string_view::npos ? tag : tag.substr(colon + 1)) != "svg" ||
        colon == 0)
        return SvgStart::No;
    const char next = text[name];
    return next == ' ' || next == '>' || next == '/' || next == '\t' || next == '\r' ||
                   next == '\n'
               ? SvgStart::Yes
               : SvgStart::No;
}

SvgStart svgStartPlain(Bytes head) {
    if (const std::string wide = narrowUtf16(head); !wide.empty()) return svgStartOfText(wide);
    return svgStartOfText(std::string_view(reinterpret_cast<const char*>(head.data()), head.size()));
}

// Inflates a gzip stream's first bytes, as far as they go and only as far as it
// takes to tell whether they start a drawing: text doubling up to 16 MB.
SvgStart svgStartCompressed(Bytes data) {
    z_stream z{};
    if (inflateInit2(&z, 16 + MAX_WBITS) != Z_OK) return SvgStart::No;
    Buffer text;
    z.next_in = const_cast<Bytef*>(data.data());
    z.avail_in = static_cast<uInt>(std::min<std::size_t>(data.size(), UINT32_MAX));
    SvgStart start = SvgStart::Unfinished;
    for (std::size_t limit = 65536; limit <= (std::size_t{16} << 20); limit *= 2) {
        const std::size_t used = text.size();
        text.resize(limit);
        z.next_out = text.data() + used;
        z.avail_out = static_cast<uInt>(limit - used);
        int rc = Z_OK;
        while (z.avail_out > 0 && (rc = inflate(&z, Z_NO_FLUSH)) == Z_OK) {
        }
        text.resize(limit - z.avail_out);
        // A compressed drawing inside a compressed file is not one.
        if (isGzip(text)) {
            start = SvgStart::No;
            break;
        }
        start = svgStartPlain(text);
        if (start != SvgStart::Unfinished || rc != Z_OK) break;
    }
    inflateEnd(&z);
    return start;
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
    // A header cut short before its first directory's offset is no RAW (and no TIFF
    // the decoder will read).
    if (head.size() < 8) return false;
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

SvgStart svgStart(Bytes head) {
    return isGzip(head) ? svgStartCompressed(head) : svgStartPlain(head);
}

bool isGzip(Bytes data) {
    return data.size() >= 3 && data[0] == 0x1f && data[1] == 0x8b && data[2] == 8;
}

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
    if (svgStart(head) == SvgStart::Yes) return Signature::Svg;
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
