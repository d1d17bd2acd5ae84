#pragma once
// Converting pixels described by an embedded ICC profile to sRGB with Little CMS 2:
// perceptual intent with black-point compensation, in the image's own bit depth
// (16-bit images are converted before anything reduces them to 8 bits).
//
// Each distinct profile's transform is built once per pixel format and kept in a
// small process-wide cache behind a mutex; transforms are made without Little
// CMS's per-transform colour cache, so one can run on many threads at once.
// Profiles that map every colour onto itself (sRGB under another name) are
// recognised when first seen and cost nothing afterwards.

#include <cstdint>
#include <span>

#include "converter/image.hpp"

namespace marrowfen::converter::colour {

// Converts image.metadata.icc's colours to sRGB and clears the profile, since it no
// longer describes the pixels. A profile that cannot be read, or that does not fit
// the pixels (a grey profile on a colour image), is dropped and the pixels are
// taken as sRGB. Rgba8, Rgba16, Gray8, Gray16 and Paletted (through the palette)
// are converted; a grey profile also converts RGBA pixels that are all grey, which
// is how grey with alpha arrives. Returns whether any pixel changed.
bool convertToSrgb(Image& image);

// CMYK samples, four bytes per pixel in an Rgba8 image's buffer as a JPEG decoder
// delivers them (`inverted`: Adobe's 255-is-no-ink), through a CMYK profile into
// opaque sRGB. False, with the pixels untouched, when the profile cannot be used.
bool cmykToSrgb(Image& image, std::span<const std::uint8_t> icc, bool inverted);

}  // namespace marrowfen::converter::colour
