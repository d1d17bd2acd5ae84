// WebP through libwebp. Both directions use straight (not premultiplied) RGBA, so
// semi-transparent pixels keep their colour.

#include <webp/decode.h>
#include <webp/demux.h>
#include <webp/encode.h>
#include <webp/mux.h>

#include <cstring>
#include <memory>

#include "codec.hpp"
#include "converter/metadata/exif.hpp"
#include "converter/metadata/orientation.hpp"

namespace marrowfen::converter::codecs {

namespace {

// Owns a WebPPicture for the lossless encoder. It is initialised on construction and freed on
// every return, including the failure return after a partial import or encode.
struct Picture {
    WebPPicture pic;
    Picture() { WebPPictureInit(&pic); }
    ~Picture() { WebPPictureFree(&pic); }
};

// libwebp reads straight RGBA; an Rgba8 image is used as it is, others converted.
struct Rgba {
    // Filled only when the source is not Rgba8, and `image` then points here. Copying or moving an
    // Rgba would leave `image` aiming at the old object's member.
    Image converted;
    const Image* image;
    explicit Rgba(const Image& source) : image(&source) {
        if (source.layout != Layout::Rgba8) {
            converted = toRgba8(source);
            image = &converted;
        }
    }
};

// Collects the lossless encoder's output in memory. The destructor clears it, so the bytes must be
// copied out before this object goes out of scope.
struct MemoryWriter {
    WebPMemoryWriter writer;
    MemoryWriter() { WebPMemoryWriterInit(&writer); }
    ~MemoryWriter() { WebPMemoryWriterClear(&writer); }
};

// Lets unique_ptr delete the animation decoder on every exit from firstFrame.
struct AnimDecoderDeleter {
    void operator()(WebPAnimDecoder* d) const { WebPAnimDecoderDelete(d); }
};

// The first frame as a viewer shows it: drawn on the animation's canvas, which may
// be larger than the frame and is transparent where the frame leaves it empty.
Expected<Image> firstFrame(Bytes data, int width, int height) {
    WebPAnimDecoderOptions options;
    if (!WebPAnimDecoderOptionsInit(&options)) return fail("webpDecodeRGBA: failed");
    // MODE_RGBA gives non-premultiplied samples, matching the rest of this file. use_threads = 0
    // keeps decoding on the calling thread.
    options.color_mode = MODE_RGBA;
    options.use_threads = 0;
    const WebPData input{data.data(), data.size()};
    std::unique_ptr<WebPAnimDecoder, AnimDecoderDeleter> decoder(
        WebPAnimDecoderNew(&input, &options));
    if (!decoder) return fail("webpDecodeRGBA: failed");
    WebPAnimInfo info;
    // The canvas must have the size WebPGetFeatures reported. That size passed the pixel limit and
    // sizes the Image the canvas is copied into.
    if (!WebPAnimDecoderGetInfo(decoder.get(), &info) || info.canvas_width != std::uint32_t(width) ||
        info.canvas_height != std::uint32_t(height))
        return fail("webpDecodeRGBA: failed");
    std::uint8_t* canvas = nullptr;
    int timestamp = 0;
    // Only one GetNext call is made, so later frames and the timestamp are ignored.
    if (!WebPAnimDecoderGetNext(decoder.get(), &canvas, &timestamp) || !canvas)
        return fail("webpDecodeRGBA: failed");
    Image image = Image::make(width, height, Layout::Rgba8);
    std::memcpy(image.pixels.data(), canvas, image.pixels.size());
    return image;
}

// Only the extended format (a VP8X chunk first) has room for ICCP, EXIF and XMP
// chunks; a simple file is not handed to the demuxer at all.
void readMetadata(Bytes data, ImageMetadata& meta) {
    // A RIFF header is 12 bytes, so the first chunk's FourCC starts at offset 12 and 16 bytes are
    // needed to read it. Shorter files, or files whose first chunk is VP8 or VP8L, leave meta
    // untouched.
    if (data.size() < 16 || std::memcmp(data.data() + 12, "VP8X", 4) != 0) return;
    const WebPData whole{data.data(), data.size()};
    WebPDemuxer* demux = WebPDemux(&whole);
    if (!demux) return;
    auto chunk = [&](const char* fourcc, std::vector<std::uint8_t>& into) {
        WebPChunkIterator it;
        // Index 1 asks for the first chunk with this FourCC, so later duplicates are ignored. A
        // missing chunk leaves the target vector as it was.
        if (WebPDemuxGetChunk(demux, fourcc, 1, &it)) {
            into.assign(it.chunk.bytes, it.chunk.bytes + it.chunk.size);
            WebPDemuxReleaseChunkIterator(&it);
        }
    };
    chunk("ICCP", meta.icc);
    chunk("EXIF", meta.exif);
    chunk("XMP ", meta.xmp);
    WebPDemuxDelete(demux);
    // Some writers keep JPEG's "Exif\0\0" in front of the TIFF structure.
    const auto bare = metadata::withoutExifPrefix(meta.exif);
    // Reassigns only when a prefix was actually removed, copying the remaining bytes into a fresh
    // vector before it replaces meta.exif.
    if (bare.size() != meta.exif.size())
        meta.exif = std::vector<std::uint8_t>(bare.begin(), bare.end());
}

// The encoded picture in an extended-format file with the metadata chunks, or
// as it is when there are none.
Expected<Buffer> withMetadata(Buffer encoded, const ImageMetadata& metadata, const char* what) {
    // With no metadata the encoder output is returned unchanged, which may be a simple VP8 or VP8L
    // file rather than the extended format.
    if (metadata.exif.empty() && metadata.xmp.empty() && metadata.icc.empty()) return encoded;
    WebPMux* mux = WebPMuxNew();
    if (!mux) return fail(std::string(what) + ": failed");
    const WebPData image{encoded.data(), encoded.size()};
    // copy_data 0 makes the mux refer to encoded's bytes without copying them, so encoded must
    // stay alive until WebPMuxAssemble has run.
    bool ok = WebPMuxSetImage(mux, &image, 0) == WEBP_MUX_OK;
    auto chunk = [&](const char* fourcc, const std::vector<std::uint8_t>& bytes) {
        // After the first failing step the remaining chunks are skipped. An empty vector adds no
        // chunk.
        if (!ok || bytes.empty()) return;
        const WebPData data{bytes.data(), bytes.size()};
        // copy_data 1 copies the chunk bytes into the mux.
        ok = WebPMuxSetChunk(mux, fourcc, &data, 1) == WEBP_MUX_OK;
    };
    chunk("ICCP", metadata.icc);
    chunk("EXIF", metadata.exif);
    chunk("XMP ", metadata.xmp);
    WebPData assembled{nullptr, 0};
    ok = ok && WebPMuxAssemble(mux, &assembled) == WEBP_MUX_OK;
    WebPMuxDelete(mux);
    if (!ok) {
        // Releases whatever WebPMuxAssemble may have produced before failing; assembled starts as
        // {nullptr, 0}.
        WebPDataClear(&assembled);
        return fail(std::string(what) + ": failed");
    }
    Buffer out(assembled.bytes, assembled.bytes + assembled.size);
    WebPDataClear(&assembled);
    return out;
}

}  // namespace

Expected<Image> decodeWebp(Bytes data, const DecodeHint& hint) {
    // Empty input is rejected before libwebp sees it.
    if (data.empty()) return fail("webpDecodeRGBA: bad arguments");
    WebPBitstreamFeatures features;
    if (WebPGetFeatures(data.data(), data.size(), &features) != VP8_STATUS_OK)
        return fail("webpDecodeRGBA: failed");
    const int width = features.width, height = features.height;
    // The canvas is checked before libwebp allocates it.
    if (auto ok =
            checkPixelLimit(static_cast<std::uint64_t>(width), static_cast<std::uint64_t>(height));
        !ok)
        return fail(ok.error());
    // Animated files ignore hint.reduce and always decode at full canvas size. Metadata is read
    // only when the frame decoded.
    if (features.has_animation) {
        auto frame = firstFrame(data, width, height);
        if (frame) readMetadata(data, frame->metadata);
        return frame;
    }
    ImageMetadata meta;
    readMetadata(data, meta);
    // libwebp can scale while it decodes, averaging whole areas of the picture
    // before it turns them into RGB: offered in the same steps as JPEG's.
    int outW = width, outH = height;
    if (hint.reduce) {
        // When the EXIF orientation swaps sides, the offer gives sizes as displayed. For example,
        // 4000x3000 turned 90 degrees, at a factor of 8, offers {3000, 4000, 375, 500}.
        const bool sideways = metadata::swapsSides(metadata::exifOrientation(meta.exif));
        // The strongest reduction is tried first and the first accepted offer wins; if none is
        // accepted, the full size is kept. Sizes round up, so a width of 1001 at a factor of 8
        // gives 126.
        for (const int by : {8, 4, 2}) {
            const int rw = (width + by - 1) / by, rh = (height + by - 1) / by;
            const ReducedDecode offer = sideways ? ReducedDecode{height, width, rh, rw}
                                                 : ReducedDecode{width, height, rw, rh};
            if (hint.reduce(offer)) {
                outW = rw, outH = rh;
                break;
            }
        }
    }
    Image image = Image::make(outW, outH, Layout::Rgba8);
    // At full size the decoder writes straight into the image buffer with its stride.
    if (outW == width && outH == height) {
        if (!WebPDecodeRGBAInto(data.data(), data.size(), image.pixels.data(),
                                image.pixels.size(), static_cast<int>(image.stride())))
            return fail("webpDecodeRGBA: failed");
    } else {
        WebPDecoderConfig config;
        if (!WebPInitDecoderConfig(&config)) return fail("webpDecodeRGBA: failed");
        config.options.use_scaling = 1;
        config.options.scaled_width = outW;
        config.options.scaled_height = outH;
        config.output.colorspace = MODE_RGBA;
        // External memory makes libwebp decode into image.pixels. WebPFreeDecBuffer then releases
        // only libwebp's own buffers, not these pixels.
        config.output.is_external_memory = 1;
        config.output.u.RGBA.rgba = image.pixels.data();
        config.output.u.RGBA.stride = static_cast<int>(image.stride());
        config.output.u.RGBA.size = image.pixels.size();
        const VP8StatusCode status = WebPDecode(data.data(), data.size(), &config);
        WebPFreeDecBuffer(&config.output);
        if (status != VP8_STATUS_OK) return fail("webpDecodeRGBA: failed");
    }
    // Metadata is attached only after the pixels decoded.
    image.metadata = std::move(meta);
    return image;
}

Expected<Buffer> encodeWebpLossy(const Image& image, float quality, const ImageMetadata& metadata) {
    if (image.empty()) return fail("webpEncodeRGBA: bad arguments");
    const Rgba in(image);
    const Image& rgba = *in.image;
    std::uint8_t* output = nullptr;
    // libwebp allocates output; both the success and failure paths release it with WebPFree.
    const std::size_t size = WebPEncodeRGBA(rgba.pixels.data(), rgba.width, rgba.height,
                                            static_cast<int>(rgba.stride()), quality, &output);
    if (size == 0 || !output) {
        WebPFree(output);
        return fail("webpEncodeRGBA: failed");
    }
    Buffer out(output, output + size);
    WebPFree(output);
    return withMetadata(std::move(out), metadata, "webpEncodeRGBA");
}

Expected<Buffer> encodeWebpLossless(const Image& image, const ImageMetadata& metadata) {
    if (image.empty()) return fail("webpEncodeLosslessRGBA: bad arguments");
    const Rgba in(image);
    const Image& rgba = *in.image;
    WebPConfig config;
    if (!WebPConfigInit(&config)) return fail("webpEncodeLosslessRGBA: failed");
    config.lossless = 1;
    // In lossless mode quality sets compression effort, not fidelity, so 100 means the slowest and
    // smallest encoding.
    config.quality = 100;
    // exact 0 lets the encoder change the RGB values under fully transparent pixels to compress
    // better. Visible pixels stay exact.
    config.exact = 0;
    Picture picture;
    MemoryWriter memory;
    // use_argb selects the ARGB picture that lossless encoding works on.
    picture.pic.use_argb = 1;
    picture.pic.width = rgba.width;
    picture.pic.height = rgba.height;
    // WebPMemoryWrite appends each piece of output to memory.writer through custom_ptr.
    picture.pic.writer = WebPMemoryWrite;
    picture.pic.custom_ptr = &memory.writer;
    if (!WebPPictureImportRGBA(&picture.pic, rgba.pixels.data(), static_cast<int>(rgba.stride())) ||
        !WebPEncode(&config, &picture.pic))
        return fail("webpEncodeLosslessRGBA: failed");
    // The bytes are copied into a Buffer before the MemoryWriter destructor clears them on return.
    return withMetadata(Buffer(memory.writer.mem, memory.writer.mem + memory.writer.size),
                        metadata, "webpEncodeLosslessRGBA");
}

}  // namespace marrowfen::converter::codecs
