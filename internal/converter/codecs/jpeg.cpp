// JPEG through libjpeg-turbo. libjpeg reports errors by calling error_exit, which
// must not return; it longjmps back into the small functions below that hold the
// setjmp. Those functions keep only trivially destructible locals, so the jump
// skips no destructor; everything with a destructor lives in their callers.

#include <algorithm>
#include <csetjmp>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <new>
#include <vector>

#include <jerror.h>
#include <jpeglib.h>

#include "codec.hpp"
#include "converter/colour/srgb.hpp"
#include "converter/metadata/exif.hpp"
#include "converter/metadata/orientation.hpp"
#include "jpeg_softened.hpp"

namespace marrowfen::converter::codecs {

namespace {

// Each scan of a progressive file is a full pass over the picture; a hostile file
// can declare thousands of tiny ones. Real encoders use about a dozen.
constexpr int kMaxScans = 500;
// Rows of a plane that libjpeg hands out at once in raw data: a block's rows times
// the vertical sampling, at most 4 x 8.
constexpr int kMaxRawRows = 32;

struct ErrorManager {
    jpeg_error_mgr pub;
    std::jmp_buf jump;
    char message[JMSG_LENGTH_MAX];
    // Until every row is out, running out of data means pixels are missing:
    // libjpeg would only warn and fill the rest with grey.
    bool rowsComplete;
};

[[noreturn]] void failJump(j_common_ptr cinfo) {
    auto* err = reinterpret_cast<ErrorManager*>(cinfo->err);
    (*cinfo->err->format_message)(cinfo, err->message);
    std::longjmp(err->jump, 1);
}

void onMessage(j_common_ptr cinfo, int level) {
    if (level >= 0) return;  // trace output
    auto* err = reinterpret_cast<ErrorManager*>(cinfo->err);
    if (cinfo->err->msg_code == JWRN_JPEG_EOF && !err->rowsComplete) failJump(cinfo);
    // Other warnings (stray bytes before a marker and the like) are common in
    // files cameras and editors write; the picture is still usable.
    cinfo->err->num_warnings++;
}

void initErrors(ErrorManager& err) {
    std::memset(&err, 0, sizeof err);
    jpeg_std_error(&err.pub);
    err.pub.error_exit = failJump;
    err.pub.emit_message = onMessage;
}

Error libraryError(const ErrorManager& err) {
    return Error(std::string("jpeg: ") + err.message);
}

// ---- decoding ----

void checkScans(j_common_ptr cinfo) {
    auto* d = reinterpret_cast<j_decompress_ptr>(cinfo);
    if (d->input_scan_number > kMaxScans) {
        auto* err = reinterpret_cast<ErrorManager*>(cinfo->err);
        std::snprintf(err->message, sizeof err->message, "too many scans");
        std::longjmp(err->jump, 1);
    }
}

bool readHeader(j_decompress_ptr cinfo, ErrorManager* err, jpeg_progress_mgr* progress,
                const std::uint8_t* data, std::size_t size) {
    if (setjmp(err->jump)) return false;
    jpeg_create_decompress(cinfo);
    progress->progress_monitor = checkScans;
    cinfo->progress = progress;
    jpeg_mem_src(cinfo, data, static_cast<unsigned long>(size));
    // EXIF and XMP travel in APP1, ICC profiles in APP2.
    jpeg_save_markers(cinfo, JPEG_APP0 + 1, 0xffff);
    jpeg_save_markers(cinfo, JPEG_APP0 + 2, 0xffff);
    jpeg_read_header(cinfo, TRUE);
    return true;
}

// libjpeg-turbo reassembles the ICC_PROFILE chunks in their sequence order and
// refuses a set with gaps or duplicates (a warning, no profile).
bool readIcc(j_decompress_ptr cinfo, ErrorManager* err, JOCTET** data, unsigned* size) {
    if (setjmp(err->jump)) return false;
    return jpeg_read_icc_profile(cinfo, data, size);
}

bool startsWith(const jpeg_saved_marker_ptr m, const char* prefix, std::size_t n) {
    return m->data_length >= n && std::memcmp(m->data, prefix, n) == 0;
}

// The first EXIF and the first XMP packet of the file, and its ICC profile.
void readMetadata(j_decompress_ptr cinfo, ErrorManager* err, ImageMetadata& meta) {
    static constexpr char kExif[] = "Exif\0";
    static constexpr char kXmp[] = "http://ns.adobe.com/xap/1.0/";
    for (jpeg_saved_marker_ptr m = cinfo->marker_list; m; m = m->next) {
        if (m->marker != JPEG_APP0 + 1) continue;
        if (meta.exif.empty() && startsWith(m, kExif, 6))
            meta.exif.assign(m->data + 6, m->data + m->data_length);
        else if (meta.xmp.empty() && startsWith(m, kXmp, sizeof kXmp))
            meta.xmp.assign(m->data + sizeof kXmp, m->data + m->data_length);
    }
    JOCTET* icc = nullptr;
    unsigned size = 0;
    if (readIcc(cinfo, err, &icc, &size) && icc) meta.icc.assign(icc, icc + size);
    std::free(icc);
}

// A scale of 1/reduceBy, when above 1, is what the caller accepted. Otherwise the
// fit box of a hint gives the size the picture will end up with; decoding at the
// smallest DCT scale that still yields twice that leaves the final reduction to
// the Lanczos fit. With `planes`, the picture is to come out as its YCbCr planes
// (readPlanes); it stays set only where they all have the picture's size.
bool chooseOutput(j_decompress_ptr cinfo, ErrorManager* err, unsigned reduceBy, int fitWidth,
                  int fitHeight, bool* planes) {
    if (setjmp(err->jump)) return false;
    switch (cinfo->jpeg_color_space) {
        case JCS_GRAYSCALE:
            cinfo->out_color_space = JCS_GRAYSCALE;
            break;
        case JCS_CMYK:
        case JCS_YCCK:
            cinfo->out_color_space = JCS_CMYK;
            break;
        default:
            cinfo->out_color_space = JCS_EXT_RGBA;
            break;
    }
    const double w = cinfo->image_width;
    const double h = cinfo->image_height;
    if (reduceBy > 1) {
        cinfo->scale_num = 1;
        cinfo->scale_denom = reduceBy;
    } else if (fitWidth > 0 && fitHeight > 0 && (w > fitWidth || h > fitHeight)) {
        const double aspect = w / h;
        double targetW, targetH;
        if (aspect > static_cast<double>(fitWidth) / fitHeight) {
            targetW = fitWidth;
            targetH = std::max(1.0, static_cast<double>(static_cast<long long>(fitWidth / aspect)));
        } else {
            targetW =
                std::max(1.0, static_cast<double>(static_cast<long long>(fitHeight * aspect)));
            targetH = fitHeight;
        }
        for (unsigned num = 1; num <= 8; ++num) {
            cinfo->scale_num = num;
            cinfo->scale_denom = 8;
            jpeg_calc_output_dimensions(cinfo);
            if (cinfo->output_width >= 2 * targetW && cinfo->output_height >= 2 * targetH) break;
        }
    }
    jpeg_calc_output_dimensions(cinfo);
    if (*planes) {
        const int wide = cinfo->max_h_samp_factor * cinfo->min_DCT_scaled_size;
        const int tall = cinfo->max_v_samp_factor * cinfo->min_DCT_scaled_size;
        for (int c = 0; c < cinfo->num_components; ++c) {
            const jpeg_component_info& comp = cinfo->comp_info[c];
            *planes = *planes && comp.h_samp_factor * comp.DCT_scaled_size == wide &&
                      comp.v_samp_factor * comp.DCT_scaled_size == tall;
        }
        *planes = *planes && cinfo->num_components == 3 && tall <= kMaxRawRows;
        cinfo->raw_data_out = *planes ? TRUE : FALSE;
    }
    return true;
}

// Rows go to `pixels`, `stride` bytes apart.
bool readPixels(j_decompress_ptr cinfo, ErrorManager* err, std::uint8_t* pixels,
                std::size_t stride) {
    if (setjmp(err->jump)) return false;
    jpeg_start_decompress(cinfo);
    while (cinfo->output_scanline < cinfo->output_height) {
        JSAMPROW rows[16];
        const JDIMENSION first = cinfo->output_scanline;
        const JDIMENSION count = std::min<JDIMENSION>(16, cinfo->output_height - first);
        for (JDIMENSION i = 0; i < count; ++i) rows[i] = pixels + (first + i) * stride;
        jpeg_read_scanlines(cinfo, rows, count);
    }
    err->rowsComplete = true;
    return true;
}

// The three planes of a picture whose planes all come out at its size (a
// half-size decode of 4:2:0), before colour conversion: libjpeg's raw data, rows
// `stride` bytes apart, whole blocks of rows.
bool readPlanes(j_decompress_ptr cinfo, ErrorManager* err, std::uint8_t* const planes[3],
                std::size_t stride) {
    if (setjmp(err->jump)) return false;
    jpeg_start_decompress(cinfo);
    const int step = cinfo->max_v_samp_factor * cinfo->min_DCT_scaled_size;
    JSAMPROW rows[3][kMaxRawRows];
    JSAMPARRAY arrays[3] = {rows[0], rows[1], rows[2]};
    while (cinfo->output_scanline < cinfo->output_height) {
        const JDIMENSION first = cinfo->output_scanline;
        for (int c = 0; c < 3; ++c)
            for (int i = 0; i < step; ++i) rows[c][i] = planes[c] + (first + i) * stride;
        jpeg_read_raw_data(cinfo, arrays, static_cast<JDIMENSION>(step));
    }
    err->rowsComplete = true;
    return true;
}

// How the colour of a half-size decode compares with a full decode's. libjpeg
// decodes every channel of a half-size picture at the picture's resolution: colour
// stored at half resolution (4:2:0) is then used as it is, where a full decode
// upsamples it with a triangle filter, which softens it.
enum class HalfSizeColour {
    Matched,   // grey, or every channel at full resolution: nothing is upsampled
    Softened,  // 4:2:0 YCbCr: matched once softened (jpeg_softened.hpp)
    Other,     // other subsamplings and CMYK: left as they come
};

HalfSizeColour halfSizeColour(const jpeg_decompress_struct& cinfo) {
    if (cinfo.num_components == 1) return HalfSizeColour::Matched;
    if (cinfo.num_components != 3 ||
        (cinfo.jpeg_color_space != JCS_YCbCr && cinfo.jpeg_color_space != JCS_RGB))
        return HalfSizeColour::Other;
    const jpeg_component_info* c = cinfo.comp_info;
    const auto sampled = [&](int i, int h, int v) {
        return c[i].h_samp_factor == h && c[i].v_samp_factor == v;
    };
    if (sampled(1, c[0].h_samp_factor, c[0].v_samp_factor) &&
        sampled(2, c[0].h_samp_factor, c[0].v_samp_factor))
        return HalfSizeColour::Matched;
    if (cinfo.jpeg_color_space == JCS_YCbCr && sampled(0, 2, 2) && sampled(1, 1, 1) &&
        sampled(2, 1, 1))
        return HalfSizeColour::Softened;
    return HalfSizeColour::Other;
}

// Adobe applications store CMYK inverted (255 = no ink) and mark the file with an
// APP14 segment; without it the values are taken as plain ink amounts.
void cmykToRgba(Image& image, bool inverted) {
    const std::size_t n = static_cast<std::size_t>(image.width) * image.height;
    std::uint8_t* p = image.pixels.data();
    for (std::size_t i = 0; i < n; ++i, p += 4) {
        unsigned c = p[0], m = p[1], y = p[2], k = p[3];
        if (!inverted) c = 255 - c, m = 255 - m, y = 255 - y, k = 255 - k;
        p[0] = static_cast<std::uint8_t>((c * k + 127) / 255);
        p[1] = static_cast<std::uint8_t>((m * k + 127) / 255);
        p[2] = static_cast<std::uint8_t>((y * k + 127) / 255);
        p[3] = 255;
    }
}

struct Decompressor {
    jpeg_decompress_struct cinfo;
    ErrorManager err;
    jpeg_progress_mgr progress;
    Decompressor() {
        std::memset(&cinfo, 0, sizeof cinfo);
        std::memset(&progress, 0, sizeof progress);
        initErrors(err);
        cinfo.err = &err.pub;
    }
    ~Decompressor() { jpeg_destroy_decompress(&cinfo); }
};

// ---- encoding ----

struct Destination {
    jpeg_destination_mgr pub;
    Buffer* out;
};

void initDestination(j_compress_ptr cinfo) {
    auto* dest = reinterpret_cast<Destination*>(cinfo->dest);
    dest->pub.next_output_byte = dest->out->data();
    dest->pub.free_in_buffer = dest->out->size();
}

boolean growDestination(j_compress_ptr cinfo) {
    auto* dest = reinterpret_cast<Destination*>(cinfo->dest);
    const std::size_t used = dest->out->size();
    bool grown = true;
    try {
        dest->out->resize(used * 2);
    } catch (const std::exception&) {
        grown = false;
    }
    if (!grown) {
        cinfo->err->msg_code = JERR_OUT_OF_MEMORY;
        cinfo->err->msg_parm.i[0] = 0;
        (*cinfo->err->error_exit)(reinterpret_cast<j_common_ptr>(cinfo));
    }
    dest->pub.next_output_byte = dest->out->data() + used;
    dest->pub.free_in_buffer = dest->out->size() - used;
    return TRUE;
}

void termDestination(j_compress_ptr cinfo) {
    auto* dest = reinterpret_cast<Destination*>(cinfo->dest);
    dest->out->resize(dest->out->size() - dest->pub.free_in_buffer);
}

// JPEG has no alpha: colour is composited over black (colour x alpha / 255).
inline std::uint8_t overBlack(unsigned c, unsigned a) {
    return static_cast<std::uint8_t>(c * a / 255);
}

inline unsigned load16(const std::uint8_t* p) {
    std::uint16_t v;
    std::memcpy(&v, p, 2);
    return v;
}

// Fills `scratch` with the row in the encoder's input form and returns the row to
// hand to libjpeg, which is the image's own row whenever no conversion is needed.
const std::uint8_t* inputRow(const Image& image, int y, const PaletteEntry* palette,
                             std::uint8_t* scratch) {
    const std::uint8_t* src = image.row(y);
    const int w = image.width;
    switch (image.layout) {
        case Layout::Gray8:
            return src;
        case Layout::Gray16:
            for (int x = 0; x < w; ++x)
                scratch[x] = static_cast<std::uint8_t>(load16(src + 2 * x) >> 8);
            return scratch;
        case Layout::Rgba8: {
            int x = 0;
            while (x < w && src[4 * x + 3] == 255) ++x;
            if (x == w) return src;
            std::memcpy(scratch, src, 4 * static_cast<std::size_t>(x));
            for (; x < w; ++x) {
                const unsigned a = src[4 * x + 3];
                for (int c = 0; c < 3; ++c) scratch[4 * x + c] = overBlack(src[4 * x + c], a);
                scratch[4 * x + 3] = 255;
            }
            return scratch;
        }
        case Layout::Rgba16:
            for (int x = 0; x < w; ++x) {
                const std::uint64_t a = load16(src + 8 * x + 6);
                for (int c = 0; c < 3; ++c) {
                    const std::uint64_t v = load16(src + 8 * x + 2 * c) * a / 65535;
                    scratch[4 * x + c] = static_cast<std::uint8_t>(v >> 8);
                }
                scratch[4 * x + 3] = 255;
            }
            return scratch;
        case Layout::Paletted:
            for (int x = 0; x < w; ++x) std::memcpy(scratch + 4 * x, palette[src[x]].data(), 4);
            return scratch;
    }
    return src;
}

// Marker segments ready to write: APP1 payloads with their namespace in front.
struct Markers {
    Buffer exif;  // "Exif\0\0" + block
    Buffer xmp;   // "http://ns.adobe.com/xap/1.0/\0" + packet
    const ImageMetadata* metadata;
};

bool writeJpeg(j_compress_ptr cinfo, ErrorManager* err, Destination* dest, const Image* image,
               int quality, bool progressive, const Markers* markers, const PaletteEntry* palette,
               std::uint8_t* scratch) {
    if (setjmp(err->jump)) return false;
    jpeg_create_compress(cinfo);
    cinfo->dest = &dest->pub;
    const bool grey = image->layout == Layout::Gray8 || image->layout == Layout::Gray16;
    cinfo->image_width = static_cast<JDIMENSION>(image->width);
    cinfo->image_height = static_cast<JDIMENSION>(image->height);
    cinfo->input_components = grey ? 1 : 4;
    cinfo->in_color_space = grey ? JCS_GRAYSCALE : JCS_EXT_RGBA;
    // Defaults give YCbCr with 2x2 luma sampling (4:2:0) and the standard Huffman
    // tables; force_baseline keeps every quantiser within 8 bits.
    jpeg_set_defaults(cinfo);
    jpeg_set_quality(cinfo, quality, TRUE);
    if (progressive) {
        // The same tables and sampling, sent as a series of scans.
        jpeg_simple_progression(cinfo);
        cinfo->optimize_coding = TRUE;
    }
    jpeg_start_compress(cinfo, TRUE);
    if (!markers->exif.empty())
        jpeg_write_marker(cinfo, JPEG_APP0 + 1, markers->exif.data(),
                          static_cast<unsigned>(markers->exif.size()));
    if (!markers->xmp.empty())
        jpeg_write_marker(cinfo, JPEG_APP0 + 1, markers->xmp.data(),
                          static_cast<unsigned>(markers->xmp.size()));
    if (!markers->metadata->icc.empty())
        jpeg_write_icc_profile(cinfo, markers->metadata->icc.data(),
                               static_cast<unsigned>(markers->metadata->icc.size()));
    while (cinfo->next_scanline < cinfo->image_height) {
        const int y = static_cast<int>(cinfo->next_scanline);
        JSAMPROW row = const_cast<JSAMPROW>(inputRow(*image, y, palette, scratch));
        jpeg_write_scanlines(cinfo, &row, 1);
    }
    jpeg_finish_compress(cinfo);
    return true;
}

struct Compressor {
    jpeg_compress_struct cinfo;
    ErrorManager err;
    Compressor() {
        std::memset(&cinfo, 0, sizeof cinfo);
        initErrors(err);
        err.rowsComplete = true;
        cinfo.err = &err.pub;
    }
    ~Compressor() { jpeg_destroy_compress(&cinfo); }
};

}  // namespace

Expected<Image> decodeJpeg(Bytes data, DecodeHint hint) {
    Decompressor d;
    if (!readHeader(&d.cinfo, &d.err, &d.progress, data.data(), data.size()))
        return fail(libraryError(d.err));
    if (auto ok = checkPixelLimit(d.cinfo.image_width, d.cinfo.image_height); !ok)
        return fail(ok.error());
    ImageMetadata meta;
    readMetadata(&d.cinfo, &d.err, meta);
    // The fit box and the sizes offered are meant for the upright picture; the rows
    // are still stored turned.
    const bool sideways = metadata::swapsSides(metadata::exifOrientation(meta.exif));
    if (sideways) std::swap(hint.fitWidth, hint.fitHeight);
    unsigned reduceBy = 1;
    bool soften = false;
    if (hint.reduce) {
        const int w = static_cast<int>(d.cinfo.image_width);
        const int h = static_cast<int>(d.cinfo.image_height);
        const HalfSizeColour half = halfSizeColour(d.cinfo);
        // The sizes libjpeg gives at 1/8, 1/4 and 1/2: each side divided, rounded up.
        // These three scales have the library's fast reduced transforms.
        for (const unsigned by : {8u, 4u, 2u}) {
            const int rw = static_cast<int>((static_cast<unsigned>(w) + by - 1) / by);
            const int rh = static_cast<int>((static_cast<unsigned>(h) + by - 1) / by);
            ReducedDecode offer =
                sideways ? ReducedDecode{h, w, rh, rw} : ReducedDecode{w, h, rw, rh};
            offer.matched = by == 2 && half != HalfSizeColour::Other;
            if (hint.reduce(offer)) {
                reduceBy = by;
                soften = by == 2 && half == HalfSizeColour::Softened;
                break;
            }
        }
        hint.fitWidth = hint.fitHeight = 0;
    }
    if (!chooseOutput(&d.cinfo, &d.err, reduceBy, hint.fitWidth, hint.fitHeight, &soften))
        return fail(libraryError(d.err));

    const Layout layout = d.cinfo.out_color_space == JCS_GRAYSCALE ? Layout::Gray8 : Layout::Rgba8;
    Image image = Image::make(static_cast<int>(d.cinfo.output_width),
                              static_cast<int>(d.cinfo.output_height), layout);
    if (soften) {
        // Planes as wide as the widest one's blocks, as tall as all the block rows.
        std::size_t stride = 0;
        for (int c = 0; c < 3; ++c) {
            const jpeg_component_info& comp = d.cinfo.comp_info[c];
            stride = std::max<std::size_t>(
                stride, static_cast<std::size_t>(comp.width_in_blocks) * comp.DCT_scaled_size);
        }
        const std::size_t rows = static_cast<std::size_t>(d.cinfo.total_iMCU_rows) *
                                 d.cinfo.max_v_samp_factor * d.cinfo.min_DCT_scaled_size;
        std::vector<std::uint8_t> ycc(3 * stride * rows);
        std::uint8_t* const planes[3] = {ycc.data(), ycc.data() + stride * rows,
                                         ycc.data() + 2 * stride * rows};
        if (!readPlanes(&d.cinfo, &d.err, planes, stride)) return fail(libraryError(d.err));
        softenedYccToRgba({planes[0], planes[1], planes[2], stride}, image);
    } else if (!readPixels(&d.cinfo, &d.err, image.pixels.data(), image.stride())) {
        return fail(libraryError(d.err));
    }
    if (d.cinfo.out_color_space == JCS_CMYK) {
        // Ink amounts mean nothing without the press they were made for; the
        // profile says which. Once used, it no longer describes the RGB pixels.
        if (colour::cmykToSrgb(image, meta.icc, d.cinfo.saw_Adobe_marker))
            meta.icc.clear();
        else
            cmykToRgba(image, d.cinfo.saw_Adobe_marker);
    }
    image.metadata = std::move(meta);
    return image;
}

Expected<Buffer> encodeJpeg(const Image& image, int quality, const JpegOptions& options,
                            const ImageMetadata& metadata) {
    if (image.width >= 65536 || image.height >= 65536)
        return fail("jpeg: image is too large to encode");
    if (image.empty()) return fail("jpeg: cannot encode an empty image");

    PaletteEntry palette[256];
    if (image.layout == Layout::Paletted) {
        for (int i = 0; i < 256; ++i) {
            PaletteEntry c = static_cast<std::size_t>(i) < image.palette.size()
                                 ? image.palette[i]
                                 : PaletteEntry{0, 0, 0, 255};
            palette[i] = {overBlack(c[0], c[3]), overBlack(c[1], c[3]), overBlack(c[2], c[3]), 255};
        }
    }
    std::vector<std::uint8_t> scratch(static_cast<std::size_t>(image.width) * 4);
    Buffer out(
        std::max<std::size_t>(16384, static_cast<std::size_t>(image.width) * image.height / 8));
    // A segment holds at most 65,533 bytes; a block that cannot fit is left out.
    Markers markers{{}, {}, &metadata};
    static constexpr char kExif[] = "Exif\0";
    static constexpr char kXmp[] = "http://ns.adobe.com/xap/1.0/";
    if (!metadata.exif.empty() && metadata.exif.size() + sizeof kExif <= 65533) {
        markers.exif.assign(kExif, kExif + sizeof kExif);
        markers.exif.insert(markers.exif.end(), metadata.exif.begin(), metadata.exif.end());
    }
    if (!metadata.xmp.empty() && metadata.xmp.size() + sizeof kXmp <= 65533) {
        markers.xmp.assign(kXmp, kXmp + sizeof kXmp);
        markers.xmp.insert(markers.xmp.end(), metadata.xmp.begin(), metadata.xmp.end());
    }
    Compressor c;
    Destination dest{};
    dest.pub.init_destination = initDestination;
    dest.pub.empty_output_buffer = growDestination;
    dest.pub.term_destination = termDestination;
    dest.out = &out;
    if (!writeJpeg(&c.cinfo, &c.err, &dest, &image, std::clamp(quality, 1, 100),
                   options.progressive, &markers, palette, scratch.data()))
        return fail(libraryError(c.err));
    return out;
}

}  // namespace marrowfen::converter::codecs
