#pragma once
// Profiles wider than sRGB, whose colours an output may keep instead of
// converting them, and bringing sRGB pixels into such a profile's space.

#include <cstdint>
#include <span>

#include "converter/image.hpp"

namespace marrowfen::converter::colour {

// Whether an RGB profile holds colours sRGB cannot show: one of its primaries or
// secondaries lies outside sRGB's (Display P3, Adobe RGB, ProPhoto, Rec. 2020).
// False for sRGB under any name, for narrower, grey, CMYK or unreadable profiles.
// The answer for a profile is remembered, so asking again costs a lookup.
bool isWideGamut(std::span<const std::uint8_t> icc);

// Converts sRGB pixels (Rgba8 or Rgba16, alpha kept) into the profile's space, so
// that they show the same colours beside pixels in that space. False, with the
// pixels untouched, when the profile cannot be used or the layout is another.
bool convertFromSrgb(Image& image, std::span<const std::uint8_t> icc);

}  // namespace marrowfen::converter::colour
