#include "xmp.hpp"

#include <algorithm>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace marrowfen::converter::metadata {

namespace {

// A packet is edited as text rather than parsed and written again: the packet
// stays as its writer laid it out, and each edit is one pass over it, so the
// work stays linear in the packet however it repeats a name.

bool isNameChar(char c) {
    return (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || (c >= '0' && c <= '9') ||
           c == '_' || c == '-' || c == '.' || c == ':';
}

bool isBlank(char c) { return c == ' ' || c == '\t' || c == '\r' || c == '\n'; }

std::size_t skipBlanks(std::string_view s, std::size_t at) {
    while (at < s.size() && isBlank(s[at])) ++at;
    return at;
}

// The prefixes a packet may use for a namespace: the one writers conventionally
// use, and every prefix it declares for that namespace.
std::vector<std::string> prefixesFor(std::string_view s, std::string_view uri,
                                     std::initializer_list<std::string_view> conventional) {
    std::vector<std::string> out(conventional.begin(), conventional.end());
    constexpr std::string_view kXmlns = "xmlns:";
    for (std::size_t at = s.find(kXmlns); at != std::string_view::npos;
         at = s.find(kXmlns, at + 1)) {
        std::size_t p = at + kXmlns.size(), nameEnd = p;
        while (nameEnd < s.size() && isNameChar(s[nameEnd]) && s[nameEnd] != ':') ++nameEnd;
        if (nameEnd == p) continue;
        std::size_t q = skipBlanks(s, nameEnd);
        if (q >= s.size() || s[q] != '=') continue;
        q = skipBlanks(s, q + 1);
        if (q >= s.size() || (s[q] != '"' && s[q] != '\'')) continue;
        if (s.substr(q + 1, uri.size()) != uri || q + 1 + uri.size() >= s.size() ||
            s[q + 1 + uri.size()] != s[q])
            continue;
        std::string prefix(s.substr(p, nameEnd - p));
        if (std::find(out.begin(), out.end(), prefix) == out.end()) out.push_back(prefix);
    }
    return out;
}

// Where one occurrence of a property `prefix:name` sits.
struct Property {
    std::size_t begin;       // first byte of the whole property (the blank before an
                             // attribute, the "<" of an element)
    std::size_t end;         // one past its last byte
    std::size_t valueBegin;  // its simple value, blanks around it excluded; for an
    std::size_t valueEnd;    // element with child elements both are npos
};

// The property at `at`, where `qname` was found; nullopt when it is only a longer
// name, or not a whole attribute or element. `broken` is set when it starts a
// property that never ends.
std::optional<Property> propertyAt(std::string_view s, std::size_t at, std::string_view qname,
                                   bool& broken) {
    constexpr auto npos = std::string_view::npos;
    const std::size_t after = at + qname.size();
    if (after < s.size() && isNameChar(s[after])) return std::nullopt;
    if (at > 0 && s[at - 1] == '<') {
        // <p:name ...>value</p:name>, <p:name ...><rdf:Alt>...</rdf:Alt></p:name> or <p:name/>
        if (after < s.size() && !isBlank(s[after]) && s[after] != '>' && s[after] != '/')
            return std::nullopt;
        const std::size_t close = s.find('>', after);
        if (close == npos) {
            broken = true;
            return std::nullopt;
        }
        if (s[close - 1] == '/') return Property{at - 1, close + 1, npos, npos};
        const std::string closing = "</" + std::string(qname);
        std::size_t end = s.find(closing, close);
        // The closing tag may hold blanks before its ">".
        const std::size_t endGt = end == npos ? npos : skipBlanks(s, end + closing.size());
        if (endGt == npos || endGt >= s.size() || s[endGt] != '>') {
            broken = true;
            return std::nullopt;
        }
        std::size_t vb = skipBlanks(s, close + 1), ve = end;
        while (ve > vb && isBlank(s[ve - 1])) --ve;
        if (s.substr(close + 1, end - close - 1).find('<') != npos) vb = ve = npos;
        return Property{at - 1, endGt + 1, vb, ve};
    }
    // p:name="value" within a start tag
    if (at > 0 && !isBlank(s[at - 1])) return std::nullopt;
    std::size_t q = skipBlanks(s, after);
    if (q >= s.size() || s[q] != '=') return std::nullopt;
    q = skipBlanks(s, q + 1);
    if (q >= s.size() || (s[q] != '"' && s[q] != '\'')) return std::nullopt;
    const std::size_t closeQuote = s.find(s[q], q + 1);
    if (closeQuote == npos) {
        broken = true;
        return std::nullopt;
    }
    std::size_t vb = skipBlanks(s, q + 1), ve = closeQuote;
    while (ve > vb && isBlank(s[ve - 1])) --ve;
    return Property{at > 0 ? at - 1 : 0, closeQuote + 1, vb, ve};
}

// One pass over the packet: `edit` sees each occurrence of `qname` as a property
// and returns what replaces its value (std::nullopt: keep it), or removes the
// whole property by setting `remove`. False when a property is cut short, which a
// caller removing something treats as "cannot be done safely".
template <typename Edit>
bool rewrite(std::string& s, std::string_view qname, Edit edit) {
    std::string out;
    std::size_t copied = 0;
    bool broken = false;
    // A property is seen whole: the name inside its value or inside a nested
    // property of the same name is not looked at again.
    for (std::size_t at = s.find(qname); at != std::string::npos; at = s.find(qname, at + 1)) {
        const auto p = propertyAt(s, at, qname, broken);
        if (broken) return false;
        if (!p) continue;
        at = p->end - 1;
        bool remove = false;
        const auto value = edit(*p, remove);
        if (remove) {
            out.append(s, copied, p->begin - copied);
            copied = p->end;
        } else if (value && p->valueBegin != std::string::npos) {
            out.append(s, copied, p->valueBegin - copied);
            out.append(*value);
            copied = p->valueEnd;
        }
    }
    if (copied == 0) return true;
    out.append(s, copied);
    s = std::move(out);
    return true;
}

constexpr std::string_view kTiff = "http://ns.adobe.com/tiff/1.0/";
constexpr std::string_view kExif = "http://ns.adobe.com/exif/1.0/";

std::vector<std::string> names(std::string_view s, std::string_view uri,
                               std::initializer_list<std::string_view> conventional,
                               std::string_view local) {
    auto out = prefixesFor(s, uri, conventional);
    for (auto& p : out) p = p + ":" + std::string(local);
    return out;
}

// Removes every occurrence of the property; false when one cannot be cut out.
bool removeAll(std::string& s, const std::vector<std::string>& qnames) {
    for (const auto& q : qnames)
        if (!rewrite(s, q, [](const Property&, bool& remove) -> std::optional<std::string> {
                remove = true;
                return std::nullopt;
            }))
            return false;
    return true;
}

// Sets every occurrence of the property with a simple value to `value`; one whose
// value is a structure is removed, since it cannot be rewritten in place.
void setAll(std::string& s, const std::vector<std::string>& qnames, const std::string& value) {
    for (const auto& q : qnames)
        rewrite(s, q, [&](const Property& p, bool& remove) -> std::optional<std::string> {
            if (p.valueBegin == std::string::npos) remove = true;
            return value;
        });
}

constexpr std::string_view kExifEx = "http://cipa.jp/exif/1.0/";
constexpr std::string_view kAux = "http://ns.adobe.com/exif/1.0/aux/";
constexpr std::string_view kPhotoshop = "http://ns.adobe.com/photoshop/1.0/";
constexpr std::string_view kIptcCore = "http://iptc.org/std/Iptc4xmpCore/1.0/xmlns/";
constexpr std::string_view kIptcExt = "http://iptc.org/std/Iptc4xmpExt/2008-02-29/";

// Every distinct property name of the namespace whose local part begins with
// `start` ("GPS": GPSLatitude, GPSAltitudeRef, ...).
std::vector<std::string> namesStartingWith(std::string_view s, std::string_view uri,
                                           std::initializer_list<std::string_view> conventional,
                                           std::string_view start) {
    std::vector<std::string> out;
    for (const auto& prefix : prefixesFor(s, uri, conventional)) {
        const std::string head = prefix + ":" + std::string(start);
        for (std::size_t at = s.find(head); at != std::string_view::npos;
             at = s.find(head, at + 1)) {
            if (at > 0 && isNameChar(s[at - 1])) continue;
            std::size_t end = at + head.size();
            while (end < s.size() && isNameChar(s[end]) && s[end] != ':') ++end;
            std::string name(s.substr(at, end - at));
            if (std::find(out.begin(), out.end(), name) == out.end()) out.push_back(name);
        }
    }
    return out;
}

// Removes what `level` withholds; false when a property cannot be cut out cleanly.
bool withhold(std::string& s, Level level) {
    if (withoutLocation(level)) {
        const bool cut =
            removeAll(s, namesStartingWith(s, kExif, {"exif"}, "GPS")) &&
            removeAll(s, namesStartingWith(s, kExifEx, {"exifEX"}, "GPS")) &&
            removeAll(s, names(s, kPhotoshop, {"photoshop"}, "City")) &&
            removeAll(s, names(s, kPhotoshop, {"photoshop"}, "State")) &&
            removeAll(s, names(s, kPhotoshop, {"photoshop"}, "Country")) &&
            removeAll(s, names(s, kIptcCore, {"Iptc4xmpCore"}, "Location")) &&
            removeAll(s, names(s, kIptcCore, {"Iptc4xmpCore"}, "CountryCode")) &&
            removeAll(s, names(s, kIptcExt, {"Iptc4xmpExt"}, "LocationCreated")) &&
            removeAll(s, names(s, kIptcExt, {"Iptc4xmpExt"}, "LocationShown"));
        if (!cut) return false;
    }
    if (withoutPersonal(level)) {
        const bool cut = removeAll(s, names(s, kAux, {"aux"}, "SerialNumber")) &&
                         removeAll(s, names(s, kAux, {"aux"}, "LensSerialNumber")) &&
                         removeAll(s, names(s, kAux, {"aux"}, "OwnerName")) &&
                         removeAll(s, names(s, kExifEx, {"exifEX"}, "BodySerialNumber")) &&
                         removeAll(s, names(s, kExifEx, {"exifEX"}, "LensSerialNumber")) &&
                         removeAll(s, names(s, kExifEx, {"exifEX"}, "CameraOwnerName"));
        if (!cut) return false;
    }
    return true;
}

}  // namespace

std::vector<std::uint8_t> xmpWithheld(std::span<const std::uint8_t> xmp, Level level) {
    if (xmp.size() > kMaxXmpBytes) return {};
    std::string s(xmp.begin(), xmp.end());
    if (!withhold(s, level)) return {};
    return std::vector<std::uint8_t>(s.begin(), s.end());
}

std::vector<std::uint8_t> xmpForOutput(std::span<const std::uint8_t> xmp, int width, int height,
                                       Level level, bool srgb) {
    // A packet only over the limit by its embedded previews is still worth
    // trimming; one many times over it is not.
    if (xmp.size() > 16 * kMaxXmpBytes) return {};
    std::string s(xmp.begin(), xmp.end());
    // A packet that keeps what was to be withheld is not kept at all.
    if (!withhold(s, level)) return {};

    // Pictures embedded in the packet: the thumbnails of the XMP basic schema, and
    // any image of its image type wherever it is used. A packet that holds one
    // that cannot be cut out cleanly is dropped whole rather than kept with it.
    const bool cut =
        removeAll(s, names(s, "http://ns.adobe.com/xap/1.0/", {"xmp", "xap"}, "Thumbnails")) &&
        removeAll(s, names(s, "http://ns.adobe.com/xap/1.0/g/img/", {"xmpGImg", "xapGImg"},
                           "image"));
    if (!cut) return {};

    // tiff:Orientation reads 1; only a value 1..8 is a real orientation to correct.
    for (const auto& q : names(s, kTiff, {"tiff"}, "Orientation"))
        rewrite(s, q, [&](const Property& p, bool&) -> std::optional<std::string> {
            if (p.valueBegin == std::string::npos || p.valueEnd - p.valueBegin != 1) return {};
            const char c = s[p.valueBegin];
            if (c < '1' || c > '8') return {};
            return std::string("1");
        });
    // The size is the output's, and the colour space sRGB, as in the EXIF block.
    const std::string w = std::to_string(std::max(width, 0)), h = std::to_string(std::max(height, 0));
    setAll(s, names(s, kTiff, {"tiff"}, "ImageWidth"), w);
    setAll(s, names(s, kTiff, {"tiff"}, "ImageLength"), h);
    setAll(s, names(s, kExif, {"exif"}, "PixelXDimension"), w);
    setAll(s, names(s, kExif, {"exif"}, "PixelYDimension"), h);
    setAll(s, names(s, kExif, {"exif"}, "ColorSpace"), srgb ? "1" : "65535");

    if (s.size() > kMaxXmpBytes) return {};
    return std::vector<std::uint8_t>(s.begin(), s.end());
}

}  // namespace marrowfen::converter::metadata
