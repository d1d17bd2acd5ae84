#pragma once
// An SVG document made safe to hand to librsvg. librsvg 2.54 reads whatever a
// document points at (pictures, other documents, style sheets, XInclude text) from
// the drawing's folder, through gdk-pixbuf and without any size limit, and cannot
// be interrupted once drawing. So the document is parsed here first and rewritten
// until it needs nothing from outside itself:
//
// - every picture it draws is read here, from a regular, visible image file in the
//   drawing's folder or below (or from a data: URL), decoded by the engine's own
//   decoders under the same pixel limit, and handed back to librsvg as a PNG data
//   URL; a picture that cannot be drawn fails the drawing;
// - XInclude, external entities, external style sheets and references to other
//   documents fail the drawing;
// - the work its filters ask for is counted, so that the caller can refuse a
//   drawing whose filters would take minutes at the size it is to be drawn.
//
// The result is UTF-8 text without a DTD, whatever the input's encoding or
// compression, and librsvg is given no base to load anything from.

#include <cstdint>
#include <string>

#include "codec.hpp"

namespace marrowfen::converter::codecs {

// Filter passes a drawing asks for: passes over the whole picture, and passes over
// areas of known size, in square user units.
struct FilterWork {
    double whole = 0;
    double area = 0;
    FilterWork& operator+=(const FilterWork& other);
};

struct SvgDocument {
    std::string xml;
    FilterWork filters;
};

// Where a drawing's pictures may come from.
struct SvgPlace {
    std::string dir;   // the folder relative references start from; empty: none at all
    std::string root;  // the real path of the folder no picture may leave
    int depth = 0;     // how deep inside other drawings this one is drawn
    // Whether the pictures are wanted: measuring a drawing reads none of them.
    bool pictures = true;
};
SvgPlace svgPlaceOf(const std::string& path);

Expected<SvgDocument> prepareSvg(Bytes data, const SvgPlace& place);

// A drawing used as a picture of another drawing, drawn at its own size under the
// same limits (defined beside decodeSvg).
Expected<Image> drawSvgPicture(Bytes data, const SvgPlace& place);

// Filter work at or above this many pixel passes fails the drawing: some ten
// seconds of filtering on one core (librsvg takes 60 to 130 ns a pixel and pass).
inline constexpr double kMaxFilterWork = double(kMaxPixels) / 2;

}  // namespace marrowfen::converter::codecs
