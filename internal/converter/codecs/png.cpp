// PNG through libpng. libpng's error callback must not return; it longjmps back
// into the functions below that hold the setjmp, which keep only trivially
// destructible locals so the jump skips no destructor.

#include <algorithm>
#include <bit>
#include <csetjmp>
#include <cstring>
#include <new>

#include <png.h>

#include "codec.hpp"

namespace marrowfen::converter::codecs {

namespace {

struct Context {
    char message[256];
    // Reading: the file in memory and the read position.
    const std::uint8_t* data;
    std::size_t size;
    std::size_t pos;
    // Writing: where the bytes go.
    Buffer* out;
};

[[noreturn]] void onError(png_structp png, png_const_charp message) {
    auto* ctx = static_cast<Context*>(png_get_error_ptr(png));
    std::snprintf(ctx->message, sizeof ctx->message, "%s", message);
    png_longjmp(png, 1);
}

void onWarning(png_structp, png_const_charp) {}

void readFromMemory(png_structp png, png_bytep dest, png_size_t length) {
    auto* ctx = static_cast<Context*>(png_get_io_ptr(png));
    if (length > ctx->size - ctx->pos) png_error(png, "unexpected end of file");
    std::memcpy(dest, ctx->data + ctx->pos, length);
    ctx->pos += length;
}

void writeToMemory(png_structp png, png_bytep src, png_size_t length) {
    auto* ctx = static_cast<Context*>(png_get_io_ptr(png));
    bool ok = true;
    try {
        ctx->out->insert(ctx->out->end(), src, src + length);
    } catch (const std::exception&) {
        ok = false;
    }
    if (!ok) png_error(png, "out of memory");
}

void flushMemory(png_structp) {}

Error libraryError(const Context& ctx) {
    return Error(std::string("png: ") + ctx.message);
}

// ---- decoding ----

struct Header {
    png_uint_32 width;
    png_uint_32 height;
    int bitDepth;
    int colorType;
};

// Plain text chunks and suggested palettes never reach the output, so they are
// skipped instead of being inflated and parsed.
constexpr png_byte kIgnoredChunks[] = {'t', 'E', 'X', 't', '\0', 'z', 'T', 'X', 't', '\0',
                                       's', 'P', 'L', 'T', '\0'};

// Inflated ancillary chunks (an ICC profile, an XMP packet) stop here.
constexpr png_alloc_size_t kMaxChunkBytes = 8 << 20;

// The EXIF, XMP and ICC blocks libpng has read so far; the first of each wins.
void collectMetadata(png_structp png, png_infop info, ImageMetadata& meta) {
    if (meta.icc.empty()) {
        png_charp name = nullptr;
        int compression = 0;
        png_bytep profile = nullptr;
        png_uint_32 length = 0;
        if (png_get_iCCP(png, info, &name, &compression, &profile, &length) && profile)
            meta.icc.assign(profile, profile + length);
    }
    if (meta.exif.empty()) {
        png_uint_32 length = 0;
        png_bytep exif = nullptr;
        if (png_get_eXIf_1(png, info, &length, &exif) && exif)
            meta.exif.assign(exif, exif + length);
    }
    if (meta.xmp.empty()) {
        png_textp text = nullptr;
        int count = 0;
        png_get_text(png, info, &text, &count);
        for (int i = 0; i < count; ++i) {
            if (text[i].compression < PNG_ITXT_COMPRESSION_NONE || !text[i].key ||
                std::strcmp(text[i].key, "XML:com.adobe.xmp") != 0 || !text[i].text)
                continue;
            const auto* begin = reinterpret_cast<const std::uint8_t*>(text[i].text);
            meta.xmp.assign(begin, begin + text[i].itxt_length);
            break;
        }
    }
}

bool readHeader(png_structp png, png_infop info, Header* header) {
    if (setjmp(png_jmpbuf(png))) return false;
    // The pixel limit below is the real bound; libpng's default of a million per
    // side would refuse legitimate long strips.
    png_set_user_limits(png, 0x7fffffff, 0x7fffffff);
    png_set_chunk_malloc_max(png, kMaxChunkBytes);
    png_set_keep_unknown_chunks(png, PNG_HANDLE_CHUNK_NEVER, kIgnoredChunks,
                                static_cast<int>(sizeof kIgnoredChunks / 5));
    png_read_info(png, info);
    png_get_IHDR(png, info, &header->width, &header->height, &header->bitDepth, &header->colorType,
                 nullptr, nullptr, nullptr);
    return true;
}

// Sets up libpng's transformations so rows arrive in `layout`, and reads the
// palette when there is one.
bool configure(png_structp png, png_infop info, const Header* h, Layout* layout, Image* image) {
    if (setjmp(png_jmpbuf(png))) return false;
    const bool sixteen = h->bitDepth == 16;
    const bool trns = png_get_valid(png, info, PNG_INFO_tRNS) != 0;
    if (sixteen && std::endian::native == std::endian::little) png_set_swap(png);
    switch (h->colorType) {
        case PNG_COLOR_TYPE_GRAY:
            if (trns) {
                // A transparent grey level needs an alpha channel.
                png_set_expand_gray_1_2_4_to_8(png);
                png_set_gray_to_rgb(png);
                png_set_tRNS_to_alpha(png);
                *layout = sixteen ? Layout::Rgba16 : Layout::Rgba8;
            } else {
                if (h->bitDepth < 8) png_set_expand_gray_1_2_4_to_8(png);
                *layout = sixteen ? Layout::Gray16 : Layout::Gray8;
            }
            break;
        case PNG_COLOR_TYPE_PALETTE: {
            if (h->bitDepth < 8) png_set_packing(png);
            png_colorp colours = nullptr;
            int count = 0;
            png_get_PLTE(png, info, &colours, &count);
            png_bytep alpha = nullptr;
            int alphaCount = 0;
            if (trns) png_get_tRNS(png, info, &alpha, &alphaCount, nullptr);
            image->palette.resize(static_cast<std::size_t>(std::max(count, 0)));
            for (int i = 0; i < count; ++i) {
                image->palette[i] = {colours[i].red, colours[i].green, colours[i].blue,
                                     static_cast<std::uint8_t>(i < alphaCount ? alpha[i] : 255)};
            }
            *layout = Layout::Paletted;
            break;
        }
        case PNG_COLOR_TYPE_GRAY_ALPHA:
            png_set_gray_to_rgb(png);
            *layout = sixteen ? Layout::Rgba16 : Layout::Rgba8;
            break;
        case PNG_COLOR_TYPE_RGB:
            if (trns) {
                png_set_tRNS_to_alpha(png);
            } else {
                png_set_filler(png, sixteen ? 0xffff : 0xff, PNG_FILLER_AFTER);
            }
            *layout = sixteen ? Layout::Rgba16 : Layout::Rgba8;
            break;
        default:  // RGBA
            *layout = sixteen ? Layout::Rgba16 : Layout::Rgba8;
            break;
    }
    png_set_interlace_handling(png);
    png_read_update_info(png, info);
    return true;
}

bool readRows(png_structp png, png_bytepp rows) {
    if (setjmp(png_jmpbuf(png))) return false;
    png_read_image(png, rows);
    return true;
}

// Metadata may also follow the image data. The pixels are complete by now, so a
// damaged or missing tail costs only what it holds.
bool readTail(png_structp png, png_infop info) {
    if (setjmp(png_jmpbuf(png))) return false;
    png_read_end(png, info);
    return true;
}

struct Reader {
    Context ctx{};
    png_structp png = nullptr;
    png_infop info = nullptr;
    ~Reader() {
        if (png) png_destroy_read_struct(&png, info ? &info : nullptr, nullptr);
    }
};

// ---- encoding ----

struct Plan {
    int colorType;
    int bitDepth;
    bool stripFiller;  // rows carry an opaque alpha that the file does not store
};

Plan planFor(const Image& image, bool opaque, int paletteSize) {
    switch (image.layout) {
        case Layout::Gray8:
            return {PNG_COLOR_TYPE_GRAY, 8, false};
        case Layout::Gray16:
            return {PNG_COLOR_TYPE_GRAY, 16, false};
        case Layout::Paletted: {
            const int depth = paletteSize <= 2    ? 1
                              : paletteSize <= 4  ? 2
                              : paletteSize <= 16 ? 4
                                                  : 8;
            return {PNG_COLOR_TYPE_PALETTE, depth, false};
        }
        case Layout::Rgba8:
            return {opaque ? PNG_COLOR_TYPE_RGB : PNG_COLOR_TYPE_RGBA, 8, opaque};
        case Layout::Rgba16:
            return {opaque ? PNG_COLOR_TYPE_RGB : PNG_COLOR_TYPE_RGBA, 16, opaque};
    }
    return {PNG_COLOR_TYPE_RGBA, 8, false};
}

bool writePng(png_structp png, png_infop info, const Image* image, const Plan* plan,
              const png_color* colours, const png_byte* alpha, int paletteSize, int alphaCount,
              png_bytepp rows, const ImageMetadata* metadata, png_textp xmp) {
    if (setjmp(png_jmpbuf(png))) return false;
    png_set_IHDR(png, info, static_cast<png_uint_32>(image->width),
                 static_cast<png_uint_32>(image->height), plan->bitDepth, plan->colorType,
                 PNG_INTERLACE_NONE, PNG_COMPRESSION_TYPE_DEFAULT, PNG_FILTER_TYPE_DEFAULT);
    if (plan->colorType == PNG_COLOR_TYPE_PALETTE) {
        png_set_PLTE(png, info, colours, paletteSize);
        if (alphaCount > 0) png_set_tRNS(png, info, alpha, alphaCount, nullptr);
    }
    if (!metadata->icc.empty())
        png_set_iCCP(png, info, "ICC profile", PNG_COMPRESSION_TYPE_BASE,
                     metadata->icc.data(), static_cast<png_uint_32>(metadata->icc.size()));
    if (!metadata->exif.empty())
        png_set_eXIf_1(png, info, static_cast<png_uint_32>(metadata->exif.size()),
                       const_cast<png_bytep>(metadata->exif.data()));
    if (xmp) png_set_text(png, info, xmp, 1);
    png_set_compression_level(png, 9);
    png_set_filter(png, PNG_FILTER_TYPE_BASE, PNG_ALL_FILTERS);
    // Every IDAT chunk costs 12 bytes; libpng's 8 KiB default buffer adds about 0.15 %
    // to a photograph, enough to lose to other level-9 writers.
    png_set_compression_buffer_size(png, 1 << 20);
    png_write_info(png, info);
    if (plan->bitDepth < 8) png_set_packing(png);
    if (plan->bitDepth == 16 && std::endian::native == std::endian::little) png_set_swap(png);
    if (plan->stripFiller) png_set_filler(png, 0, PNG_FILLER_AFTER);
    png_write_image(png, rows);
    png_write_end(png, nullptr);
    return true;
}

struct Writer {
    Context ctx{};
    png_structp png = nullptr;
    png_infop info = nullptr;
    ~Writer() {
        if (png) png_destroy_write_struct(&png, info ? &info : nullptr);
    }
};

}  // namespace

Expected<Image> decodePng(Bytes data) {
    Reader r;
    r.ctx.data = data.data();
    r.ctx.size = data.size();
    r.png = png_create_read_struct(PNG_LIBPNG_VER_STRING, &r.ctx, onError, onWarning);
    if (!r.png) return fail("png: cannot create decoder");
    r.info = png_create_info_struct(r.png);
    if (!r.info) return fail("png: cannot create decoder");
    png_set_read_fn(r.png, &r.ctx, readFromMemory);

    Header header{};
    if (!readHeader(r.png, r.info, &header)) return fail(libraryError(r.ctx));
    if (auto ok = checkPixelLimit(header.width, header.height); !ok) return fail(ok.error());
    // Deflate expands at most 1032-fold, so a file too small to hold the rows is
    // refused before memory for them is taken.
    const int channels = png_get_channels(r.png, r.info);
    const std::uint64_t rawBytes =
        static_cast<std::uint64_t>(header.height) *
        (1 + (static_cast<std::uint64_t>(header.width) * channels * header.bitDepth + 7) / 8);
    if (static_cast<std::uint64_t>(data.size()) * 1032 < rawBytes)
        return fail("png: not enough image data");

    Image image;
    Layout layout = Layout::Rgba8;
    if (!configure(r.png, r.info, &header, &layout, &image)) return fail(libraryError(r.ctx));
    std::vector<PaletteEntry> palette = std::move(image.palette);
    image = Image::make(static_cast<int>(header.width), static_cast<int>(header.height), layout);
    image.palette = std::move(palette);
    if (png_get_rowbytes(r.png, r.info) != image.stride())
        return fail("png: unexpected row layout");

    std::vector<png_bytep> rows(static_cast<std::size_t>(image.height));
    for (int y = 0; y < image.height; ++y) rows[y] = image.row(y);
    if (!readRows(r.png, rows.data())) return fail(libraryError(r.ctx));
    collectMetadata(r.png, r.info, image.metadata);
    if (readTail(r.png, r.info)) collectMetadata(r.png, r.info, image.metadata);
    return image;
}

Expected<Buffer> encodePng(const Image& image, const ImageMetadata& metadata) {
    if (image.empty()) return fail("png: cannot encode an empty image");

    // Indices past the end of the palette show as opaque black everywhere else, so
    // the palette written is extended to cover them.
    int paletteSize = 0;
    png_color colours[256];
    png_byte alpha[256];
    int alphaCount = 0;
    if (image.layout == Layout::Paletted) {
        int maxIndex = 0;
        for (std::uint8_t i : image.pixels) maxIndex = std::max<int>(maxIndex, i);
        paletteSize = std::max<int>(std::min<std::size_t>(image.palette.size(), 256), maxIndex + 1);
        for (int i = 0; i < paletteSize; ++i) {
            PaletteEntry c = static_cast<std::size_t>(i) < image.palette.size()
                                 ? image.palette[i]
                                 : PaletteEntry{0, 0, 0, 255};
            colours[i] = {c[0], c[1], c[2]};
            alpha[i] = c[3];
            if (c[3] != 255) alphaCount = i + 1;
        }
    }
    const bool rgba = image.layout == Layout::Rgba8 || image.layout == Layout::Rgba16;
    const Plan plan = planFor(image, rgba && isOpaque(image), paletteSize);

    Buffer out;
    out.reserve(static_cast<std::size_t>(image.width) * image.height);
    Writer w;
    w.ctx.out = &out;
    w.png = png_create_write_struct(PNG_LIBPNG_VER_STRING, &w.ctx, onError, onWarning);
    if (!w.png) return fail("png: cannot create encoder");
    w.info = png_create_info_struct(w.png);
    if (!w.info) return fail("png: cannot create encoder");
    png_set_write_fn(w.png, &w.ctx, writeToMemory, flushMemory);

    std::vector<png_bytep> rows(static_cast<std::size_t>(image.height));
    for (int y = 0; y < image.height; ++y) rows[y] = const_cast<png_bytep>(image.row(y));
    // XMP goes in an uncompressed iTXt chunk under the keyword XMP readers look for.
    std::string xmpText(metadata.xmp.begin(), metadata.xmp.end());
    png_text xmp{};
    xmp.compression = PNG_ITXT_COMPRESSION_NONE;
    xmp.key = const_cast<png_charp>("XML:com.adobe.xmp");
    xmp.text = xmpText.data();
    xmp.itxt_length = xmpText.size();
    xmp.lang = const_cast<png_charp>("");
    xmp.lang_key = const_cast<png_charp>("");
    if (!writePng(w.png, w.info, &image, &plan, colours, alpha, paletteSize, alphaCount,
                  rows.data(), &metadata, metadata.xmp.empty() ? nullptr : &xmp))
        return fail(libraryError(w.ctx));
    return out;
}

}  // namespace marrowfen::converter::codecs
