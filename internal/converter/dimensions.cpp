// GetImageDimensions: the upright size from the header alone, recognised by
// signature. Only the bytes a format needs are read: a JPEG's segments before its
// frame header are skipped by seeking, except an EXIF block, whose orientation
// decides which side is the width; PNG and WebP are walked chunk by chunk to
// theirs; libheif reads a HEIF file's boxes (rotation included) without its coded
// picture data. An SVG has no header: its document is parsed, but not drawn.

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <array>
#include <cerrno>
#include <cstdint>
#include <cstdlib>
#include <cstring>
#include <string>
#include <tuple>

#include <webp/decode.h>

#include "codecs.hpp"
#include "codecs/byte_reader.hpp"
#include "codecs/codec.hpp"
#include "metadata/exif.hpp"
#include "metadata/orientation.hpp"

namespace marrowfen::converter {

namespace {

using Size = std::pair<int, int>;

// Sequential reads with small look-ahead and seeks that drop the buffer.
class FileReader {
  public:
    FileReader(int fd, std::string path) : fd_(fd), path_(std::move(path)) {}
    ~FileReader() { ::close(fd_); }
    FileReader(const FileReader&) = delete;
    FileReader& operator=(const FileReader&) = delete;

    // Reads exactly n bytes; false at the end of the file, with error() set on a
    // read failure.
    bool read(std::uint8_t* dest, std::size_t n) {
        while (n > 0) {
            if (pos_ == len_ && !fill()) return false;
            const std::size_t take = std::min(n, len_ - pos_);
            std::memcpy(dest, buf_.data() + pos_, take);
            pos_ += take;
            dest += take;
            n -= take;
        }
        return true;
    }
    bool skip(std::uint64_t n) {
        const std::size_t buffered = len_ - pos_;
        if (n <= buffered) {
            pos_ += static_cast<std::size_t>(n);
            return true;
        }
        return seek(offset() + n);
    }
    bool seek(std::uint64_t offset) {
        if (::lseek(fd_, static_cast<off_t>(offset), SEEK_SET) < 0) {
            error_ = errno;
            return false;
        }
        fileOffset_ = offset;
        pos_ = len_ = 0;
        return true;
    }
    std::uint64_t offset() const { return fileOffset_ - (len_ - pos_); }
    int fd() const { return fd_; }
    int error() const { return error_; }
    const std::string& path() const { return path_; }

  private:
    bool fill() {
        for (;;) {
            const ssize_t n = ::read(fd_, buf_.data(), buf_.size());
            if (n < 0 && errno == EINTR) continue;
            if (n < 0) error_ = errno;
            if (n <= 0) return false;
            fileOffset_ += static_cast<std::uint64_t>(n);
            pos_ = 0;
            len_ = static_cast<std::size_t>(n);
            return true;
        }
    }

