/*
 * Gathers the facts one image file can give to output naming, reading only its metadata and never
 * its pixels. readPhotoFacts opens the file, records its modification time, and sniffs its first
 * 32 bytes to choose a container walker (JPEG, PNG, WebP or TIFF). Each walker fills one Blocks
 * pair, keeping the first EXIF and the first XMP block it meets. The EXIF tags give the camera
 * facts and the capture time; XMP dates are used only when EXIF gave no time. The size comes from
 * a separate call by path.
 */
#include "photo_facts.hpp"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cstring>
#include <ctime>
#include <vector>

#include "codecs.hpp"
#include "codecs/codec.hpp"
#include "metadata/exif.hpp"
#include "metadata/xmp.hpp"

namespace marrowfen::converter {

namespace {

using Buffer = std::vector<std::uint8_t>;

// Blocks larger than this are not metadata anyone writes; reading them would
// only let a damaged file make us read much.
constexpr std::uint32_t kMaxBlock = 1 << 20;
// A TIFF file's own directories are read from its first bytes only: cameras and
// raw formats put them there, and a directory written after the pixels is not
// worth reading the whole file for.
constexpr std::size_t kTiffPrefix = 1 << 20;
// Caps how many segments or chunks a walker visits, so a file made of endless tiny segments still
// ends the walk.
constexpr int kMaxSegments = 1000;

// pread may return fewer bytes than asked, so this loops, retrying after EINTR; an error or end of
// file (0 bytes) fails the whole read.
bool readAt(int fd, std::uint64_t offset, void* dest, std::size_t n) {
    auto* out = static_cast<std::uint8_t*>(dest);
    while (n > 0) {
        const ssize_t got = ::pread(fd, out, n, static_cast<off_t>(offset));
        if (got < 0 && errno == EINTR) continue;
        if (got <= 0) return false;
        out += got;
        offset += static_cast<std::uint64_t>(got);
        n -= static_cast<std::size_t>(got);
    }
    return true;
}

// An empty result means too large or unreadable, and callers treat it the same as a block that is
// absent.
Buffer readBlock(int fd, std::uint64_t offset, std::uint32_t length) {
    if (length > kMaxBlock) return {};
    Buffer block(length);
    if (!readAt(fd, offset, block.data(), block.size())) return {};
    return block;
}

struct Blocks {
    Buffer exif;  // TIFF structure, no "Exif\0\0"
    Buffer xmp;
};

constexpr char kXmpNamespace[] = "http://ns.adobe.com/xap/1.0/";  // then a NUL

// Starts past the 2-byte start marker. A segment header is FF, the marker, then a big-endian
// length that counts its own two bytes: with length 16 the payload is 14 bytes at at+4, and the
// next header sits 18 bytes on.
void jpegBlocks(int fd, Blocks& out) {
    std::uint64_t at = 2;
    for (int i = 0; i < kMaxSegments; ++i) {
        std::uint8_t head[4];
        if (!readAt(fd, at, head, 4) || head[0] != 0xff) return;
        const std::uint8_t marker = head[1];
        // Stepping one byte makes the second FF the start of the next header.
        if (marker == 0xff) {  // fill byte
            ++at;
            continue;
        }
        // Start, TEM and RST0 to RST7 are standalone markers with no length field, so only their
        // two bytes are skipped.
        if (marker == 0xd8 || marker == 0x01 || (marker >= 0xd0 && marker <= 0xd7)) {
            at += 2;
            continue;
        }
        // Scan data or the end marker follow; metadata is not looked for past them.
        if (marker == 0xda || marker == 0xd9) return;
        const std::uint32_t length = std::uint32_t{head[2]} << 8 | head[3];
        if (length < 2) return;
        if (marker == 0xe1) {
            Buffer payload = readBlock(fd, at + 4, length - 2);
            // sizeof kXmpNamespace counts the terminating NUL, so the namespace must be followed
            // by a zero byte to match.
            if (out.exif.empty() && payload.size() >= 6 && std::memcmp(payload.data(), "Exif\0\0", 6) == 0)
                out.exif.assign(payload.begin() + 6, payload.end());
            else if (out.xmp.empty() && payload.size() > sizeof kXmpNamespace &&
                     std::memcmp(payload.data(), kXmpNamespace, sizeof kXmpNamespace) == 0)
                out.xmp.assign(payload.begin() + sizeof kXmpNamespace, payload.end());
            if (!out.exif.empty() && !out.xmp.empty()) return;
        }
        at += 2 + length;
    }
}

// Starts past the 8-byte signature. Each chunk is a 4-byte big-endian length, a 4-byte type, the
// data and a 4-byte CRC, so the next chunk sits length + 12 bytes on.
void pngBlocks(int fd, Blocks& out) {
    std::uint64_t at = 8;
    for (int i = 0; i < kMaxSegments; ++i) {
        std::uint8_t head[8];
        if (!readAt(fd, at, head, 8)) return;
        const std::uint32_t length = std::uint32_t{head[0]} << 24 | std::uint32_t{head[1]} << 16 |
                                     std::uint32_t{head[2]} << 8 | head[3];
        const std::string_view type(reinterpret_cast<const char*>(head + 4), 4);
        if (type == "IEND") return;
        if (type == "eXIf" && out.exif.empty()) {
            out.exif = readBlock(fd, at + 8, length);
        } else if (type == "iTXt" && out.xmp.empty()) {
            // Keyword, NUL, compression flag, method, language NUL, translated NUL, text.
            constexpr std::string_view kKeyword("XML:com.adobe.xmp\0\0", 19);
            Buffer chunk = readBlock(fd, at + 8, length);
            if (chunk.size() > kKeyword.size() &&
                std::memcmp(chunk.data(), kKeyword.data(), kKeyword.size()) == 0) {
                // The two NULs in kKeyword end the keyword and require a compression flag of zero,
                // so only uncompressed XMP is taken. The +1 skips the method byte, and the loop
                // then passes the language tag and the translated keyword.
                std::size_t p = kKeyword.size() + 1;  // compression method
                for (int nuls = 0; nuls < 2 && p < chunk.size(); ++p)
                    if (chunk[p] == 0) ++nuls;
                if (p <= chunk.size()) out.xmp.assign(chunk.begin() + static_cast<long>(p), chunk.end());
            }
        }
        at += std::uint64_t{length} + 12;
    }
}

// Starts past the 12-byte RIFF header. Chunk lengths are little-endian and odd lengths carry one
// pad byte: a 5-byte chunk moves the walk 14 bytes on.
void webpBlocks(int fd, Blocks& out) {
    std::uint64_t at = 12;
    for (int i = 0; i < kMaxSegments; ++i) {
        std::uint8_t head[8];
        if (!readAt(fd, at, head, 8)) return;
        const std::uint32_t length = std::uint32_t{head[4]} | std::uint32_t{head[5]} << 8 |
                                     std::uint32_t{head[6]} << 16 | std::uint32_t{head[7]} << 24;
        const std::string_view type(reinterpret_cast<const char*>(head), 4);
        if (type == "EXIF" && out.exif.empty()) {
            Buffer block = readBlock(fd, at + 8, length);
            // The block goes through withoutExifPrefix so that out.exif holds what the walkers for
            // the other formats store there.
            const auto body = metadata::withoutExifPrefix(block);
            out.exif.assign(body.begin(), body.end());
        } else if (type == "XMP " && out.xmp.empty()) {
            out.xmp = readBlock(fd, at + 8, length);
        }
        at += 8 + std::uint64_t{length} + (length & 1);
    }
}

// A TIFF file is itself the EXIF structure, so its first min(size, 1 MiB) bytes are taken.
// kTiffPrefix equals kMaxBlock, so readBlock accepts that length.
void tiffBlocks(int fd, std::uint64_t size, Blocks& out) {
    out.exif = readBlock(fd, 0, static_cast<std::uint32_t>(std::min<std::uint64_t>(size, kTiffPrefix)));
}


// Closes the descriptor on every return from readPhotoFacts; copying is deleted so it is never
// closed twice.
class Fd {
public:
    explicit Fd(int fd) : fd_(fd) {}
    ~Fd() {
        if (fd_ >= 0) ::close(fd_);
    }
    Fd(const Fd&) = delete;
    Fd& operator=(const Fd&) = delete;
    int get() const { return fd_; }

private:
    int fd_;
};

}  // namespace

// std::tm counts years from 1900 and months from 0, hence the two offsets.
PhotoTime localPhotoTime(std::time_t seconds) {
    std::tm local{};
    localtime_r(&seconds, &local);
    PhotoTime t;
    t.year = local.tm_year + 1900;
    t.month = local.tm_mon + 1;
    t.day = local.tm_mday;
    t.hour = local.tm_hour;
    t.minute = local.tm_min;
    t.second = local.tm_sec;
    return t;
}

PhotoFacts readPhotoFacts(const std::string& path, unsigned wanted) {
    PhotoFacts facts;
    Fd fd(::open(path.c_str(), O_RDONLY | O_CLOEXEC));
    if (fd.get() < 0) return facts;
    struct stat st {};
    if (::fstat(fd.get(), &st) != 0) return facts;
    // Set as soon as fstat succeeds, even when nothing else about the file can be read.
    facts.modified = localPhotoTime(st.st_mtim.tv_sec);

    if (wanted & kFactsTags) {
        std::uint8_t head[32] = {};
        // A file shorter than 32 bytes is sniffed on what was read; when nothing was read, the
        // blocks stay empty and readPhotoTags sees no EXIF.
        const ssize_t n = ::pread(fd.get(), head, sizeof head, 0);
        Blocks blocks;
        if (n > 0) {
            switch (codecs::sniff(codecs::Bytes(head, static_cast<std::size_t>(n)))) {
                case codecs::Signature::Jpeg: jpegBlocks(fd.get(), blocks); break;
                case codecs::Signature::Png: pngBlocks(fd.get(), blocks); break;
                case codecs::Signature::WebP: webpBlocks(fd.get(), blocks); break;
                case codecs::Signature::Tiff:
                    tiffBlocks(fd.get(), static_cast<std::uint64_t>(st.st_size), blocks);
                    break;
                default: break;
            }
        }
        if (auto tags = metadata::readPhotoTags(blocks.exif)) {
            facts.make = std::move(tags->make);
            facts.model = std::move(tags->model);
            facts.lens = std::move(tags->lens);
            facts.iso = std::move(tags->iso);
            // The original capture time is preferred, and the digitized time is used only when it
            // is absent.
            facts.taken = tags->original ? tags->original : tags->digitized;
        }
        if (!facts.taken && !blocks.xmp.empty()) {
            auto dates = metadata::readXmpDates(blocks.xmp);
            facts.taken = dates.original ? dates.original : dates.created;
        }
    }
    if (wanted & kFactsSize) {
        // Reads by path, so the file is opened again here, independent of fd.
        if (auto size = GetImageDimensions(path)) {
            facts.width = size->first;
            facts.height = size->second;
        }
    }
    return facts;
}

}  // namespace marrowfen::converter
