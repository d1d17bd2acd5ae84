#pragma once
// The image data of a PNG file: every scanline behind the filter that suits it
// best, all of them in one zlib stream. libdeflate compresses at equal ratio several
// times faster than zlib, and smaller than zlib's best level at its own best.

#include <cstddef>
#include <cstdint>
#include <functional>
#include <vector>

#include "base/error.hpp"

namespace marrowfen::converter::codecs::png {

struct Scanlines {
    std::size_t height = 0;
    std::size_t rowBytes = 0;       // one row in the file's byte layout, without its filter byte
    std::size_t bytesPerPixel = 1;  // the filter distance
    // Fills `row` (rowBytes bytes) with row y as stored: packed below 8 bits,
    // big-endian at 16 bits, without a channel the file leaves out.
    std::function<void(std::size_t y, std::uint8_t* row)> rowAt;
};

// How rows pick their filter. Best tries the others on a sample of the rows and
// keeps the one that compresses smallest; MinimumSum gives each row the filter
// whose output has the smallest sum of absolute values (libpng's adaptive
// filtering); the rest put one filter on every row.
enum class Filtering { Best, MinimumSum, None, Sub, Up, Average, Paeth };

// The zlib stream of the filtered scanlines, at libdeflate's near-optimal
// parsing: what the IDAT chunks hold. For small pictures Best also tries zlib's
// level 9 with MinimumSum, as libpng writes them, and keeps whichever is smaller.
Expected<std::vector<std::uint8_t>> compressScanlines(const Scanlines& rows,
                                                      Filtering filtering = Filtering::Best);

}  // namespace marrowfen::converter::codecs::png
