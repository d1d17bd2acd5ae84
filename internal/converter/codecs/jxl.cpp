// JPEG XL through libjxl. Decoding gives the first frame as shown (frames blended
// onto the canvas), turned upright by libjxl, at 8 bits or, for deeper files, 16;
// its EXIF and XMP boxes and its colour space go beside the pixels. Encoding takes
// the slider's quality to libjxl's distance, or stores the pixels losslessly; a
// JPEG file can also be stored as its own coefficients, from which the very same
// JPEG file can be rebuilt.

#include <jxl/decode.h>
#include <jxl/decode_cxx.h>
#include <jxl/encode.h>
#include <jxl/encode_cxx.h>

#include <algorithm>
#include <cstring>
#include <string_view>

#include "codec.hpp"

namespace marrowfen::converter::codecs {

namespace {

// libjxl reads a box at most this large; EXIF and XMP are a few kilobytes, and a
// larger block could not go on to most outputs anyway.
constexpr std::size_t kMaxBoxBytes = std::size_t{16} << 20;

// EXIF boxes begin with the offset of the TIFF header within the rest of the box.
std::vector<std::uint8_t> exifFromBox(const std::vector<std::uint8_t>& box) {
    if (box.size() < 4) return {};
    const std::size_t offset = std::size_t{box[0]} << 24 | std::size_t{box[1]} << 16 |
                               std::size_t{box[2]} << 8 | box[3];
    if (offset > box.size() - 4 || box.size() - 4 - offset < 8) return {};
    return {box.begin() + 4 + static_cast<std::ptrdiff_t>(offset), box.end()};
}

bool isSrgb(const JxlColorEncoding& c) {
    return c.color_space == JXL_COLOR_SPACE_RGB && c.white_point == JXL_WHITE_POINT_D65 &&
           c.primaries == JXL_PRIMARIES_SRGB && c.transfer_function == JXL_TRANSFER_FUNCTION_SRGB;
}

// The colour space the decoded samples are in: nothing for sRGB, an ICC profile
// for anything else, which the colour step converts from. A lossy file is stored
// in libjxl's own space and comes out in sRGB when asked to.
std::vector<std::uint8_t> dataProfile(JxlDecoder* dec, bool xyb) {
    if (xyb) {
        JxlColorEncoding srgb{};
        JxlColorEncodingSetToSRGB(&srgb, JXL_FALSE);
        if (JxlDecoderSetPreferredColorProfile(dec, &srgb) == JXL_DEC_SUCCESS) return {};
    }
    JxlColorEncoding encoded{};
    if (JxlDecoderGetColorAsEncodedProfile(dec, nullptr, JXL_COLOR_PROFILE_TARGET_DATA,
                                           &encoded) == JXL_DEC_SUCCESS &&
        isSrgb(encoded))
        return {};
    std::size_t size = 0;
    if (JxlDecoderGetICCProfileSize(dec, nullptr, JXL_COLOR_PROFILE_TARGET_DATA, &size) !=
            JXL_DEC_SUCCESS ||
        size == 0)
        return {};
    std::vector<std::uint8_t> icc(size);
    if (JxlDecoderGetColorAsICCProfile(dec, nullptr, JXL_COLOR_PROFILE_TARGET_DATA, icc.data(),
                                       icc.size()) != JXL_DEC_SUCCESS)
        return {};
    return icc;
}

struct BoxReader {
    enum class Kind { None, Exif, Xmp } kind = Kind::None;
    std::vector<std::uint8_t> buffer;
    std::size_t used = 0;
};

}  // namespace

Expected<Image> decodeJxl(Bytes data) {
    const auto dec = JxlDecoderMake(nullptr);
    if (!dec) return fail("jxl: not enough memory");
    if (JxlDecoderSubscribeEvents(dec.get(), JXL_DEC_BASIC_INFO | JXL_DEC_COLOR_ENCODING |
                                                 JXL_DEC_FULL_IMAGE | JXL_DEC_BOX) !=
        JXL_DEC_SUCCESS)
        return fail("jxl: cannot set up the decoder");
    // Metadata boxes may be stored Brotli-compressed ("brob").
    JxlDecoderSetDecompressBoxes(dec.get(), JXL_TRUE);
    if (JxlDecoderSetInput(dec.get(), data.data(), data.size()) != JXL_DEC_SUCCESS)
        return fail("jxl: cannot set up the decoder");
    JxlDecoderCloseInput(dec.get());

    JxlBasicInfo info{};
    JxlPixelFormat format{4, JXL_TYPE_UINT8, JXL_NATIVE_ENDIAN, 0};
    Image image;
    bool haveImage = false;
    BoxReader box;
    ImageMetadata metadata;

    auto finishBox = [&] {
        if (box.kind == BoxReader::Kind::None) return;
        const std::size_t left = JxlDecoderReleaseBoxBuffer(dec.get());
        box.buffer.resize(box.buffer.size() - left);
        if (box.kind == BoxReader::Kind::Exif && metadata.exif.empty())
            metadata.exif = exifFromBox(box.buffer);
        if (box.kind == BoxReader::Kind::Xmp && metadata.xmp.empty())
            metadata.xmp = std::move(box.buffer);
        box = {};
    };

    for (;;) {
        const JxlDecoderStatus status = JxlDecoderProcessInput(dec.get());
        switch (status) {
            case JXL_DEC_ERROR:
                return fail("jxl: the file is damaged or not JPEG XL");
            case JXL_DEC_NEED_MORE_INPUT:
                if (haveImage) {
                    // Boxes after the picture are cut off; the picture is whole.
                    finishBox();
                    image.metadata = std::move(metadata);
                    image.metadata.upright = true;
                    return image;
                }
                return fail("jxl: unexpected end of file");
            case JXL_DEC_BASIC_INFO: {
                if (JxlDecoderGetBasicInfo(dec.get(), &info) != JXL_DEC_SUCCESS)
                    return fail("jxl: cannot read the image header");
                if (auto ok = checkPixelLimit(info.xsize, info.ysize); !ok)
                    return fail(Error::wrap("jxl", ok.error()));
                const bool deep = info.bits_per_sample > 8;
                format.data_type = deep ? JXL_TYPE_UINT16 : JXL_TYPE_UINT8;
                // libjxl turns the picture upright, so the upright sides are allocated.
                const bool turned = info.orientation >= JXL_ORIENT_TRANSPOSE;
                image = Image::make(static_cast<int>(turned ? info.ysize : info.xsize),
                                    static_cast<int>(turned ? info.xsize : info.ysize),
                                    deep ? Layout::Rgba16 : Layout::Rgba8);
                break;
            }
            case JXL_DEC_COLOR_ENCODING:
                metadata.icc = dataProfile(dec.get(), info.uses_original_profile == JXL_FALSE);
                break;
            case JXL_DEC_NEED_IMAGE_OUT_BUFFER: {
                std::size_t size = 0;
                if (JxlDecoderImageOutBufferSize(dec.get(), &format, &size) != JXL_DEC_SUCCESS ||
                    size != image.pixels.size())
                    return fail("jxl: the frame does not match the image size");
                if (JxlDecoderSetImageOutBuffer(dec.get(), &format, image.pixels.data(),
                                                image.pixels.size()) != JXL_DEC_SUCCESS)
                    return fail("jxl: cannot decode the frame");
                break;
            }
            case JXL_DEC_FULL_IMAGE:
                // An animation shows its first frame; the others are not decoded, but
                // boxes after them are still read.
                haveImage = true;
                JxlDecoderSkipFrames(dec.get(), static_cast<std::size_t>(-1) / 2);
                break;
            case JXL_DEC_BOX: {
                finishBox();
                JxlBoxType type;
                if (JxlDecoderGetBoxType(dec.get(), type, JXL_TRUE) != JXL_DEC_SUCCESS) break;
                const std::string_view name(type, 4);
                if (name == "Exif") box.kind = BoxReader::Kind::Exif;
                else if (name == "xml ") box.kind = BoxReader::Kind::Xmp;
                else break;
                box.buffer.resize(4096);
                JxlDecoderSetBoxBuffer(dec.get(), box.buffer.data(), box.buffer.size());
                break;
            }
            case JXL_DEC_BOX_NEED_MORE_OUTPUT: {
                const std::size_t left = JxlDecoderReleaseBoxBuffer(dec.get());
                const std::size_t filled = box.buffer.size() - left;
                if (box.buffer.size() * 2 > kMaxBoxBytes) {
                    box = {};  // too large to keep; its bytes are skipped
                    break;
                }
                box.buffer.resize(box.buffer.size() * 2);
                JxlDecoderSetBoxBuffer(dec.get(), box.buffer.data() + filled,
                                       box.buffer.size() - filled);
                break;
            }
            case JXL_DEC_SUCCESS:
                finishBox();
                if (!haveImage) return fail("jxl: the file holds no frame");
                image.metadata = std::move(metadata);
                image.metadata.upright = true;
                return image;
            default:
                return fail("jxl: the decoder stopped unexpectedly");
        }
    }
}

namespace {

Expected<Buffer> drain(JxlEncoder* enc) {
    Buffer out(64 * 1024);
    std::size_t used = 0;
    for (;;) {
        std::uint8_t* next = out.data() + used;
        std::size_t avail = out.size() - used;
        const JxlEncoderStatus status = JxlEncoderProcessOutput(enc, &next, &avail);
        used = static_cast<std::size_t>(next - out.data());
        if (status == JXL_ENC_SUCCESS) break;
        if (status != JXL_ENC_NEED_MORE_OUTPUT)
            return fail("jxl: the encoder failed (error " +
                        std::to_string(static_cast<int>(JxlEncoderGetError(enc))) + ")");
        out.resize(out.size() * 2);
    }
    out.resize(used);
    return out;
}

Expected<void> addBoxes(JxlEncoder* enc, const ImageMetadata& meta) {
    if (meta.exif.empty() && meta.xmp.empty()) return {};
    if (JxlEncoderUseBoxes(enc) != JXL_ENC_SUCCESS) return fail("jxl: cannot store metadata");
    if (!meta.exif.empty()) {
        // A zero offset: the TIFF header follows at once.
        Buffer exif(4, 0);
        exif.insert(exif.end(), meta.exif.begin(), meta.exif.end());
        if (JxlEncoderAddBox(enc, "Exif", exif.data(), exif.size(), JXL_FALSE) != JXL_ENC_SUCCESS)
            return fail("jxl: cannot store the EXIF block");
    }
    if (!meta.xmp.empty() &&
        JxlEncoderAddBox(enc, "xml ", meta.xmp.data(), meta.xmp.size(), JXL_FALSE) !=
            JXL_ENC_SUCCESS)
        return fail("jxl: cannot store the XMP packet");
    JxlEncoderCloseBoxes(enc);
    return {};
}

// The quality slider means the same for every lossy format: a value gives about the
// SSIM that lossy WebP gives at it. libjxl's distance is a visual error target (1.0
// about "visually lossless"), so the slider is carried over by measured points and
// straight lines between them: for each value, the distance at which libjxl (effort
// 7) reaches the SSIM lossy WebP reaches, on two photos fitted to 1920x1080 (the
// 12 MP landscape and the portrait of tests/data), the geometric mean of the two
// (bench/jxl_scale.py at effort 7; the table is in bench/README.md). Below 30 and above 95 the
// points are carried on along the measured curve.
struct DistancePoint {
    int slider;
    float distance;
};
constexpr DistancePoint kDistanceScale[] = {{1, 15.0f},  {30, 8.2f}, {50, 5.5f},  {70, 3.9f},
                                            {80, 2.9f},  {85, 2.1f}, {90, 1.4f},  {95, 0.8f},
                                            {99, 0.3f}};

}  // namespace

float jxlDistance(int quality) {
    quality = std::clamp(quality, 1, 99);
    for (std::size_t i = 1; i < std::size(kDistanceScale); ++i) {
        const DistancePoint a = kDistanceScale[i - 1], b = kDistanceScale[i];
        if (quality <= b.slider)
            return a.distance + static_cast<float>(quality - a.slider) * (b.distance - a.distance) /
                                    static_cast<float>(b.slider - a.slider);
    }
    return kDistanceScale[std::size(kDistanceScale) - 1].distance;
}

// Effort 7 is libjxl's default. For lossy pictures effort 6 was measured the better
// trade-off for batches (cjxl, one thread, the two photos of the distance table at
// the SSIM lossy WebP reaches at sliders 50 to 95): its files are as small as effort
// 7's; against effort 5's, 5 and 12 % smaller at slider 50, the same and 6 % at 70,
// within 1 % from 85 up; for 1.1 to 1.3x effort 5's CPU time and 0.6x effort 7's.
// Lossless storage keeps the default.
constexpr int kEffort = 7;
constexpr int kLossyEffort = 6;

Expected<Buffer> encodeJxl(const Image& image, int quality, bool lossless,
                           const ImageMetadata& meta) {
    if (image.empty()) return fail("jxl: nothing to encode in an empty image");
    lossless = lossless || quality >= 100;
    // 16-bit pictures keep their depth; everything else is written from 8-bit RGBA.
    const bool deep = image.layout == Layout::Rgba16;
    const Image converted = (deep || image.layout == Layout::Rgba8) ? Image{} : toRgba8(image);
    const Image& pixels = (deep || image.layout == Layout::Rgba8) ? image : converted;
    const bool alpha = !isOpaque(pixels);

    const auto enc = JxlEncoderMake(nullptr);
    if (!enc) return fail("jxl: not enough memory");
    JxlBasicInfo info;
    JxlEncoderInitBasicInfo(&info);
    info.xsize = static_cast<std::uint32_t>(pixels.width);
    info.ysize = static_cast<std::uint32_t>(pixels.height);
    info.bits_per_sample = deep ? 16 : 8;
    info.num_color_channels = 3;
    info.num_extra_channels = alpha ? 1 : 0;
    info.alpha_bits = alpha ? info.bits_per_sample : 0;
    // Lossless keeps the samples as they are; lossy works in libjxl's own space.
    info.uses_original_profile = lossless ? JXL_TRUE : JXL_FALSE;
    if (JxlEncoderSetBasicInfo(enc.get(), &info) != JXL_ENC_SUCCESS)
        return fail("jxl: the encoder refused the image size");
    // Pixels that still carry a profile (kept wide colours) are stored in its space.
    if (!meta.icc.empty()) {
        if (JxlEncoderSetICCProfile(enc.get(), meta.icc.data(), meta.icc.size()) !=
            JXL_ENC_SUCCESS)
            return fail("jxl: the encoder refused the colour profile");
    } else {
        JxlColorEncoding srgb{};
        JxlColorEncodingSetToSRGB(&srgb, JXL_FALSE);
        if (JxlEncoderSetColorEncoding(enc.get(), &srgb) != JXL_ENC_SUCCESS)
            return fail("jxl: the encoder refused the colour space");
    }
    if (auto boxes = addBoxes(enc.get(), meta); !boxes) return fail(boxes.error());

    JxlEncoderFrameSettings* settings = JxlEncoderFrameSettingsCreate(enc.get(), nullptr);
    if (!settings) return fail("jxl: not enough memory");
    JxlEncoderFrameSettingsSetOption(settings, JXL_ENC_FRAME_SETTING_EFFORT,
                                     lossless ? kEffort : kLossyEffort);
    if (lossless) {
        JxlEncoderSetFrameDistance(settings, 0.0f);
        JxlEncoderSetFrameLossless(settings, JXL_TRUE);
    } else {
        JxlEncoderSetFrameDistance(settings, jxlDistance(quality));
    }
    // Opaque pictures go without their alpha samples.
    Buffer rgb;
    JxlPixelFormat format{alpha ? 4u : 3u, deep ? JXL_TYPE_UINT16 : JXL_TYPE_UINT8,
                          JXL_NATIVE_ENDIAN, 0};
    const std::uint8_t* samples = pixels.pixels.data();
    std::size_t size = pixels.pixels.size();
    if (!alpha) {
        const std::size_t bytes = deep ? 2 : 1;
        const std::size_t count = static_cast<std::size_t>(pixels.width) * pixels.height;
        rgb.resize(count * 3 * bytes);
        for (std::size_t i = 0; i < count; ++i)
            std::memcpy(rgb.data() + i * 3 * bytes, samples + i * 4 * bytes, 3 * bytes);
        samples = rgb.data();
        size = rgb.size();
    }
    if (JxlEncoderAddImageFrame(settings, &format, samples, size) != JXL_ENC_SUCCESS)
        return fail("jxl: the encoder refused the picture");
    JxlEncoderCloseInput(enc.get());
    return drain(enc.get());
}

Expected<Buffer> recompressJpegAsJxl(Bytes jpeg) {
    const auto enc = JxlEncoderMake(nullptr);
    if (!enc) return fail("jxl: not enough memory");
    // The JPEG's own markers (EXIF, XMP, ICC and the rest) are part of what is kept.
    if (JxlEncoderStoreJPEGMetadata(enc.get(), JXL_TRUE) != JXL_ENC_SUCCESS)
        return fail("jxl: cannot keep the JPEG's reconstruction data");
    JxlEncoderFrameSettings* settings = JxlEncoderFrameSettingsCreate(enc.get(), nullptr);
    if (!settings) return fail("jxl: not enough memory");
    JxlEncoderFrameSettingsSetOption(settings, JXL_ENC_FRAME_SETTING_EFFORT, kEffort);
    if (JxlEncoderAddJPEGFrame(settings, jpeg.data(), jpeg.size()) != JXL_ENC_SUCCESS)
        return fail("jxl: this JPEG cannot be stored for exact reconstruction");
    JxlEncoderCloseInput(enc.get());
    return drain(enc.get());
}

}  // namespace marrowfen::converter::codecs
