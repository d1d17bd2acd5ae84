#include "exif.hpp"

#include <algorithm>
#include <cstring>
#include <optional>
#include <utility>

#include "tiff_structure.hpp"

namespace marrowfen::converter::metadata {

namespace {

struct Range {
    std::size_t begin, end;
    bool overlaps(const Range& o) const { return begin < o.end && o.begin < end; }
};

// The tags of a first directory that describe the picture rather than lay out its
// pixels; only these move between an EXIF block and a TIFF file's own directory.
bool isDescriptive(std::uint16_t t) {
    switch (t) {
        case 269:    // DocumentName
        case 270:    // ImageDescription
        case 271:    // Make
        case 272:    // Model
        case 274:    // Orientation
        case 282:    // XResolution
        case 283:    // YResolution
        case 285:    // PageName
        case 296:    // ResolutionUnit
        case 305:    // Software
        case 306:    // DateTime
        case 315:    // Artist
        case 316:    // HostComputer
        case 18246:  // Rating
        case 18249:  // RatingPercent
        case 33432:  // Copyright
        case 40091:  // XPTitle
        case 40092:  // XPComment
        case 40093:  // XPAuthor
        case 40094:  // XPKeywords
        case 40095:  // XPSubject
            return true;
        default:
            return false;
    }
}

namespace exif_tag {
inline constexpr std::uint16_t kInteropIndex = 0x0001;
inline constexpr std::uint16_t kTransferFunction = 301;
inline constexpr std::uint16_t kWhitePoint = 318;
inline constexpr std::uint16_t kPrimaryChromaticities = 319;
inline constexpr std::uint16_t kMakerNote = 0x927c;
inline constexpr std::uint16_t kColorSpace = 0xa001;
inline constexpr std::uint16_t kGamma = 0xa500;
inline constexpr std::uint16_t kCameraOwnerName = 0xa430;
inline constexpr std::uint16_t kBodySerialNumber = 0xa431;
inline constexpr std::uint16_t kLensSerialNumber = 0xa435;
inline constexpr std::uint16_t kCameraSerialNumber = 0xc62f;  // DNG, in the first directory
inline constexpr std::uint16_t kUncalibrated = 0xffff;         // ColorSpace
}  // namespace exif_tag

// Rewrites the single-valued entry at `at` as the number `value`, keeping SHORT
// where the value fits and the entry was one.
void setNumber(Buffer& out, std::size_t at, std::uint16_t type, std::uint32_t value,
               ByteOrder order) {
    const bool asShort = type == type::kShort && value <= 0xffff;
    put16(out, at + 2, asShort ? type::kShort : type::kLong, order);
    put32(out, at + 4, 1, order);
    put32(out, at + 8, 0, order);
    if (asShort)
        put16(out, at + 8, static_cast<std::uint16_t>(value), order);
    else
        put32(out, at + 8, value, order);
}

// Sorted, with touching and overlapping ranges joined.
std::vector<Range> merged(std::vector<Range> ranges) {
    std::sort(ranges.begin(), ranges.end(),
              [](const Range& a, const Range& b) { return a.begin < b.begin; });
    std::vector<Range> out;
    for (const Range& r : ranges) {
        if (r.begin >= r.end) continue;
        if (!out.empty() && r.begin <= out.back().end)
            out.back().end = std::max(out.back().end, r.end);
        else
            out.push_back(r);
    }
    return out;
}

// Clears every byte of `dropped` that no range of `kept` covers.
void clearDropped(Buffer& out, const std::vector<Range>& dropped, const std::vector<Range>& kept) {
    const auto keep = merged(kept);
    auto k = keep.begin();
    for (Range r : merged(dropped)) {
        r.end = std::min(r.end, out.size());
        std::size_t at = r.begin;
        while (at < r.end) {
            while (k != keep.end() && k->end <= at) ++k;
            const std::size_t stop = k == keep.end() ? r.end : std::min(r.end, k->begin);
            if (at < stop)
                std::fill(out.begin() + static_cast<std::ptrdiff_t>(at),
                          out.begin() + static_cast<std::ptrdiff_t>(stop), 0);
            at = k == keep.end() ? r.end : std::max(stop, k->end);
        }
    }
}

std::optional<Range> valueRange(const Entry& e) {
    if (!e.valueInBlock || e.valueSize <= 4) return std::nullopt;
    return Range{e.valueAt, e.valueAt + e.valueSize};
}

// The directory the first entry of `pointerTag` leads to, as readers that stop at
// the first match see it.
std::optional<Directory> subDirectory(const TiffReader& reader, const Directory& parent,
                                      std::uint16_t pointerTag) {
    const Entry* e = parent.find(pointerTag);
    if (!e) return std::nullopt;
    const auto at = reader.number(*e);
    if (!at || *at == parent.at) return std::nullopt;
    return reader.directory(*at);
}

}  // namespace

std::span<const std::uint8_t> withoutExifPrefix(std::span<const std::uint8_t> block) {
    static constexpr std::uint8_t kPrefix[] = {'E', 'x', 'i', 'f', 0, 0};
    if (block.size() >= 6 && std::memcmp(block.data(), kPrefix, 6) == 0) return block.subspan(6);
    return block;
}

std::optional<ExifSummary> parseExif(std::span<const std::uint8_t> exif) {
    const auto reader = TiffReader::open(exif);
    if (!reader) return std::nullopt;
    const auto ifd0 = reader->directory(reader->firstDirectory());
    if (!ifd0) return std::nullopt;
    ExifSummary s;
    s.entries = ifd0->entries.size();
    if (const Entry* e = ifd0->find(tag::kOrientation)) {
        const auto v = reader->number(*e);
        if (v && *v >= 1 && *v <= 8) s.orientation = static_cast<int>(*v);
    }
    if (const auto exifDir = subDirectory(*reader, *ifd0, tag::kExifIfd)) {
        s.entries += exifDir->entries.size();
        if (const Entry* e = exifDir->find(tag::kPixelXDimension))
            s.pixelWidth = reader->number(*e).value_or(0);
        if (const Entry* e = exifDir->find(tag::kPixelYDimension))
            s.pixelHeight = reader->number(*e).value_or(0);
        if (const auto interop = subDirectory(*reader, *exifDir, tag::kInteropIfd))
            s.entries += interop->entries.size();
    }
    if (const auto gps = subDirectory(*reader, *ifd0, tag::kGpsIfd)) s.entries += gps->entries.size();
    if (ifd0->next != 0 && ifd0->next != ifd0->at) {
        if (const auto ifd1 = reader->directory(ifd0->next)) {
            s.entries += ifd1->entries.size();
            s.hasThumbnail = ifd1->find(tag::kThumbnailOffset) || ifd1->find(tag::kStripOffsets);
        }
    }
    return s;
}

int exifOrientation(std::span<const std::uint8_t> exif) {
    const auto summary = parseExif(exif);
    return summary ? summary->orientation : 1;
}

namespace {

// The directories of an EXIF block that go with the output, and the entries each
// keeps, in their stored order.
struct Kept {
    Directory dir;
    std::vector<const Entry*> entries;
    std::uint16_t level;  // the pointer tag that led here; 0 for the first directory
    std::size_t parent = 0;  // the directory whose pointer led here
    bool removed = false;    // left out whole, its pointer with it
};

// Whether an entry is sound enough to keep: a type TIFF defines, a value that lies
// inside the block and, when held elsewhere, shares no bytes with the header or a
// directory table (rewriting one would change the other).
bool validEntry(const Entry& e, const std::vector<Range>& tables) {
    if (typeSize(e.type) == 0 || e.count == 0 || !e.valueInBlock) return false;
    const auto value = valueRange(e);
    return !value || std::none_of(tables.begin(), tables.end(),
                                  [&](const Range& t) { return t.overlaps(*value); });
}

// The tags that tell whose camera took the photo: its owner, the serial numbers
// of body and lens, and the maker note, where makers keep those too.
bool isPersonal(std::uint16_t level, std::uint16_t t) {
    if (level == 0) return t == exif_tag::kCameraSerialNumber;
    if (level == tag::kExifIfd)
        return t == exif_tag::kMakerNote || t == exif_tag::kCameraOwnerName ||
               t == exif_tag::kBodySerialNumber || t == exif_tag::kLensSerialNumber;
    return false;
}

// What the picture's colours are once converted.
enum class Colour {
    Srgb,      // sRGB: ColorSpace 1, InteropIndex "R98"
    Profile,   // an embedded profile's: ColorSpace "uncalibrated", no "R98"
    AsStored,  // the source's own pixels: nothing about colour changes
};

struct Rewrite {
    // The new pixel size, or nullopt to leave the stored one.
    std::optional<std::pair<std::uint32_t, std::uint32_t>> size;
    bool upright = true;  // the pixels are turned upright: Orientation 1
    Colour colour = Colour::Srgb;
    bool cropped = false;  // leaves out the maker note
    Level level = Level::Keep;
};

// The rewriting every public form shares.
std::vector<std::uint8_t> rewrite(std::span<const std::uint8_t> exif, const Rewrite& how) {
    const auto& size = how.size;
    const bool dropLocation = withoutLocation(how.level);
    const bool dropPersonal = withoutPersonal(how.level);
    const auto reader = TiffReader::open(exif);
    if (!reader) return {};
    const ByteOrder order = reader->order();

    // Every directory is visited at most once, and only through the first entry of
    // its pointer tag; one whose table shares bytes with the header or another
    // kept table is left out with its pointer, since rewriting one in place would
    // damage the other.
    std::vector<Range> tables{{0, 8}};
    std::vector<Kept> kept;
    auto accept = [&](std::uint32_t offset, std::uint16_t level, std::size_t parent) -> bool {
        auto dir = reader->directory(offset);
        if (!dir) return false;
        const Range table{dir->at, std::min(dir->end(), exif.size())};
        if (std::any_of(tables.begin(), tables.end(),
                        [&](const Range& t) { return t.overlaps(table); }))
            return false;
        tables.push_back(table);
        kept.push_back({std::move(*dir), {}, level, parent});
        return true;
    };
    // The directory a pointer entry leads to, accepted; nullopt when it is not sound.
    auto follow = [&](std::size_t parent, std::uint16_t pointer) -> std::optional<std::size_t> {
        const Entry* e = kept[parent].dir.find(pointer);
        if (!e) return std::nullopt;
        const auto at = reader->number(*e);
        if (!at || !accept(*at, pointer, parent)) return std::nullopt;
        return kept.size() - 1;
    };
    if (!accept(reader->firstDirectory(), 0, 0)) return {};
    const auto exifDir = follow(0, tag::kExifIfd);
    follow(0, tag::kGpsIfd);
    if (exifDir) follow(*exifDir, tag::kInteropIfd);
    const std::uint32_t next = kept[0].dir.next;
    const std::size_t ifd0At = kept[0].dir.at;

    // What each directory keeps: the first entry of each tag, sound ones only,
    // pointers only to the directories kept above. The colour description of the
    // source goes, since the pixels are sRGB now; so does the maker note of a
    // cropped picture, whose private previews (in layouts that differ by maker
    // and model) would show what the crop took away.
    std::vector<Range> dropped;
    // Set when something the level withholds was left out: its bytes then go too.
    bool withheld = false;
    const bool convertedColour = how.colour != Colour::AsStored;
    for (std::size_t index = 0; index < kept.size(); ++index) {
        Kept& k = kept[index];
        // Where the photo was taken goes whole, its directory table with it.
        if (dropLocation && k.level == tag::kGpsIfd) {
            k.removed = true;
            withheld = true;
            dropped.push_back({k.dir.at, std::min(k.dir.end(), exif.size())});
            for (const Entry& e : k.dir.entries)
                if (const auto value = valueRange(e)) dropped.push_back(*value);
            continue;
        }
        std::vector<bool> seen(0x10000, false);
        for (const Entry& e : k.dir.entries) {
            bool keep = !seen[e.tag] && validEntry(e, tables);
            seen[e.tag] = true;
            const bool pointer =
                e.tag == tag::kExifIfd || e.tag == tag::kGpsIfd || e.tag == tag::kInteropIfd;
            // A pointer stays only where it was followed from: the same pointer
            // in another directory (a GPS pointer inside the EXIF directory) would
            // lead a second reading to other directories than this one kept.
            if (keep && pointer)
                keep = std::any_of(kept.begin(), kept.end(), [&](const Kept& child) {
                    return !child.removed && child.level == e.tag && child.parent == index &&
                           reader->number(e) == child.dir.at;
                });
            if (keep && pointer && e.tag == tag::kGpsIfd && dropLocation) keep = false;
            if (keep && k.level == 0 && convertedColour)
                keep = e.tag != exif_tag::kTransferFunction && e.tag != exif_tag::kWhitePoint &&
                       e.tag != exif_tag::kPrimaryChromaticities;
            if (keep && k.level == tag::kExifIfd) {
                keep = !(convertedColour && e.tag == exif_tag::kGamma) &&
                       !(how.cropped && e.tag == exif_tag::kMakerNote);
                if (e.tag == exif_tag::kMakerNote && !keep) withheld = true;
            }
            if (keep && dropPersonal && isPersonal(k.level, e.tag)) {
                keep = false;
                withheld = true;
            }
            // The profile's pixels are not sRGB, whatever the source said of its own.
            if (keep && how.colour == Colour::Profile && k.level == tag::kInteropIfd &&
                e.tag == exif_tag::kInteropIndex && e.count == 4 && e.valueInBlock &&
                std::memcmp(exif.data() + e.valueAt, "R98", 4) == 0)
                keep = false;
            if (keep)
                k.entries.push_back(&e);
            else if (const auto value = valueRange(e))
                dropped.push_back(*value);
        }
    }
    // A GPS directory the walk did not take (a repeated pointer, a table over
    // another) is still the photo's position: what of it lies inside the block goes.
    if (dropLocation) {
        for (const Entry& e : kept[0].dir.entries) {
            if (e.tag != tag::kGpsIfd) continue;
            withheld = true;
            const auto at = reader->number(e);
            const auto gps = at ? reader->directory(*at) : std::nullopt;
            if (!gps) continue;
            dropped.push_back({gps->at, std::min(gps->end(), exif.size())});
            for (const Entry& g : gps->entries)
                if (const auto value = valueRange(g)) dropped.push_back(*value);
        }
    }

    Buffer out(exif.begin(), exif.end());
    std::vector<Range> keptRanges{{0, 8}};
    for (const Kept& k : kept) {
        if (k.removed) continue;
        // The kept entries move up over the left-out ones; values held elsewhere
        // stay where they are, so every offset into the block still holds.
        const std::size_t at = k.dir.at;
        put16(out, at, static_cast<std::uint16_t>(k.entries.size()), order);
        for (std::size_t i = 0; i < k.entries.size(); ++i) {
            const Entry& e = *k.entries[i];
            const std::size_t to = at + 2 + 12 * i;
            std::memcpy(out.data() + to, exif.data() + e.at, 12);
            if (const auto value = valueRange(e)) keptRanges.push_back(*value);
            if (how.upright && k.level == 0 && e.tag == tag::kOrientation)
                setNumber(out, to, e.type, 1, order);
            if (size) {
                const auto [w, h] = *size;
                if (k.level == 0 && e.tag == tag::kImageWidth) setNumber(out, to, e.type, w, order);
                if (k.level == 0 && e.tag == tag::kImageLength) setNumber(out, to, e.type, h, order);
                if (k.level == tag::kExifIfd && e.tag == tag::kPixelXDimension)
                    setNumber(out, to, e.type, w, order);
                if (k.level == tag::kExifIfd && e.tag == tag::kPixelYDimension)
                    setNumber(out, to, e.type, h, order);
            }
            if (k.level == tag::kExifIfd && e.tag == exif_tag::kColorSpace) {
                if (how.colour == Colour::Srgb) setNumber(out, to, type::kShort, 1, order);
                if (how.colour == Colour::Profile)
                    setNumber(out, to, type::kShort, exif_tag::kUncalibrated, order);
            }
            if (how.colour == Colour::Srgb && k.level == tag::kInteropIfd &&
                e.tag == exif_tag::kInteropIndex) {
                // "R98": the DCF index of sRGB, four ASCII bytes held inline.
                put16(out, to + 2, 2, order);
                put32(out, to + 4, 4, order);
                std::memcpy(out.data() + to + 8, "R98", 4);
            }
        }
        // No directory after any kept one: IFD1 and its preview go, and the chain
        // of a sub-directory was never followed, so nothing it leads to is vouched for.
        const std::size_t end = at + 2 + 12 * k.entries.size();
        if (end + 4 <= out.size()) put32(out, end, 0, order);
        const std::size_t oldEnd = std::min(k.dir.end(), out.size());
        if (end + 4 < oldEnd)
            std::fill(out.begin() + static_cast<std::ptrdiff_t>(end + 4),
                      out.begin() + static_cast<std::ptrdiff_t>(oldEnd), 0);
        keptRanges.push_back({at, std::min(end + 4, out.size())});
    }

    bool hadPreview = false;
    if (next != 0 && next != ifd0At) {
        hadPreview = true;
        if (const auto ifd1 = reader->directory(next)) {
            dropped.push_back({ifd1->at, std::min(ifd1->end(), out.size())});
            for (const Entry& e : ifd1->entries)
                if (const auto value = valueRange(e)) dropped.push_back(*value);
            const Entry* offset = ifd1->find(tag::kThumbnailOffset);
            const Entry* length = ifd1->find(tag::kThumbnailLength);
            if (!offset) offset = ifd1->find(tag::kStripOffsets);
            if (!length) length = ifd1->find(tag::kStripByteCounts);
            if (offset && length && offset->count == 1) {
                const auto at = reader->number(*offset);
                const auto size = reader->number(*length);
                if (at && size && *at <= out.size())
                    dropped.push_back({*at, *at + std::min<std::size_t>(*size, out.size() - *at)});
            }
        }
    }
    // What was left out is cleared wherever it shares no bytes with what stays, so
    // neither a preview nor a dropped maker note travels on unreferenced.
    clearDropped(out, dropped, keptRanges);
    if (hadPreview || withheld) {
        // Whatever lies past the last byte still referred to was the preview's.
        std::size_t end = 0;
        for (const Range& k : keptRanges) end = std::max(end, k.end);
        if (end < out.size()) out.resize(end);
    }
    if (out.size() > kMaxExifBytes) return {};
    return out;
}

}  // namespace

std::vector<std::uint8_t> exifForOutput(std::span<const std::uint8_t> exif, int width,
                                        int height, Level level, bool srgb) {
    return rewrite(exif, {.size = std::pair{static_cast<std::uint32_t>(std::max(width, 0)),
                                            static_cast<std::uint32_t>(std::max(height, 0))},
                          .colour = srgb ? Colour::Srgb : Colour::Profile,
                          .level = level});
}

std::vector<std::uint8_t> exifForCrop(std::span<const std::uint8_t> exif) {
    Rewrite how;
    how.cropped = true;
    return rewrite(exif, how);
}

std::vector<std::uint8_t> exifWithheld(std::span<const std::uint8_t> exif, Level level) {
    Rewrite how;
    how.upright = false;
    how.colour = Colour::AsStored;
    how.level = level;
    return rewrite(exif, how);
}

std::vector<std::uint8_t> exifFromTiffFile(std::span<const std::uint8_t> tiff) {
    const auto reader = TiffReader::open(tiff);
    if (!reader) return {};
    // A block larger than this could not be stored, so a copy that would grow past
    // it stops early instead of copying what is then thrown away.
    const auto copied = copyDirectory(*reader, reader->firstDirectory(), reader->order(),
                                      isDescriptive, kMaxExifBytes);
    if (!copied) return {};
    const OwnedDirectory& dir = *copied;
    if (dir.entries.empty() && dir.children.empty()) return {};
    Buffer out(8, 0);
    const bool little = reader->order() == ByteOrder::Little;
    out[0] = out[1] = little ? 'I' : 'M';
    put16(out, 2, 42, reader->order());
    const std::uint32_t first = appendDirectory(out, 0, dir, reader->order());
    put32(out, 4, first, reader->order());
    if (out.size() > kMaxExifBytes) return {};
    return out;
}

std::optional<std::vector<std::uint8_t>> addExifToTiffFile(std::vector<std::uint8_t> tiff,
                                                           std::span<const std::uint8_t> exif,
                                                           std::span<const std::uint8_t> xmp) {
    const auto file = TiffReader::open(tiff);
    // Offsets are 32 bits; a file near 4 GiB leaves no room for more directories.
    if (!file || file->order() != ByteOrder::Little || tiff.size() > 0xf0000000u)
        return std::nullopt;
    auto own = copyDirectory(*file, file->firstDirectory(), ByteOrder::Little, nullptr, tiff.size());
    if (!own || own->entries.empty()) return std::nullopt;
    OwnedDirectory merged = std::move(*own);
    auto has = [&](std::uint16_t t) {
        return std::any_of(merged.entries.begin(), merged.entries.end(),
                           [t](const OwnedEntry& e) { return e.tag == t; });
    };
    if (!exif.empty()) {
        const auto block = TiffReader::open(exif);
        if (!block) return std::nullopt;
        auto source = copyDirectory(*block, block->firstDirectory(), ByteOrder::Little,
                                    isDescriptive, kMaxExifBytes);
        if (!source) return std::nullopt;
        for (OwnedEntry& e : source->entries)
            if (!has(e.tag)) merged.entries.push_back(std::move(e));
        for (auto& child : source->children) merged.children.push_back(std::move(child));
    }
    if (!xmp.empty() && !has(tag::kXmp))
        merged.entries.push_back({tag::kXmp, 1, static_cast<std::uint32_t>(xmp.size()),
                                  Buffer(xmp.begin(), xmp.end())});
    // The new first directory goes at the end; the old one stays behind unused.
    const std::uint32_t first = appendDirectory(tiff, 0, merged, ByteOrder::Little);
    put32(tiff, 4, first, ByteOrder::Little);
    return tiff;
}

}  // namespace marrowfen::converter::metadata
