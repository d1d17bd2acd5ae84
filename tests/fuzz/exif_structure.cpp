// The copier of TIFF directory trees that EXIF blocks and TIFF files share: a
// hostile structure (repeated pointers and tags, loops of offsets, directories
// overlapping each other) is copied into a new one and written out. The copy must
// stay in proportion to its input, hold each tag once per directory, and read back
// as the same tree.

#include <algorithm>
#include <cstddef>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <span>
#include <vector>

#include "converter/metadata/exif.hpp"
#include "converter/metadata/tiff_structure.hpp"

using namespace marrowfen::converter::metadata;

namespace {

[[noreturn]] void fault(const char* what) {
    std::fprintf(stderr, "%s\n", what);
    std::abort();
}

// A choice of top-level tags, as the EXIF block made from a TIFF file keeps only
// some: here the ones below the private range.
bool publicTag(std::uint16_t tag) { return tag < 0x8000; }

std::size_t directories(const OwnedDirectory& dir) {
    std::size_t n = 1;
    for (const auto& child : dir.children) n += directories(child.directory);
    return n;
}

void checkTagsOnce(const OwnedDirectory& dir, int depth) {
    if (depth > 2) fault("copied deeper than interoperability");
    std::vector<std::uint16_t> tags;
    for (const OwnedEntry& e : dir.entries) tags.push_back(e.tag);
    for (const auto& child : dir.children) tags.push_back(child.tag);
    std::sort(tags.begin(), tags.end());
    if (std::adjacent_find(tags.begin(), tags.end()) != tags.end())
        fault("a tag copied twice into one directory");
    for (const auto& child : dir.children) checkTagsOnce(child.directory, depth + 1);
}

// The tree as a comparable list: entries sorted by tag, children after.
void flatten(const OwnedDirectory& dir, std::vector<std::uint8_t>& out) {
    std::vector<const OwnedEntry*> entries;
    for (const OwnedEntry& e : dir.entries) entries.push_back(&e);
    std::sort(entries.begin(), entries.end(),
              [](const OwnedEntry* a, const OwnedEntry* b) { return a->tag < b->tag; });
    for (const OwnedEntry* e : entries) {
        out.push_back(static_cast<std::uint8_t>(e->tag));
        out.push_back(static_cast<std::uint8_t>(e->tag >> 8));
        out.push_back(static_cast<std::uint8_t>(e->type));
        for (int i = 0; i < 4; ++i) out.push_back(static_cast<std::uint8_t>(e->count >> (8 * i)));
        out.insert(out.end(), e->value.begin(), e->value.end());
    }
    std::vector<const OwnedDirectory::Child*> children;
    for (const auto& c : dir.children) children.push_back(&c);
    std::sort(children.begin(), children.end(),
              [](const auto* a, const auto* b) { return a->tag < b->tag; });
    for (const auto* c : children) {
        out.push_back(0xff);
        out.push_back(static_cast<std::uint8_t>(c->tag));
        out.push_back(static_cast<std::uint8_t>(c->tag >> 8));
        flatten(c->directory, out);
        out.push_back(0xfe);
    }
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    const std::span<const std::uint8_t> block(data, size);
    const auto reader = TiffReader::open(block);
    if (!reader) return 0;
    // Both byte orders out, and both with and without a choice of top-level tags.
    const ByteOrder target = size % 2 ? ByteOrder::Little : ByteOrder::Big;
    bool (*keep)(std::uint16_t) = size % 4 < 2 ? nullptr : publicTag;
    const std::size_t budget = kMaxExifBytes;

    const auto copy = copyDirectory(*reader, reader->firstDirectory(), target, keep, budget);
    if (!copy) return 0;
    if (directories(*copy) > 5) fault("more directories copied than a structure has");
    checkTagsOnce(*copy, 0);

    std::vector<std::uint8_t> out(8, 0);
    out[0] = out[1] = target == ByteOrder::Little ? 'I' : 'M';
    put16(out, 2, 42, target);
    put32(out, 4, appendDirectory(out, 0, *copy, target), target);
    // Five directories of at most as many entries as the block can hold, and the
    // values within the budget: anything larger means something was copied twice.
    if (out.size() > 8 + 5 * (2 + size + 4) + budget + budget / 2 + 64)
        fault("the copy is out of proportion to its input");

    const auto written = TiffReader::open(out);
    if (!written) fault("the copy does not read back");
    const auto again = copyDirectory(*written, written->firstDirectory(), target, nullptr, budget);
    if (!again) fault("the copy does not copy again");
    std::vector<std::uint8_t> first, second;
    flatten(*copy, first);
    flatten(*again, second);
    if (first != second) fault("the copy reads back as a different tree");
    return 0;
}
