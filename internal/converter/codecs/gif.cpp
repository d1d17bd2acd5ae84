// GIF through giflib: the first frame on reading, one frame on writing.

#include <algorithm>
#include <cstring>
#include <memory>

#include <gif_lib.h>

#include "codec.hpp"

namespace marrowfen::converter::codecs {

namespace {

// Builds the error text as "gif: " plus giflib's message for the code, or "unknown error" when
// giflib has no text for it.
Error gifError(int code) {
    const char* text = GifErrorString(code);
    return Error(std::string("gif: ") + (text ? text : "unknown error"));
}

// ---- decoding ----

struct Input {
    // The whole GIF file; pos is the offset of the next byte readFromMemory hands to giflib, and
    // it never passes data.size().
    Bytes data;
    std::size_t pos = 0;
};

// giflib's input callback. It copies at most the bytes still unread, so a request past the end
// gets a short count (0 at the end) instead of a read beyond the buffer. For example, with 100
// bytes, pos 95 and length 10, it copies 5 and returns 5. A negative length counts as 0.
int readFromMemory(GifFileType* gif, GifByteType* dest, int length) {
    auto* in = static_cast<Input*>(gif->UserData);
    const std::size_t n = std::min<std::size_t>(static_cast<std::size_t>(std::max(length, 0)),
                                                in->data.size() - in->pos);
    std::memcpy(dest, in->data.data() + in->pos, n);
    in->pos += n;
    return static_cast<int>(n);
}

// Closes the giflib handle on every return from decodeGif, failures included.
struct Decoder {
    GifFileType* gif = nullptr;
    ~Decoder() {
        if (gif) DGifCloseFile(gif, nullptr);
    }
};

// Rows of an interlaced frame arrive in four passes.
std::vector<int> rowOrder(int height, bool interlaced) {
    std::vector<int> order;
    order.reserve(static_cast<std::size_t>(height));
    if (!interlaced) {
        for (int y = 0; y < height; ++y) order.push_back(y);
        return order;
    }
    // Interlaced order, traced for height 10: pass 0 gives 0, 8; pass 1 gives 4; pass 2 gives 2,
    // 6; pass 3 gives 1, 3, 5, 7, 9. The i-th line giflib delivers belongs at order[i].
    constexpr int kStart[] = {0, 4, 2, 1};
    constexpr int kStep[] = {8, 8, 4, 2};
    for (int pass = 0; pass < 4; ++pass)
        for (int y = kStart[pass]; y < height; y += kStep[pass]) order.push_back(y);
    return order;
}

// Consumes one whole extension record. A graphics control block whose first sub-block is 4 bytes
// long sets *transparentIndex, and a later one overwrites an earlier one. The remaining sub-blocks
// must be drained until block is null, so the next DGifGetRecordType starts on a record boundary.
Expected<void> skipExtension(GifFileType* gif, int* transparentIndex) {
    int code = 0;
    GifByteType* block = nullptr;
    if (DGifGetExtension(gif, &code, &block) == GIF_ERROR) return fail(gifError(gif->Error));
    if (code == GRAPHICS_EXT_FUNC_CODE && block && block[0] == 4) {
        GraphicsControlBlock gcb{};
        if (DGifExtensionToGCB(block[0], block + 1, &gcb) == GIF_OK)
            *transparentIndex = gcb.TransparentColor;
    }
    while (block) {
        if (DGifGetExtensionNext(gif, &block) == GIF_ERROR) return fail(gifError(gif->Error));
    }
    return {};
}

// ---- encoding ----

struct Output {
    // The buffer that writeToMemory appends the encoded bytes to.
    Buffer* out;
};

// giflib's output callback. If the append throws, returning 0 makes giflib see a short write and
// report an error, instead of an exception unwinding through its C code.
int writeToMemory(GifFileType* gif, const GifByteType* src, int length) {
    auto* out = static_cast<Output*>(gif->UserData);
    try {
        out->out->insert(out->out->end(), src, src + length);
    } catch (const std::exception&) {
        return 0;
    }
    return length;
}

// Closes the giflib handle when encodeGif fails part way. On success encodeGif takes the handle
// out first, so it can report the close's own error.
struct Encoder {
    GifFileType* gif = nullptr;
    ~Encoder() {
        if (gif) EGifCloseFile(gif, nullptr);
    }
};

// Frees the colour map built by GifMakeMapObject on every return from encodeGif.
struct MapDeleter {
    void operator()(ColorMapObject* map) const { GifFreeMapObject(map); }
};

// Floyd-Steinberg error diffusion onto the Plan 9 palette. Colour is taken over
// black first (the palette is opaque), and the nearest entry is the one with the
// least squared distance; errors are carried in 1/16 units of 16-bit values.
std::vector<std::uint8_t> ditherToPlan9(const Image& image) {
    const Image rgba = toRgba8(image);
    const auto& palette = plan9Palette();
    // Palette values are scaled by 257 so 8-bit values land on the same 0..65535 scale as the
    // pixels. For example, 17 becomes 4369 and 255 becomes 65535.
    int pal[256][3];
    for (int i = 0; i < 256; ++i)
        for (int c = 0; c < 3; ++c) pal[i][c] = palette[i][c] * 257;

    const int w = rgba.width;
    std::vector<std::uint8_t> out(static_cast<std::size_t>(w) * rgba.height);
    // Two error rows of w + 2 entries each, where entry x + 1 belongs to pixel x. This gives spill
    // to the left of the first pixel and right of the last a slot; those edge slots are never read
    // as a pixel's error.
    std::vector<std::array<int, 3>> errCurr(static_cast<std::size_t>(w) + 2);
    std::vector<std::array<int, 3>> errNext(static_cast<std::size_t>(w) + 2);
    for (int y = 0; y < rgba.height; ++y) {
        const std::uint8_t* src = rgba.row(y);
        for (int x = 0; x < w; ++x) {
            const unsigned a = src[4 * x + 3];
            int e[3];
            for (int c = 0; c < 3; ++c) {
                // Composites over black, then scales to 16 bits. Red 200 with alpha 128 gives
                // 200*128/255 = 100, then 100*257 = 25700.
                const int v = static_cast<int>(src[4 * x + c] * a / 255 * 257);
                // Carried error is stored ×16 and divided here. The clamp keeps the adjusted value
                // in 0..65535, which the distance search relies on.
                e[c] = std::clamp(v + errCurr[x + 1][c] / 16, 0, 0xffff);
            }
            int best = 0;
            std::uint32_t bestSum = 0xffffffff;
            for (int i = 0; i < 256; ++i) {
                std::uint32_t sum = 0;
                for (int c = 0; c < 3; ++c) {
                    // |d| < 65536, so the square fits 32 unsigned bits.
                    const auto d = static_cast<std::uint32_t>(e[c] - pal[i][c]);
                    // A negative difference wraps, but its unsigned square still equals the true
                    // square modulo 2^32. Shifting each square right by 2 keeps the sum of three
                    // squares below 2^32.
                    sum += (d * d) >> 2;
                }
                if (sum < bestSum) {
                    best = i;
                    bestSum = sum;
                    // An exact match cannot be beaten, so the search stops early.
                    if (sum == 0) break;
                }
            }
            out[static_cast<std::size_t>(y) * w + x] = static_cast<std::uint8_t>(best);
            for (int c = 0; c < 3; ++c) {
                const int d = e[c] - pal[best][c];
                // Floyd-Steinberg weights in sixteenths: 3 below-left, 5 below, 1 below-right, and
                // 7 to the right on the current row (errCurr index x + 2).
                errNext[x][c] += d * 3;
                errNext[x + 1][c] += d * 5;
                errNext[x + 2][c] += d;
                errCurr[x + 2][c] += d * 7;
            }
        }
        // The next row's errors become current, and the old buffer is zeroed before it collects
        // the following row.
        std::swap(errCurr, errNext);
        std::fill(errNext.begin(), errNext.end(), std::array<int, 3>{});
    }
    return out;
}

// Places a frame on its screen, transparent around it. The picture stays paletted
// when the palette has a transparent entry or room for one; a full palette with no
// transparent entry leaves no index for the surround, so the picture becomes RGBA.
Image onScreen(Image frame, int left, int top, int width, int height, int transparentIndex) {
    // With no transparent entry but fewer than 256 colours, a transparent black entry is appended
    // for the surround. A 16-entry palette gains index 16.
    if (transparentIndex == NO_TRANSPARENT_COLOR && frame.palette.size() < 256) {
        transparentIndex = static_cast<int>(frame.palette.size());
        frame.palette.push_back(PaletteEntry{0, 0, 0, 0});
    }
    if (transparentIndex != NO_TRANSPARENT_COLOR) {
        Image screen = Image::make(width, height, Layout::Paletted);
        std::fill(screen.pixels.begin(), screen.pixels.end(),
                  static_cast<std::uint8_t>(transparentIndex));
        for (int y = 0; y < frame.height; ++y)
            std::memcpy(screen.row(top + y) + left, frame.row(y), frame.stride());
        screen.palette = std::move(frame.palette);
        return screen;
    }
    Image screen = Image::make(width, height, Layout::Rgba8);
    for (int y = 0; y < frame.height; ++y) {
        const std::uint8_t* src = frame.row(y);
        std::uint8_t* dst = screen.row(top + y) + 4 * static_cast<std::size_t>(left);
        for (int x = 0; x < frame.width; ++x, dst += 4)
            std::memcpy(dst, frame.palette[src[x]].data(), 4);
    }
    return screen;
}

}  // namespace

// The table is built once, on first use. Within each 16-entry block (one r, v pair), the values 4g
// + b are all distinct, and so are their rotations mod 16. Every one of the 256 slots is therefore
// written exactly once.
const std::vector<PaletteEntry>& plan9Palette() {
    // The cube is diced 4x4x4 with four intensity shades per cell; each block of
    // sixteen entries is rotated by (shade - red), which is how the original table
    // is ordered.
    static const std::vector<PaletteEntry> palette = [] {
        std::vector<PaletteEntry> p(256);
        for (int r = 0; r < 4; ++r)
            for (int v = 0; v < 4; ++v)
                for (int g = 0; g < 4; ++g)
                    for (int b = 0; b < 4; ++b) {
                        int den = std::max({r, g, b});
                        int cr, cg, cb;
                        if (den == 0) {
                            // A cell with no colour gives the greys 0, 17, 34 and 51.
                            cr = cg = cb = v * 17;
                        } else {
                            // Example: r=3, g=1, b=0, v=2 gives den 3 and num 238, so the colour
                            // is (238, 79, 0) at index 16*14 + ((4 + 0 + 2 - 3) & 15) = 227. The
                            // largest num is 255 (den 3, v 3), so components fit a byte.
                            const int num = 17 * (4 * den + v);
                            cr = r * num / den;
                            cg = g * num / den;
                            cb = b * num / den;
                        }
                        const int index = 16 * (4 * r + v) + ((4 * g + b + v - r) & 15);
                        p[index] = {static_cast<std::uint8_t>(cr), static_cast<std::uint8_t>(cg),
                                    static_cast<std::uint8_t>(cb), 255};
                    }
        return p;
    }();
    return palette;
}

Expected<Image> decodeGif(Bytes data) {
    Input in{data};
    int code = 0;
    Decoder d;
    d.gif = DGifOpen(&in, readFromMemory, &code);
    if (!d.gif) return fail(gifError(code));

    // Set by any graphics control block that comes before the first image descriptor; only that
    // first image is decoded.
    int transparentIndex = NO_TRANSPARENT_COLOR;
    for (;;) {
        GifRecordType type = UNDEFINED_RECORD_TYPE;
        if (DGifGetRecordType(d.gif, &type) == GIF_ERROR) return fail(gifError(d.gif->Error));
        // The file ended before any image, so there is nothing to return.
        if (type == TERMINATE_RECORD_TYPE) return fail("gif: no image data");
        if (type == EXTENSION_RECORD_TYPE) {
            if (auto ok = skipExtension(d.gif, &transparentIndex); !ok) return fail(ok.error());
            continue;
        }
        if (type != IMAGE_DESC_RECORD_TYPE) continue;

        if (DGifGetImageDesc(d.gif) == GIF_ERROR) return fail(gifError(d.gif->Error));
        const GifImageDesc& desc = d.gif->Image;
        if (desc.Width <= 0 || desc.Height <= 0) return fail("gif: frame has no pixels");
        if (desc.Left < 0 || desc.Top < 0) return fail("gif: frame outside the screen");
        // The picture is the logical screen, as every viewer shows it; a first frame
        // that reaches past a screen too small for it (some writers leave the screen
        // at 0x0) widens it. Both sizes are checked before anything is allocated.
        const std::uint64_t screenW = std::max<std::uint64_t>(
            static_cast<std::uint64_t>(std::max(d.gif->SWidth, 0)),
            static_cast<std::uint64_t>(desc.Left) + static_cast<std::uint64_t>(desc.Width));
        // Example: a screen declared as 0x0 with a frame at Left 10 and Width 100 gives screenW =
        // max(0, 110) = 110.
        const std::uint64_t screenH = std::max<std::uint64_t>(
            static_cast<std::uint64_t>(std::max(d.gif->SHeight, 0)),
            static_cast<std::uint64_t>(desc.Top) + static_cast<std::uint64_t>(desc.Height));
        if (auto ok = checkPixelLimit(static_cast<std::uint64_t>(desc.Width),
                                      static_cast<std::uint64_t>(desc.Height));
            !ok)
            return fail(ok.error());
        if (auto ok = checkPixelLimit(screenW, screenH); !ok) return fail(ok.error());
        // The frame's local colour table takes precedence over the global one.
        const ColorMapObject* map = desc.ColorMap ? desc.ColorMap : d.gif->SColorMap;
        if (!map || map->ColorCount <= 0) return fail("gif: no color table");

        Image frame = Image::make(desc.Width, desc.Height, Layout::Paletted);
        // Interlaced rows are written straight to their final row, so the frame comes out in
        // display order.
        for (int y : rowOrder(desc.Height, desc.Interlace)) {
            if (DGifGetLine(d.gif, frame.row(y), desc.Width) == GIF_ERROR)
                return fail(gifError(d.gif->Error));
        }

        int maxIndex = 0;
        for (std::uint8_t i : frame.pixels) maxIndex = std::max<int>(maxIndex, i);
        // The palette is grown to cover the largest index any pixel uses, with extra entries
        // opaque black. ColorCount 4 and a pixel of index 9 give 10 entries, where 4..9 are black.
        frame.palette.resize(static_cast<std::size_t>(std::max(map->ColorCount, maxIndex + 1)),
                             PaletteEntry{0, 0, 0, 255});
        for (int i = 0; i < std::min(map->ColorCount, 256); ++i) {
            const GifColorType& c = map->Colors[i];
            frame.palette[i] = {c.Red, c.Green, c.Blue, 255};
        }
        // A transparent index outside the palette is dropped, which lets onScreen add its own
        // transparent entry.
        if (transparentIndex >= 0 &&
            static_cast<std::size_t>(transparentIndex) < frame.palette.size())
            frame.palette[transparentIndex][3] = 0;
        else
            transparentIndex = NO_TRANSPARENT_COLOR;

        const int width = static_cast<int>(screenW), height = static_cast<int>(screenH);
        // When the frame covers the whole screen it is returned unchanged; otherwise it is placed
        // on the screen.
        if (width == desc.Width && height == desc.Height) return frame;
        return onScreen(std::move(frame), desc.Left, desc.Top, width, height, transparentIndex);
    }
}

Expected<Buffer> encodeGif(const Image& image) {
    // GIF stores width and height in 16 bits, so 65535 is the largest size.
    if (image.width >= 65536 || image.height >= 65536)
        return fail("gif: image is too large to encode");
    if (image.empty()) return fail("gif: cannot encode an empty image");

    std::vector<PaletteEntry> palette;
    std::vector<std::uint8_t> indices;
    const std::vector<std::uint8_t>* pixels = &image.pixels;
    // A paletted image with at most 256 entries keeps its indices. Any other layout, or a larger
    // palette, is dithered onto the Plan 9 palette.
    if (image.layout == Layout::Paletted && image.palette.size() <= 256) {
        palette = image.palette;
        int maxIndex = 0;
        for (std::uint8_t i : image.pixels) maxIndex = std::max<int>(maxIndex, i);
        if (palette.size() < static_cast<std::size_t>(maxIndex) + 1)
            palette.resize(static_cast<std::size_t>(maxIndex) + 1, PaletteEntry{0, 0, 0, 255});
    } else {
        palette = plan9Palette();
        indices = ditherToPlan9(image);
        pixels = &indices;
    }

    // The first fully transparent entry becomes the transparent index. Only RGB goes into the
    // colour table, so other entries lose their alpha. The Plan 9 palette is fully opaque, so a
    // dithered image gets no transparent index.
    int transparentIndex = NO_TRANSPARENT_COLOR;
    for (std::size_t i = 0; i < palette.size(); ++i) {
        if (palette[i][3] == 0) {
            transparentIndex = static_cast<int>(i);
            break;
        }
    }

    // A colour table holds a power of two entries, at least two.
    int tableSize = 2;
    while (tableSize < static_cast<int>(palette.size())) tableSize *= 2;
    // Entries past the palette stay black; a 5-entry palette fills 5 of 8 slots.
    std::vector<GifColorType> colours(static_cast<std::size_t>(tableSize), GifColorType{0, 0, 0});
    for (std::size_t i = 0; i < palette.size(); ++i)
        colours[i] = {palette[i][0], palette[i][1], palette[i][2]};
    std::unique_ptr<ColorMapObject, MapDeleter> map(GifMakeMapObject(tableSize, colours.data()));
    if (!map) return fail("gif: cannot create colour table");

    Buffer out;
    Output sink{&out};
    int code = 0;
    Encoder e;
    e.gif = EGifOpen(&sink, writeToMemory, &code);
    if (!e.gif) return fail(gifError(code));
    // Selects the GIF89 version, which the graphics control extension needs.
    EGifSetGifVersion(e.gif, true);
    // The screen is the image's size and carries the colour map as its global table; no local
    // table is written.
    if (EGifPutScreenDesc(e.gif, image.width, image.height, 8, 0, map.get()) == GIF_ERROR)
        return fail(gifError(e.gif->Error));
    if (transparentIndex != NO_TRANSPARENT_COLOR) {
        GraphicsControlBlock gcb{};
        gcb.DisposalMode = DISPOSAL_UNSPECIFIED;
        gcb.TransparentColor = transparentIndex;
        // A graphics control block is 4 bytes.
        GifByteType ext[4];
        const std::size_t len = EGifGCBToExtension(&gcb, ext);
        if (EGifPutExtension(e.gif, GRAPHICS_EXT_FUNC_CODE, static_cast<int>(len), ext) ==
            GIF_ERROR)
            return fail(gifError(e.gif->Error));
    }
    // A single non-interlaced frame at 0,0 covering the whole screen.
    if (EGifPutImageDesc(e.gif, 0, 0, image.width, image.height, false, nullptr) == GIF_ERROR)
        return fail(gifError(e.gif->Error));
    // giflib masks the line in place, so it gets a copy of each row.
    std::vector<GifPixelType> line(static_cast<std::size_t>(image.width));
    // Pixels are read as width bytes per row, packed with no padding between rows.
    for (int y = 0; y < image.height; ++y) {
        std::memcpy(line.data(), pixels->data() + static_cast<std::size_t>(y) * image.width,
                    line.size());
        if (EGifPutLine(e.gif, line.data(), image.width) == GIF_ERROR)
            return fail(gifError(e.gif->Error));
    }
    // The handle is moved out before closing, so the Encoder destructor does not close it again. A
    // failure here is reported with the close's own error code.
    GifFileType* gif = e.gif;
    e.gif = nullptr;
    if (EGifCloseFile(gif, &code) == GIF_ERROR) return fail(gifError(code));
    return out;
}

}  // namespace marrowfen::converter::codecs
