// PNG decoding through libpng; encoding writes the file itself around image data
// from png_deflate. libpng's error callback must not return; it longjmps back
// into the functions below that hold the setjmp, which keep only trivially
// destructible locals so the jump skips no destructor.

#include <algorithm>
#include <bit>
#include <csetjmp>
#include <cstring>
#include <new>

#include <libdeflate.h>
#include <png.h>

#include "codec.hpp"
#include "png_deflate.hpp"

namespace marrowfen::converter::codecs {

namespace {

struct Context {
    char message[256];
    // Reading: the file in memory and the read position.
    const std::uint8_t* data;
    std::size_t size;
    std::size_t pos;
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
//
// The file is written here rather than through libpng so that the image data can
// go through png_deflate; the chunks around it are the ones libpng wrote, in
// libpng's order and byte for byte (but for the compressed profile in iCCP).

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

int channelsOf(int colorType) {
    switch (colorType) {
        case PNG_COLOR_TYPE_RGB:
            return 3;
        case PNG_COLOR_TYPE_RGBA:
            return 4;
        default:
            return 1;
    }
}

// Row y of `image` as the file stores it under `plan`.
void storedRow(const Image& image, const Plan& plan, std::size_t y, std::uint8_t* out) {
    const std::uint8_t* in = image.row(static_cast<int>(y));
    const std::size_t width = static_cast<std::size_t>(image.width);
    if (plan.bitDepth < 8) {
        const int perByte = 8 / plan.bitDepth;
        const std::size_t bytes = (width * plan.bitDepth + 7) / 8;
        std::memset(out, 0, bytes);
        for (std::size_t x = 0; x < width; ++x) {
            const int shift = 8 - plan.bitDepth * (1 + static_cast<int>(x % perByte));
            out[x / perByte] |= static_cast<std::uint8_t>(in[x] << shift);
        }
        return;
    }
    const std::size_t sampleBytes = static_cast<std::size_t>(plan.bitDepth / 8);
    const std::size_t inChannels = image.bytesPerPixel() / sampleBytes;
    const std::size_t outChannels = static_cast<std::size_t>(channelsOf(plan.colorType));
    if (sampleBytes == 1) {
        if (inChannels == outChannels) {
            std::memcpy(out, in, width * outChannels);
        } else {
            for (std::size_t x = 0; x < width; ++x, in += 4, out += 3) {
                out[0] = in[0];
                out[1] = in[1];
                out[2] = in[2];
            }
        }
        return;
    }
    // 16 bits: PNG stores each sample big-endian.
    for (std::size_t x = 0; x < width; ++x, in += 2 * inChannels) {
        for (std::size_t c = 0; c < outChannels; ++c, out += 2) {
            std::uint16_t v;
            std::memcpy(&v, in + 2 * c, 2);
            out[0] = static_cast<std::uint8_t>(v >> 8);
            out[1] = static_cast<std::uint8_t>(v & 0xff);
        }
    }
}

void put32(Buffer& out, std::uint32_t v) {
    out.insert(out.end(), {static_cast<std::uint8_t>(v >> 24), static_cast<std::uint8_t>(v >> 16),
                           static_cast<std::uint8_t>(v >> 8), static_cast<std::uint8_t>(v)});
}

// One chunk: length, type, data and the CRC of type and data. Callers have kept
// `data` under PNG's 2^31 - 1 byte limit.
void appendChunk(Buffer& out, const char (&type)[5], const std::uint8_t* data, std::size_t size) {
    put32(out, static_cast<std::uint32_t>(size));
    const std::size_t start = out.size();
    out.insert(out.end(), type, type + 4);
    if (size) out.insert(out.end(), data, data + size);
    put32(out, libdeflate_crc32(0, out.data() + start, out.size() - start));
}

void appendChunk(Buffer& out, const char (&type)[5], const std::vector<std::uint8_t>& data) {
    appendChunk(out, type, data.data(), data.size());
}

// The largest chunk data PNG allows.
constexpr std::size_t kMaxChunk = 0x7fffffff;

// Every IDAT chunk costs 12 bytes; 1 MiB chunks keep that under 0.002 % while
// staying friendly to readers that take a chunk at a time.
constexpr std::size_t kIdatChunk = 1 << 20;

// The iCCP chunk's data for `icc`: the profile's name, compression method 0 and
// the profile in a zlib stream. A profile whose header does not describe itself,
// or whose colour space does not suit the colour type, is left out rather than
// failing the file.
Buffer iccChunk(const std::vector<std::uint8_t>& icc, int colorType) {
    if (icc.size() < 132 || icc.size() > kMaxChunk / 2) return {};
    const auto at = [&](std::size_t i) {
        return std::uint32_t(icc[i]) << 24 | std::uint32_t(icc[i + 1]) << 16 |
               std::uint32_t(icc[i + 2]) << 8 | icc[i + 3];
    };
    const bool grey = (colorType & PNG_COLOR_MASK_COLOR) == 0;
    if (at(0) != icc.size() || std::memcmp(&icc[36], "acsp", 4) != 0 ||
        std::memcmp(&icc[16], grey ? "GRAY" : "RGB ", 4) != 0)
        return {};
    constexpr char kName[] = "ICC profile";
    Buffer chunk(kName, kName + sizeof kName);  // with its NUL
    chunk.push_back(0);                         // deflate
    libdeflate_compressor* compressor = libdeflate_alloc_compressor(9);
    if (!compressor) return {};
    const std::size_t start = chunk.size();
    chunk.resize(start + libdeflate_zlib_compress_bound(compressor, icc.size()));
    const std::size_t size = libdeflate_zlib_compress(compressor, icc.data(), icc.size(),
                                                      chunk.data() + start, chunk.size() - start);
    libdeflate_free_compressor(compressor);
    if (size == 0) return {};
    chunk.resize(start + size);
    return chunk;
}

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
    std::vector<std::uint8_t> colours, alpha;
    int paletteSize = 0;
    if (image.layout == Layout::Paletted) {
        int maxIndex = 0;
        for (std::uint8_t i : image.pixels) maxIndex = std::max<int>(maxIndex, i);
        paletteSize = std::max<int>(std::min<std::size_t>(image.palette.size(), 256), maxIndex + 1);
        std::size_t alphaCount = 0;
        for (int i = 0; i < paletteSize; ++i) {
            PaletteEntry c = static_cast<std::size_t>(i) < image.palette.size()
                                 ? image.palette[i]
                                 : PaletteEntry{0, 0, 0, 255};
            colours.insert(colours.end(), {c[0], c[1], c[2]});
            alpha.push_back(c[3]);
            if (c[3] != 255) alphaCount = static_cast<std::size_t>(i) + 1;
        }
        alpha.resize(alphaCount);
    }
    const bool rgba = image.layout == Layout::Rgba8 || image.layout == Layout::Rgba16;
    const Plan plan = planFor(image, rgba && isOpaque(image), paletteSize);

