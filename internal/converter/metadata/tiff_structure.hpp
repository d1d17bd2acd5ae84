#pragma once
// The TIFF structure that EXIF blocks and TIFF files share: a header naming the
// byte order, then directories (IFDs) of 12-byte entries whose values sit inline
// or at an offset. Reading never trusts an offset: every read is checked against
// the block, so a hostile block yields "not readable", never a read outside it.

#include <cstddef>
#include <cstdint>
#include <optional>
#include <span>
#include <vector>

namespace marrowfen::converter::metadata {

using Bytes = std::span<const std::uint8_t>;
using Buffer = std::vector<std::uint8_t>;

enum class ByteOrder { Little, Big };

namespace tag {
inline constexpr std::uint16_t kImageWidth = 256;
inline constexpr std::uint16_t kImageLength = 257;
inline constexpr std::uint16_t kOrientation = 274;
inline constexpr std::uint16_t kStripOffsets = 273;
inline constexpr std::uint16_t kStripByteCounts = 279;
inline constexpr std::uint16_t kThumbnailOffset = 513;  // JPEGInterchangeFormat
inline constexpr std::uint16_t kThumbnailLength = 514;  // JPEGInterchangeFormatLength
inline constexpr std::uint16_t kXmp = 700;
inline constexpr std::uint16_t kIccProfile = 34675;
inline constexpr std::uint16_t kExifIfd = 34665;
inline constexpr std::uint16_t kGpsIfd = 34853;
inline constexpr std::uint16_t kInteropIfd = 40965;
inline constexpr std::uint16_t kPixelXDimension = 0xa002;
inline constexpr std::uint16_t kPixelYDimension = 0xa003;
}  // namespace tag

namespace type {
inline constexpr std::uint16_t kShort = 3;
inline constexpr std::uint16_t kLong = 4;
inline constexpr std::uint16_t kUndefined = 7;
inline constexpr std::uint16_t kIfd = 13;
}  // namespace type

// Bytes per value of a field type; 0 for types TIFF does not define.
std::size_t typeSize(std::uint16_t type);

struct Entry {
    std::uint16_t tag = 0;
    std::uint16_t type = 0;
    std::uint32_t count = 0;
    std::size_t at = 0;           // where the 12-byte entry starts in the block
    std::size_t valueAt = 0;      // where its value starts (inline: at + 8)
    std::size_t valueSize = 0;    // count x type size
    bool valueInBlock = false;    // the whole value lies inside the block
};

struct Directory {
    std::size_t at = 0;  // offset of the entry count
    std::vector<Entry> entries;
    std::uint32_t next = 0;  // offset of the following directory, 0 for none
    std::size_t end() const { return at + 2 + 12 * entries.size() + 4; }
    const Entry* find(std::uint16_t tag) const;
};

class TiffReader {
  public:
    // nullopt unless the block starts with "II*\0" or "MM\0*".
    static std::optional<TiffReader> open(Bytes block);

    ByteOrder order() const { return order_; }
    Bytes block() const { return block_; }
    std::uint32_t firstDirectory() const { return u32(4).value_or(0); }

    std::optional<std::uint16_t> u16(std::size_t at) const;
    std::optional<std::uint32_t> u32(std::size_t at) const;

    // The directory at `offset`; nullopt when its entry table does not fit.
    std::optional<Directory> directory(std::uint32_t offset) const;

    // An unsigned SHORT or LONG value of a single-valued entry.
    std::optional<std::uint32_t> number(const Entry& entry) const;

  private:
    TiffReader(Bytes block, ByteOrder order) : block_(block), order_(order) {}
    Bytes block_;
    ByteOrder order_;
};

void put16(Buffer& out, std::size_t at, std::uint16_t value, ByteOrder order);
void put32(Buffer& out, std::size_t at, std::uint32_t value, ByteOrder order);

// A directory tree held by value, for building new structures: entries carry
// their value bytes already in the byte order being written.
struct OwnedEntry {
    std::uint16_t tag = 0;
    std::uint16_t type = 0;
    std::uint32_t count = 0;
    Buffer value;
};
struct OwnedDirectory {
    struct Child;
    std::vector<OwnedEntry> entries;
    // Sub-directories by the tag of the entry that points at them (Exif, GPS,
    // interoperability).
    std::vector<Child> children;
};
// Not a std::pair: a pair of a type still being defined does not compile with clang.
struct OwnedDirectory::Child {
    std::uint16_t tag;
    OwnedDirectory directory;
};

// Copies the directory at `offset` and, one or two levels down, the Exif, GPS and
// interoperability directories it points to. Values are converted to `target`
// byte order; entries with an unknown type or a value outside the block are left
// out. `keep` chooses the entries of the top directory (sub-directories keep all).
// A hostile block may repeat a pointer or a tag, or point a sub-directory back at
// one already copied: each directory is copied once and the first entry of a tag
// wins, so the work is linear in the block. nullopt when the values to copy
// would exceed `maxValueBytes`.
std::optional<OwnedDirectory> copyDirectory(const TiffReader& reader, std::uint32_t offset,
                                            ByteOrder target, bool (*keep)(std::uint16_t tag),
                                            std::size_t maxValueBytes);

// Writes `dir` (entries sorted by tag) at the end of `out`, word-aligned, with its
// values and sub-directories after it; offsets are relative to `base`, the
// position of the TIFF header in `out`. Returns the directory's offset.
std::uint32_t appendDirectory(Buffer& out, std::size_t base, const OwnedDirectory& dir,
                              ByteOrder order, std::uint32_t next = 0);

}  // namespace marrowfen::converter::metadata
