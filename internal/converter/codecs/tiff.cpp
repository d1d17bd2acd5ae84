// TIFF through libtiff, reading and writing in memory. Each handle gets its own
// error and warning handlers (open options), so messages are captured per call
// instead of going to stderr or to a process-wide handler.

#include <algorithm>
#include <bit>
#include <cstdarg>
#include <cstdio>
#include <cstring>
#include <memory>

#include <tiffio.h>

#include "codec.hpp"
#include "converter/colour/srgb.hpp"
#include "converter/metadata/exif.hpp"

namespace marrowfen::converter::codecs {

namespace {

// One position serves both directions: reading sets data and length, writing sets out, and the
// libtiff callbacks below tell the two apart by whether out is null.
struct Stream {
    const std::uint8_t* data = nullptr;  // reading
    Buffer* out = nullptr;               // writing
    std::uint64_t pos = 0;
    std::string error;

    // While writing, the size is the output buffer's current size, so it grows with every write
    // past the end; while reading it is the fixed input length.
    std::uint64_t size() const { return out ? out->size() : length; }
    std::uint64_t length = 0;
};

// Only the first message of a handle's life is kept, cut to 511 characters; open() and
// libraryError() report it in place of their own fallback text.
int onError(TIFF*, void* user, const char*, const char* fmt, va_list ap) {
    auto* s = static_cast<Stream*>(user);
    if (s->error.empty()) {
        char text[512];
        std::vsnprintf(text, sizeof text, fmt, ap);
        s->error = text;
    }
    return 1;  // handled: nothing reaches the process-wide handler
}

// Warnings are dropped: a picture that libtiff can still read is not failed for them.
int onWarning(TIFF*, void*, const char*, const char*, va_list) {
    return 1;
}

// In write mode this reads back from the output buffer, so libtiff can reread what it has written.
// Reading at or past the end gives 0 bytes, and a request for more than is left is cut short.
tmsize_t readProc(thandle_t h, void* buf, tmsize_t size) {
    auto* s = static_cast<Stream*>(h);
    const std::uint64_t total = s->size();
    if (size <= 0 || s->pos >= total) return 0;
    const std::uint64_t n =
        std::min<std::uint64_t>(static_cast<std::uint64_t>(size), total - s->pos);
    const std::uint8_t* src = s->out ? s->out->data() : s->data;
    std::memcpy(buf, src + s->pos, n);
    s->pos += n;
    return static_cast<tmsize_t>(n);
}

// A seek past the end followed by a write grows the buffer to cover the gap; a failed allocation
// is reported to libtiff as a failed write instead of letting the exception cross the C library.
tmsize_t writeProc(thandle_t h, void* buf, tmsize_t size) {
    auto* s = static_cast<Stream*>(h);
    if (!s->out || size < 0) return -1;
    const std::uint64_t end = s->pos + static_cast<std::uint64_t>(size);
    try {
        if (end > s->out->size()) s->out->resize(end);
    } catch (const std::exception&) {
        return -1;
    }
    std::memcpy(s->out->data() + s->pos, buf, static_cast<std::size_t>(size));
    s->pos = end;
    return size;
}

// Seeks past the end are allowed (a later read there returns 0, a later write grows the buffer);
// only a target before the start is refused, with the all-ones value libtiff takes as failure.
toff_t seekProc(thandle_t h, toff_t offset, int whence) {
    auto* s = static_cast<Stream*>(h);
    std::int64_t base = 0;
    if (whence == SEEK_CUR) base = static_cast<std::int64_t>(s->pos);
    if (whence == SEEK_END) base = static_cast<std::int64_t>(s->size());
    const std::int64_t target = base + static_cast<std::int64_t>(offset);
    if (target < 0) return static_cast<toff_t>(-1);
    s->pos = static_cast<std::uint64_t>(target);
    return s->pos;
}

int closeProc(thandle_t) {
    return 0;
}
toff_t sizeProc(thandle_t h) {
    return static_cast<Stream*>(h)->size();
}

// Reading maps the file straight from memory, saving libtiff a copy of each strip.
int mapProc(thandle_t h, void** base, toff_t* size) {
    auto* s = static_cast<Stream*>(h);
    // Writing returns 0, telling libtiff nothing is mapped, so it falls back to readProc on the
    // growing buffer.
    if (s->out) return 0;
    *base = const_cast<std::uint8_t*>(s->data);
    *size = s->length;
    return 1;
}
void unmapProc(thandle_t, void*, toff_t) {}

struct OptionsDeleter {
    void operator()(TIFFOpenOptions* o) const { TIFFOpenOptionsFree(o); }
};
struct TiffCloser {
    void operator()(TIFF* t) const { TIFFClose(t); }
};
using TiffPtr = std::unique_ptr<TIFF, TiffCloser>;

// The handlers hold a pointer to stream, so the Stream must outlive the returned handle; both
// callers declare it before the handle so it is destroyed after. The options object is freed when
// this returns.
Expected<TiffPtr> open(Stream& stream, const char* mode) {
    std::unique_ptr<TIFFOpenOptions, OptionsDeleter> options(TIFFOpenOptionsAlloc());
    if (!options) return fail("tiff: out of memory");
    TIFFOpenOptionsSetErrorHandlerExtR(options.get(), onError, &stream);
    TIFFOpenOptionsSetWarningHandlerExtR(options.get(), onWarning, &stream);
    TIFF* tif = TIFFClientOpenExt("memory", mode, &stream, readProc, writeProc, seekProc, closeProc,
                                  sizeProc, mapProc, unmapProc, options.get());
    if (!tif) return fail("tiff: " + (stream.error.empty() ? "cannot open" : stream.error));
    return TiffPtr(tif);
}

// Prefers the message libtiff reported over the caller's fallback; with an empty fallback and no
// message the text is just "tiff: ".
Error libraryError(const Stream& s, const char* fallback) {
    return Error("tiff: " + (s.error.empty() ? std::string(fallback) : s.error));
}

// Associated alpha stores colour already multiplied by alpha; images here carry
// straight alpha.
void unpremultiply(Image& image) {
    std::uint8_t* p = image.pixels.data();
    const std::size_t n = image.pixels.size() / 4;
    for (std::size_t i = 0; i < n; ++i, p += 4) {
        const unsigned a = p[3];
        if (a == 255) continue;
        for (int c = 0; c < 3; ++c)
            p[c] =
                a == 0 ? 0 : static_cast<std::uint8_t>(std::min(255u, (p[c] * 255u + a / 2) / a));
    }
}

void unpremultiply16(Image& image) {
    const std::size_t n = image.pixels.size() / 8;
    for (std::size_t i = 0; i < n; ++i) {
        std::uint16_t px[4];
        std::memcpy(px, image.pixels.data() + 8 * i, 8);
        const std::uint32_t a = px[3];
        if (a == 0xffff) continue;
        for (int c = 0; c < 3; ++c)
            px[c] = a == 0 ? 0
                           : static_cast<std::uint16_t>(
                                 std::min<std::uint32_t>(0xffff, (px[c] * 65535u + a / 2) / a));
        std::memcpy(image.pixels.data() + 8 * i, px, 8);
    }
}

// Defaults match those a file may leave out; photometric has none and is set to 0xffff when
// missing, so neither direct() nor cmykSamples() accepts it and libtiff's RGBA reader decides.
struct Fields {
    std::uint32_t width = 0, height = 0;
    std::uint16_t bps = 1, spp = 1, photometric = 0, planar = PLANARCONFIG_CONTIG;
    std::uint16_t orientation = ORIENTATION_TOPLEFT, sampleFormat = SAMPLEFORMAT_UINT;
    std::uint16_t alpha = 0;  // EXTRASAMPLE_ASSOCALPHA, _UNASSALPHA or 0
    std::uint16_t inkset = INKSET_CMYK;
};

Fields readFields(TIFF* tif) {
    Fields f;
    TIFFGetField(tif, TIFFTAG_IMAGEWIDTH, &f.width);
    TIFFGetField(tif, TIFFTAG_IMAGELENGTH, &f.height);
    TIFFGetFieldDefaulted(tif, TIFFTAG_BITSPERSAMPLE, &f.bps);
    TIFFGetFieldDefaulted(tif, TIFFTAG_SAMPLESPERPIXEL, &f.spp);
    if (!TIFFGetField(tif, TIFFTAG_PHOTOMETRIC, &f.photometric)) f.photometric = 0xffff;
    TIFFGetFieldDefaulted(tif, TIFFTAG_PLANARCONFIG, &f.planar);
    TIFFGetFieldDefaulted(tif, TIFFTAG_ORIENTATION, &f.orientation);
    TIFFGetFieldDefaulted(tif, TIFFTAG_SAMPLEFORMAT, &f.sampleFormat);
    TIFFGetFieldDefaulted(tif, TIFFTAG_INKSET, &f.inkset);
    std::uint16_t count = 0;
    std::uint16_t* info = nullptr;
    TIFFGetFieldDefaulted(tif, TIFFTAG_EXTRASAMPLES, &count, &info);
    // The same reading of extra samples as libtiff's own RGBA interface.
    if (count == 1 && info &&
        (info[0] == EXTRASAMPLE_ASSOCALPHA || info[0] == EXTRASAMPLE_UNASSALPHA))
        f.alpha = info[0];
    else if (count == 0 && f.spp == 4 && f.photometric == PHOTOMETRIC_RGB)
        f.alpha = EXTRASAMPLE_ASSOCALPHA;
    return f;
}

// The layouts read sample by sample (grey, grey with alpha, RGB, RGBA at 8 or 16
// bits); everything else goes through libtiff's RGBA interface, which knows every
// photometric interpretation and bit depth.
bool direct(const Fields& f) {
    // Planar, signed, floating-point and 1, 2, 4 or 32-bit layouts all go to the RGBA reader.
    if (f.planar != PLANARCONFIG_CONTIG || f.sampleFormat != SAMPLEFORMAT_UINT ||
        (f.bps != 8 && f.bps != 16))
        return false;
    if (f.spp == 1) return f.photometric == PHOTOMETRIC_MINISBLACK;
    // libtiff's RGBA reader leaves grey with alpha as stored, unlike RGB with
    // unassociated alpha, which it multiplies out; reading it here keeps one rule.
    if (f.spp == 2) return f.photometric == PHOTOMETRIC_MINISBLACK && f.alpha != 0;
    if (f.photometric != PHOTOMETRIC_RGB) return false;
    // RGB with a fourth sample that is not marked as alpha also goes to the RGBA reader.
    return f.spp == 3 || (f.spp == 4 && f.alpha != 0);
}

// The destination holds one sample per pixel for grey and four for the rest, so grey with alpha is
// widened to RGBA by copying the grey into all three colour samples. Filling the added alpha with
// 0xff bytes gives 255 at 8 bits and 65535 at 16.
void convertRow(const std::uint8_t* src, const Fields& f, int width, std::uint8_t* dst) {
    const std::size_t bytes = f.bps / 8;
    if (f.spp == 1 || f.spp == 4) {
        std::memcpy(dst, src, static_cast<std::size_t>(width) * f.spp * bytes);
        return;
    }
    if (f.spp == 2) {
        for (int x = 0; x < width; ++x) {
            for (int c = 0; c < 3; ++c)
                std::memcpy(dst + (4 * x + c) * bytes, src + 2 * bytes * x, bytes);
            std::memcpy(dst + (4 * x + 3) * bytes, src + (2 * x + 1) * bytes, bytes);
        }
        return;
    }
    for (int x = 0; x < width; ++x) {
        std::memcpy(dst + 4 * bytes * x, src + 3 * bytes * x, 3 * bytes);
        std::memset(dst + 4 * bytes * x + 3 * bytes, 0xff, bytes);
    }
}

Expected<Image> readDirect(TIFF* tif, const Fields& f, const Stream& s) {
    const bool wide = f.bps == 16;
    const Layout layout = f.spp == 1 ? (wide ? Layout::Gray16 : Layout::Gray8)
                                     : (wide ? Layout::Rgba16 : Layout::Rgba8);
    // Grey without alpha stays one-sample grey; grey with alpha and RGB become four-sample RGBA.
    Image image = Image::make(static_cast<int>(f.width), static_cast<int>(f.height), layout);
    // Bytes per stored pixel, e.g. 3 samples at 16 bits gives 6.
    const std::size_t pixelBytes = f.spp * (f.bps / 8u);

    if (TIFFIsTiled(tif)) {
        std::uint32_t tw = 0, th = 0;
        TIFFGetField(tif, TIFFTAG_TILEWIDTH, &tw);
        TIFFGetField(tif, TIFFTAG_TILELENGTH, &th);
        const tmsize_t tileSize = TIFFTileSize(tif);
        if (tw == 0 || th == 0 || tileSize <= 0) return fail(libraryError(s, "invalid tile size"));
        // Each tile row is read at its full tile width, so the decoded tile must hold at least tw
        // by th pixels; e.g. 16 by 16 RGBA at 8 bits needs 1024 bytes.
        if (static_cast<std::uint64_t>(tw) * th * pixelBytes > static_cast<std::uint64_t>(tileSize))
            return fail("tiff: invalid tile size");
        std::vector<std::uint8_t> tile(static_cast<std::size_t>(tileSize));
        for (std::uint32_t ty = 0; ty < f.height; ty += th) {
            for (std::uint32_t tx = 0; tx < f.width; tx += tw) {
                if (TIFFReadTile(tif, tile.data(), tx, ty, 0, 0) < 0)
                    return fail(libraryError(s, "cannot read tile"));
                // Tiles on the right and bottom edges reach past the picture and are clipped: with
                // width 100 and tiles 64 wide, the tile at tx 64 gives 36 columns.
                const std::uint32_t rows = std::min(th, f.height - ty);
                const int cols = static_cast<int>(std::min(tw, f.width - tx));
                for (std::uint32_t r = 0; r < rows; ++r) {
                    convertRow(tile.data() + static_cast<std::size_t>(r) * tw * pixelBytes, f, cols,
                               image.row(static_cast<int>(ty + r)) + tx * image.bytesPerPixel());
                }
            }
        }
    } else {
        std::uint32_t rowsPerStrip = 0;
        TIFFGetFieldDefaulted(tif, TIFFTAG_ROWSPERSTRIP, &rowsPerStrip);
        // A missing tag defaults to a very large count; clamping to the height keeps the strip
        // buffer to the picture's size, e.g. 100 rows for a 100-row picture.
        rowsPerStrip = std::clamp<std::uint32_t>(rowsPerStrip, 1, f.height);
        const std::size_t lineBytes = static_cast<std::size_t>(f.width) * pixelBytes;
        std::vector<std::uint8_t> strip(lineBytes * rowsPerStrip);
        for (std::uint32_t y = 0; y < f.height; y += rowsPerStrip) {
            const std::uint32_t rows = std::min(rowsPerStrip, f.height - y);
            const tmsize_t want = static_cast<tmsize_t>(lineBytes * rows);
            const tmsize_t got =
                TIFFReadEncodedStrip(tif, TIFFComputeStrip(tif, y, 0), strip.data(), want);
            // A strip that decodes to fewer bytes than its rows need fails the picture instead of
            // leaving rows unfilled.
            if (got < want) return fail(libraryError(s, "cannot read strip"));
            for (std::uint32_t r = 0; r < rows; ++r)
                convertRow(strip.data() + r * lineBytes, f, static_cast<int>(f.width),
                           image.row(static_cast<int>(y + r)));
        }
    }
    if (f.spp == 1 && f.photometric == PHOTOMETRIC_MINISWHITE) {
        for (auto& b : image.pixels) b = static_cast<std::uint8_t>(~b);
    }
    // For grey with alpha this runs after the grey was copied into three samples, so the one
    // routine serves both layouts.
    if (f.spp >= 2 && f.alpha == EXTRASAMPLE_ASSOCALPHA)
        wide ? unpremultiply16(image) : unpremultiply(image);
    return image;
}

// Four inks stored pixel by pixel, which readDirect copies as they are, four
// samples to a pixel.
bool cmykSamples(const Fields& f) {
    return f.photometric == PHOTOMETRIC_SEPARATED && f.inkset == INKSET_CMYK && f.spp == 4 &&
           f.planar == PLANARCONFIG_CONTIG && f.sampleFormat == SAMPLEFORMAT_UINT &&
           (f.bps == 8 || f.bps == 16);
}

// CMYK (0 is no ink) to opaque RGB with libtiff's own arithmetic.
void plainInks(Image& image) {
    std::uint8_t* p = image.pixels.data();
    const std::size_t n = static_cast<std::size_t>(image.width) * image.height;
    for (std::size_t i = 0; i < n; ++i, p += 4) {
        // K is stored in the fourth sample. With C 128 and K 64: k is 191, and 191 × 127 / 255
        // gives 95.
        const unsigned k = 255u - p[3];
        for (int c = 0; c < 3; ++c) p[c] = static_cast<std::uint8_t>(k * (255u - p[c]) / 255u);
        p[3] = 255;
    }
}

Expected<Image> readRgba(TIFF* tif, const Fields& f, const Stream& s) {
    char message[1024] = {0};
    // The reader's own check rejects layouts it cannot turn into RGBA, with its message kept in
    // the error.
    if (!TIFFRGBAImageOK(tif, message)) return fail(std::string("tiff: ") + message);
    Image image = Image::make(static_cast<int>(f.width), static_cast<int>(f.height), Layout::Rgba8);
    // Asking for the file's own orientation keeps the rows in stored order: the
    // orientation tag is metadata and does not move pixels.
    const int orientation =
        f.orientation >= 1 && f.orientation <= 8 ? f.orientation : ORIENTATION_TOPLEFT;
    // The last argument makes the reader stop at the first error instead of leaving the rest of
    // the picture blank.
    if (!TIFFReadRGBAImageOriented(tif, f.width, f.height,
                                   reinterpret_cast<std::uint32_t*>(image.pixels.data()),
                                   orientation, 1))
        return fail(libraryError(s, "cannot read image"));
    // The reader packs red in the low byte of each 32-bit word, which is already R, G, B, A in
    // memory on little-endian machines; big-endian ones swap each word to get the same byte order.
    if constexpr (std::endian::native == std::endian::big) {
        auto* px = reinterpret_cast<std::uint32_t*>(image.pixels.data());
        for (std::size_t i = 0; i < image.pixels.size() / 4; ++i) px[i] = std::byteswap(px[i]);
    }
    // The RGBA interface multiplies colour by alpha for colour pictures whichever
    // kind of alpha the file has, but passes grey with alpha through as stored.
    const bool grey =
        f.photometric == PHOTOMETRIC_MINISBLACK || f.photometric == PHOTOMETRIC_MINISWHITE;
    if (f.alpha == EXTRASAMPLE_ASSOCALPHA || (f.alpha != 0 && !grey)) unpremultiply(image);
    return image;
}

}  // namespace

Expected<Image> decodeTiff(Bytes data) {
    Stream stream;
    stream.data = data.data();
    stream.length = data.size();
    auto tif = open(stream, "r");
    if (!tif) return fail(tif.error());
    const Fields f = readFields(tif->get());
    // Zero-sized pictures are refused before anything is allocated, and the pixel limit is checked
    // before any pixel buffer is made.
    if (f.width == 0 || f.height == 0) return fail("tiff: invalid image size");
    if (auto ok = checkPixelLimit(f.width, f.height); !ok) return fail(ok.error());
    std::uint32_t size = 0;
    void* bytes = nullptr;
    std::vector<std::uint8_t> icc;
    // The profile is copied because the bytes belong to the libtiff handle, which is closed when
    // this function returns.
    if (TIFFGetField(tif->get(), TIFFTAG_ICCPROFILE, &size, &bytes) && bytes)
        icc.assign(static_cast<std::uint8_t*>(bytes), static_cast<std::uint8_t*>(bytes) + size);

    Expected<Image> image = fail("tiff: no image");
    if (cmykSamples(f)) {
        // Ink amounts mean nothing without the press they were made for; the file's
        // profile says which, as in a CMYK JPEG, and once used it no longer describes
        // the RGB pixels. Without a profile that fits, the inks take their plain
        // meaning, as libtiff's RGBA reader computes it (which reads 8 bits only).
        auto inks = readDirect(tif->get(), f, stream);
        if (!inks) return inks;
        // 16-bit inks are brought to 8 bits here, since plainInks reads one byte per sample.
        Image cmyk = toRgba8(std::move(*inks));
        // A profile used to convert the inks is dropped, so the RGB result is not tagged with the
        // CMYK profile; if conversion fails the profile stays.
        if (!icc.empty() && colour::cmykToSrgb(cmyk, icc, false))
            icc.clear();
        else
            plainInks(cmyk);
        image = std::move(cmyk);
    } else {
        image = direct(f) ? readDirect(tif->get(), f, stream) : readRgba(tif->get(), f, stream);
    }
    if (!image) return image;
    image->metadata.icc = std::move(icc);
    if (TIFFGetField(tif->get(), TIFFTAG_XMLPACKET, &size, &bytes) && bytes)
        image->metadata.xmp.assign(static_cast<std::uint8_t*>(bytes),
                                   static_cast<std::uint8_t*>(bytes) + size);
    // The file's own first directory holds what JPEG keeps in an EXIF block.
    image->metadata.exif = metadata::exifFromTiffFile(data);
    return image;
}

Expected<Buffer> encodeTiff(const Image& image, const ImageMetadata& metadata) {
    if (image.empty()) return fail("tiff: cannot encode an empty image");

    const bool opaque = isOpaque(image);
    // A palette becomes a TIFF colour map only with at most 256 entries, all fully opaque, as the
    // colour map has no alpha.
    bool palette = image.layout == Layout::Paletted && image.palette.size() <= 256;
    if (palette)
        for (const auto& c : image.palette) palette = palette && c[3] == 255;
    const bool grey = image.layout == Layout::Gray8 || image.layout == Layout::Gray16;
    const bool wide = image.layout == Layout::Gray16 || image.layout == Layout::Rgba16;
    // Paletted images with transparent entries are written as RGBA.
    const Image* src = &image;
    Image expanded;
    if (image.layout == Layout::Paletted && !palette) {
        expanded = toRgba8(image);
        src = &expanded;
    }
    const std::uint16_t bps = wide ? 16 : 8;
    // Grey and palette pictures write one sample per pixel, opaque colour three, colour with any
    // transparency four.
    const std::uint16_t spp = grey || palette ? 1 : opaque ? 3 : 4;

    Buffer out;
    // A first guess at the compressed size; the buffer still grows on demand in writeProc.
    out.reserve(src->pixels.size() / 2 + 4096);
    Stream stream;
    stream.out = &out;
    // "w" writes a new file and "l" asks for little-endian byte order.
    auto opened = open(stream, "wl");
    if (!opened) return fail(opened.error());
    TIFF* tif = opened->get();

    TIFFSetField(tif, TIFFTAG_IMAGEWIDTH, static_cast<std::uint32_t>(image.width));
    TIFFSetField(tif, TIFFTAG_IMAGELENGTH, static_cast<std::uint32_t>(image.height));
    TIFFSetField(tif, TIFFTAG_BITSPERSAMPLE, bps);
    TIFFSetField(tif, TIFFTAG_SAMPLESPERPIXEL, spp);
    TIFFSetField(tif, TIFFTAG_PLANARCONFIG, PLANARCONFIG_CONTIG);
    TIFFSetField(tif, TIFFTAG_COMPRESSION, COMPRESSION_ADOBE_DEFLATE);
    TIFFSetField(tif, TIFFTAG_PHOTOMETRIC,
                 grey      ? PHOTOMETRIC_MINISBLACK
                 : palette ? PHOTOMETRIC_PALETTE
                           : PHOTOMETRIC_RGB);
    if (spp == 4) {
        // Pixels here carry straight alpha, so the fourth sample is marked unassociated.
        const std::uint16_t extra[] = {EXTRASAMPLE_UNASSALPHA};
        TIFFSetField(tif, TIFFTAG_EXTRASAMPLES, 1, extra);
    }
    if (palette) {
        std::vector<std::uint16_t> r(256, 0), g(256, 0), b(256, 0);
        for (std::size_t i = 0; i < image.palette.size(); ++i) {
            // Multiplying by 257 stretches 8-bit entries to the colour map's 16 bits: 255 becomes
            // 65535, 128 becomes 32896. Entries past the palette stay zero.
            r[i] = static_cast<std::uint16_t>(image.palette[i][0] * 257);
            g[i] = static_cast<std::uint16_t>(image.palette[i][1] * 257);
            b[i] = static_cast<std::uint16_t>(image.palette[i][2] * 257);
        }
        TIFFSetField(tif, TIFFTAG_COLORMAP, r.data(), g.data(), b.data());
    }
    TIFFSetField(tif, TIFFTAG_ROWSPERSTRIP, TIFFDefaultStripSize(tif, 0));
    if (!metadata.icc.empty())
        TIFFSetField(tif, TIFFTAG_ICCPROFILE, static_cast<std::uint32_t>(metadata.icc.size()),
                     metadata.icc.data());

    const std::size_t bytes = bps / 8u;
    std::vector<std::uint8_t> line(static_cast<std::size_t>(image.width) * spp * bytes);
    for (int y = 0; y < image.height; ++y) {
        const std::uint8_t* row = src->row(y);
        // Opaque colour is held as four samples per pixel; this drops the alpha, copying 3 of
        // every 4 samples (6 of 8 bytes at 16 bits).
        if (spp == 3) {
            for (int x = 0; x < image.width; ++x)
                std::memcpy(line.data() + 3 * bytes * x, row + 4 * bytes * x, 3 * bytes);
        } else {
            // Otherwise a stored row already matches the line: grey, palette indexes or RGBA,
            // width times spp times bytes per sample.
            std::memcpy(line.data(), row, line.size());
        }
        if (TIFFWriteScanline(tif, line.data(), static_cast<std::uint32_t>(y), 0) < 0)
            return fail(libraryError(stream, "cannot write image"));
    }
    if (!TIFFWriteDirectory(tif)) return fail(libraryError(stream, "cannot write image"));
    // Closing the handle finishes the file in out; it must come before out is read, and errors
    // reported while closing land in stream.error and are checked next.
    opened->reset();
    if (!stream.error.empty()) return fail(libraryError(stream, ""));
    // EXIF and XMP join the file's own first directory; should that fail, the
    // picture is written without them.
    if (!metadata.exif.empty() || !metadata.xmp.empty()) {
        // On success the retagged file replaces out; otherwise out is returned as written, without
        // EXIF or XMP.
        if (auto tagged = metadata::addExifToTiffFile(out, metadata.exif, metadata.xmp))
            return std::move(*tagged);
    }
    return out;
}

}  // namespace marrowfen::converter::codecs
