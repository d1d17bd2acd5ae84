// SVG through librsvg. A drawing has no pixels of its own, so it is drawn at the
// size the caller plans (the conversion's crop and resize, or a thumbnail's box),
// and stays sharp at any size.
//
// librsvg loads a referenced file (an <image>, an XInclude) only from the SVG's own
// folder or below it, and never over the network; that is why the file's path is
// handed to it as the base. An SVG decoded without a path loads nothing at all.

#include <cairo.h>
#include <gio/gio.h>
#include <librsvg/rsvg.h>

#include <cmath>
#include <cstring>
#include <memory>

#include "codec.hpp"

namespace marrowfen::converter::codecs {

namespace {

struct GObjectDeleter {
    void operator()(void* p) const { g_object_unref(p); }
};
struct SurfaceDeleter {
    void operator()(cairo_surface_t* s) const { cairo_surface_destroy(s); }
};
struct CairoDeleter {
    void operator()(cairo_t* c) const { cairo_destroy(c); }
};

// Takes ownership of a GError and turns it into "svg: <message>".
Error svgError(GError* error, const char* fallback) {
    std::string message = std::string("svg: ") + (error && error->message ? error->message : fallback);
    if (error) g_error_free(error);
    return Error(std::move(message));
}

// cairo's image surfaces are limited to 32767 pixels a side.
constexpr int kMaxSide = 32767;

struct Document {
    std::unique_ptr<RsvgHandle, GObjectDeleter> handle;
    // The picture's own size in CSS pixels: its width and height, else its viewBox,
    // else the extent of what it draws scaled to 1024 pixels on the longer side.
    double width = 0, height = 0;
    // The area of the document's user space that is that picture.
    double viewportWidth = 0, viewportHeight = 0;
};

constexpr double kDefaultLongSide = 1024;

Expected<Document> open(Bytes data, const std::string& path) {
    Document doc;
    doc.handle.reset(rsvg_handle_new_with_flags(RSVG_HANDLE_FLAGS_NONE));
    if (!doc.handle) return fail("svg: not enough memory");
    RsvgHandle* h = doc.handle.get();
    if (!path.empty()) {
        std::unique_ptr<GFile, GObjectDeleter> base(g_file_new_for_path(path.c_str()));
        rsvg_handle_set_base_gfile(h, base.get());
    }
    rsvg_handle_set_dpi(h, 96);
    std::unique_ptr<GInputStream, GObjectDeleter> stream(
        g_memory_input_stream_new_from_data(data.data(), static_cast<gssize>(data.size()), nullptr));
    GError* error = nullptr;
    if (!rsvg_handle_read_stream_sync(h, stream.get(), nullptr, &error))
        return fail(svgError(error, "cannot read the document"));

    double w = 0, hgt = 0;
    if (rsvg_handle_get_intrinsic_size_in_pixels(h, &w, &hgt) && w > 0 && hgt > 0 &&
        std::isfinite(w) && std::isfinite(hgt)) {
        doc.width = doc.viewportWidth = w;
        doc.height = doc.viewportHeight = hgt;
        return doc;
    }
    gboolean hasWidth = FALSE, hasHeight = FALSE, hasViewBox = FALSE;
    RsvgLength lw{}, lh{};
    RsvgRectangle viewBox{};
    rsvg_handle_get_intrinsic_dimensions(h, &hasWidth, &lw, &hasHeight, &lh, &hasViewBox, &viewBox);
    if (hasViewBox && viewBox.width > 0 && viewBox.height > 0 && std::isfinite(viewBox.width) &&
        std::isfinite(viewBox.height)) {
        doc.width = doc.viewportWidth = viewBox.width;
        doc.height = doc.viewportHeight = viewBox.height;
        return doc;
    }
    // Neither a size nor a viewBox: the drawing's own extent, measured from the
    // origin of its user space, gives the shape.
    RsvgRectangle ink{}, logical{};
    error = nullptr;
    double extentW = 0, extentH = 0;
    if (rsvg_handle_get_geometry_for_element(h, nullptr, &ink, &logical, &error)) {
        extentW = ink.x + ink.width;
        extentH = ink.y + ink.height;
    } else if (error) {
        g_error_free(error);
    }
    if (!(extentW > 0 && extentH > 0 && std::isfinite(extentW) && std::isfinite(extentH)))
        extentW = extentH = kDefaultLongSide;
    const double scale = kDefaultLongSide / std::max(extentW, extentH);
    doc.viewportWidth = extentW;
    doc.viewportHeight = extentH;
    doc.width = extentW * scale;
    doc.height = extentH * scale;
    return doc;
}

int wholePixels(double v) {
    return static_cast<int>(std::min(std::ceil(v - 1e-6), double{INT32_MAX}));
}

}  // namespace

Expected<std::pair<int, int>> svgSize(Bytes data, const std::string& path) {
    auto doc = open(data, path);
    if (!doc) return fail(doc.error());
    return std::pair{wholePixels(doc->width), wholePixels(doc->height)};
}

Expected<Image> decodeSvg(Bytes data, const std::string& path, const DecodeHint& hint) {
    auto doc = open(data, path);
    if (!doc) return fail(doc.error());

    VectorPlan plan{0, 0, 1, 1, std::max(1, wholePixels(doc->width)),
                    std::max(1, wholePixels(doc->height))};
    if (hint.vector) plan = hint.vector(doc->width, doc->height);
    if (plan.width <= 0 || plan.height <= 0 || !(plan.w > 0) || !(plan.h > 0)) return Image{};
    if (auto ok = checkPixelLimit(static_cast<std::uint64_t>(plan.width),
                                  static_cast<std::uint64_t>(plan.height));
        !ok)
        return fail(ok.error());
    if (plan.width > kMaxSide || plan.height > kMaxSide)
        return fail("svg: " + std::to_string(plan.width) + "x" + std::to_string(plan.height) +
                    " is too large to draw (at most " + std::to_string(kMaxSide) +
                    " pixels a side)");

    std::unique_ptr<cairo_surface_t, SurfaceDeleter> surface(
        cairo_image_surface_create(CAIRO_FORMAT_ARGB32, plan.width, plan.height));
    if (cairo_surface_status(surface.get()) != CAIRO_STATUS_SUCCESS)
        return fail("svg: cannot allocate the picture");
    {
        std::unique_ptr<cairo_t, CairoDeleter> cr(cairo_create(surface.get()));
        // The planned region of the picture fills the raster; the scale may differ
        // between the axes when the resize asks for an exact size.
        const double vw = doc->viewportWidth, vh = doc->viewportHeight;
        cairo_scale(cr.get(), plan.width / (plan.w * vw), plan.height / (plan.h * vh));
        cairo_translate(cr.get(), -plan.x * vw, -plan.y * vh);
        const RsvgRectangle viewport{0, 0, vw, vh};
        GError* error = nullptr;
        if (!rsvg_handle_render_document(doc->handle.get(), cr.get(), &viewport, &error))
            return fail(svgError(error, "cannot draw the document"));
        if (cairo_status(cr.get()) != CAIRO_STATUS_SUCCESS)
            return fail(std::string("svg: ") + cairo_status_to_string(cairo_status(cr.get())));
    }
    cairo_surface_flush(surface.get());

    // cairo keeps premultiplied native-endian ARGB words; the engine wants straight
    // RGBA bytes.
    Image image = Image::make(plan.width, plan.height, Layout::Rgba8);
    const std::uint8_t* base = cairo_image_surface_get_data(surface.get());
    const int stride = cairo_image_surface_get_stride(surface.get());
    for (int y = 0; y < plan.height; ++y) {
        const auto* src = reinterpret_cast<const std::uint32_t*>(base + std::size_t(y) * stride);
        std::uint8_t* dst = image.row(y);
        for (int x = 0; x < plan.width; ++x, dst += 4) {
            const std::uint32_t p = src[x];
            const unsigned a = p >> 24;
            unsigned rgb[3] = {(p >> 16) & 255, (p >> 8) & 255, p & 255};
            if (a != 0 && a != 255)
                for (unsigned& c : rgb) c = std::min(255u, (c * 255 + a / 2) / a);
            dst[0] = static_cast<std::uint8_t>(rgb[0]);
            dst[1] = static_cast<std::uint8_t>(rgb[1]);
            dst[2] = static_cast<std::uint8_t>(rgb[2]);
            dst[3] = static_cast<std::uint8_t>(a);
        }
    }
    return image;
}

}  // namespace marrowfen::converter::codecs