    int fd_;
    std::string path_;
    std::array<std::uint8_t, 4096> buf_{};
    std::size_t pos_ = 0, len_ = 0;
    std::uint64_t fileOffset_ = 0;
    int error_ = 0;
};

// Chunk walks give up (and take the picture as upright) after this many chunks.
constexpr int kMaxChunks = 1000;

// The orientation of an EXIF block of `length` bytes at the reader's position; 1
// when it is too large to be one or cannot be read. Some writers keep JPEG's
// "Exif\0\0" in front of it in other formats too.
int orientationAt(FileReader& in, std::uint64_t length) {
    if (length > 65536) return 1;
    std::vector<std::uint8_t> block(static_cast<std::size_t>(length));
    if (!in.read(block.data(), block.size())) return 1;
    return metadata::exifOrientation(metadata::withoutExifPrefix(block));
}

// What the header says besides the stored size.
struct Extras {
    int orientation = 0;  // 0 until an EXIF block was read
    bool profile = false;
};

Error readFailure(const FileReader& in, const char* format) {
    if (in.error() != 0) return codecs::systemError("read", in.path(), in.error());
    return Error(std::string(format) + ": unexpected end of file");
}

// Walks the marker segments from just after SOI to the first frame header.
Expected<Size> jpegSize(FileReader& in, Extras& extras) {
    if (!in.seek(2)) return fail(readFailure(in, "jpeg"));
    for (;;) {
        std::uint8_t b = 0;
        if (!in.read(&b, 1)) return fail(readFailure(in, "jpeg"));
        if (b != 0xff) return fail("jpeg: missing marker before frame header");
        std::uint8_t marker = 0xff;
        while (marker == 0xff)  // fill bytes may pad a marker
            if (!in.read(&marker, 1)) return fail(readFailure(in, "jpeg"));
        if (marker == 0xd8 || marker == 0x01 || (marker >= 0xd0 && marker <= 0xd7)) continue;
        if (marker == 0xd9 || marker == 0xda)
            return fail("jpeg: no frame header before image data");
        std::uint8_t len[2];
        if (!in.read(len, 2)) return fail(readFailure(in, "jpeg"));
        const unsigned length = len[0] << 8 | len[1];
        if (length < 2) return fail("jpeg: invalid segment length");
        const bool frame =
            marker >= 0xc0 && marker <= 0xcf && marker != 0xc4 && marker != 0xc8 && marker != 0xcc;
        if (frame) {
            std::uint8_t sof[5];
            if (length < 7 || !in.read(sof, 5)) return fail(readFailure(in, "jpeg"));
            return Size{sof[3] << 8 | sof[4], sof[1] << 8 | sof[2]};
        }
        if ((marker == 0xe1 && extras.orientation == 0) || (marker == 0xe2 && !extras.profile)) {
            // The first EXIF segment counts, as for decoding; an ICC profile only
            // needs to be there.
            const std::uint64_t end = in.offset() + (length - 2);
            std::uint8_t sig[12] = {};
            if (marker == 0xe1 && length - 2 >= 6 && in.read(sig, 6) &&
                std::memcmp(sig, "Exif\0\0", 6) == 0)
                extras.orientation = orientationAt(in, length - 8);
            if (marker == 0xe2 && length - 2 >= 12 && in.read(sig, 12) &&
                std::memcmp(sig, "ICC_PROFILE\0", 12) == 0)
                extras.profile = true;
            if (!in.seek(end)) return fail(readFailure(in, "jpeg"));
            continue;
        }
        if (!in.skip(length - 2)) return fail(readFailure(in, "jpeg"));
    }
}

// The first directory's ImageWidth (256) and ImageLength (257).
Expected<Size> tiffSize(FileReader& in, const codecs::ByteReader& head, Extras& extras) {
    const bool little = *head.at(0) == 'I';
    auto u16 = [&](const codecs::ByteReader& r, std::size_t at) {
        return little ? r.le16(at) : r.be16(at);
    };
    auto u32 = [&](const codecs::ByteReader& r, std::size_t at) {
        return little ? r.le32(at) : r.be32(at);
    };
    const auto ifd = u32(head, 4);
    if (!ifd) return fail("tiff: unexpected end of file");
    std::uint8_t countBytes[2];
    if (!in.seek(*ifd) || !in.read(countBytes, 2)) return fail(readFailure(in, "tiff"));
    const unsigned count = *u16(codecs::ByteReader(countBytes), 0);
    long long width = -1, height = -1;
    for (unsigned i = 0; i < count; ++i) {
        std::uint8_t entry[12];
        if (!in.read(entry, 12)) {
            if (width >= 0 && height >= 0) break;
            return fail(readFailure(in, "tiff"));
        }
        const codecs::ByteReader e(entry);
        const unsigned tag = *u16(e, 0), type = *u16(e, 2);
        if (tag == 274 && type == 3) extras.orientation = *u16(e, 8);
        if (tag == 34675) extras.profile = true;
        if (tag != 256 && tag != 257) continue;
        long long value = -1;
        if (type == 3)
            value = *u16(e, 8);  // SHORT
        else if (type == 4)
            value = *u32(e, 8);  // LONG
        (tag == 256 ? width : height) = value;
    }
    if (width < 0 || height < 0) return fail("tiff: missing image width or length");
    if (width > INT32_MAX || height > INT32_MAX) return fail("tiff: invalid image size");
    return Size{static_cast<int>(width), static_cast<int>(height)};
}

// A PNG's eXIf and iCCP chunks, which come before the image data.
void pngExtras(FileReader& in, Extras& extras) {
    if (!in.seek(8)) return;
    for (int i = 0; i < kMaxChunks; ++i) {
        std::uint8_t head[8];
        if (!in.read(head, 8)) return;
        const std::uint32_t length = *codecs::ByteReader(head).be32(0);
        if (std::memcmp(head + 4, "IDAT", 4) == 0 || std::memcmp(head + 4, "IEND", 4) == 0)
            return;
        if (std::memcmp(head + 4, "iCCP", 4) == 0) extras.profile = true;
        if (std::memcmp(head + 4, "eXIf", 4) == 0 && extras.orientation == 0) {
            const std::uint64_t end = in.offset() + length + 4;
            extras.orientation = orientationAt(in, length);
            if (!in.seek(end)) return;
            continue;
        }
        if (!in.skip(std::uint64_t{length} + 4)) return;
    }
}

// A WebP's EXIF chunk, which the extended header announces and which usually
// follows the image data; the header's flags also tell of an ICC profile.
void webpExtras(FileReader& in, const codecs::ByteReader& head, Extras& extras) {
    const bool extended = head.has(12, 9) && std::memcmp(head.at(12), "VP8X", 4) == 0;
    if (!extended) return;
    extras.profile = (*head.u8(20) & 0x20) != 0;
    if (!(*head.u8(20) & 0x08)) return;
    if (!in.seek(12)) return;
    for (int i = 0; i < kMaxChunks; ++i) {
        std::uint8_t chunk[8];
        if (!in.read(chunk, 8)) return;
        const std::uint32_t length = *codecs::ByteReader(chunk).le32(4);
        if (std::memcmp(chunk, "EXIF", 4) == 0) {
            extras.orientation = orientationAt(in, length);
            return;
        }
        if (!in.skip(std::uint64_t{length} + (length & 1))) return;
    }
}

Expected<codecs::Buffer> wholeFile(FileReader& in) {
    codecs::Buffer text;
    std::uint8_t chunk[65536];
    if (!in.seek(0)) return fail(readFailure(in, "svg"));
    for (;;) {
        const ssize_t n = ::read(in.fd(), chunk, sizeof chunk);
        if (n < 0 && errno == EINTR) continue;
        if (n < 0) return fail(codecs::systemError("read", in.path(), errno));
        if (n == 0) break;
        text.insert(text.end(), chunk, chunk + n);
    }
    return text;
}

Expected<Size> svgSize(FileReader& in) {
    auto text = wholeFile(in);
    if (!text) return fail(text.error());
    return codecs::svgSize(*text, in.path());
}

Expected<Size> headerSize(FileReader& in, const std::uint8_t* data, std::size_t n,
                          Extras& extras) {
    const codecs::Bytes head(data, n);
    const codecs::ByteReader r(head);
    switch (codecs::sniff(head)) {
        case codecs::Signature::Gif:
            if (!r.has(6, 4)) return fail("gif: unexpected end of file");
            return Size{*r.le16(6), *r.le16(8)};
        case codecs::Signature::Png:
            if (!r.has(12, 12)) return fail("png: unexpected end of file");
            if (std::memcmp(r.at(12), "IHDR", 4) != 0) return fail("png: invalid format");
            if (*r.be32(16) > INT32_MAX || *r.be32(20) > INT32_MAX)
                return fail("png: invalid image size");
            pngExtras(in, extras);
            return Size{static_cast<int>(*r.be32(16)), static_cast<int>(*r.be32(20))};
        case codecs::Signature::WebP: {
            int w = 0, h = 0;
            if (!WebPGetInfo(data, n, &w, &h)) return fail("webp: cannot read the image size");
            webpExtras(in, r, extras);
            return Size{w, h};
        }
        case codecs::Signature::Bmp: {
            const auto dib = r.le32(14);
            if (!dib) return fail("bmp: unexpected end of file");
            if (*dib == 12) {
                if (!r.has(18, 4)) return fail("bmp: unexpected end of file");
                return Size{*r.le16(18), *r.le16(20)};
            }
            if (!r.has(18, 8)) return fail("bmp: unexpected end of file");
            const long long w = static_cast<std::int32_t>(*r.le32(18));
            const long long h = static_cast<std::int32_t>(*r.le32(22));
            // A negative height marks rows stored top to bottom.
            return Size{static_cast<int>(w),
                        static_cast<int>(h < 0 ? std::min(-h, 0x7fffffffLL) : h)};
        }
        case codecs::Signature::Jpeg:
            return jpegSize(in, extras);
        case codecs::Signature::Tiff:
            return tiffSize(in, r, extras);
        case codecs::Signature::Heif: {
            struct stat st {};
            if (::fstat(in.fd(), &st) != 0) return fail(codecs::systemError("stat", in.path(), errno));
            return codecs::heifFileSize(in.fd(), st.st_size);
        }
        case codecs::Signature::Svg:
            return svgSize(in);
        case codecs::Signature::None:
            // A drawing may open with more comment than the first read holds.
            if (codecs::svgStart(head) == codecs::SvgStart::Unfinished) {
                auto text = wholeFile(in);
                if (!text) return fail(text.error());
                if (codecs::sniff(*text) == codecs::Signature::Svg)
                    return codecs::svgSize(*text, in.path());
            }
            break;
    }
    return fail("image: unknown format");
}

}  // namespace

Expected<ImageHeader> readImageHeader(const std::string& path) {
    const int fd = ::open(path.c_str(), O_RDONLY | O_CLOEXEC);
    if (fd < 0) return fail(codecs::systemError("open", path, errno));
    FileReader in(fd, path);
    // The first bytes in a single read hold every signature and the whole size of a
    // GIF, PNG, WebP or BMP (32 would do); an SVG may have a long comment before
    // its <svg> element.
    std::uint8_t head[16384];
    ssize_t n;
    do {
        n = ::read(fd, head, sizeof head);
    } while (n < 0 && errno == EINTR);
    if (n < 0) return fail(codecs::systemError("read", path, errno));
    Extras extras;
    auto stored = headerSize(in, head, static_cast<std::size_t>(n), extras);
    if (!stored) return fail(stored.error());
    ImageHeader header;
    header.orientation = extras.orientation >= 1 && extras.orientation <= 8 ? extras.orientation : 1;
    header.storedWidth = stored->first;
    header.storedHeight = stored->second;
    std::tie(header.width, header.height) =
        metadata::uprightSize(stored->first, stored->second, header.orientation);
    header.colourProfile = extras.profile;
    return header;
}

Expected<std::pair<int, int>> GetImageDimensions(const std::string& path) {
    auto header = readImageHeader(path);
    if (!header) return fail(header.error());
    return std::make_pair(header->width, header->height);
}

}  // namespace marrowfen::converter
