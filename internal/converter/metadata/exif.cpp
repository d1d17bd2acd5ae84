#include "exif.hpp"

#include <algorithm>
#include <cstring>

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

// Rewrites a single-valued entry in place as the number `value`, keeping SHORT
// where the value fits and the entry was one.
void setNumber(Buffer& out, const Entry& e, std::uint32_t value, ByteOrder order) {
    const bool asShort = e.type == type::kShort && value <= 0xffff;
    put16(out, e.at + 2, asShort ? type::kShort : type::kLong, order);
    put32(out, e.at + 4, 1, order);
    put32(out, e.at + 8, 0, order);
    if (asShort)
        put16(out, e.at + 8, static_cast<std::uint16_t>(value), order);
    else
        put32(out, e.at + 8, value, order);
}

// What a kept directory occupies: its table and its values held elsewhere.
void addRanges(std::vector<Range>& ranges, const Directory& dir, std::size_t blockSize) {
    ranges.push_back({dir.at, std::min(dir.end(), blockSize)});
    for (const Entry& e : dir.entries)
        if (e.valueInBlock && e.valueSize > 4) ranges.push_back({e.valueAt, e.valueAt + e.valueSize});
}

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

std::vector<std::uint8_t> exifForOutput(std::span<const std::uint8_t> exif, int width,
                                        int height) {
    const auto reader = TiffReader::open(exif);
    if (!reader) return {};
    const auto ifd0 = reader->directory(reader->firstDirectory());
    if (!ifd0) return {};
    const ByteOrder order = reader->order();
    Buffer out(exif.begin(), exif.end());
    const auto w = static_cast<std::uint32_t>(std::max(width, 0));
    const auto h = static_cast<std::uint32_t>(std::max(height, 0));

    std::vector<Range> kept{{0, 8}};
    addRanges(kept, *ifd0, out.size());
    for (const Entry& e : ifd0->entries) {
        if (e.tag == tag::kOrientation) setNumber(out, e, 1, order);
        if (e.tag == tag::kImageWidth) setNumber(out, e, w, order);
        if (e.tag == tag::kImageLength) setNumber(out, e, h, order);
    }
    if (const auto exifDir = subDirectory(*reader, *ifd0, tag::kExifIfd)) {
        addRanges(kept, *exifDir, out.size());
        for (const Entry& e : exifDir->entries) {
            if (e.tag == tag::kPixelXDimension) setNumber(out, e, w, order);
            if (e.tag == tag::kPixelYDimension) setNumber(out, e, h, order);
        }
        if (const auto interop = subDirectory(*reader, *exifDir, tag::kInteropIfd))
            addRanges(kept, *interop, out.size());
    }
    if (const auto gps = subDirectory(*reader, *ifd0, tag::kGpsIfd)) addRanges(kept, *gps, out.size());

    if (ifd0->next != 0 && ifd0->end() <= out.size()) {
        // Unlink the preview's directory, then clear it and the preview itself
        // wherever they do not share bytes with what stays.
        put32(out, ifd0->end() - 4, 0, order);
        std::vector<Range> dropped;
        if (const auto ifd1 = reader->directory(ifd0->next); ifd1 && ifd1->at != ifd0->at) {
            addRanges(dropped, *ifd1, out.size());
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
        for (const Range& r : dropped) {
            const bool shared = std::any_of(kept.begin(), kept.end(),
                                            [&](const Range& k) { return k.overlaps(r); });
            if (!shared) std::fill(out.begin() + static_cast<std::ptrdiff_t>(r.begin),
                                   out.begin() + static_cast<std::ptrdiff_t>(r.end), 0);
        }
        // Whatever lies past the last byte still referred to was the preview's.
        std::size_t end = 0;
        for (const Range& k : kept) end = std::max(end, k.end);
        if (end < out.size()) out.resize(end);
    }
    if (out.size() > kMaxExifBytes) return {};
    return out;
}

std::vector<std::uint8_t> exifFromTiffFile(std::span<const std::uint8_t> tiff) {
    const auto reader = TiffReader::open(tiff);
    if (!reader) return {};
    const OwnedDirectory dir =
        copyDirectory(*reader, reader->firstDirectory(), reader->order(), isDescriptive);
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
    OwnedDirectory merged = copyDirectory(*file, file->firstDirectory(), ByteOrder::Little, nullptr);
    if (merged.entries.empty()) return std::nullopt;
    auto has = [&](std::uint16_t t) {
        return std::any_of(merged.entries.begin(), merged.entries.end(),
                           [t](const OwnedEntry& e) { return e.tag == t; });
    };
    if (!exif.empty()) {
        const auto block = TiffReader::open(exif);
        if (!block) return std::nullopt;
        OwnedDirectory source =
            copyDirectory(*block, block->firstDirectory(), ByteOrder::Little, isDescriptive);
        for (OwnedEntry& e : source.entries)
            if (!has(e.tag)) merged.entries.push_back(std::move(e));
        for (auto& child : source.children) merged.children.push_back(std::move(child));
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
