// Camera RAW files through LibRaw: the sensor data developed with the camera's
// white balance, LibRaw's default demosaicing (AHD) and brightness, highlights
// clipped and the camera's colour matrix into sRGB (primaries and tone curve), at 16 bits per channel so adjustments and deep
// outputs keep the depth. LibRaw turns the picture by the file's own orientation.
//
// Thumbnails and previews do not need a developed photo: when the caller allows it
// and the file carries a preview JPEG large enough for the box, that JPEG is
// decoded instead (turned by the RAW's orientation), which costs about what a JPEG
// of that size costs.

#include <libraw/libraw.h>

#include <algorithm>
#include <cstring>
#include <memory>
#include <string_view>

#include "codec.hpp"
#include "raw_preview.hpp"
#include "converter/metadata/exif.hpp"
#include "converter/metadata/orientation.hpp"

namespace marrowfen::converter::codecs {

namespace {

// LibRaw reports a short or unreadable stretch of sensor data through this
// callback and carries on with zeros; such a file is damaged, not a photo.
void noteDataError(void* data, const char*, int) { *static_cast<bool*>(data) = true; }

struct Decoder {
    LibRaw raw{LIBRAW_OPTIONS_NONE};
    bool dataError = false;

    Decoder() { raw.set_dataerror_handler(noteDataError, &dataError); }
    ~Decoder() { raw.recycle(); }
    Decoder(const Decoder&) = delete;
    Decoder& operator=(const Decoder&) = delete;
};

Error rawError(int code) { return Error(std::string("raw: ") + libraw_strerror(code)); }

struct ProcessedDeleter {
    void operator()(libraw_processed_image_t* p) const { LibRaw::dcraw_clear_mem(p); }
};
using Processed = std::unique_ptr<libraw_processed_image_t, ProcessedDeleter>;

// LibRaw's flip (0, 3, 5, 6) as the EXIF orientation that turns stored rows upright.
int orientationOfFlip(int flip) {
    switch (flip) {
        case 3: return 3;
        case 5: return 8;
        case 6: return 6;
        default: return 1;
    }
}

Expected<std::unique_ptr<Decoder>> openRaw(Bytes data) {
    auto decoder = std::make_unique<Decoder>();
    // LibRaw reads the buffer and never writes to it.
    const int rc = decoder->raw.open_buffer(const_cast<std::uint8_t*>(data.data()), data.size());
    if (rc != LIBRAW_SUCCESS) return fail(rawError(rc));
    const auto& sizes = decoder->raw.imgdata.sizes;
    if (sizes.raw_width == 0 || sizes.raw_height == 0 || sizes.width == 0 || sizes.height == 0)
        return fail("raw: the file holds no sensor data");
    // Both the stored sensor area and the developed picture must fit the limit
    // before LibRaw allocates either.
    if (auto ok = checkPixelLimit(sizes.raw_width, sizes.raw_height); !ok)
        return fail(Error::wrap("raw", ok.error()));
    if (auto ok = checkPixelLimit(sizes.width, sizes.height); !ok)
        return fail(Error::wrap("raw", ok.error()));
    return decoder;
}

// The first APP1 "Exif" block of a JPEG, as a TIFF structure; empty when none.
std::vector<std::uint8_t> jpegExif(Bytes jpeg) {
    std::size_t at = 2;
    while (at + 4 <= jpeg.size() && jpeg[at] == 0xff) {
        const std::uint8_t marker = jpeg[at + 1];
        if (marker == 0xda || marker == 0xd9) break;
        const std::size_t length = std::size_t{jpeg[at + 2]} << 8 | jpeg[at + 3];
        if (length < 2 || at + 2 + length > jpeg.size()) break;
        static constexpr std::string_view kExif{"Exif\0\0", 6};
        if (marker == 0xe1 && length >= 2 + kExif.size() + 8 &&
            std::memcmp(jpeg.data() + at + 4, kExif.data(), kExif.size()) == 0)
            return {jpeg.begin() + static_cast<std::ptrdiff_t>(at + 4 + kExif.size()),
                    jpeg.begin() + static_cast<std::ptrdiff_t>(at + 2 + length)};
        at += 2 + length;
    }
    return {};
}

bool isTiffStructure(Bytes data) {
    return data.size() >= 8 && ((data[0] == 'I' && data[1] == 'I' && data[2] == 42 && data[3] == 0) ||
                                 (data[0] == 'M' && data[1] == 'M' && data[2] == 0 && data[3] == 42));
}

// TIFF-based RAWs (DNG, NEF, CR2, ARW, PEF...) keep their camera, exposure, date
// and GPS tags in the file's own first directory; others (CR3, RAF...) in the EXIF
// of their embedded JPEG, when it has one.
std::vector<std::uint8_t> rawExif(Bytes data, Bytes previewJpeg) {
    if (!data.empty() && isTiffStructure(data)) {
        auto exif = metadata::exifFromTiffFile(data);
        if (!exif.empty()) return exif;
    }
    if (!previewJpeg.empty()) return jpegExif(previewJpeg);
    return {};
}

// The embedded preview when it is a JPEG that covers what fitting the developed
// picture into the hint's box would give; nullopt otherwise.
std::optional<Bytes> usablePreview(Decoder& decoder, const DecodeHint& hint) {
    if (!hint.embeddedPreview || hint.fitWidth <= 0 || hint.fitHeight <= 0) return std::nullopt;
    if (decoder.raw.unpack_thumb() != LIBRAW_SUCCESS) return std::nullopt;
    const auto& thumb = decoder.raw.imgdata.thumbnail;
    if (thumb.tformat != LIBRAW_THUMBNAIL_JPEG || !thumb.thumb || thumb.tlength < 4)
        return std::nullopt;
    const Bytes jpeg(reinterpret_cast<const std::uint8_t*>(thumb.thumb), thumb.tlength);
    if (sniff(jpeg) != Signature::Jpeg) return std::nullopt;

    // Sides as stored; the box is compared before turning, so a turned picture
    // compares its stored sides with the box's swapped ones.
    const auto& sizes = decoder.raw.imgdata.sizes;
    int boxW = hint.fitWidth, boxH = hint.fitHeight;
    if (metadata::swapsSides(orientationOfFlip(sizes.flip))) std::swap(boxW, boxH);
    const double scale = std::min({1.0, static_cast<double>(boxW) / sizes.width,
                                   static_cast<double>(boxH) / sizes.height});
    const int needW = static_cast<int>(sizes.width * scale);
    const int needH = static_cast<int>(sizes.height * scale);
    if (thumb.twidth + 1 < needW || thumb.theight + 1 < needH) return std::nullopt;
    return jpeg;
}

Expected<Image> decodePreview(Decoder& decoder, Bytes data, Bytes jpeg, DecodeHint hint) {
    const int orientation = orientationOfFlip(decoder.raw.imgdata.sizes.flip);
    // The JPEG decoder reduces by DCT scale against the stored sides.
    if (metadata::swapsSides(orientation)) std::swap(hint.fitWidth, hint.fitHeight);
    auto image = decodeJpeg(jpeg, hint);
    if (!image) return fail(image.error());
    // The RAW's orientation rules, whatever the preview's own EXIF says.
    image->metadata.exif = rawExif(data, jpeg);
    *image = metadata::applyOrientation(std::move(*image), orientation);
    image->metadata.upright = true;
    return image;
}

Expected<Image> develop(Decoder& decoder, Bytes data) {
    LibRaw& raw = decoder.raw;
    auto& params = raw.imgdata.params;
    params.use_camera_wb = 1;
    params.output_color = 1;  // sRGB primaries
    // and sRGB's tone curve; LibRaw's default is BT.709's (gamma 2.222, slope 4.5).
    params.gamm[0] = 1 / 2.4;
    params.gamm[1] = 12.92;
    params.output_bps = 16;
    params.highlight = 0;  // clip
    params.user_qual = -1;  // LibRaw's default demosaicing
    if (int rc = raw.unpack(); rc != LIBRAW_SUCCESS) return fail(rawError(rc));
    if (decoder.dataError) return fail("raw: the sensor data is damaged or cut short");
    if (int rc = raw.dcraw_process(); rc != LIBRAW_SUCCESS) return fail(rawError(rc));
    int rc = LIBRAW_SUCCESS;
    const Processed processed(raw.dcraw_make_mem_image(&rc));
    if (!processed || rc != LIBRAW_SUCCESS) return fail(rawError(rc));
    if (processed->type != LIBRAW_IMAGE_BITMAP || processed->bits != 16 ||
        (processed->colors != 3 && processed->colors != 1))
        return fail("raw: LibRaw developed an unexpected pixel layout");
    const int width = processed->width, height = processed->height;
    if (auto ok = checkPixelLimit(width, height); !ok) return fail(Error::wrap("raw", ok.error()));

    const bool grey = processed->colors == 1;
    Image image = Image::make(width, height, grey ? Layout::Gray16 : Layout::Rgba16);
    const std::size_t count = static_cast<std::size_t>(width) * height;
    if (processed->data_size < count * processed->colors * 2)
        return fail("raw: LibRaw developed fewer pixels than it announced");
    const auto* src = reinterpret_cast<const std::uint16_t*>(processed->data);
    auto* dst = reinterpret_cast<std::uint16_t*>(image.pixels.data());
    if (grey) {
        std::memcpy(dst, src, count * 2);
    } else {
        for (std::size_t i = 0; i < count; ++i, src += 3, dst += 4) {
            dst[0] = src[0];
            dst[1] = src[1];
            dst[2] = src[2];
            dst[3] = 0xffff;
        }
    }

    // The EXIF of a non-TIFF RAW may only be in its preview JPEG.
    Bytes preview;
    if (!isTiffStructure(data) && raw.unpack_thumb() == LIBRAW_SUCCESS &&
        raw.imgdata.thumbnail.tformat == LIBRAW_THUMBNAIL_JPEG && raw.imgdata.thumbnail.thumb)
        preview = Bytes(reinterpret_cast<const std::uint8_t*>(raw.imgdata.thumbnail.thumb),
                        raw.imgdata.thumbnail.tlength);
    image.metadata.exif = rawExif(data, preview);
    // LibRaw's picture is already turned by the file's orientation.
    image.metadata.upright = true;
    return image;
}

}  // namespace

Expected<Image> decodeRaw(Bytes data, const DecodeHint& hint) {
    auto decoder = openRaw(data);
    if (!decoder) return fail(decoder.error());
    if (auto jpeg = usablePreview(**decoder, hint)) {
        auto preview = decodePreview(**decoder, data, *jpeg, hint);
        if (preview) return preview;
        // A broken preview is no reason to refuse the photo itself.
    }
    return develop(**decoder, data);
}

std::optional<Image> rawPreviewFromFile(const std::string& path, const DecodeHint& hint) {
    // LibRaw reads from the file only the directories and the preview it needs: a
    // thumbnail then costs what its preview JPEG costs, not a read of the whole RAW.
    Decoder decoder;
    if (decoder.raw.open_file(path.c_str()) != LIBRAW_SUCCESS) return std::nullopt;
    const auto& sizes = decoder.raw.imgdata.sizes;
    if (sizes.width == 0 || sizes.height == 0) return std::nullopt;
    auto jpeg = usablePreview(decoder, hint);
    if (!jpeg) return std::nullopt;
    auto image = decodePreview(decoder, {}, *jpeg, hint);
    if (!image) return std::nullopt;
    return std::move(*image);
}

Expected<RawHeader> rawHeader(const std::string& path) {
    Decoder decoder;
    if (int rc = decoder.raw.open_file(path.c_str()); rc != LIBRAW_SUCCESS)
        return fail(rawError(rc));
    // The developed size: LibRaw's own crop and pixel-aspect correction, not yet
    // turned.
    if (int rc = decoder.raw.adjust_sizes_info_only(); rc != LIBRAW_SUCCESS)
        return fail(rawError(rc));
    const auto& sizes = decoder.raw.imgdata.sizes;
    if (sizes.iwidth == 0 || sizes.iheight == 0) return fail("raw: the file holds no sensor data");
    RawHeader header;
    header.orientation = orientationOfFlip(sizes.flip);
    // adjust_sizes_info_only has already swapped the sides of a turned picture.
    header.width = metadata::swapsSides(header.orientation) ? sizes.iheight : sizes.iwidth;
    header.height = metadata::swapsSides(header.orientation) ? sizes.iwidth : sizes.iheight;
    return header;
}

}  // namespace marrowfen::converter::codecs
