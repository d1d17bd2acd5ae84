// SVG through librsvg. A drawing has no pixels of its own, so it is drawn at the
// size the caller plans (the conversion's crop and resize, or a thumbnail's box),
// and stays sharp at any size.
//
// librsvg never reads a file here: the document it is given has been made
// self-contained first (svg_document.hpp), with every picture it draws already
// checked and inside it, and it gets no base to load anything else from.

#include <cairo.h>
#include <gio/gio.h>
#include <librsvg/rsvg.h>

#include <cmath>
#include <condition_variable>
#include <cstring>
#include <memory>
#include <mutex>
#include <optional>
#include <stop_token>
#include <thread>

#include "codec.hpp"
#include "converter/run_stop.hpp"
#include "svg_document.hpp"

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
    // The area of the document's user space that is that picture, and the size of
    // the viewport librsvg lays the document out in.
    double areaX = 0, areaY = 0, areaWidth = 0, areaHeight = 0;
    double layoutWidth = 0, layoutHeight = 0;
    FilterWork filters;
};

constexpr double kDefaultLongSide = 1024;

// A length in CSS pixels at 96 dpi; NaN for a percentage or a length relative to
// a font's size that is not known here.
double cssPixels(const RsvgLength& length) {
    switch (length.unit) {
        case RSVG_UNIT_PX: return length.length;
        case RSVG_UNIT_IN: return length.length * 96;
        case RSVG_UNIT_CM: return length.length * 96 / 2.54;
        case RSVG_UNIT_MM: return length.length * 96 / 25.4;
        case RSVG_UNIT_PT: return length.length * 96 / 72;
        case RSVG_UNIT_PC: return length.length * 96 / 6;
        default: return std::nan("");
    }
}

bool positive(double v) {
    return v > 0 && std::isfinite(v);
}

void setArea(Document& doc, double x, double y, double w, double h) {
    doc.areaX = x, doc.areaY = y, doc.areaWidth = w, doc.areaHeight = h;
    doc.layoutWidth = w, doc.layoutHeight = h;
}

Expected<Document> open(Bytes data, const SvgPlace& place) {
    auto prepared = prepareSvg(data, place);
    if (!prepared) return fail(prepared.error());
    Document doc;
    doc.filters = prepared->filters;
    // The document holds its pictures as data: URLs, which may be longer than
    // libxml2 allows by default; everything it holds was checked already.
    doc.handle.reset(rsvg_handle_new_with_flags(RSVG_HANDLE_FLAG_UNLIMITED));
    if (!doc.handle) return fail("svg: not enough memory");
    RsvgHandle* h = doc.handle.get();
    rsvg_handle_set_dpi(h, 96);
    std::unique_ptr<GInputStream, GObjectDeleter> stream(g_memory_input_stream_new_from_data(
        prepared->xml.data(), static_cast<gssize>(prepared->xml.size()), nullptr));
    GError* error = nullptr;
    if (!rsvg_handle_read_stream_sync(h, stream.get(), nullptr, &error))
        return fail(svgError(error, "cannot read the document"));

    double w = 0, hgt = 0;
    if (rsvg_handle_get_intrinsic_size_in_pixels(h, &w, &hgt) && positive(w) && positive(hgt)) {
        doc.width = w, doc.height = hgt;
        setArea(doc, 0, 0, w, hgt);
        return doc;
    }
    gboolean hasWidth = FALSE, hasHeight = FALSE, hasViewBox = FALSE;
    RsvgLength lw{}, lh{};
    RsvgRectangle viewBox{};
    rsvg_handle_get_intrinsic_dimensions(h, &hasWidth, &lw, &hasHeight, &lh, &hasViewBox, &viewBox);
    if (hasViewBox && positive(viewBox.width) && positive(viewBox.height)) {
        // One side given in absolute units and the other not (a percentage): the
        // viewBox's shape gives the other.
        const double pw = hasWidth ? cssPixels(lw) : std::nan("");
        const double ph = hasHeight ? cssPixels(lh) : std::nan("");
        double ow = viewBox.width, oh = viewBox.height;
        if (positive(pw) && !positive(ph)) {
            ow = pw, oh = pw * viewBox.height / viewBox.width;
        } else if (positive(ph) && !positive(pw)) {
            oh = ph, ow = ph * viewBox.width / viewBox.height;
        }
        doc.width = ow, doc.height = oh;
        setArea(doc, 0, 0, ow, oh);
        return doc;
    }
    // Neither a size nor a viewBox: the box of what it draws, wherever that lies
    // in its user space, is the picture.
    const RsvgRectangle layout{0, 0, kDefaultLongSide, kDefaultLongSide};
    RsvgRectangle ink{}, logical{};
    error = nullptr;
    double x = 0, y = 0, extentW = 0, extentH = 0;
    if (rsvg_handle_get_geometry_for_layer(h, nullptr, &layout, &ink, &logical, &error)) {
        x = ink.x, y = ink.y, extentW = ink.width, extentH = ink.height;
    } else if (error) {
        g_error_free(error);
    }
    if (!(positive(extentW) && positive(extentH) && std::isfinite(x) && std::isfinite(y))) {
        x = y = 0;
        extentW = extentH = kDefaultLongSide;
    }
    const double scale = kDefaultLongSide / std::max(extentW, extentH);
    doc.width = extentW * scale;
    doc.height = extentH * scale;
    doc.areaX = x, doc.areaY = y, doc.areaWidth = extentW, doc.areaHeight = extentH;
    doc.layoutWidth = layout.width, doc.layoutHeight = layout.height;
    return doc;
}

