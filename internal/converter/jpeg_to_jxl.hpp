#pragma once
// A JPEG that goes to JPEG XL unchanged is stored as its own coefficients, from
// which the very same JPEG file can be rebuilt, instead of as decoded pixels: the
// file is about a fifth smaller than the JPEG and loses nothing.

#include <cstdint>
#include <optional>
#include <vector>

#include "records.hpp"

namespace marrowfen::converter {

// The JPEG XL bytes when `file` is a JPEG, the output is JPEG XL at quality 100 (or
// lossless) and no crop, resize, adjustment or watermark changes the picture; with
// metadata stripped, the JPEG loses its EXIF, XMP and comment segments first.
// nullopt when any of that does not hold, or when libjxl cannot take this JPEG (the
// caller then converts it through pixels as usual).
std::optional<std::vector<std::uint8_t>> unchangedJpegAsJxl(const ImageFile& file,
                                                            const Settings& settings);

}  // namespace marrowfen::converter
