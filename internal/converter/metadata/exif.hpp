#pragma once
// EXIF blocks: reading the orientation and making the block that goes with the
// converted picture.
//
// An EXIF block here is a TIFF structure ("II*\0" or "MM\0*" first) without the
// "Exif\0\0" that JPEG puts before it. Everything below is a pure function of the
// bytes it is given: no file system, no global state, safe on any thread. The
// input is treated as hostile: every offset is checked against the block, at most
// five directories (IFD0, Exif, GPS, interoperability, IFD1) are visited, each once,
// so the work is linear in the block's size. These functions are the entry points
// for fuzzing (parseExif covers the reader, exifForOutput the rewriting).
//
// A hand-written walker rather than libexif or Exiv2: rewriting in place keeps
// every byte we do not mean to change (maker notes included, whose private offsets
// a re-serialising library breaks or drops), and the whole surface is a few
// hundred lines that the fuzzer can cover.

#include <cstdint>
#include <optional>
#include <span>
#include <vector>

#include "level.hpp"

namespace marrowfen::converter::metadata {

// JPEG APP1 carries at most 65,533 bytes after the length, six of them "Exif\0\0";
// a larger block could not be written to a JPEG, so none is kept for any format.
inline constexpr std::size_t kMaxExifBytes = 65527;

struct ExifSummary {
    int orientation = 1;        // 1..8; 1 when missing, damaged or out of range
    bool hasThumbnail = false;  // a second directory (IFD1) with an embedded preview
    std::uint32_t pixelWidth = 0, pixelHeight = 0;  // PixelX/YDimension, 0 when absent
    std::size_t entries = 0;  // entries read over all directories
};

// nullopt when the block is not a readable TIFF structure with a first directory.
std::optional<ExifSummary> parseExif(std::span<const std::uint8_t> exif);

// The orientation 1..8 of a block; 1 for an empty, damaged or out-of-range one.
int exifOrientation(std::span<const std::uint8_t> exif);

// A block as some writers store it, with "Exif\0\0" first, without that prefix.
std::span<const std::uint8_t> withoutExifPrefix(std::span<const std::uint8_t> block);

// The block to store with upright sRGB pixels of width x height: Orientation 1,
// the embedded preview (IFD1 and its image) removed, ImageWidth/ImageLength and
// PixelX/YDimension set to the new size, ColorSpace sRGB and InteropIndex "R98",
// the source's white point, primaries, transfer function and gamma left out.
// Entries that do not validate (unknown type, a value outside the block or over a
// directory table, a repeated tag, a pointer to an unsound directory) are left
// out and the rest kept. Every other byte stays where it was, so offsets inside a
// maker note still hold. Empty when the block is damaged (no readable first
// directory) or too large to store.
//
// `level` leaves out more: without location, the GPS directory and its pointer;
// without personal details also the owner's name (CameraOwnerName), the serial
// numbers (BodySerialNumber, LensSerialNumber, DNG's CameraSerialNumber) and the
// maker note. What is left out is cleared from the block, not only unreferenced.
// Pixels that are not sRGB but carry a profile of their own (`srgb` false) get
// ColorSpace "uncalibrated" and lose an InteropIndex of "R98".
std::vector<std::uint8_t> exifForOutput(std::span<const std::uint8_t> exif, int width,
                                        int height, Level level = Level::Keep, bool srgb = true);

// The block for the source's own pixels, unchanged: only what `level` withholds
// goes (and the embedded preview); orientation, sizes and colour stay as stored.
std::vector<std::uint8_t> exifWithheld(std::span<const std::uint8_t> exif, Level level);

// The block for a cropped picture: as exifForOutput makes it, with the stored
// sizes (the output's are set later), and without the maker note, whose bytes are
// cleared. Makers keep previews of the whole picture in their notes, in layouts
// that differ by maker and model and cannot all be found safely; a crop that
// kept one would still show what it removed.
std::vector<std::uint8_t> exifForCrop(std::span<const std::uint8_t> exif);

// An EXIF block made from a TIFF file's first directory: the descriptive tags
// (camera, dates, author, copyright, orientation...) and its Exif and GPS
// directories, in the file's byte order. Empty when there is nothing to keep.
std::vector<std::uint8_t> exifFromTiffFile(std::span<const std::uint8_t> tiff);

// Adds an EXIF block's descriptive tags and its Exif and GPS directories (and the
// XMP packet, when given) to the first directory of a little-endian TIFF file this
// program wrote. The file's own tags win over the block's. Returns the new file,
// or nullopt when either structure cannot be read (the caller then keeps the
// file without metadata).
std::optional<std::vector<std::uint8_t>> addExifToTiffFile(std::vector<std::uint8_t> tiff,
                                                           std::span<const std::uint8_t> exif,
                                                           std::span<const std::uint8_t> xmp);

}  // namespace marrowfen::converter::metadata