int wholePixels(double v) {
    return static_cast<int>(std::min(std::ceil(v - 1e-6), double{INT32_MAX}));
}

Expected<Image> draw(const Document& doc, const DecodeHint& hint);

}  // namespace

Expected<std::pair<int, int>> svgSize(Bytes data, const std::string& path) {
    SvgPlace place = svgPlaceOf(path);
    place.pictures = false;
    auto doc = open(data, place);
    if (!doc) return fail(doc.error());
    return std::pair{wholePixels(doc->width), wholePixels(doc->height)};
}

Expected<Image> decodeSvg(Bytes data, const std::string& path, const DecodeHint& hint) {
    auto doc = open(data, svgPlaceOf(path));
    if (!doc) return fail(doc.error());
    return draw(*doc, hint);
}

Expected<Image> drawSvgPicture(Bytes data, const SvgPlace& place) {
    auto doc = open(data, place);
    if (!doc) return fail(doc.error());
    return draw(*doc, {});
}

namespace {

// One drawing of the document onto the surface: the planned region of the picture
// fills it, the scale possibly differing between the axes.
Expected<void> drawOnce(RsvgHandle* handle, cairo_surface_t* surface, double sx, double sy,
                        double dx, double dy, const RsvgRectangle& viewport) {
    std::unique_ptr<cairo_t, CairoDeleter> cr(cairo_create(surface));
    cairo_scale(cr.get(), sx, sy);
    cairo_translate(cr.get(), dx, dy);
    GError* error = nullptr;
    if (!rsvg_handle_render_document(handle, cr.get(), &viewport, &error))
        return fail(svgError(error, "cannot draw the document"));
    if (cairo_status(cr.get()) != CAIRO_STATUS_SUCCESS)
        return fail(std::string("svg: ") + cairo_status_to_string(cairo_status(cr.get())));
    return {};
}

// Draws as drawOnce does, but a stop of the run ends the wait at once: librsvg
// cannot be interrupted, so the drawing goes on, on a thread of its own that
// keeps the document and the surface alive until it is done, and nobody looks at
// its pixels. Filters make some drawings take seconds (bounded, see
// kMaxFilterWork); Cancel should not wait for them.
Expected<void> render(RsvgHandle* handle, cairo_surface_t* surface, double sx, double sy,
                      double dx, double dy, const RsvgRectangle& viewport) {
    const std::stop_token stop = RunStop::current();
    if (!stop.stop_possible()) return drawOnce(handle, surface, sx, sy, dx, dy, viewport);
    if (stop.stop_requested()) {
        RunStop::giveUp();
        return fail("svg: the run was stopped");
    }

    struct Drawing {
        std::mutex mutex;
        std::condition_variable_any done;
        std::optional<Expected<void>> outcome;
    };
    auto drawing = std::make_shared<Drawing>();
    g_object_ref(handle);
    cairo_surface_reference(surface);
    std::thread([=] {
        std::unique_ptr<RsvgHandle, GObjectDeleter> ownHandle(handle);
        std::unique_ptr<cairo_surface_t, SurfaceDeleter> ownSurface(surface);
        auto outcome = drawOnce(handle, surface, sx, sy, dx, dy, viewport);
        std::lock_guard lock(drawing->mutex);
        drawing->outcome = std::move(outcome);
        drawing->done.notify_all();
    }).detach();

    std::unique_lock lock(drawing->mutex);
    if (!drawing->done.wait(lock, stop, [&] { return drawing->outcome.has_value(); })) {
        RunStop::giveUp();
        return fail("svg: the run was stopped");
    }
    return std::move(*drawing->outcome);
}

Expected<Image> draw(const Document& doc, const DecodeHint& hint) {
    VectorPlan plan{0, 0, 1, 1, std::max(1, wholePixels(doc.width)),
                    std::max(1, wholePixels(doc.height))};
    if (hint.vector) plan = hint.vector(doc.width, doc.height);
    if (plan.width <= 0 || plan.height <= 0 || !(plan.w > 0) || !(plan.h > 0)) return Image{};
    if (auto ok = checkPixelLimit(static_cast<std::uint64_t>(plan.width),
                                  static_cast<std::uint64_t>(plan.height));
        !ok)
        return fail(ok.error());
    if (plan.width > kMaxSide || plan.height > kMaxSide)
        return fail("svg: " + std::to_string(plan.width) + "x" + std::to_string(plan.height) +
                    " is too large to draw (at most " + std::to_string(kMaxSide) +
                    " pixels a side)");
    // The planned region of the picture fills the raster; the scale may differ
    // between the axes when the resize asks for an exact size.
    const double sx = plan.width / (plan.w * doc.areaWidth);
    const double sy = plan.height / (plan.h * doc.areaHeight);
    // librsvg cannot be stopped once it draws, so filters that would run for
    // minutes are refused before (each pass costs about the pixels it covers):
    // a drawing a stopped run leaves behind must not hold a core for long.
    const double pixels = double(plan.width) * double(plan.height);
    const double work = doc.filters.whole * pixels + doc.filters.area * sx * sy;
    if (!(work < kMaxFilterWork))
        return fail("svg: the filters of this drawing are too costly to draw at " +
                    std::to_string(plan.width) + "x" + std::to_string(plan.height));

    std::unique_ptr<cairo_surface_t, SurfaceDeleter> surface(
        cairo_image_surface_create(CAIRO_FORMAT_ARGB32, plan.width, plan.height));
    if (cairo_surface_status(surface.get()) != CAIRO_STATUS_SUCCESS)
        return fail("svg: cannot allocate the picture");
    const RsvgRectangle viewport{-doc.areaX, -doc.areaY, doc.layoutWidth, doc.layoutHeight};
    if (auto drawn = render(doc.handle.get(), surface.get(), sx, sy, -plan.x * doc.areaWidth,
                            -plan.y * doc.areaHeight, viewport);
        !drawn)
        return fail(drawn.error());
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

}  // namespace

}  // namespace marrowfen::converter::codecs
