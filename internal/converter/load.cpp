// loadImage: the whole file is read into memory once and handed to one decoder,
// chosen by the first bytes, so a misnamed file (a HEIC called .webp, an SVG called
// .tif, a DNG called .tif) decodes as what it is; camera RAWs without a mark of their
// own go to LibRaw by extension. Whatever the decoder,
// the picture leaves here in sRGB and upright, so conversions, thumbnails,
// previews and watermarks all see what a viewer shows.

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <new>

#include "codecs.hpp"
#include "codecs/codec.hpp"
#include "codecs/raw_preview.hpp"
#include "colour/srgb.hpp"
#include "colour/wide.hpp"
#include "metadata/exif.hpp"
#include "metadata/orientation.hpp"

namespace marrowfen::converter {

namespace {

struct Fd {
    int fd;
    ~Fd() {
        if (fd >= 0) ::close(fd);
    }
};

Expected<codecs::Buffer> readWholeFile(const std::string& path) {
    Fd file{::open(path.c_str(), O_RDONLY | O_CLOEXEC)};
    if (file.fd < 0) return fail(codecs::systemError("open", path, errno));
    struct stat st {};
    std::size_t expected = 0;
    if (::fstat(file.fd, &st) == 0 && S_ISREG(st.st_mode) && st.st_size > 0)
        expected = static_cast<std::size_t>(st.st_size);

    // One byte beyond the size the file claims shows whether it grew meanwhile.
    codecs::Buffer data(expected + 1);
    std::size_t used = 0;
    for (;;) {
        if (used == data.size()) data.resize(data.size() * 2);
        const ssize_t n = ::read(file.fd, data.data() + used, data.size() - used);
        if (n < 0) {
            if (errno == EINTR) continue;
            return fail(codecs::systemError("read", path, errno));
        }
        if (n == 0) break;
        used += static_cast<std::size_t>(n);
    }
    data.resize(used);
    return data;
}

// The text after the last "." of the final path element, lower-cased; empty when
// that element has no dot.
std::string extensionOf(const std::string& path) {
    const auto slash = path.find_last_of("/\\");
    const auto dot = path.rfind('.');
    if (dot == std::string::npos || (slash != std::string::npos && dot < slash)) return {};
    std::string ext = path.substr(dot + 1);
    for (char& c : ext)
        if (c >= 'A' && c <= 'Z') c = static_cast<char>(c - 'A' + 'a');
    return ext;
}

Expected<Image> decodeBySignature(codecs::Bytes data, const std::string& path,
                                  const DecodeHint& hint) {
    switch (codecs::sniff(data)) {
        case codecs::Signature::Gif:
            return codecs::decodeGif(data);
        case codecs::Signature::Jpeg:
            return codecs::decodeJpeg(data, hint);
        case codecs::Signature::Png:
            return codecs::decodePng(data);
        case codecs::Signature::WebP:
            return codecs::decodeWebp(data, hint);
        case codecs::Signature::Bmp:
            return codecs::decodeBmp(data);
        case codecs::Signature::Tiff:
            return codecs::decodeTiff(data);
        case codecs::Signature::Heif:
            return codecs::decodeHeif(data);
        case codecs::Signature::Svg:
            return codecs::decodeSvg(data, path, hint);
        case codecs::Signature::Raw:
            return codecs::decodeRaw(data, hint);
        case codecs::Signature::Jxl:
            return codecs::decodeJxl(data);
        case codecs::Signature::None:
            break;
    }
    return fail("image: unknown format");
}

// Colour first, while the pixels are still in the decoder's bit depth; then the
// turn, which a decoder that applies its own (HEIF) has done already.
Image srgbAndUpright(Image image, const DecodeHint& hint) {
    const bool keep = hint.keepWideColour && image.layout != Layout::Gray8 &&
                      image.layout != Layout::Gray16 && colour::isWideGamut(image.metadata.icc);
    if (!keep && (!hint.deferColour || image.layout != Layout::Rgba8))
        colour::convertToSrgb(image);
    if (image.metadata.upright) return image;
    const int orientation = metadata::exifOrientation(image.metadata.exif);
    image = metadata::applyOrientation(std::move(image), orientation);
    image.metadata.upright = true;
    return image;
}

// Only bytes that no signature claims go to the decoder the extension names, so a
// damaged BMP, TIFF or WebP still fails with its own decoder's words.
Expected<Image> decode(const std::string& path, codecs::Bytes bytes, DecodeHint hint) {
    const std::string ext = extensionOf(path);
    const auto signature = codecs::sniff(bytes);
    // Camera RAWs without a mark of their own (older TIFF-based ones and others)
    // are known by their extension; LibRaw recognises the camera from the content.
    if (codecs::isRawExtension(ext) &&
        (signature == codecs::Signature::Tiff || signature == codecs::Signature::None))
        return codecs::decodeRaw(bytes, hint);
    if (signature != codecs::Signature::None) return decodeBySignature(bytes, path, hint);
    if (ext == "bmp") return codecs::decodeBmp(bytes);
    if (ext == "tif" || ext == "tiff") return codecs::decodeTiff(bytes);
    if (ext == "webp") return codecs::decodeWebp(bytes, hint);
    return fail("image: unknown format");
}

}  // namespace

Expected<Image> loadImage(const std::string& path, DecodeHint hint) {
    try {
        // A RAW's thumbnail needs only its preview, not the whole (large) file.
        if (hint.embeddedPreview && codecs::isRawExtension(extensionOf(path))) {
            if (auto preview = codecs::rawPreviewFromFile(path, hint))
                return srgbAndUpright(std::move(*preview), hint);
        }
        auto data = readWholeFile(path);
        if (!data) return fail(data.error());
        auto image = decode(path, codecs::Bytes(*data), hint);
        if (!image) return image;
        return srgbAndUpright(std::move(*image), hint);
    } catch (const std::bad_alloc&) {
        return fail("image: not enough memory to decode " + path);
    } catch (const std::length_error&) {
        return fail("image: not enough memory to decode " + path);
    }
}

}  // namespace marrowfen::converter
