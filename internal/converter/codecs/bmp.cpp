// BMP by hand. Reading covers the headers in use (OS/2 core, INFO, V2 to V5),
// paletted 1/4/8-bit, RLE4/RLE8, 16-bit with and without bit fields, 24-bit and
// 32-bit (with alpha when a mask says so), bottom-up and top-down. Writing gives
// 8-bit paletted, 24-bit or 32-bit with alpha.

#include <algorithm>
#include <bit>
#include <cstring>

#include "byte_reader.hpp"
#include "codec.hpp"

namespace marrowfen::converter::codecs {

namespace {

// Decodes a whole BMP file held in memory into a paletted or RGBA image, and encodes an image into
// a new BMP file buffer. readHeader gathers the file and DIB header fields into a Header, and
// checkFormat rejects compression and depth pairs the decoder cannot handle. decodeBmp then either
// runs decodeRle over the compressed stream or passes each padded row to decodeRow, which uses
// Channel objects built from bit masks for 16- and 32-bit pixels. Paletted results go through
// coverIndices last, so every stored index has a palette entry. The constants are the header's
// compression codes.
constexpr std::uint32_t kRgb = 0, kRle8 = 1, kRle4 = 2, kBitFields = 3, kAlphaBitFields = 6;

// Shared error for every read that would pass the end of the data.
Error truncated() {
    return Error("bmp: unexpected end of file");
}

// One colour channel described by a bit mask, scaled to 8 bits.
struct Channel {
    std::uint32_t mask = 0;
    // Position of the mask's lowest set bit; together with bits, mask 0x7c00 gives shift 10 and
    // bits 5.
    int shift = 0;
    int bits = 0;

