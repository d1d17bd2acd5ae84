#include "lossless.hpp"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>
#include <string_view>

#include "codecs.hpp"
#include "codecs/codec.hpp"
#include "metadata/exif.hpp"
#include "metadata/xmp.hpp"
#include "ops.hpp"

namespace marrowfen::converter {

namespace {

Expected<std::vector<std::uint8_t>> readWhole(const std::string& path) {
    const int fd = ::open(path.c_str(), O_RDONLY | O_CLOEXEC);
    if (fd < 0) return fail(systemError("open", path, errno));
    // Read straight into a buffer of the file's size: a copy run's time is that
    // of moving the bytes, and every extra pass over them shows.
    std::vector<std::uint8_t> bytes;
    struct stat st {};
    if (::fstat(fd, &st) == 0 && st.st_size > 0) bytes.resize(static_cast<std::size_t>(st.st_size));
    std::size_t filled = 0;
    std::uint8_t more[1 << 16];
    for (;;) {
        // Up to the size known, then in pieces: the file may have grown since.
        const bool inPlace = filled < bytes.size();
        std::uint8_t* into = inPlace ? bytes.data() + filled : more;
        const ssize_t n = ::read(fd, into, inPlace ? bytes.size() - filled : sizeof more);
        if (n < 0 && errno == EINTR) continue;
        if (n < 0) {
            const int err = errno;
            ::close(fd);
            return fail(systemError("read", path, err));
        }
        if (n == 0) break;
        if (!inPlace) bytes.insert(bytes.end(), more, more + n);
        filled += static_cast<std::size_t>(n);
    }
    ::close(fd);
    bytes.resize(filled);
    return bytes;
}

struct Head {
    std::uint8_t bytes[64] = {};
    std::size_t size = 0;
};

Head headOf(const std::string& path) {
    Head head;
    const int fd = ::open(path.c_str(), O_RDONLY | O_CLOEXEC);
    if (fd < 0) return head;
    const ssize_t n = ::pread(fd, head.bytes, sizeof head.bytes, 0);
    ::close(fd);
    if (n > 0) head.size = static_cast<std::size_t>(n);
    return head;
}

codecs::Signature signatureOf(const Head& head) {
    if (head.size == 0) return codecs::Signature::None;
    return codecs::sniff(codecs::Bytes(head.bytes, head.size));
}

codecs::Signature signatureOf(const std::string& path) { return signatureOf(headOf(path)); }

}  // namespace

std::string sourceOutputFormat(const std::string& path) {
    switch (signatureOf(path)) {
        case codecs::Signature::Jpeg: return "jpg";
        case codecs::Signature::Png: return "png";
        case codecs::Signature::WebP: return "webp";
        case codecs::Signature::Gif: return "gif";
        case codecs::Signature::Bmp: return "bmp";
        case codecs::Signature::Tiff: return "tiff";
        case codecs::Signature::Heif: return "heic";
        default: return {};
    }
}

std::optional<OutputKind> sourceOutputKind(const std::string& path) {
    const Head head = headOf(path);
    switch (signatureOf(head)) {
        case codecs::Signature::Jpeg: return OutputKind::Jpeg;
        case codecs::Signature::Png: return OutputKind::Png;
        case codecs::Signature::WebP: return OutputKind::WebP;
        case codecs::Signature::Gif: return OutputKind::Gif;
        case codecs::Signature::Bmp: return OutputKind::Bmp;
        case codecs::Signature::Tiff: return OutputKind::Tiff;
        case codecs::Signature::Jxl: return OutputKind::Jxl;
        case codecs::Signature::Heif: {
            // One container holds both: the file type box's major brand tells AVIF.
            const std::string_view brand =
                head.size >= 12 ? std::string_view(reinterpret_cast<const char*>(head.bytes) + 8, 4)
                                : std::string_view();
            return brand == "avif" || brand == "avis" ? OutputKind::Avif : OutputKind::Heic;
        }
        default: return std::nullopt;
    }
}

bool keepsPixels(int width, int height, const ImageEdits& edits, const Settings& settings) {
    if (width <= 0 || height <= 0) return false;
    if (croppedSize(width, height, edits) != std::make_pair(width, height)) return false;
    if (outputSize(width, height, settings) != std::make_pair(width, height)) return false;
    if (edits.Brightness != 0 || edits.Contrast != 0 || edits.Saturation != 0 || edits.Sharpness > 0)
        return false;
    if (settings.WatermarkEnabled && !settings.WatermarkPath.empty()) return false;
    return true;
}

namespace {

// Just past the first end-of-image marker from the scan at `at` on, stepping over
// the marker segments between the scans of a progressive picture; the whole
// length when there is none. What follows it is not the picture: often the
// further pictures of a multi-picture file, each with EXIF of its own.
std::size_t endOfImage(std::span<const std::uint8_t> jpeg, std::size_t at) {
    std::size_t i = at;
    while (i + 1 < jpeg.size()) {
        if (jpeg[i] != 0xff) {
            ++i;
            continue;
        }
        const std::uint8_t m = jpeg[i + 1];
        if (m == 0xd9) return i + 2;
        if (m == 0xff) {
            ++i;
        } else if (m == 0x00 || m == 0x01 || (m >= 0xd0 && m <= 0xd7)) {
            i += 2;  // a stuffed byte or a restart marker inside the scan data
        } else {
            if (i + 4 > jpeg.size()) return jpeg.size();
            i += 2 + (std::size_t{jpeg[i + 2]} << 8 | jpeg[i + 3]);
        }
    }
    return jpeg.size();
}

bool startsWith(std::span<const std::uint8_t> body, std::string_view text) {
    return body.size() >= text.size() && std::memcmp(body.data(), text.data(), text.size()) == 0;
}

void appendSegment(std::vector<std::uint8_t>& out, std::uint8_t marker, std::string_view head,
                   std::span<const std::uint8_t> body) {
    const std::size_t length = 2 + head.size() + body.size();
    out.insert(out.end(), {0xff, marker, std::uint8_t(length >> 8), std::uint8_t(length)});
    out.insert(out.end(), head.begin(), head.end());
    out.insert(out.end(), body.begin(), body.end());
}

// Walks the segments before the first scan, handing each (marker, its bytes after
// the length) to `keep`, which copies what it wants into `out`; then the scans up
// to the end of the picture follow as they are. nullopt when the segments cannot
// be walked.
template <typename Keep>
std::optional<std::vector<std::uint8_t>> rewriteSegments(std::span<const std::uint8_t> jpeg,
                                                        Keep keep) {
    if (jpeg.size() < 4 || jpeg[0] != 0xff || jpeg[1] != 0xd8) return std::nullopt;
    std::vector<std::uint8_t> out(jpeg.begin(), jpeg.begin() + 2);
    std::size_t at = 2;
    for (;;) {
        if (at + 4 > jpeg.size() || jpeg[at] != 0xff) return std::nullopt;
        const std::uint8_t marker = jpeg[at + 1];
        if (marker == 0xff) {  // fill byte before a marker
            ++at;
            continue;
        }
        if (marker == 0xda) break;  // start of scan
        if (marker == 0xd9 || (marker >= 0xd0 && marker <= 0xd7) || marker == 0x01)
            return std::nullopt;
        const std::size_t length = std::size_t{jpeg[at + 2]} << 8 | jpeg[at + 3];
        if (length < 2 || at + 2 + length > jpeg.size()) return std::nullopt;
        keep(out, marker, jpeg.subspan(at, 2 + length), jpeg.subspan(at + 4, length - 2));
        at += 2 + length;
    }
    const std::size_t end = endOfImage(jpeg, at);
    out.insert(out.end(), jpeg.begin() + static_cast<std::ptrdiff_t>(at),
               jpeg.begin() + static_cast<std::ptrdiff_t>(end));
    return out;
}

void copy(std::vector<std::uint8_t>& out, std::span<const std::uint8_t> segment) {
    out.insert(out.end(), segment.begin(), segment.end());
}

}  // namespace

std::optional<std::vector<std::uint8_t>> jpegWithoutMetadata(std::span<const std::uint8_t> jpeg) {
    return rewriteSegments(jpeg, [](std::vector<std::uint8_t>& out, std::uint8_t marker,
                                    std::span<const std::uint8_t> segment,
                                    std::span<const std::uint8_t> body) {
        const bool app = marker >= 0xe0 && marker <= 0xef;
        const bool comment = marker == 0xfe;
        const bool profile = marker == 0xe2 && startsWith(body, std::string_view("ICC_PROFILE\0", 12));
        if (!(app || comment) || profile) copy(out, segment);
    });
}

std::optional<std::vector<std::uint8_t>> jpegWithheld(std::span<const std::uint8_t> jpeg,
                                                      metadata::Level level) {
    if (level == metadata::Level::None) return jpegWithoutMetadata(jpeg);
    if (level == metadata::Level::Keep) return std::vector<std::uint8_t>(jpeg.begin(), jpeg.end());
    static constexpr std::string_view kExif("Exif\0\0", 6);
    static constexpr std::string_view kXmp("http://ns.adobe.com/xap/1.0/\0", 29);
    static constexpr std::string_view kExtendedXmp("http://ns.adobe.com/xmp/extension/\0", 35);
    static constexpr std::string_view kMultiPicture("MPF\0", 4);
    return rewriteSegments(jpeg, [level](std::vector<std::uint8_t>& out, std::uint8_t marker,
                                         std::span<const std::uint8_t> segment,
                                         std::span<const std::uint8_t> body) {
        if (marker == 0xe1 && startsWith(body, kExif)) {
            const auto exif = metadata::exifWithheld(body.subspan(kExif.size()), level);
            if (!exif.empty()) appendSegment(out, marker, kExif, exif);
        } else if (marker == 0xe1 && startsWith(body, kXmp)) {
            const auto xmp = metadata::xmpWithheld(body.subspan(kXmp.size()), level);
            if (!xmp.empty()) appendSegment(out, marker, kXmp, xmp);
        } else if ((marker == 0xe1 && startsWith(body, kExtendedXmp)) || marker == 0xed ||
                   (marker == 0xe2 && startsWith(body, kMultiPicture))) {
            // Extended XMP comes in pieces that cannot be edited one by one, and
            // Photoshop's block (APP13) holds IPTC's city, country and creator in
            // a form not read here: both go whole. So does the index of the
            // further pictures, which are cut off after the first.
        } else {
            copy(out, segment);
        }
    });
}

namespace {

// How `file`'s own bytes may stand for it, whatever the output format asked.
LosslessWay standInWay(const ImageFile& file, const Settings& settings) {
    const codecs::Signature kind = signatureOf(file.Path);
    auto header = readImageHeader(file.Path);
    if (!header) {
        // A drawing has no pixels to change only when nothing is asked of it.
        if (kind != codecs::Signature::Svg) return LosslessWay::Reencode;
    }
    const int width = header ? header->width : 1, height = header ? header->height : 1;
    if (!keepsPixels(width, height, file.Edits, settings)) return LosslessWay::Reencode;
    const auto level = metadata::levelFromText(settings.Metadata);
    if (!level) return LosslessWay::Reencode;
    if (*level == metadata::Level::Keep) return LosslessWay::Copy;
    // Taking metadata out without re-encoding is for JPEG only, and stripping it
    // all only while no orientation tag is lost with it: a turned photo would come
    // out lying on its side. The other levels keep the orientation.
    if (kind != codecs::Signature::Jpeg) return LosslessWay::Reencode;
    if (*level == metadata::Level::None && (!header || header->orientation != 1))
        return LosslessWay::Reencode;
    return LosslessWay::Strip;
}

}  // namespace

LosslessWay losslessWay(const ImageFile& file, const Settings& settings) {
    if (settings.OutputFormat != kOriginalFormat) return LosslessWay::Reencode;
    return standInWay(file, settings);
}

Expected<std::optional<std::vector<std::uint8_t>>> losslessOutput(const ImageFile& file,
                                                                  const Settings& settings) {
    if (settings.OutputFormat != kOriginalFormat) return std::optional<std::vector<std::uint8_t>>{};
    return sourceStandIn(file, settings);
}

Expected<std::optional<std::vector<std::uint8_t>>> sourceStandIn(const ImageFile& file,
                                                                 const Settings& settings) {
    using None = std::optional<std::vector<std::uint8_t>>;
    const LosslessWay way = standInWay(file, settings);
    if (way == LosslessWay::Reencode) return None{};
    auto bytes = readWhole(file.Path);
    if (!bytes) return std::unexpected(bytes.error());
    if (way == LosslessWay::Copy) return None{std::move(*bytes)};
    auto withheld = jpegWithheld(*bytes, *metadata::levelFromText(settings.Metadata));
    if (!withheld) return None{};
    return None{std::move(*withheld)};
}

}  // namespace marrowfen::converter