    const std::size_t width = static_cast<std::size_t>(image.width);
    const std::size_t bitsPerPixel =
        static_cast<std::size_t>(channelsOf(plan.colorType) * plan.bitDepth);
    png::Scanlines rows;
    rows.height = static_cast<std::size_t>(image.height);
    rows.rowBytes = (width * bitsPerPixel + 7) / 8;
    rows.bytesPerPixel = std::max<std::size_t>(1, bitsPerPixel / 8);
    rows.rowAt = [&](std::size_t y, std::uint8_t* row) { storedRow(image, plan, y, row); };
    auto data = png::compressScanlines(rows);
    if (!data) return fail(data.error());

    const std::uint8_t signature[8] = {0x89, 'P', 'N', 'G', '\r', '\n', 0x1a, '\n'};
    Buffer out(signature, signature + 8);
    out.reserve(data->size() + data->size() / kIdatChunk * 12 + metadata.exif.size() +
                metadata.xmp.size() + metadata.icc.size() + 1024);

    Buffer header;
    put32(header, static_cast<std::uint32_t>(image.width));
    put32(header, static_cast<std::uint32_t>(image.height));
    header.insert(header.end(), {static_cast<std::uint8_t>(plan.bitDepth),
                                 static_cast<std::uint8_t>(plan.colorType), 0, 0, 0});
    appendChunk(out, "IHDR", header);
    if (auto icc = iccChunk(metadata.icc, plan.colorType); !icc.empty()) appendChunk(out, "iCCP", icc);
    if (plan.colorType == PNG_COLOR_TYPE_PALETTE) {
        appendChunk(out, "PLTE", colours);
        if (!alpha.empty()) appendChunk(out, "tRNS", alpha);
    }
    if (!metadata.exif.empty() && metadata.exif.size() <= kMaxChunk)
        appendChunk(out, "eXIf", metadata.exif);
    // XMP goes in an uncompressed iTXt chunk under the keyword XMP readers look
    // for: keyword and its NUL, not compressed (0, 0), no language tag and no
    // translated keyword (two empty NUL-ended texts).
    constexpr char kXmpKeyword[] = "XML:com.adobe.xmp";
    if (!metadata.xmp.empty() && metadata.xmp.size() <= kMaxChunk - sizeof kXmpKeyword - 4) {
        Buffer itxt(kXmpKeyword, kXmpKeyword + sizeof kXmpKeyword);
        itxt.insert(itxt.end(), {0, 0, 0, 0});
        itxt.insert(itxt.end(), metadata.xmp.begin(), metadata.xmp.end());
        appendChunk(out, "iTXt", itxt);
    }
    for (std::size_t pos = 0; pos < data->size(); pos += kIdatChunk)
        appendChunk(out, "IDAT", data->data() + pos, std::min(kIdatChunk, data->size() - pos));
    appendChunk(out, "IEND", nullptr, 0);
    return out;
}

}  // namespace marrowfen::converter::codecs
