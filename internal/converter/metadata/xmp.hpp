#pragma once
// XMP packets: what goes with the converted picture. Pure functions of their
// bytes (no file system, no global state), safe for fuzzing.

#include <cstdint>
#include <span>
#include <vector>

#include "level.hpp"

namespace marrowfen::converter::metadata {

// JPEG stores a packet in one APP1 segment after a 29-byte namespace name; a larger
// packet could not be written there, so none is kept for any format.
inline constexpr std::size_t kMaxXmpBytes = 65502;

// The packet to store with upright sRGB pixels of width x height: a
// tiff:Orientation property (attribute or element) reads 1, tiff:ImageWidth,
// tiff:ImageLength and exif:PixelX/YDimension the new size, exif:ColorSpace 1
// (sRGB); embedded pictures (xmp:Thumbnails, and any xmpGImg:image) are removed.
// Everything else is as it was. Empty when the packet is too large to store, or
// holds an embedded picture that cannot be cut out cleanly.
//
// `level` removes more. Without location: every exif:GPS... and exifEX:GPS...
// property, photoshop:City, State and Country, Iptc4xmpCore:Location and
// CountryCode, Iptc4xmpExt:LocationCreated and LocationShown. Without personal
// details also aux:SerialNumber, LensSerialNumber and OwnerName, exifEX:
// BodySerialNumber, LensSerialNumber and CameraOwnerName. A packet in which one of
// them cannot be cut out cleanly is left out whole. Pixels that are not sRGB but
// carry a profile of their own (`srgb` false) get exif:ColorSpace 65535.
std::vector<std::uint8_t> xmpForOutput(std::span<const std::uint8_t> xmp, int width, int height,
                                       Level level = Level::Keep, bool srgb = true);

// The packet for the source's own pixels, unchanged: only what `level` withholds
// goes. Empty when that cannot be done cleanly or the packet is too large to store.
std::vector<std::uint8_t> xmpWithheld(std::span<const std::uint8_t> xmp, Level level);

}  // namespace marrowfen::converter::metadata
