#pragma once
// HEIF and AVIF files may describe their colours with a few code points (nclx:
// primaries, transfer function) instead of an ICC profile. The colour step reads
// ICC profiles only, so a description that is not plain sRGB becomes one here.

#include <cstdint>
#include <vector>

namespace marrowfen::converter::codecs {

struct Chromaticity {
    float x = 0, y = 0;
};

struct NclxColour {
    int primaries = 2;  // ISO/IEC 23091-2 code points; 2 is "unspecified"
    int transfer = 2;
    Chromaticity red, green, blue, white;
};

// An ICC profile equivalent to the description, or nothing when the description
// is sRGB, unspecified or not understood (the pixels are then taken as sRGB).
std::vector<std::uint8_t> iccFromNclx(const NclxColour& colour);

}  // namespace marrowfen::converter::codecs
