#pragma once
// A JPEG decoded at half size by DCT scaling has colour stored at half resolution
// (4:2:0) at the picture's own resolution, where a full decode upsamples it with a
// triangle filter, which softens it. Shrinking the full decode by 2x2 averages that
// upsampled colour; here the same is done from the stored samples, so a half-size
// decode's colour is what the full decode's is when both are resized alike.

#include <cstddef>
#include <cstdint>

#include "converter/image.hpp"

namespace marrowfen::converter::codecs {

// Luma and colour planes of one size, rows `stride` bytes apart, as libjpeg gives
// them before colour conversion.
struct YccPlanes {
    const std::uint8_t* y = nullptr;
    const std::uint8_t* cb = nullptr;
    const std::uint8_t* cr = nullptr;
    std::size_t stride = 0;
};

// Fills the Rgba8 picture `out`, whose size the planes have, opaque. Each colour
// sample is filtered by (1, 6, 1) / 8 each way, edges repeated as the upsampler
// repeats them: the average over 2x2 of the triangle filter's 3/4 of a stored
// sample and 1/4 of its neighbour. Turned into RGB as libjpeg does, with its
// constants to within 1/16384 and rounded once at the end.
void softenedYccToRgba(const YccPlanes& planes, Image& out);

}  // namespace marrowfen::converter::codecs
