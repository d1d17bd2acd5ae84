/*
 * Reads and writes TIFF directory structures over a byte block. TiffReader takes the byte order
 * from the header and reads 16- and 32-bit numbers only within the block. It turns a directory
 * into Entry records, each holding its value's offset and size and whether the value lies wholly
 * inside the block. copyDirectory walks IFD0 and its Exif, GPS and interoperability children into
 * an OwnedDirectory of owned values, converted to a target byte order and held to a byte budget.
 * appendDirectory writes such a tree at the end of a buffer, children after their parent, with
 * offsets relative to base.
 */
#include "tiff_structure.hpp"

#include <algorithm>
#include <cstring>

namespace marrowfen::converter::metadata {

// An unknown type gets size 0, and directory() then gives its entry a valueSize of 0 and no value
// offset.
std::size_t typeSize(std::uint16_t type) {
    switch (type) {
        case 1:   // BYTE
        case 2:   // ASCII
        case 6:   // SBYTE
        case 7:   // UNDEFINED
            return 1;
        case 3:   // SHORT
        case 8:   // SSHORT
            return 2;
        case 4:   // LONG
        case 9:   // SLONG
        case 11:  // FLOAT
        case 13:  // IFD
            return 4;
        case 5:   // RATIONAL
        case 10:  // SRATIONAL
        case 12:  // DOUBLE
            return 8;
        default:
            return 0;
    }
}

namespace {

// The unit whose bytes swap with the byte order: a rational is two LONGs.
std::size_t swapUnit(std::uint16_t type) {
    // A RATIONAL's numerator and denominator swap separately. Reversing all 8 bytes of 00 00 00 01
    // 00 00 00 02 would also exchange numerator and denominator.
    if (type == 5 || type == 10) return 4;
    return typeSize(type);
}

}  // namespace

// Linear search; with a repeated tag, the first entry wins.
const Entry* Directory::find(std::uint16_t wanted) const {
    for (const Entry& e : entries)
        if (e.tag == wanted) return &e;
    return nullptr;
}

std::optional<TiffReader> TiffReader::open(Bytes block) {
    // Eight bytes hold the header and the first directory's offset.
    if (block.size() < 8) return std::nullopt;
    if (block[0] == 'I' && block[1] == 'I' && block[2] == 42 && block[3] == 0)
        return TiffReader(block, ByteOrder::Little);
    if (block[0] == 'M' && block[1] == 'M' && block[2] == 0 && block[3] == 42)
        return TiffReader(block, ByteOrder::Big);
    return std::nullopt;
}

std::optional<std::uint16_t> TiffReader::u16(std::size_t at) const {
    // at is compared to the size first, so the subtraction cannot wrap.
    if (at > block_.size() || block_.size() - at < 2) return std::nullopt;
    const std::uint8_t* p = block_.data() + at;
    return order_ == ByteOrder::Little ? static_cast<std::uint16_t>(p[0] | p[1] << 8)
                                       : static_cast<std::uint16_t>(p[0] << 8 | p[1]);
}

std::optional<std::uint32_t> TiffReader::u32(std::size_t at) const {
    if (at > block_.size() || block_.size() - at < 4) return std::nullopt;
    const std::uint8_t* p = block_.data() + at;
    if (order_ == ByteOrder::Little)
        return static_cast<std::uint32_t>(p[0]) | static_cast<std::uint32_t>(p[1]) << 8 |
               static_cast<std::uint32_t>(p[2]) << 16 | static_cast<std::uint32_t>(p[3]) << 24;
    return static_cast<std::uint32_t>(p[0]) << 24 | static_cast<std::uint32_t>(p[1]) << 16 |
           static_cast<std::uint32_t>(p[2]) << 8 | static_cast<std::uint32_t>(p[3]);
}

std::optional<Directory> TiffReader::directory(std::uint32_t offset) const {
    // Directories follow the 8-byte header; one inside it would share bytes with
    // the header's own fields, and rewriting one would damage the other.
    if (offset < 8) return std::nullopt;
    const auto count = u16(offset);
    if (!count) return std::nullopt;
    // There are at most 65535 entries of 12 bytes each after the 2-byte count, and the whole table
    // must lie in the block.
    const std::size_t tableEnd = std::size_t{offset} + 2 + std::size_t{12} * *count;
    if (tableEnd > block_.size()) return std::nullopt;
    Directory dir;
    dir.at = offset;
    dir.entries.reserve(*count);
    for (std::size_t i = 0; i < *count; ++i) {
        const std::size_t at = std::size_t{offset} + 2 + 12 * i;
        Entry e;
        // These reads cannot be nullopt, because the whole table was checked to lie within the
        // block.
        e.tag = *u16(at);
        e.type = *u16(at + 2);
        e.count = *u32(at + 4);
        e.at = at;
        const std::size_t size = typeSize(e.type);
        // A count that overflows when multiplied cannot fit any block anyway.
        e.valueSize = size == 0 || e.count > block_.size() ? 0 : size * e.count;
        if (size != 0 && e.count <= block_.size()) {
            // A value of at most 4 bytes sits in the entry's last four bytes, while a larger one
            // is stored at an offset. For example, two SHORTs (4 bytes) are inline, but three (6
            // bytes) are not.
            e.valueAt = e.valueSize <= 4 ? at + 8 : *u32(at + 8);
            e.valueInBlock =
                e.valueAt <= block_.size() && e.valueSize <= block_.size() - e.valueAt;
        }
        dir.entries.push_back(e);
    }
    // A block cut short right after the last entry is common enough to accept.
    dir.next = u32(tableEnd).value_or(0);
    return dir;
}

// Gives the first value of a SHORT, LONG or IFD entry and nullopt for any other type.
std::optional<std::uint32_t> TiffReader::number(const Entry& e) const {
    if (e.count < 1 || !e.valueInBlock) return std::nullopt;
    if (e.type == type::kShort) return u16(e.valueAt);
    if (e.type == type::kLong || e.type == type::kIfd) return u32(e.valueAt);
    return std::nullopt;
}

// out must already be large enough; put16 and put32 do not check or grow it.
void put16(Buffer& out, std::size_t at, std::uint16_t v, ByteOrder order) {
    if (order == ByteOrder::Little) {
        out[at] = static_cast<std::uint8_t>(v);
        out[at + 1] = static_cast<std::uint8_t>(v >> 8);
    } else {
        out[at] = static_cast<std::uint8_t>(v >> 8);
        out[at + 1] = static_cast<std::uint8_t>(v);
    }
}

void put32(Buffer& out, std::size_t at, std::uint32_t v, ByteOrder order) {
    for (int i = 0; i < 4; ++i) {
        const int shift = order == ByteOrder::Little ? 8 * i : 8 * (3 - i);
        out[at + i] = static_cast<std::uint8_t>(v >> shift);
    }
}

namespace {

// Shared by every level of the recursion, so the budget and the visited list cover the whole tree.
struct CopyWalk {
    const TiffReader& reader;
    ByteOrder target;
    std::size_t budget;  // value bytes still allowed
    std::vector<std::uint32_t> copied;  // directories copied so far (a handful)
};

// False when the budget ran out; `out` is then incomplete and must not be used.
bool copyLevel(CopyWalk& walk, std::uint32_t offset, bool (*keep)(std::uint16_t), int depth,
               OwnedDirectory& out) {
    // Recorded before the read, so an unreadable offset is not tried twice either.
    walk.copied.push_back(offset);
    const auto dir = walk.reader.directory(offset);
    if (!dir) return true;
    // A tag seen once in this directory: a repeat is ignored, pointer or value.
    std::vector<bool> seen(0x10000, false);
    for (const Entry& e : dir->entries) {
        if (seen[e.tag]) continue;
        seen[e.tag] = true;
        // IFD0 (depth 0) may lead to Exif and GPS, and a depth-1 directory only to
        // interoperability. Deeper levels hold values only.
        const bool child = (depth == 0 && (e.tag == tag::kExifIfd || e.tag == tag::kGpsIfd)) ||
                           (depth == 1 && e.tag == tag::kInteropIfd);
        if (child) {
            // Only downwards, and never into a directory already copied, so
            // neither a loop of offsets nor repeated pointers multiply the work.
            const auto at = walk.reader.number(e);
            if (!at || std::find(walk.copied.begin(), walk.copied.end(), *at) != walk.copied.end())
                continue;
            OwnedDirectory sub;
            // Children are copied without the keep filter, which applies only to the first
            // directory's own values. Running out of budget anywhere fails the whole copy.
            if (!copyLevel(walk, *at, nullptr, depth + 1, sub)) return false;
            out.children.push_back({e.tag, std::move(sub)});
            continue;
        }
        if (keep && !keep(e.tag)) continue;
        // This drops values of unknown type, values outside the block and zero counts.
        if (!e.valueInBlock || e.valueSize == 0) continue;
        // Example: a budget of 100 with values of 60 and 50 bytes makes the second one fail, so
        // copyDirectory returns nullopt.
        if (e.valueSize > walk.budget) return false;
        walk.budget -= e.valueSize;
        OwnedEntry copy{e.tag, e.type, e.count, {}};
        const auto block = walk.reader.block();
        copy.value.assign(block.begin() + static_cast<std::ptrdiff_t>(e.valueAt),
                          block.begin() + static_cast<std::ptrdiff_t>(e.valueAt + e.valueSize));
        const std::size_t unit = swapUnit(e.type);
        // Bytes are reversed only when the orders differ, unit by unit, and byte-sized types stay
        // as they are.
        if (walk.reader.order() != walk.target && unit > 1)
            for (std::size_t i = 0; i + unit <= copy.value.size(); i += unit)
                std::reverse(copy.value.begin() + static_cast<std::ptrdiff_t>(i),
                             copy.value.begin() + static_cast<std::ptrdiff_t>(i + unit));
        out.entries.push_back(std::move(copy));
    }
    return true;
}

// Pads to an even offset, because TIFF places directories and values on word boundaries.
void align(Buffer& out) {
    if (out.size() % 2) out.push_back(0);
}

}  // namespace

std::optional<OwnedDirectory> copyDirectory(const TiffReader& reader, std::uint32_t offset,
                                            ByteOrder target, bool (*keep)(std::uint16_t),
                                            std::size_t maxValueBytes) {
    CopyWalk walk{reader, target, maxValueBytes, {}};
    OwnedDirectory out;
    if (!copyLevel(walk, offset, keep, 0, out)) return std::nullopt;
    return out;
}

// Values and child pointers share one table sorted by tag. Entries go in before children and the
// sort is stable, so unique keeps the value entry when both have the same tag.
std::uint32_t appendDirectory(Buffer& out, std::size_t base, const OwnedDirectory& dir,
                              ByteOrder order, std::uint32_t next) {
    struct Slot {
        std::uint16_t tag;
        const OwnedEntry* entry;     // a value entry, or
        const OwnedDirectory* child;  // a pointer to a sub-directory
    };
    std::vector<Slot> slots;
    for (const OwnedEntry& e : dir.entries) slots.push_back({e.tag, &e, nullptr});
    for (const auto& [childTag, child] : dir.children)
        slots.push_back({childTag, nullptr, &child});
    std::stable_sort(slots.begin(), slots.end(),
                     [](const Slot& a, const Slot& b) { return a.tag < b.tag; });
    slots.erase(std::unique(slots.begin(), slots.end(),
                            [](const Slot& a, const Slot& b) { return a.tag == b.tag; }),
                slots.end());

    align(out);
    const std::size_t at = out.size();
    // The table is zeroed first, so inline values shorter than four bytes are padded with zeros.
    out.resize(at + 2 + 12 * slots.size() + 4, 0);
    put16(out, at, static_cast<std::uint16_t>(slots.size()), order);
    put32(out, at + 2 + 12 * slots.size(), next, order);
    for (std::size_t i = 0; i < slots.size(); ++i) {
        const std::size_t e = at + 2 + 12 * i;
        put16(out, e, slots[i].tag, order);
        if (slots[i].child) {
            // A child pointer is written as one LONG. Its offset is still zero at this point.
            put16(out, e + 2, type::kLong, order);
            put32(out, e + 4, 1, order);
            continue;  // offset filled in once the child is written
        }
        const OwnedEntry& entry = *slots[i].entry;
        put16(out, e + 2, entry.type, order);
        put32(out, e + 4, entry.count, order);
        if (entry.value.size() <= 4) {
            std::memcpy(out.data() + e + 8, entry.value.data(), entry.value.size());
        } else {
            // Entries are addressed by the offset e, not by pointer, so growing out here leaves
            // them valid.
            align(out);
            put32(out, e + 8, static_cast<std::uint32_t>(out.size() - base), order);
            out.insert(out.end(), entry.value.begin(), entry.value.end());
        }
    }
    // Children are written after all of this directory's values, each with no next argument, and
    // their offsets are patched into the slots left above.
    for (std::size_t i = 0; i < slots.size(); ++i) {
        if (!slots[i].child) continue;
        const std::uint32_t childAt = appendDirectory(out, base, *slots[i].child, order);
        put32(out, at + 2 + 12 * i + 8, childAt, order);
    }
    // The returned offset is relative to base, the same as every value offset written above.
    return static_cast<std::uint32_t>(at - base);
}

}  // namespace marrowfen::converter::metadata
