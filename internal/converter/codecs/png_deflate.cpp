#include "png_deflate.hpp"

#include <algorithm>
#include <cstdint>
#include <cstdlib>
#include <cstring>
#include <memory>

#include <libdeflate.h>
#include <zlib.h>

namespace marrowfen::converter::codecs::png {

namespace {

constexpr int kFilters = 5;  // None, Sub, Up, Average, Paeth, in their on-disk numbering

// libdeflate's levels 10 to 12 parse near-optimally. On a 12 MP photograph level
// 10 is about 15 % smaller than zlib's level 9 in under half its CPU time; 11 and
// 12 save another 0.6 and 0.7 % for 25 and 50 % more time, which would leave a
// run on one free core slower than half of zlib's (bench/README.md).
constexpr int kBestLevel = 10;

std::uint8_t paeth(int left, int up, int upLeft) {
    const int p = left + up - upLeft;
    const int pa = std::abs(p - left), pb = std::abs(p - up), pc = std::abs(p - upLeft);
    if (pa <= pb && pa <= pc) return static_cast<std::uint8_t>(left);
    return static_cast<std::uint8_t>(pb <= pc ? up : upLeft);
}

void applyFilter(int filter, const std::uint8_t* row, const std::uint8_t* prev, std::size_t n,
                 std::size_t bpp, std::uint8_t* out) {
    const std::size_t head = std::min(bpp, n);
    switch (filter) {
        case 0:
            std::memcpy(out, row, n);
            break;
        case 1:
            std::memcpy(out, row, head);
            for (std::size_t i = bpp; i < n; ++i) out[i] = row[i] - row[i - bpp];
            break;
        case 2:
            for (std::size_t i = 0; i < n; ++i) out[i] = row[i] - prev[i];
            break;
        case 3:
            for (std::size_t i = 0; i < head; ++i) out[i] = row[i] - (prev[i] >> 1);
            for (std::size_t i = bpp; i < n; ++i)
                out[i] = row[i] - ((row[i - bpp] + prev[i]) >> 1);
            break;
        default:
            for (std::size_t i = 0; i < head; ++i) out[i] = row[i] - prev[i];
            for (std::size_t i = bpp; i < n; ++i)
                out[i] = row[i] - paeth(row[i - bpp], prev[i], prev[i - bpp]);
            break;
    }
}

// The sum of the bytes taken as signed differences: small when the filter
// predicted the row well, which is what makes it compress.
std::uint64_t absoluteSum(const std::uint8_t* bytes, std::size_t n) {
    std::uint64_t sum = 0;
    for (std::size_t i = 0; i < n; ++i) sum += bytes[i] < 128 ? bytes[i] : 256 - bytes[i];
    return sum;
}

// A choice is one filter for every row (its number) or kMinimumSum, each row's
// own. One filter often wins on whole photographs by several per cent: Up on
// smooth skies and blurred backgrounds above all.
constexpr int kMinimumSum = kFilters;

// Writes row `current` under `choice` to `dest`: filter byte, then filtered bytes.
// `scratch` holds kFilters rows.
void filterRow(int choice, const std::uint8_t* current, const std::uint8_t* previous,
               std::size_t n, std::size_t bpp, std::uint8_t* scratch, std::uint8_t* dest) {
    if (choice != kMinimumSum) {
        dest[0] = static_cast<std::uint8_t>(choice);
        applyFilter(choice, current, previous, n, bpp, dest + 1);
        return;
    }
    int best = 0;
    std::uint64_t bestSum = 0;
    for (int f = 0; f < kFilters; ++f) {
        std::uint8_t* out = scratch + f * n;
        applyFilter(f, current, previous, n, bpp, out);
        const std::uint64_t sum = absoluteSum(out, n);
        if (f == 0 || sum < bestSum) {
            bestSum = sum;
            best = f;
        }
    }
    dest[0] = static_cast<std::uint8_t>(best);
    std::memcpy(dest + 1, scratch + best * n, n);
}

struct CompressorDeleter {
    void operator()(libdeflate_compressor* c) const { libdeflate_free_compressor(c); }
};
using Compressor = std::unique_ptr<libdeflate_compressor, CompressorDeleter>;

// A buffer whose bytes are all written before they are read: zeroing 100 MB
// first would cost a pass over memory for nothing, and would make resident the
// whole of a compression bound of which only the compressed size is used.
using RawBuffer = std::unique_ptr<std::uint8_t[]>;

// Filters rows [first, first + count) under `choice` into `dest`.
void filterRows(const Scanlines& rows, int choice, std::size_t first, std::size_t count,
                std::uint8_t* dest) {
    const std::size_t n = rows.rowBytes;
    std::vector<std::uint8_t> previous(n, 0), current(n), scratch(kFilters * n);
    if (first > 0) rows.rowAt(first - 1, previous.data());
    for (std::size_t y = first; y < first + count; ++y, dest += n + 1) {
        rows.rowAt(y, current.data());
        filterRow(choice, current.data(), previous.data(), n, rows.bytesPerPixel,
                  scratch.data(), dest);
        previous.swap(current);
    }
}

// Rows sampled to compare the choices, in bands so that the filters see their
// real neighbours, spread over the picture. Up to this many bytes are sampled;
// smaller pictures are compared whole.
constexpr std::size_t kBandRows = 16;
constexpr std::size_t kSampleBytes = 1 << 20;
// Choices are compared with a fast level: the ranking is the same as at the
// best one, at a small part of its cost.
constexpr int kTrialLevel = 6;

// The choice whose sampled rows compress smallest.
int bestChoice(const Scanlines& rows) {
    const std::size_t stride = rows.rowBytes + 1;
    const std::size_t total = stride * rows.height;
    std::vector<std::pair<std::size_t, std::size_t>> bands;  // first row, count
    if (total <= kSampleBytes) {
        bands.emplace_back(0, rows.height);
    } else {
        const std::size_t bandCount =
            std::max<std::size_t>(1, std::min(rows.height / kBandRows,
                                              kSampleBytes / (stride * kBandRows)));
        const std::size_t rowsPerBand = std::min(kBandRows, rows.height);
        for (std::size_t b = 0; b < bandCount; ++b)
            bands.emplace_back((rows.height - rowsPerBand) * b / std::max<std::size_t>(1, bandCount - 1),
                               rowsPerBand);
    }
    std::size_t sampleRows = 0;
    for (const auto& band : bands) sampleRows += band.second;
    const std::size_t sampleBytes = sampleRows * stride;

    Compressor compressor(libdeflate_alloc_compressor(kTrialLevel));
    if (!compressor) return kMinimumSum;
    std::vector<std::uint8_t> sample(sampleBytes);
    std::vector<std::uint8_t> out(libdeflate_zlib_compress_bound(compressor.get(), sampleBytes));
    int best = kMinimumSum;
    std::size_t bestSize = SIZE_MAX;
    for (int choice : {kMinimumSum, 0, 1, 2, 3, 4}) {
        std::uint8_t* dest = sample.data();
        for (const auto& [first, count] : bands) {
            filterRows(rows, choice, first, count, dest);
            dest += count * stride;
        }
        const std::size_t size = libdeflate_zlib_compress(compressor.get(), sample.data(),
                                                          sampleBytes, out.data(), out.size());
        if (size != 0 && size < bestSize) {
            bestSize = size;
            best = choice;
        }
    }
    return best;
}

// libdeflate beats zlib's best level on photographs by several per cent, but on
// noise-like pictures zlib's block boundaries can come out a few tenths of a per
// cent smaller. Below this size zlib's level 9 with libpng's adaptive filters is
// also tried, at a cost too small to notice, so such pictures never come out
// larger than libpng would write them.
constexpr std::size_t kZlibCheckBytes = 256 << 10;

// What libpng writes at level 9 with every filter: the same zlib settings over
// the rows filtered by minimum sum. Empty when zlib fails.
std::vector<std::uint8_t> zlibBest(const std::uint8_t* data, std::size_t size) {
    z_stream z{};
    if (deflateInit2(&z, 9, Z_DEFLATED, 15, 8, Z_FILTERED) != Z_OK) return {};
    std::vector<std::uint8_t> out(deflateBound(&z, static_cast<uLong>(size)));
    z.next_in = const_cast<Bytef*>(data);
    z.avail_in = static_cast<uInt>(size);
    z.next_out = out.data();
    z.avail_out = static_cast<uInt>(out.size());
    const int status = deflate(&z, Z_FINISH);
    out.resize(z.total_out);
    deflateEnd(&z);
    if (status != Z_STREAM_END) return {};
    return out;
}

}  // namespace

Expected<std::vector<std::uint8_t>> compressScanlines(const Scanlines& rows, Filtering filtering) {
    const std::size_t stride = rows.rowBytes + 1;
    if (rows.height != 0 && stride > SIZE_MAX / rows.height) return fail("png: image too large");
    const std::size_t total = stride * rows.height;

    const int choice = filtering == Filtering::Best         ? bestChoice(rows)
                       : filtering == Filtering::MinimumSum ? kMinimumSum
                                                            : static_cast<int>(filtering) - 2;
    RawBuffer filtered(new std::uint8_t[total]);
    filterRows(rows, choice, 0, rows.height, filtered.get());

    Compressor compressor(libdeflate_alloc_compressor(kBestLevel));
    if (!compressor) return fail("png: out of memory");
    const std::size_t bound = libdeflate_zlib_compress_bound(compressor.get(), total);
    RawBuffer compressed(new std::uint8_t[bound]);
    const std::size_t size =
        libdeflate_zlib_compress(compressor.get(), filtered.get(), total, compressed.get(), bound);
    if (size == 0) return fail("png: cannot compress the image data");
    std::vector<std::uint8_t> out(compressed.get(), compressed.get() + size);
    compressed.reset();
    if (filtering == Filtering::Best && total <= kZlibCheckBytes) {
        if (choice != kMinimumSum) filterRows(rows, kMinimumSum, 0, rows.height, filtered.get());
        auto reference = zlibBest(filtered.get(), total);
        if (!reference.empty() && reference.size() < out.size()) return reference;
    }
    return out;
}

}  // namespace marrowfen::converter::codecs::png
