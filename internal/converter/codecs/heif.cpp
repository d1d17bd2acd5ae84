// HEIC, HEIF and AVIF through libheif: it parses the container, runs the HEVC or AV1
// decoder, applies the file's rotation, mirroring and clean-aperture crop, and joins
// the alpha plane. Encoding goes the other way through x265 or aom.

#include <libheif/heif.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cmath>
#include <cstring>
#include <memory>
#include <optional>
#include <string_view>

#include "byte_reader.hpp"
#include "codec.hpp"
#include "nclx_profile.hpp"

namespace marrowfen::converter::codecs {

namespace {

struct ContextDeleter {
    void operator()(heif_context* c) const { heif_context_free(c); }
};
struct HandleDeleter {
    void operator()(heif_image_handle* h) const { heif_image_handle_release(h); }
};
struct ImageDeleter {
    void operator()(heif_image* i) const { heif_image_release(i); }
};
struct EncoderDeleter {
    void operator()(heif_encoder* e) const { heif_encoder_release(e); }
};
struct DecodingOptionsDeleter {
    void operator()(heif_decoding_options* o) const { heif_decoding_options_free(o); }
};
struct EncodingOptionsDeleter {
    void operator()(heif_encoding_options* o) const { heif_encoding_options_free(o); }
};
struct NclxDeleter {
    void operator()(heif_color_profile_nclx* n) const { heif_nclx_color_profile_free(n); }
};
using Context = std::unique_ptr<heif_context, ContextDeleter>;
using Handle = std::unique_ptr<heif_image_handle, HandleDeleter>;
using HeifImage = std::unique_ptr<heif_image, ImageDeleter>;
using Encoder = std::unique_ptr<heif_encoder, EncoderDeleter>;
using Nclx = std::unique_ptr<heif_color_profile_nclx, NclxDeleter>;

Error heifError(const heif_error& e) {
    return Error(std::string("heif: ") + (e.message && *e.message ? e.message : "failed"));
}

Expected<Context> newContext() {
    Context ctx(heif_context_alloc());
    if (!ctx) return fail("heif: not enough memory");
    // Conversions already run one file per core; tiles of one picture decode on the
    // calling thread so a grid image does not add threads on top of that.
    heif_context_set_max_decoding_threads(ctx.get(), 0);
    return ctx;
}

// ---- the tiles of a grid ----
// libheif says nothing of a grid's tiles, and it refuses a tile larger than its
// image size limit; their coded sizes (ispe) are read here from the file's own boxes,
// walked only as far as the primary item's tiles.

constexpr std::uint32_t fourcc(const char (&s)[5]) {
    return std::uint32_t(std::uint8_t(s[0])) << 24 | std::uint32_t(std::uint8_t(s[1])) << 16 |
           std::uint32_t(std::uint8_t(s[2])) << 8 | std::uint8_t(s[3]);
}

struct Box {
    std::uint32_t type;
    std::size_t body, end;  // the contents, after the header
};

std::optional<Box> boxAt(const ByteReader& r, std::size_t at, std::size_t end) {
    const auto size32 = r.be32(at), type = r.be32(at + 4);
    if (!size32 || !type || at + 8 > end) return std::nullopt;
    std::uint64_t size = *size32;
    std::size_t header = 8;
    if (size == 1) {
        const auto high = r.be32(at + 8), low = r.be32(at + 12);
        if (!high || !low) return std::nullopt;
        size = std::uint64_t{*high} << 32 | *low;
        header = 16;
    } else if (size == 0) {
        size = end - at;
    }
    if (size < header || size > end - at) return std::nullopt;
    return Box{*type, at + header, at + static_cast<std::size_t>(size)};
}

template <typename F>
void eachBox(const ByteReader& r, std::size_t begin, std::size_t end, F&& f) {
    while (auto box = boxAt(r, begin, end)) {
        f(*box);
        begin = box->end;
    }
}

// An item id of 16 bits in version 0 of a box, 32 bits after.
std::optional<std::uint32_t> itemId(const ByteReader& r, std::size_t at, bool wide) {
    if (wide) return r.be32(at);
    if (auto id = r.be16(at)) return *id;
    return std::nullopt;
}

// The longest side among the coded sizes of the primary item's tiles, 0 when it has
// none (not a grid) or the boxes do not say.
std::uint32_t largestTileSide(Bytes data) {
    const ByteReader r(data);
    std::optional<std::uint32_t> primary;
    std::vector<std::pair<std::uint32_t, std::vector<std::uint32_t>>> tilesOf;
    std::vector<Box> properties;
    std::vector<std::pair<std::uint32_t, std::vector<std::uint16_t>>> associations;
    eachBox(r, 0, data.size(), [&](const Box& top) {
        if (top.type != fourcc("meta")) return;
        eachBox(r, top.body + 4, top.end, [&](const Box& box) {
            const bool wide = r.u8(box.body).value_or(0) != 0;
            if (box.type == fourcc("pitm")) {
                primary = itemId(r, box.body + 4, wide);
            } else if (box.type == fourcc("iref")) {
                eachBox(r, box.body + 4, box.end, [&](const Box& ref) {
                    if (ref.type != fourcc("dimg")) return;
                    const auto from = itemId(r, ref.body, wide);
                    std::size_t at = ref.body + (wide ? 4 : 2);
                    const auto count = r.be16(at);
                    if (!from || !count) return;
                    at += 2;
                    std::vector<std::uint32_t> to;
                    for (unsigned i = 0; i < *count && at + (wide ? 4 : 2) <= ref.end;
                         ++i, at += wide ? 4 : 2)
                        if (auto id = itemId(r, at, wide)) to.push_back(*id);
                    tilesOf.emplace_back(*from, std::move(to));
                });
            } else if (box.type == fourcc("iprp")) {
                eachBox(r, box.body, box.end, [&](const Box& part) {
                    if (part.type == fourcc("ipco")) {
                        eachBox(r, part.body, part.end,
                                [&](const Box& p) { properties.push_back(p); });
                        return;
                    }
                    if (part.type != fourcc("ipma")) return;
                    const bool wideIds = r.u8(part.body).value_or(0) >= 1;
                    const bool wideIndices = (r.be32(part.body).value_or(0) & 1) != 0;
                    const auto entries = r.be32(part.body + 4);
                    std::size_t at = part.body + 8;
                    for (std::uint32_t e = 0; entries && e < *entries && at + 3 <= part.end; ++e) {
                        const auto id = itemId(r, at, wideIds);
                        at += wideIds ? 4 : 2;
                        const auto n = r.u8(at++);
                        if (!id || !n) return;
                        std::vector<std::uint16_t> indices;
                        for (unsigned i = 0; i < *n; ++i, at += wideIndices ? 2 : 1) {
                            if (wideIndices) {
                                if (auto v = r.be16(at)) indices.push_back(*v & 0x7fff);
                            } else if (auto v = r.u8(at)) {
                                indices.push_back(*v & 0x7f);
                            }
                        }
                        associations.emplace_back(*id, std::move(indices));
                    }
                });
            }
        });
    });
    if (!primary) return 0;
    std::uint32_t side = 0;
    for (const auto& [from, tiles] : tilesOf) {
        if (from != *primary) continue;
        for (std::uint32_t tile : tiles)
            for (const auto& [id, indices] : associations) {
                if (id != tile) continue;
                for (std::uint16_t index : indices) {
                    if (index == 0 || index > properties.size()) continue;
                    const Box& p = properties[index - 1];
                    if (p.type != fourcc("ispe")) continue;
                    side = std::max(
                        {side, r.be32(p.body + 4).value_or(0), r.be32(p.body + 8).value_or(0)});
                }
            }
    }
    return side;
}

// Opens the primary image and checks its upright size against our pixel limit;
// libheif's own limits (box nesting, item counts, memory per block) stay at their
// defaults and apply while it parses. A grid image declares its canvas in its own
// data, apart from the size its properties give, and libheif allocates that canvas
// before it decodes a tile (a 4 KB file gave a 12x7 picture a grid of 29801x26119
// and took 5 GB); libheif's image size limit, which it applies to that canvas and to
// every tile, is set here from what the file's own properties make plausible. The
// canvas is what the coded size (ispe) says, before any clean-aperture crop or
// rotation: a crop may show a small part of a large canvas, so the shown size bounds
// nothing. A tile may be larger than the canvas (a small picture kept in one 512x512
// tile); tiles raise the limit at most to the pixel limit's side, so a canvas they
// let through stays within the pixel limit. Without a coded size only the pixel
// limit is left.
Expected<Handle> primaryImage(heif_context* ctx, std::uint32_t tileSide) {
    heif_image_handle* raw = nullptr;
    if (auto err = heif_context_get_primary_image_handle(ctx, &raw); err.code != heif_error_Ok)
        return fail(heifError(err));
    Handle handle(raw);
    const int w = heif_image_handle_get_width(raw), h = heif_image_handle_get_height(raw);
    if (w <= 0 || h <= 0) return fail("heif: the primary image has no size");
    if (auto ok = checkPixelLimit(static_cast<std::uint64_t>(w), static_cast<std::uint64_t>(h));
        !ok)
        return fail(ok.error());
    const int codedW = heif_image_handle_get_ispe_width(raw);
    const int codedH = heif_image_handle_get_ispe_height(raw);
    const auto pixelLimitSide =
        static_cast<std::int64_t>(std::sqrt(static_cast<double>(kMaxPixels)));
    // A little room is left for writers that round sizes up to whole coding blocks.
    auto withRoom = [](std::int64_t side) { return side + side / 8 + 64; };
    std::int64_t limit = pixelLimitSide;
    if (codedW > 0 && codedH > 0) {
        // The whole coded picture is decoded before it is cropped.
        if (auto ok = checkPixelLimit(static_cast<std::uint64_t>(codedW),
                                      static_cast<std::uint64_t>(codedH));
            !ok)
            return fail(ok.error());
        limit = withRoom(std::max(codedW, codedH));
        if (tileSide > 0) limit = std::max(limit, std::min(withRoom(tileSide), pixelLimitSide));
    }
    heif_context_set_maximum_image_size_limit(
        ctx, static_cast<int>(std::min<std::int64_t>(limit, INT32_MAX)));
    return handle;
}

// EXIF blocks start with a 4-byte offset to the TIFF header; some writers also keep
// the "Exif\0\0" marker of JPEG's APP1 in front of it.
std::vector<std::uint8_t> tiffStructure(const std::vector<std::uint8_t>& block) {
    if (block.size() < 4) return {};
    const std::size_t offset = std::size_t{block[0]} << 24 | std::size_t{block[1]} << 16 |
                               std::size_t{block[2]} << 8 | block[3];
    if (offset > block.size() - 4) return {};
    auto start = block.begin() + 4 + static_cast<std::ptrdiff_t>(offset);
    static constexpr std::string_view kMarker{"Exif\0\0", 6};
    if (block.end() - start >= 6 && std::equal(kMarker.begin(), kMarker.end(), start)) start += 6;
    if (block.end() - start < 8) return {};
    const bool tiff = (start[0] == 'I' && start[1] == 'I' && start[2] == 42 && start[3] == 0) ||
                      (start[0] == 'M' && start[1] == 'M' && start[2] == 0 && start[3] == 42);
    if (!tiff) return {};
    return {start, block.end()};
}

std::vector<std::uint8_t> metadataBlock(const heif_image_handle* handle, heif_item_id id) {
    const std::size_t size = heif_image_handle_get_metadata_size(handle, id);
    std::vector<std::uint8_t> data(size);
    if (size == 0 || heif_image_handle_get_metadata(handle, id, data.data()).code != heif_error_Ok)
        return {};
    return data;
}

void readMetadata(const heif_image_handle* handle, const heif_image* decoded,
                  ImageMetadata& out) {
    const int count = heif_image_handle_get_number_of_metadata_blocks(handle, nullptr);
    std::vector<heif_item_id> ids(static_cast<std::size_t>(std::max(count, 0)));
    heif_image_handle_get_list_of_metadata_block_IDs(handle, nullptr, ids.data(), count);
    for (heif_item_id id : ids) {
        const std::string_view type = heif_image_handle_get_metadata_type(handle, id);
        if (type == "Exif" && out.exif.empty()) {
            out.exif = tiffStructure(metadataBlock(handle, id));
        } else if (type == "mime" && out.xmp.empty()) {
            const char* content = heif_image_handle_get_metadata_content_type(handle, id);
            if (content && std::string_view(content) == "application/rdf+xml")
                out.xmp = metadataBlock(handle, id);
        }
    }

    // An ICC profile wins; otherwise an nclx description that is not sRGB is turned
    // into an equivalent profile, so the colour step has one thing to read.
    if (const std::size_t size = heif_image_handle_get_raw_color_profile_size(handle); size > 0) {
        out.icc.resize(size);
        if (heif_image_handle_get_raw_color_profile(handle, out.icc.data()).code != heif_error_Ok)
            out.icc.clear();
        if (!out.icc.empty()) return;
    }
    // libheif may hand out a profile together with an error (one with values it
    // does not know), so whatever it hands out is owned, and freed, either way.
    auto nclxOf = [](auto get, auto* from) {
        heif_color_profile_nclx* raw = nullptr;
        const heif_error err = get(from, &raw);
        Nclx owned(raw);
        if (err.code != heif_error_Ok) owned.reset();
        return owned;
    };
    Nclx nclx = nclxOf(heif_image_handle_get_nclx_color_profile, handle);
    // AV1 carries its colour description in the bitstream, seen only after decoding.
    if (!nclx) nclx = nclxOf(heif_image_get_nclx_color_profile, decoded);
    if (!nclx) return;
    out.icc = iccFromNclx({static_cast<int>(nclx->color_primaries),
                           static_cast<int>(nclx->transfer_characteristics),
                           {nclx->color_primary_red_x, nclx->color_primary_red_y},
                           {nclx->color_primary_green_x, nclx->color_primary_green_y},
                           {nclx->color_primary_blue_x, nclx->color_primary_blue_y},
                           {nclx->color_primary_white_x, nclx->color_primary_white_y}});
}

// Straight alpha is what the rest of the engine works with.
template <typename T>
void unpremultiply(T* px, std::size_t count, unsigned maxValue) {
    for (std::size_t i = 0; i < count; ++i, px += 4) {
        const unsigned a = px[3];
        if (a == 0 || a == maxValue) continue;
        for (int c = 0; c < 3; ++c)
            px[c] = static_cast<T>(std::min<unsigned>(maxValue, (px[c] * maxValue + a / 2) / a));
    }
}

}  // namespace

Expected<Image> decodeHeif(Bytes data) {
    auto ctx = newContext();
    if (!ctx) return fail(ctx.error());
    if (auto err = heif_context_read_from_memory_without_copy(ctx->get(), data.data(), data.size(),
                                                              nullptr);
        err.code != heif_error_Ok)
        return fail(heifError(err));
    auto handle = primaryImage(ctx->get(), largestTileSide(data));
    if (!handle) return fail(handle.error());

    const bool deep = heif_image_handle_get_luma_bits_per_pixel(handle->get()) > 8;
    std::unique_ptr<heif_decoding_options, DecodingOptionsDeleter> options(
        heif_decoding_options_alloc());
    if (!options) return fail("heif: not enough memory");
    options->ignore_transformations = 0;
    options->convert_hdr_to_8bit = 0;
    heif_image* raw = nullptr;
    if (auto err = heif_decode_image(
            handle->get(), &raw, heif_colorspace_RGB,
            deep ? heif_chroma_interleaved_RRGGBBAA_LE : heif_chroma_interleaved_RGBA,
            options.get());
        err.code != heif_error_Ok)
        return fail(heifError(err));
    const HeifImage decoded(raw);

    const int width = heif_image_get_width(raw, heif_channel_interleaved);
    const int height = heif_image_get_height(raw, heif_channel_interleaved);
    int stride = 0;
    const std::uint8_t* plane = heif_image_get_plane_readonly(raw, heif_channel_interleaved, &stride);
    if (!plane || width <= 0 || height <= 0) return fail("heif: the decoder returned no picture");
    if (auto ok = checkPixelLimit(static_cast<std::uint64_t>(width),
                                  static_cast<std::uint64_t>(height));
        !ok)
        return fail(ok.error());

    Image image = Image::make(width, height, deep ? Layout::Rgba16 : Layout::Rgba8);
    const std::size_t rowBytes = image.stride();
    if (static_cast<std::size_t>(stride) < rowBytes) return fail("heif: invalid plane stride");
    for (int y = 0; y < height; ++y)
        std::memcpy(image.row(y), plane + static_cast<std::size_t>(y) * stride, rowBytes);

    const std::size_t count = static_cast<std::size_t>(width) * height;
    if (deep) {
        // Samples arrive at the coded depth (0..1023 for 10 bits); spread them over
        // the full 16-bit range.
        const int bits = std::clamp(heif_image_get_bits_per_pixel_range(raw, heif_channel_interleaved),
                                    9, 16);
        const std::uint32_t max = (1u << bits) - 1;
        auto* px = reinterpret_cast<std::uint16_t*>(image.pixels.data());
        for (std::size_t i = 0; i < count * 4; ++i)
            px[i] = static_cast<std::uint16_t>((std::min<std::uint32_t>(px[i], max) * 65535u + max / 2) / max);
        if (heif_image_is_premultiplied_alpha(raw)) unpremultiply(px, count, 65535);
    } else if (heif_image_is_premultiplied_alpha(raw)) {
        unpremultiply(image.pixels.data(), count, 255);
    }

    readMetadata(handle->get(), raw, image.metadata);
    image.metadata.upright = true;
    return image;
}

namespace {

// libheif reads what it needs through these, so the header-only size touches only
// the boxes it parses and skips the coded picture data.
struct FileSource {
    int fd;
    std::int64_t size;
    std::int64_t position = 0;
};

heif_reader fileReader() {
    heif_reader r{};
    r.reader_api_version = 1;
    r.get_position = [](void* u) -> std::int64_t { return static_cast<FileSource*>(u)->position; };
    r.read = [](void* out, size_t n, void* u) -> int {
        auto* s = static_cast<FileSource*>(u);
        auto* dest = static_cast<std::uint8_t*>(out);
        while (n > 0) {
            const ssize_t got = ::pread(s->fd, dest, n, s->position);
            if (got < 0 && errno == EINTR) continue;
            if (got <= 0) return -1;
            dest += got;
            n -= static_cast<size_t>(got);
            s->position += got;
        }
        return 0;
    };
    r.seek = [](std::int64_t position, void* u) -> int {
        auto* s = static_cast<FileSource*>(u);
        if (position < 0 || position > s->size) return -1;
        s->position = position;
        return 0;
    };
    r.wait_for_file_size = [](std::int64_t target, void* u) -> heif_reader_grow_status {
        return target <= static_cast<FileSource*>(u)->size ? heif_reader_grow_status_size_reached
                                                          : heif_reader_grow_status_size_beyond_eof;
    };
    return r;
}

}  // namespace

Expected<std::pair<int, int>> heifFileSize(int fd, std::int64_t fileSize) {
    auto ctx = newContext();
    if (!ctx) return fail(ctx.error());
    FileSource source{fd, fileSize};
    const heif_reader reader = fileReader();
    if (auto err = heif_context_read_from_reader(ctx->get(), &reader, &source, nullptr);
        err.code != heif_error_Ok)
        return fail(heifError(err));
    heif_image_handle* raw = nullptr;
    if (auto err = heif_context_get_primary_image_handle(ctx->get(), &raw);
        err.code != heif_error_Ok)
        return fail(heifError(err));
    const Handle handle(raw);
    // libheif reports the size after rotation (irot) and clean-aperture crop, as
    // the picture is shown.
    return std::pair{heif_image_handle_get_width(raw), heif_image_handle_get_height(raw)};
}

namespace {

struct Sink {
    Buffer bytes;
};

heif_error writeToSink(heif_context*, const void* data, size_t size, void* u) {
    auto* sink = static_cast<Sink*>(u);
    const auto* p = static_cast<const std::uint8_t*>(data);
    sink->bytes.insert(sink->bytes.end(), p, p + size);
    return heif_error{heif_error_Ok, heif_suberror_Unspecified, "ok"};
}

Expected<HeifImage> heifPicture(const Image& rgba, bool alpha) {
    heif_image* raw = nullptr;
    if (auto err = heif_image_create(rgba.width, rgba.height, heif_colorspace_RGB,
                                     alpha ? heif_chroma_interleaved_RGBA
                                           : heif_chroma_interleaved_RGB,
                                     &raw);
        err.code != heif_error_Ok)
        return fail(heifError(err));
    HeifImage picture(raw);
    if (auto err = heif_image_add_plane(raw, heif_channel_interleaved, rgba.width, rgba.height, 8);
        err.code != heif_error_Ok)
        return fail(heifError(err));
    int stride = 0;
    std::uint8_t* plane = heif_image_get_plane(raw, heif_channel_interleaved, &stride);
    if (!plane) return fail("heif: cannot allocate the picture");
    for (int y = 0; y < rgba.height; ++y) {
        const std::uint8_t* src = rgba.row(y);
        std::uint8_t* dst = plane + static_cast<std::size_t>(y) * stride;
        if (alpha) {
            std::memcpy(dst, src, rgba.stride());
        } else {
            for (int x = 0; x < rgba.width; ++x, src += 4, dst += 3) std::memcpy(dst, src, 3);
        }
    }
    return picture;
}

}  // namespace

Expected<Buffer> encodeHeif(const Image& image, const HeifEncoding& how,
                            const ImageMetadata& meta) {
    const heif_compression_format format =
        how.compression == HeifCompression::Hevc ? heif_compression_HEVC : heif_compression_AV1;
    if (image.empty()) return fail("heif: nothing to encode in an empty image");
    const Image converted = image.layout == Layout::Rgba8 ? Image{} : toRgba8(image);
    const Image& rgba = image.layout == Layout::Rgba8 ? image : converted;
    const bool alpha = !isOpaque(rgba);

    auto ctx = newContext();
    if (!ctx) return fail(ctx.error());
    heif_encoder* rawEncoder = nullptr;
    if (auto err = heif_context_get_encoder_for_format(ctx->get(), format, &rawEncoder);
        err.code != heif_error_Ok)
        return fail(heifError(err));
    const Encoder encoder(rawEncoder);
    if (auto err = heif_encoder_set_lossy_quality(rawEncoder, std::clamp(how.quality, 0, 100));
        err.code != heif_error_Ok)
        return fail(heifError(err));
    for (const auto& [name, value] : how.parameters) {
        if (auto err = heif_encoder_set_parameter(rawEncoder, name.c_str(), value.c_str());
            err.code != heif_error_Ok)
            return fail(heifError(err));
    }

    auto picture = heifPicture(rgba, alpha);
    if (!picture) return fail(picture.error());
    if (!meta.icc.empty())
        heif_image_set_raw_color_profile(picture->get(), "prof", meta.icc.data(), meta.icc.size());

    std::unique_ptr<heif_encoding_options, EncodingOptionsDeleter> options(
        heif_encoding_options_alloc());
    if (!options) return fail("heif: not enough memory");
    options->save_alpha_channel = alpha ? 1 : 0;
    heif_image_handle* rawHandle = nullptr;
    if (auto err = heif_context_encode_image(ctx->get(), picture->get(), rawEncoder, options.get(),
                                             &rawHandle);
        err.code != heif_error_Ok)
        return fail(heifError(err));
    const Handle handle(rawHandle);

    if (!meta.exif.empty()) {
        if (auto err = heif_context_add_exif_metadata(ctx->get(), rawHandle, meta.exif.data(),
                                                      static_cast<int>(meta.exif.size()));
            err.code != heif_error_Ok)
            return fail(heifError(err));
    }
    if (!meta.xmp.empty()) {
        if (auto err = heif_context_add_XMP_metadata(ctx->get(), rawHandle, meta.xmp.data(),
                                                     static_cast<int>(meta.xmp.size()));
            err.code != heif_error_Ok)
            return fail(heifError(err));
    }

    Sink sink;
    heif_writer writer{1, writeToSink};
    if (auto err = heif_context_write(ctx->get(), &writer, &sink); err.code != heif_error_Ok)
        return fail(heifError(err));
    return std::move(sink.bytes);
}

namespace {

// The quality slider means the same for every lossy format: a value gives about the
// visual quality (SSIM) that lossy WebP gives at it. libheif's own scales for x265
// and aom run differently, so the value is carried over by these measured points
// (a 12 MP photo fitted to 1440x1080; bench/formats.sh) and straight lines between.
struct ScalePoint {
    int slider, encoder;
};
constexpr ScalePoint kHevcScale[] = {{1, 1}, {50, 31}, {70, 34}, {85, 45}, {95, 60}, {100, 100}};
constexpr ScalePoint kAv1Scale[] = {{1, 1}, {50, 50}, {70, 54}, {85, 70}, {95, 91}, {100, 100}};

template <std::size_t N>
int onEncoderScale(int quality, const ScalePoint (&scale)[N]) {
    quality = std::clamp(quality, 1, 100);
    for (std::size_t i = 1; i < N; ++i) {
        const ScalePoint a = scale[i - 1], b = scale[i];
        if (quality <= b.slider)
            return a.encoder + ((quality - a.slider) * (b.encoder - a.encoder) +
                                (b.slider - a.slider) / 2) /
                                   (b.slider - a.slider);
    }
    return 100;
}

}  // namespace

// libheif turns its own quality q (0..100) into x265's rate factor as the whole
// number (100 - q) / 2, and into aom's quantiser level as ((100 - q) * 63 + 50) / 100
// (libheif 1.15), and nothing else of the encoding depends on it. So several slider
// values give one setting, and the very same bytes: a size budget's search need
// encode only one of them (the codec tests check the bytes).
int heicRateFactor(int quality) {
    return (100 - onEncoderScale(quality, kHevcScale)) / 2;
}

int avifQuantiser(int quality) {
    return ((100 - onEncoderScale(quality, kAv1Scale)) * 63 + 50) / 100;
}

// x265's "medium" preset and aom's speed 8 keep a photo fitted to 1920x1080 within
// about three times lossy WebP's encoding time (bench/formats.sh); two threads each
// leave the other cores to the conversions running beside. aom's speed 8 takes half
// the time of speed 7 for the same file size and PSNR on that photo; speed 9 loses
// a little quality.
Expected<Buffer> encodeHeic(const Image& image, int quality, const ImageMetadata& meta) {
    return encodeHeif(image, {HeifCompression::Hevc, onEncoderScale(quality, kHevcScale),
                              {{"preset", "medium"}, {"x265:pools", "2"}, {"x265:frame-threads", "1"}}},
                      meta);
}

Expected<Buffer> encodeAvif(const Image& image, int quality, const ImageMetadata& meta) {
    return encodeHeif(image, {HeifCompression::Av1, onEncoderScale(quality, kAv1Scale),
                              {{"speed", "8"}, {"threads", "2"}}},
                      meta);
}

bool heifCanEncode(HeifCompression compression) {
    return heif_have_encoder_for_format(compression == HeifCompression::Hevc
                                            ? heif_compression_HEVC
                                            : heif_compression_AV1) != 0;
}

}  // namespace marrowfen::converter::codecs
