#include "lossless.hpp"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>

#include "codecs.hpp"
#include "codecs/codec.hpp"
#include "ops.hpp"

namespace marrowfen::converter {

namespace {

Expected<std::vector<std::uint8_t>> readWhole(const std::string& path) {
    const int fd = ::open(path.c_str(), O_RDONLY | O_CLOEXEC);
    if (fd < 0) return fail(systemError("open", path, errno));
    std::vector<std::uint8_t> bytes;
    struct stat st {};
    if (::fstat(fd, &st) == 0 && st.st_size > 0) bytes.reserve(static_cast<std::size_t>(st.st_size));
    std::uint8_t buffer[1 << 16];
    for (;;) {
        const ssize_t n = ::read(fd, buffer, sizeof buffer);
        if (n < 0 && errno == EINTR) continue;
        if (n < 0) {
            const int err = errno;
            ::close(fd);
            return fail(systemError("read", path, err));
        }
        if (n == 0) break;
        bytes.insert(bytes.end(), buffer, buffer + n);
    }
    ::close(fd);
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

std::optional<std::vector<std::uint8_t>> jpegWithoutMetadata(std::span<const std::uint8_t> jpeg) {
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
        if (marker == 0xda) break;  // start of scan: the rest is copied as it is
        if (marker == 0xd9 || (marker >= 0xd0 && marker <= 0xd7) || marker == 0x01)
            return std::nullopt;
        const std::size_t length = std::size_t{jpeg[at + 2]} << 8 | jpeg[at + 3];
        if (length < 2 || at + 2 + length > jpeg.size()) return std::nullopt;
        const bool app = marker >= 0xe0 && marker <= 0xef;
        const bool comment = marker == 0xfe;
        const bool profile = marker == 0xe2 && length >= 2 + 12 &&
                             std::memcmp(&jpeg[at + 4], "ICC_PROFILE\0", 12) == 0;
        if (!(app || comment) || profile)
            out.insert(out.end(), jpeg.begin() + static_cast<std::ptrdiff_t>(at),
                       jpeg.begin() + static_cast<std::ptrdiff_t>(at + 2 + length));
        at += 2 + length;
    }
    out.insert(out.end(), jpeg.begin() + static_cast<std::ptrdiff_t>(at), jpeg.end());
    return out;
}

Expected<std::optional<std::vector<std::uint8_t>>> losslessOutput(const ImageFile& file,
                                                                  const Settings& settings) {
    using None = std::optional<std::vector<std::uint8_t>>;
    if (settings.OutputFormat != kOriginalFormat) return None{};
    return sourceStandIn(file, settings);
}

Expected<std::optional<std::vector<std::uint8_t>>> sourceStandIn(const ImageFile& file,
                                                                 const Settings& settings) {
    using None = std::optional<std::vector<std::uint8_t>>;
    const codecs::Signature kind = signatureOf(file.Path);
    auto header = readImageHeader(file.Path);
    if (!header) {
        // A drawing has no pixels to change only when nothing is asked of it.
        if (kind != codecs::Signature::Svg) return None{};
    }
    const int width = header ? header->width : 1, height = header ? header->height : 1;
    if (!keepsPixels(width, height, file.Edits, settings)) return None{};
    auto bytes = readWhole(file.Path);
    if (!bytes) return std::unexpected(bytes.error());
    if (!settings.StripMetadata) return None{std::move(*bytes)};
    // Stripping without re-encoding is for JPEG only, and only while no orientation
    // tag is lost with it: a turned photo would come out lying on its side.
    if (kind != codecs::Signature::Jpeg || !header || header->orientation != 1) return None{};
    auto stripped = jpegWithoutMetadata(*bytes);
    if (!stripped) return None{};
    return None{std::move(*stripped)};
}

}  // namespace marrowfen::converter