    // A zero mask leaves bits at 0, so the channel reads as 0. The popcount of the shifted mask is
    // the field's width when its set bits are contiguous.
    explicit Channel(std::uint32_t m = 0) : mask(m) {
        if (m == 0) return;
        shift = std::countr_zero(m);
        bits = std::popcount(m >> shift);
    }
    std::uint8_t operator()(std::uint32_t pixel) const {
        if (bits == 0) return 0;  // bit fields may leave a colour out
        const std::uint32_t v = (pixel & mask) >> shift;
        // Fields of 8 bits or more keep their top 8 bits, so a 10-bit field holding 1023 gives
        // 255.
        if (bits >= 8) return static_cast<std::uint8_t>(v >> (bits - 8));
        // Narrower fields scale to 0..255 with rounding: in a 5-bit field, 31 gives (7905 + 15) /
        // 31 = 255 and 16 gives (4080 + 15) / 31 = 132.
        const std::uint32_t max = (1u << bits) - 1;
        return static_cast<std::uint8_t>((v * 255 + max / 2) / max);
    }
};

// Fields readHeader takes from the file, in the form the decoder uses them; masks stay zero unless
// the header or the bit fields after it supply them.
struct Header {
    std::int64_t width = 0;
    std::int64_t height = 0;  // absolute
    bool topDown = false;
    int bpp = 0;
    std::uint32_t compression = kRgb;
    std::uint32_t colorsUsed = 0;
    std::uint32_t masks[4] = {0, 0, 0, 0};  // r, g, b, a
    // Where the palette starts: just after the DIB header, plus 12 or 16 bytes when INFO bit
    // fields come first.
    std::size_t paletteOffset = 0;
    // Bytes per palette entry: 3 with the OS/2 core header, 4 otherwise.
    int paletteEntrySize = 4;
    std::size_t pixelOffset = 0;
};

// Reads the 14-byte file header and the DIB header whose size sits at offset 14. That size picks
// the layout: 12 for the core header, 40 to 1024 for INFO and later. Fails on a missing 'BM',
// truncated fields, an unknown header size or a non-positive picture size.
Expected<Header> readHeader(const ByteReader& r) {
    if (r.size() < 2 || *r.at(0) != 'B' || *r.at(1) != 'M') return fail("bmp: invalid format");
    auto pixelOffset = r.le32(10);
    auto dibSize = r.le32(14);
    if (!pixelOffset || !dibSize) return fail(truncated());
    Header h;
    h.pixelOffset = *pixelOffset;
    // Only bpp, the farthest core field at offset 24, is checked: when it is present, the width
    // and height before it are present too.
    if (*dibSize == 12) {
        auto w = r.le16(18), ht = r.le16(20), bpp = r.le16(24);
        if (!bpp) return fail(truncated());
        h.width = *w;
        h.height = *ht;
        h.bpp = *bpp;
        h.paletteEntrySize = 3;
        h.paletteOffset = 26;
    } else if (*dibSize >= 40 && *dibSize <= 1024) {
        // As in the core branch, only colorsUsed at offset 46, the farthest field read, is checked
        // for presence.
        auto w = r.le32(18), ht = r.le32(22), comp = r.le32(30), used = r.le32(46);
        auto bpp = r.le16(28);
        if (!used) return fail(truncated());
        // Width and height are signed 32-bit fields; a negative height means top-down rows, so its
        // magnitude is kept and topDown is set.
        h.width = static_cast<std::int32_t>(*w);
        const std::int64_t height = static_cast<std::int32_t>(*ht);
        h.topDown = height < 0;
        h.height = height < 0 ? -height : height;
        h.bpp = *bpp;
        h.compression = *comp;
        h.colorsUsed = *used;
        h.paletteOffset = 14 + static_cast<std::size_t>(*dibSize);
        // Headers of 52 bytes or more hold the R, G and B masks at 54, and from 56 bytes the alpha
        // mask at 66. A mask cut off by the end of the file reads as 0, which leaves that channel
        // out.
        if (*dibSize >= 52) {
            for (int i = 0; i < 3; ++i) h.masks[i] = r.le32(54 + 4 * i).value_or(0);
            if (*dibSize >= 56) h.masks[3] = r.le32(66).value_or(0);
        } else if (h.compression == kBitFields || h.compression == kAlphaBitFields) {
            // An INFO header keeps its masks just after it, before any palette.
            const int count = h.compression == kAlphaBitFields ? 4 : 3;
            for (int i = 0; i < count; ++i) {
                auto m = r.le32(54 + 4 * i);
                if (!m) return fail(truncated());
                h.masks[i] = *m;
            }
            // The palette, if any, follows the 12 or 16 bytes of masks.
            h.paletteOffset += 4 * static_cast<std::size_t>(count);
        }
    } else {
        return fail("bmp: unsupported header size " + std::to_string(*dibSize));
    }
    // Zero sizes from either header, and negative widths from INFO headers, stop here before
    // anything is allocated.
    if (h.width <= 0 || h.height <= 0) return fail("bmp: invalid image size");
    return h;
}

// Accepts only the depth and compression pairs that decodeRow and decodeRle handle. A known
// compression with another depth breaks out to the bit-depth error; an unknown compression fails
// at once.
Expected<void> checkFormat(const Header& h) {
    switch (h.compression) {
        case kRgb:
            if (h.bpp == 1 || h.bpp == 4 || h.bpp == 8 || h.bpp == 16 || h.bpp == 24 || h.bpp == 32)
                return {};
            break;
        case kRle8:
            if (h.bpp == 8) return {};
            break;
        case kRle4:
            if (h.bpp == 4) return {};
            break;
        case kBitFields:
        case kAlphaBitFields:
            if (h.bpp == 16 || h.bpp == 32) return {};
            break;
        default:
            return fail("bmp: unsupported compression " + std::to_string(h.compression));
    }
    return fail("bmp: unsupported bit depth " + std::to_string(h.bpp));
}

// Builds 2^bpp entries, or colorsUsed entries when that is non-zero and smaller: bpp 8 with
// colorsUsed 16 reads 16 entries. Entries are stored blue, green, red and come out as opaque RGBA.
// Called only for depths of 8 or less.
Expected<std::vector<PaletteEntry>> readPalette(const ByteReader& r, const Header& h) {
    std::size_t count = std::size_t{1} << h.bpp;
    if (h.colorsUsed > 0 && h.colorsUsed < count) count = h.colorsUsed;
    std::vector<PaletteEntry> palette(count);
    for (std::size_t i = 0; i < count; ++i) {
        const std::size_t at = h.paletteOffset + i * static_cast<std::size_t>(h.paletteEntrySize);
        // Only the three colour bytes are required, so a last 4-byte entry without its fourth byte
        // still reads.
        if (!r.has(at, 3)) return fail(truncated());
        const std::uint8_t* p = r.at(at);
        palette[i] = {p[2], p[1], p[0], 255};
    }
    return palette;
}

// Indices past the palette's end show as opaque black, as in every other layout.
void coverIndices(Image& image) {
    int maxIndex = 0;
    for (std::uint8_t i : image.pixels) maxIndex = std::max<int>(maxIndex, i);
    // A palette of 16 entries with a pixel index of 20 grows to 21 entries, the new ones opaque
    // black; a palette that is already large enough is left as it is.
    if (image.palette.size() <= static_cast<std::size_t>(maxIndex))
        image.palette.resize(static_cast<std::size_t>(maxIndex) + 1, PaletteEntry{0, 0, 0, 255});
}

// Walks the RLE8 or RLE4 stream from pixelOffset as byte pairs: a non-zero first byte starts a
// repeated run, a zero first byte an escape. line counts rows in file order, and put turns it into
// an image row. Decoding ends at an end-of-bitmap escape or once line reaches the height; running
// out of data first is a truncation error.
Expected<void> decodeRle(const ByteReader& r, const Header& h, Image& image) {
    const bool rle4 = h.compression == kRle4;
    const std::int64_t width = h.width, height = h.height;
    // Writes one index and silently drops any that a run or delta places outside the picture.
    auto put = [&](std::int64_t x, std::int64_t line, std::uint8_t index) {
        if (x < 0 || x >= width || line < 0 || line >= height) return;
        const int y = static_cast<int>(h.topDown ? line : height - 1 - line);
        image.row(y)[x] = index;
    };
    std::size_t pos = h.pixelOffset;
    std::int64_t x = 0, line = 0;
    while (line < height) {
        if (!r.has(pos, 2)) return fail(truncated());
        const std::uint8_t count = *r.at(pos), value = *r.at(pos + 1);
        pos += 2;
        if (count > 0) {
            // An RLE4 run alternates the byte's high and low nibble: count 5 with value 0x12 gives
            // 1, 2, 1, 2, 1. The run stops at the end of the row.
            for (int i = 0; i < count && x < width; ++i, ++x)
                put(x, line, rle4 ? ((i & 1) ? value & 15 : value >> 4) : value);
            continue;
        }
        switch (value) {
            case 0:  // end of line
                x = 0;
                ++line;
                break;
            case 1:  // end of bitmap
                return {};
            case 2: {  // move right and up
                if (!r.has(pos, 2)) return fail(truncated());
                // The two bytes after the escape move right by the first and forward in file row
                // order by the second.
                x += *r.at(pos);
                line += *r.at(pos + 1);
                pos += 2;
                break;
            }
            default: {  // a literal run, padded to a 16-bit boundary
                // A literal run of value pixels takes value bytes in RLE8 and half that, rounded
                // up, in RLE4. The pad keeps the next pair at an even distance, so RLE4 with value
                // 5 reads 3 bytes and advances 4.
                const std::size_t bytes = rle4 ? (value + 1u) / 2 : value;
                if (!r.has(pos, bytes)) return fail(truncated());
                const std::uint8_t* p = r.at(pos);
                for (int i = 0; i < value; ++i, ++x) {
                    const std::uint8_t b = rle4 ? p[i / 2] : p[i];
                    put(x, line, rle4 ? ((i & 1) ? b & 15 : b >> 4) : b);
                }
                pos += bytes + (bytes & 1);
                break;
            }
        }
    }
    return {};
}

// Unpacks one file row into one image row: indices for 1, 4 and 8 bits, RGBA for the other depths.
// channels is read only for 16- and 32-bit rows.
void decodeRow(const std::uint8_t* src, const Header& h, const Channel* channels,
               std::uint8_t* dst) {
    const std::int64_t w = h.width;
    switch (h.bpp) {
        case 1:
        case 4:
        case 8: {
            const int perByte = 8 / h.bpp;
            const unsigned mask = (1u << h.bpp) - 1;
            for (std::int64_t x = 0; x < w; ++x) {
                // Pixels fill each byte from its most significant bits: at 4 bits, x = 0 takes
                // shift 4 (the high nibble) and x = 1 takes shift 0.
                const int shift = 8 - h.bpp * (1 + static_cast<int>(x % perByte));
                dst[x] = static_cast<std::uint8_t>((src[x / perByte] >> shift) & mask);
            }
            break;
        }
        case 24:
            // File order is blue, green, red; alpha is set opaque.
            for (std::int64_t x = 0; x < w; ++x) {
                dst[4 * x] = src[3 * x + 2];
                dst[4 * x + 1] = src[3 * x + 1];
                dst[4 * x + 2] = src[3 * x];
                dst[4 * x + 3] = 255;
            }
            break;
        case 16:
        case 32:
            for (std::int64_t x = 0; x < w; ++x) {
                // Pixels are little-endian words of 2 or 4 bytes, split into colours by the
                // channel masks.
                const std::uint32_t px =
                    h.bpp == 16 ? static_cast<std::uint32_t>(src[2 * x] | src[2 * x + 1] << 8)
                                : static_cast<std::uint32_t>(src[4 * x]) |
                                      static_cast<std::uint32_t>(src[4 * x + 1]) << 8 |
                                      static_cast<std::uint32_t>(src[4 * x + 2]) << 16 |
                                      static_cast<std::uint32_t>(src[4 * x + 3]) << 24;
                dst[4 * x] = channels[0](px);
                dst[4 * x + 1] = channels[1](px);
                dst[4 * x + 2] = channels[2](px);
                // Without an alpha mask the pixel is opaque.
                dst[4 * x + 3] = channels[3].mask ? channels[3](px) : 255;
            }
            break;
    }
}

// ---- encoding ----

void put16(Buffer& b, std::size_t at, std::uint32_t v) {
    // Writes the low 16 bits of v little-endian at at; the buffer must already reach at + 1.
    b[at] = static_cast<std::uint8_t>(v);
    b[at + 1] = static_cast<std::uint8_t>(v >> 8);
}
// Writes v little-endian in four bytes; like put16, it never grows the buffer.
void put32(Buffer& b, std::size_t at, std::uint32_t v) {
    for (int i = 0; i < 4; ++i) b[at + i] = static_cast<std::uint8_t>(v >> (8 * i));
}

// Reads a 16-bit sample in the host's byte order; memcpy avoids an unaligned load.
inline unsigned load16(const std::uint8_t* p) {
    std::uint16_t v;
    std::memcpy(&v, p, 2);
    return v;
}

}  // namespace

// Validates the header and the pixel budget before allocating anything, then decodes either the
// RLE stream or the padded rows into an image of the header's size.
Expected<Image> decodeBmp(Bytes data) {
    const ByteReader r(data);
    auto header = readHeader(r);
    if (!header) return fail(header.error());
    const Header& h = *header;
    if (auto ok = checkFormat(h); !ok) return fail(ok.error());
    if (auto ok = checkPixelLimit(static_cast<std::uint64_t>(h.width),
                                  static_cast<std::uint64_t>(h.height));
        !ok)
        return fail(ok.error());

    const bool paletted = h.bpp <= 8;
    // checkFormat ties RLE8 to 8 bits and RLE4 to 4 bits, so RLE output is always paletted.
    if (h.compression == kRle8 || h.compression == kRle4) {
        auto palette = readPalette(r, h);
        if (!palette) return fail(palette.error());
        Image image =
            Image::make(static_cast<int>(h.width), static_cast<int>(h.height), Layout::Paletted);
        image.palette = std::move(*palette);
        if (auto ok = decodeRle(r, h, image); !ok) return fail(ok.error());
        coverIndices(image);
        return image;
    }

    // Rows are padded to four bytes; a missing pad after the last row is tolerated.
    const std::size_t rowBytes = static_cast<std::size_t>((h.width * h.bpp + 7) / 8);
    // rowBytes is what a row holds and stride what it occupies with padding: width 3 at 24 bits
    // gives 9 and 12, so the check needs 12 * (height - 1) + 9 bytes.
    const std::size_t stride = (static_cast<std::size_t>(h.width) * h.bpp + 31) / 32 * 4;
    // Checking the whole pixel area once lets decodeRow read rows without bounds checks of its
    // own.
    if (!r.has(h.pixelOffset, stride * static_cast<std::size_t>(h.height - 1) + rowBytes))
        return fail(truncated());

    Channel channels[4];
    bool alphaMask = false;
    if (h.bpp == 16 || h.bpp == 32) {
        std::uint32_t masks[4] = {h.masks[0], h.masks[1], h.masks[2], h.masks[3]};
        // Uncompressed 16- and 32-bit pixels ignore the header's colour masks and use the fixed
        // layouts set here.
        if (h.compression == kRgb) {
            if (h.bpp == 16) {
                // 5-5-5 with the top bit unused and no alpha.
                masks[0] = 0x7c00, masks[1] = 0x03e0, masks[2] = 0x001f, masks[3] = 0;
            } else {
                // Plain 32-bit rows are BGRX; only a V3+ header's alpha mask makes the
                // fourth byte alpha.
                masks[0] = 0x00ff0000, masks[1] = 0x0000ff00, masks[2] = 0x000000ff;
            }
        }
        // An alpha mask above the 16-bit pixel would only pick up zeros, so those bits are
        // dropped.
        if (h.bpp == 16) masks[3] &= 0xffff;
        for (int i = 0; i < 4; ++i) channels[i] = Channel(masks[i]);
        alphaMask = masks[3] != 0;
    }

    Image image;
    if (paletted) {
        auto palette = readPalette(r, h);
        if (!palette) return fail(palette.error());
        image =
            Image::make(static_cast<int>(h.width), static_cast<int>(h.height), Layout::Paletted);
        image.palette = std::move(*palette);
    } else {
        image = Image::make(static_cast<int>(h.width), static_cast<int>(h.height), Layout::Rgba8);
    }
    for (std::int64_t i = 0; i < h.height; ++i) {
        // File row i fills image row i in a top-down file and the mirrored row otherwise.
        const int y = static_cast<int>(h.topDown ? i : h.height - 1 - i);
        decodeRow(r.at(h.pixelOffset + static_cast<std::size_t>(i) * stride), h, channels,
                  image.row(y));
    }
    // Runs after decoding, so indices past a short palette get entries.
    if (paletted) coverIndices(image);

    // Writers that fill the alpha bytes with zeros while declaring an alpha mask
    // mean an opaque picture; showing it fully transparent would lose it.
    if (alphaMask) {
        // If every alpha byte is 0, all of them become 255; a single non-zero alpha keeps the
        // values as decoded.
        bool anyAlpha = false;
        const std::size_t n = image.pixels.size() / 4;
        for (std::size_t i = 0; i < n && !anyAlpha; ++i) anyAlpha = image.pixels[4 * i + 3] != 0;
        if (!anyAlpha)
            for (std::size_t i = 0; i < n; ++i) image.pixels[4 * i + 3] = 255;
    }
    return image;
}

// Picks the output depth from the layout: 8-bit paletted for Gray8 and Paletted, 32-bit with an
// alpha mask for Rgba8 with any non-opaque pixel, and 24-bit for everything else. The buffer is
// sized once and filled in place, with rows stored bottom-up.
Expected<Buffer> encodeBmp(const Image& image) {
    if (image.empty()) return fail("bmp: cannot encode an empty image");

    int bpp = 24;
    std::vector<PaletteEntry> palette;
    if (image.layout == Layout::Gray8) {
        bpp = 8;
        // Gray8 values index a 256-step grey ramp, so their rows copy unchanged.
        palette.resize(256);
        for (int i = 0; i < 256; ++i) {
            const auto v = static_cast<std::uint8_t>(i);
            palette[i] = {v, v, v, 255};
        }
    } else if (image.layout == Layout::Paletted) {
        bpp = 8;
        int maxIndex = 0;
        for (std::uint8_t i : image.pixels) maxIndex = std::max<int>(maxIndex, i);
        palette = image.palette;
        // The palette is cut to 256 entries but stretched to cover the highest index used: 300
        // entries with indices up to 10 give 256, while 4 entries with an index of 9 give 10, the
        // new ones opaque black.
        palette.resize(std::max(std::min<std::size_t>(palette.size(), 256),
                                static_cast<std::size_t>(maxIndex) + 1),
                       PaletteEntry{0, 0, 0, 255});
    } else if (image.layout == Layout::Rgba8 && !isOpaque(image)) {
        bpp = 32;
    }

    // 32-bit output uses a 108-byte header so that its masks and colour space fit; the other
    // depths use the 40-byte INFO header.
    const std::size_t infoSize = bpp == 32 ? 108 : 40;
    const std::size_t paletteBytes = 4 * palette.size();
    // Rows pad to 4 bytes: width 5 at 24 bits takes (120 + 31) / 32 * 4 = 16.
    const std::size_t stride = (static_cast<std::size_t>(image.width) * bpp + 31) / 32 * 4;
    const std::size_t pixelOffset = 14 + infoSize + paletteBytes;
    const std::uint64_t fileSize = pixelOffset + static_cast<std::uint64_t>(stride) * image.height;
    // The file size field is 32 bits wide, so larger files are refused.
    if (fileSize > 0xffffffffu) return fail("bmp: image is too large to encode");

    // Zero-filled, so row padding, reserved fields and the fourth byte of each palette entry stay
    // 0.
    Buffer out(static_cast<std::size_t>(fileSize), 0);
    out[0] = 'B';
    out[1] = 'M';
    put32(out, 2, static_cast<std::uint32_t>(fileSize));
    put32(out, 10, static_cast<std::uint32_t>(pixelOffset));
    put32(out, 14, static_cast<std::uint32_t>(infoSize));
    put32(out, 18, static_cast<std::uint32_t>(image.width));
    put32(out, 22, static_cast<std::uint32_t>(image.height));  // positive: bottom-up rows
    put16(out, 26, 1);
    put16(out, 28, static_cast<std::uint32_t>(bpp));
    put32(out, 30, bpp == 32 ? kBitFields : kRgb);
    put32(out, 34, static_cast<std::uint32_t>(stride * image.height));
    // Colours used: the palette's length, or 0 when there is no palette.
    put32(out, 46, static_cast<std::uint32_t>(palette.size()));
    if (bpp == 32) {
        // Red, green, blue and alpha masks matching the BGRA bytes written below.
        put32(out, 54, 0x00ff0000);
        put32(out, 58, 0x0000ff00);
        put32(out, 62, 0x000000ff);
        put32(out, 66, 0xff000000);
        put32(out, 70, 0x73524742);  // 'sRGB'
    }
    // An 8-bit BMP keeps no alpha: a palette entry's colour is laid over black, as
    // for every other layout, so a transparent key colour never shows.
    for (std::size_t i = 0; i < palette.size(); ++i) {
        std::uint8_t* p = out.data() + 14 + infoSize + 4 * i;
        const unsigned a = palette[i][3];
        // Colour times alpha, rounded: 255 at alpha 128 becomes (32640 + 127) / 255 = 128. Entries
        // are stored blue first.
        for (int c = 0; c < 3; ++c)
            p[2 - c] = static_cast<std::uint8_t>((palette[i][c] * a + 127) / 255);
    }

    const int w = image.width;
    for (int y = 0; y < image.height; ++y) {
        const std::uint8_t* src = image.row(y);
        // With a positive height, the first image row is the last row in the file.
        std::uint8_t* dst =
            out.data() + pixelOffset + static_cast<std::size_t>(image.height - 1 - y) * stride;
        switch (image.layout) {
            case Layout::Gray8:
            case Layout::Paletted:
                std::memcpy(dst, src, static_cast<std::size_t>(w));
                break;
            case Layout::Gray16:
                // Gray16 keeps the high byte of each sample in all three colours.
                for (int x = 0; x < w; ++x)
                    dst[3 * x] = dst[3 * x + 1] = dst[3 * x + 2] =
                        static_cast<std::uint8_t>(load16(src + 2 * x) >> 8);
                break;
            case Layout::Rgba8:
                if (bpp == 32) {
                    for (int x = 0; x < w; ++x) {
                        // RGBA becomes BGRA.
                        dst[4 * x] = src[4 * x + 2];
                        dst[4 * x + 1] = src[4 * x + 1];
                        dst[4 * x + 2] = src[4 * x];
                        dst[4 * x + 3] = src[4 * x + 3];
                    }
                } else {
                    // Only opaque Rgba8 reaches this branch, so dropping alpha loses nothing.
                    for (int x = 0; x < w; ++x) {
                        dst[3 * x] = src[4 * x + 2];
                        dst[3 * x + 1] = src[4 * x + 1];
                        dst[3 * x + 2] = src[4 * x];
                    }
                }
                break;
            case Layout::Rgba16:
                // 24-bit keeps no alpha: colour is taken over black, as JPEG does.
                for (int x = 0; x < w; ++x) {
                    // Alpha is the fourth sample of each eight-byte pixel. Each 16-bit colour is
                    // scaled by alpha and then keeps its high byte: 65535 at alpha 32768 gives
                    // 32768 >> 8 = 128.
                    const std::uint64_t a = load16(src + 8 * x + 6);
                    for (int c = 0; c < 3; ++c)
                        dst[3 * x + 2 - c] = static_cast<std::uint8_t>(
                            (load16(src + 8 * x + 2 * c) * a / 65535) >> 8);
                }
                break;
        }
    }
    return out;
}

}  // namespace marrowfen::converter::codecs
