/*
 * Turns an SVG's bytes into one self-contained XML text plus an estimate of how much filter work
 * drawing it takes. A Preparer inflates gzip input, parses it with no entities loaded from
 * elsewhere, and walks the tree twice. collectIds records ids, filter elements and whether any
 * style sheet mentions filters. check refuses anything that could load outside data and rewrites
 * each image or feImage href into a PNG data URL, or empties it when pictures are off. drawn then
 * sums filter passes from the root, and the rewritten tree is serialized as UTF-8. Order matters:
 * byId needs ids_ filled first, and serialization must follow the rewriting.
 */
#include "svg_document.hpp"

#include <fcntl.h>
#include <glib.h>
#include <libxml/entities.h>
#include <libxml/hash.h>
#include <libxml/parser.h>
#include <libxml/tree.h>
#include <sys/stat.h>
#include <unistd.h>
#include <zlib.h>

#include <algorithm>
#include <cerrno>
#include <climits>
#include <cmath>
#include <cstdlib>
#include <cstring>
#include <map>
#include <memory>
#include <mutex>
#include <set>
#include <string_view>

#include "base/base64.hpp"
#include "converter/colour/srgb.hpp"
#include "converter/metadata/exif.hpp"
#include "converter/metadata/orientation.hpp"

namespace marrowfen::converter::codecs {

// whole counts passes over the entire raster and area counts passes weighted by square user units;
// they stay apart because the drawing side multiplies whole by the raster's pixels and area by the
// x and y scales.
FilterWork& FilterWork::operator+=(const FilterWork& other) {
    // Sums saturate far above any budget instead of overflowing to infinity.
    whole = std::min(whole + other.whole, 1e30);
    area = std::min(area + other.area, 1e30);
    return *this;
}

namespace {

// A drawing's text, once inflated, and a picture file may be at most this large.
constexpr std::size_t kMaxText = std::size_t{256} << 20;
constexpr std::size_t kMaxPictureFile = std::size_t{512} << 20;
// Drawings used as pictures of drawings, used as pictures...
constexpr int kMaxDepth = 3;

// An href counts as a reference when it has no namespace or this one; xlink:href and plain href
// are treated alike.
constexpr std::string_view kXlinkNs = "http://www.w3.org/1999/xlink";

// A null libxml2 string becomes an empty view, so an absent name or value compares equal to "".
std::string_view text(const xmlChar* s) {
    return s ? std::string_view(reinterpret_cast<const char*>(s)) : std::string_view();
}

// ASCII only and independent of locale: bytes outside A to Z, including every byte of a multibyte
// UTF-8 character, pass through unchanged.
std::string lower(std::string_view s) {
    std::string out(s);
    for (char& c : out)
        if (c >= 'A' && c <= 'Z') c = static_cast<char>(c - 'A' + 'a');
    return out;
}

std::string_view trim(std::string_view s) {
    while (!s.empty() && std::strchr(" \t\r\n\f", s.front())) s.remove_prefix(1);
    while (!s.empty() && std::strchr(" \t\r\n\f", s.back())) s.remove_suffix(1);
    return s;
}

// A reference as it may be quoted in an error: at most 80 characters.
std::string shown(std::string_view reference) {
    // Example: a 100-character reference is shown as its first 77 characters followed by "...", 80
    // in all.
    reference = trim(reference);
    if (reference.size() <= 80) return std::string(reference);
    return std::string(reference.substr(0, 77)) + "...";
}

Expected<Buffer> inflateAll(Bytes data) {
    z_stream z{};
    // 16 + MAX_WBITS makes zlib expect a gzip header and trailer, not a raw or zlib stream.
    if (inflateInit2(&z, 16 + MAX_WBITS) != Z_OK) return fail("svg: not enough memory");
    // inflateEnd runs on every return path, including the failures inside the loop.
    std::unique_ptr<z_stream, int (*)(z_stream*)> end(&z, inflateEnd);
    z.next_in = const_cast<Bytef*>(data.data());
    z.avail_in = static_cast<uInt>(std::min<std::size_t>(data.size(), UINT_MAX));
    Buffer out;
    for (;;) {
        // Checked before growing, so a stream that has filled exactly kMaxText (256 MB) and still
        // produces output is refused rather than cut short.
        if (out.size() >= kMaxText)
            return fail("svg: the compressed drawing inflates to more than " +
                        std::to_string(kMaxText >> 20) + " MB");
        const std::size_t used = out.size();
        // Growth doubles from a 64 KiB start and is capped at kMaxText: 0 becomes 65536, 65536
        // becomes 131072, and so on.
        out.resize(std::min(kMaxText, std::max<std::size_t>(used * 2, 65536)));
        z.next_out = out.data() + used;
        z.avail_out = static_cast<uInt>(out.size() - used);
        const int rc = inflate(&z, Z_NO_FLUSH);
        // Shrinks the buffer back to the bytes inflate actually wrote, so out.size() is always the
        // produced length.
        out.resize(out.size() - z.avail_out);
        if (rc == Z_STREAM_END) {
            // gzip allows members one after another.
            if (z.avail_in >= 3 && isGzip(Bytes(z.next_in, z.avail_in)) && inflateReset(&z) == Z_OK)
                continue;
            return out;
        }
        // Z_BUF_ERROR with no output space left only means the buffer filled and the loop will
        // grow it; with space left it means the input ended before the stream did, so a truncated
        // file counts as damaged.
        if (rc != Z_OK && !(rc == Z_BUF_ERROR && z.avail_out == 0))
            return fail("svg: damaged compressed data");
    }
}

struct DocFree {
    void operator()(xmlDoc* doc) const { xmlFreeDoc(doc); }
};
using Doc = std::unique_ptr<xmlDoc, DocFree>;

Expected<Doc> parse(Bytes data, int options) {
    static std::once_flag init;
    // call_once runs xmlInitParser a single time even when several threads prepare drawings at
    // once.
    std::call_once(init, [] { xmlInitParser(); });
    // xmlCtxtReadMemory takes its length as an int.
    if (data.size() > INT_MAX) return fail("svg: the document is too large");
    std::unique_ptr<xmlParserCtxt, void (*)(xmlParserCtxt*)> ctxt(xmlNewParserCtxt(),
                                                                    xmlFreeParserCtxt);
    if (!ctxt) return fail("svg: not enough memory");
    // NONET keeps libxml2 from fetching anything over the network, NOERROR and NOWARNING keep it
    // from printing, and NOCDATA merges CDATA sections into text so a style element's content
    // reads as one string.
    Doc doc(xmlCtxtReadMemory(ctxt.get(), reinterpret_cast<const char*>(data.data()),
                              static_cast<int>(data.size()), nullptr, nullptr,
                              options | XML_PARSE_NONET | XML_PARSE_NOERROR |
                                  XML_PARSE_NOWARNING | XML_PARSE_NOCDATA));
    // A tree returned for input that is not well-formed is refused as well; the message is
    // libxml2's last error, trimmed, with its line when known.
    if (!doc || !ctxt->wellFormed) {
        const xmlError* error = xmlCtxtGetLastError(ctxt.get());
        std::string message(trim(error && error->message ? error->message : "not well-formed XML"));
        if (error && error->line > 0) message += " (line " + std::to_string(error->line) + ")";
        return fail("svg: " + message);
    }
    if (!xmlDocGetRootElement(doc.get())) return fail("svg: the document is empty");
    return doc;
}

struct EntityScan {
    bool any = false;
    bool external = false;
};

// Called by xmlHashScan once for each declared entity; any entity is noted, and every external
// kind, general or parameter, is flagged.
void scanEntity(void* payload, void* data, const xmlChar*) {
    auto* scan = static_cast<EntityScan*>(data);
    const auto* entity = static_cast<const xmlEntity*>(payload);
    scan->any = true;
    if (entity->etype == XML_EXTERNAL_GENERAL_PARSED_ENTITY ||
        entity->etype == XML_EXTERNAL_GENERAL_UNPARSED_ENTITY ||
        entity->etype == XML_EXTERNAL_PARAMETER_ENTITY)
        scan->external = true;
}

// The document as a tree without entities: its own (internal) entities replaced by
// their text, none loaded from elsewhere. The first parse loads nothing; only a
// document whose entities are all its own is parsed again with them replaced, then
// under libxml2's limits on entity growth.
Expected<Doc> parseWithoutEntities(Bytes data) {
    // This first parse leaves entity references unexpanded, so nothing is substituted or loaded;
    // XML_PARSE_HUGE lifts libxml2's size limits for large drawings.
    auto doc = parse(data, XML_PARSE_HUGE);
    if (!doc) return doc;
    EntityScan scan;
    if (xmlDtd* dtd = xmlGetIntSubset(doc->get())) {
        // General and parameter entities live in separate tables, and both are scanned.
        if (dtd->entities) xmlHashScan(static_cast<xmlHashTable*>(dtd->entities), scanEntity, &scan);
        if (dtd->pentities) xmlHashScan(static_cast<xmlHashTable*>(dtd->pentities), scanEntity, &scan);
    }
    if (scan.external) return fail("svg: external entities are not allowed");
    if (scan.any) {
        doc = parse(data, XML_PARSE_NOENT);
        if (!doc) return doc;
    }
    // The internal subset is dropped so the serialized text carries no declarations; after a NOENT
    // parse its entities are already substituted into the tree.
    if (xmlDtd* dtd = xmlGetIntSubset(doc->get())) {
        xmlUnlinkNode(reinterpret_cast<xmlNode*>(dtd));
        xmlFreeDtd(dtd);
    }
    return doc;
}

std::string_view nsOf(const xmlNode* node) {
    return node->ns ? text(node->ns->href) : std::string_view();
}

std::string attribute(const xmlAttr* attr) {
    // xmlNodeGetContent on an attribute gives its value; it is copied into a std::string and the
    // libxml2 copy freed.
    xmlChar* value = xmlNodeGetContent(reinterpret_cast<const xmlNode*>(attr));
    std::string out(text(value));
    xmlFree(value);
    return out;
}

// The value of a plain (no namespace) attribute, or of the same property in the
// element's style attribute, which wins as it does in CSS.
std::string property(const xmlNode* node, std::string_view name) {
    // Attributes match the name exactly, while style declarations match it lowercased, and a later
    // declaration overrides an earlier one. Example: fill="red" style="fill: blue" gives "blue";
    // absent everywhere gives "".
    std::string value;
    for (const xmlAttr* a = node->properties; a; a = a->next)
        if (!a->ns && text(a->name) == name) value = attribute(a);
    for (const xmlAttr* a = node->properties; a; a = a->next) {
        if (a->ns || text(a->name) != "style") continue;
        const std::string style = attribute(a);
        std::string_view rest(style);
        while (!rest.empty()) {
            const auto semicolon = rest.find(';');
            std::string_view declaration = rest.substr(0, semicolon);
            rest = semicolon == std::string_view::npos ? std::string_view() : rest.substr(semicolon + 1);
            const auto colon = declaration.find(':');
            if (colon == std::string_view::npos) continue;
            if (lower(trim(declaration.substr(0, colon))) == name)
                value = trim(declaration.substr(colon + 1));
        }
    }
    return value;
}

// The ids that "url(#id)" references in a property value name.
std::vector<std::string> urlTargets(std::string_view value) {
    // Example: "url(#a) url('#b') url(x.svg#c)" gives {"a", "b"}; a target not starting with '#'
    // is skipped, and the id ends at a closing parenthesis, quote or whitespace.
    std::vector<std::string> ids;
    for (auto at = value.find("url("); at != std::string_view::npos; at = value.find("url(", at)) {
        at += 4;
        std::string_view rest = trim(value.substr(at));
        if (!rest.empty() && (rest[0] == '"' || rest[0] == '\'')) rest.remove_prefix(1);
        if (rest.empty() || rest[0] != '#') continue;
        rest.remove_prefix(1);
        std::size_t n = 0;
        while (n < rest.size() && !std::strchr(")\"' \t\r\n", rest[n])) ++n;
        ids.emplace_back(rest.substr(0, n));
    }
    return ids;
}

// Whether CSS text may load anything: @import, a url() not naming an element of
// this document, or an escape, which could spell either in a way this check
// would not see.
bool styleLoadsSomething(std::string_view css) {
    // Lowercasing first means "URL(" and "@IMPORT" are caught as well.
    const std::string text = lower(css);
    if (text.find('\\') != std::string::npos || text.find("@import") != std::string::npos)
        return true;
    for (auto at = text.find("url("); at != std::string::npos; at = text.find("url(", at)) {
        at += 4;
        std::string_view rest = trim(std::string_view(text).substr(at));
        while (!rest.empty() && (rest[0] == '"' || rest[0] == '\'')) rest.remove_prefix(1);
        // Each url( must name a fragment: "url(#grad)" passes, while "url(pic.png)", "url()" and a
        // url( at the very end all count as loading something.
        if (rest.empty() || rest[0] != '#') return true;
    }
    return false;
}

std::string percentDecoded(std::string_view s) {
    std::string out;
    out.reserve(s.size());
    auto hex = [](char c) {
        if (c >= '0' && c <= '9') return c - '0';
        if (c >= 'a' && c <= 'f') return c - 'a' + 10;
        if (c >= 'A' && c <= 'F') return c - 'A' + 10;
        return -1;
    };
    for (std::size_t i = 0; i < s.size(); ++i) {
        // Only a '%' followed by two hex digits is decoded ("%2F" becomes '/'); a malformed escape
        // such as "%G1" or a trailing "%4" is copied as it is.
        if (s[i] == '%' && i + 2 < s.size() && hex(s[i + 1]) >= 0 && hex(s[i + 2]) >= 0) {
            out.push_back(static_cast<char>(hex(s[i + 1]) * 16 + hex(s[i + 2])));
            i += 2;
        } else {
            out.push_back(s[i]);
        }
    }
    return out;
}

// The bytes of a data: URL.
Expected<Buffer> dataUrlBytes(std::string_view url) {
    // The caller has already matched "data:" case-insensitively. The header is everything before
    // the first comma, such as "image/png;base64", and only its ";base64" ending decides how the
    // payload is read.
    url.remove_prefix(5);  // "data:"
    const auto comma = url.find(',');
    if (comma == std::string_view::npos) return fail("svg: a data: URL without data");
    const std::string header = lower(url.substr(0, comma));
    // The payload is percent-decoded before any base64 decoding, so %-escaped base64 text is
    // accepted too.
    const std::string payload = percentDecoded(url.substr(comma + 1));
    if (!header.ends_with(";base64")) return Buffer(payload.begin(), payload.end());
    std::string clean;
    clean.reserve(payload.size());
    for (char c : payload)
        if (!std::strchr(" \t\r\n\f", c)) clean.push_back(c);
    gsize size = 0;
    std::unique_ptr<guchar, void (*)(gpointer)> bytes(g_base64_decode(clean.c_str(), &size), g_free);
    return Buffer(bytes.get(), bytes.get() + size);
}

// A picture's pixels as the PNG that librsvg is given: 8-bit RGBA, quickly
// compressed, since it is only read back once.
Expected<std::string> pngDataUrl(const Image& image) {
    // The eight-byte PNG signature; chunks follow, each with a big-endian length, its type, its
    // data and a CRC over type and data.
    Buffer png = {0x89, 'P', 'N', 'G', '\r', '\n', 0x1a, '\n'};
    auto chunk = [&png](const char* type, const Buffer& data) {
        const auto put32 = [&png](std::uint32_t v) {
            for (int s = 24; s >= 0; s -= 8) png.push_back(static_cast<std::uint8_t>(v >> s));
        };
        put32(static_cast<std::uint32_t>(data.size()));
        const std::size_t start = png.size();
        png.insert(png.end(), type, type + 4);
        png.insert(png.end(), data.begin(), data.end());
        put32(static_cast<std::uint32_t>(crc32(0, png.data() + start, png.size() - start)));
    };
    Buffer header;
    for (std::uint32_t v : {static_cast<std::uint32_t>(image.width), static_cast<std::uint32_t>(image.height)})
        for (int s = 24; s >= 0; s -= 8) header.push_back(static_cast<std::uint8_t>(v >> s));
    // Bit depth 8, colour type 6 (RGBA), then deflate compression, the standard filter method and
    // no interlacing.
    header.insert(header.end(), {8, 6, 0, 0, 0});
    chunk("IHDR", header);

    z_stream z{};
    // Level 1 is zlib's fastest compression.
    if (deflateInit(&z, 1) != Z_OK) return fail("svg: not enough memory");
    std::unique_ptr<z_stream, int (*)(z_stream*)> end(&z, deflateEnd);
    Buffer idat;
    Buffer row(image.stride() + 1);
    // Before each deflate call the output grows whenever less than 64 KiB, or nothing, is free.
    // The loop repeats until all of the row is consumed, and when finishing until deflate stops
    // filling the whole output.
    auto pump = [&](int flush) {
        do {
            if (idat.size() - z.total_out < 65536 || idat.size() == z.total_out)
                idat.resize(z.total_out + 1 + std::max<std::size_t>(65536, row.size()));
            z.next_out = idat.data() + z.total_out;
            z.avail_out = static_cast<uInt>(idat.size() - z.total_out);
            deflate(&z, flush);
        } while (z.avail_in > 0 || (flush == Z_FINISH && z.avail_out == 0));
    };
    for (int y = 0; y < image.height; ++y) {
        // Every row starts with filter type 0, so the PNG reader takes the bytes as they are.
        row[0] = 0;  // no filter
        std::memcpy(row.data() + 1, image.row(y), image.stride());
        z.next_in = row.data();
        z.avail_in = static_cast<uInt>(row.size());
        pump(Z_NO_FLUSH);
    }
    z.avail_in = 0;
    pump(Z_FINISH);
    idat.resize(z.total_out);
    // IDAT is split into 1 GiB chunks because a chunk's length field is 32 bits; readers join
    // consecutive IDAT chunks into one stream.
    for (std::size_t at = 0; at < idat.size(); at += std::size_t{1} << 30)
        chunk("IDAT", Buffer(idat.begin() + static_cast<std::ptrdiff_t>(at),
                             idat.begin() + static_cast<std::ptrdiff_t>(std::min(idat.size(), at + (std::size_t{1} << 30)))));
    chunk("IEND", {});
    return "data:image/png;base64," + base64Encode(png.data(), png.size());
}

// True when any path component starts with '.' other than "." itself: "a/../b" and ".cache/p.png"
// give true, "./a/p.png" gives false.
bool hiddenOrUp(std::string_view relative) {
    while (!relative.empty()) {
        const auto slash = relative.find('/');
        const std::string_view part = relative.substr(0, slash);
        if (part.starts_with('.') && part != ".") return true;
        if (slash == std::string_view::npos) break;
        relative.remove_prefix(slash + 1);
    }
    return false;
}

std::string realPath(const std::string& path) {
    // realpath resolves symbolic links, "." and "..". On failure it leaves errno set, which
    // pictureFile reports right after getting "".
    std::unique_ptr<char, void (*)(void*)> real(::realpath(path.c_str(), nullptr), std::free);
    return real ? std::string(real.get()) : std::string();
}

// One Preparer serves one document; its maps hold pointers into the tree parsed in run and are
// valid only while run's document lives.
class Preparer {
public:
    explicit Preparer(const SvgPlace& place) : place_(place) {}

    Expected<SvgDocument> run(Bytes data) {
        Buffer inflated;
        // The inflated buffer lives to the end of run, and data is re-pointed at it for parsing.
        if (isGzip(data)) {
            auto all = inflateAll(data);
            if (!all) return fail(all.error());
            inflated = std::move(*all);
            data = Bytes(inflated);
        }
        auto doc = parseWithoutEntities(data);
        if (!doc) return fail(doc.error());
        root_ = xmlDocGetRootElement(doc->get());
        // Processing instructions beside the root element are checked here; check finds those
        // inside it.
        for (xmlNode* n = doc->get()->children; n; n = n->next)
            if (n->type == XML_PI_NODE && text(n->name) == "xml-stylesheet")
                return fail("svg: style sheets from other files are not allowed");
        collectIds(root_);
        if (auto ok = check(root_); !ok) return fail(ok.error());

        SvgDocument out;
        // The root starts unscaled, so filters on plain shapes directly under it may be counted by
        // their area.
        out.filters = drawn(root_, false);
        xmlChar* xml = nullptr;
        int size = 0;
        // Serialized only after check has rewritten the hrefs, so the text holds the data URLs, or
        // empty hrefs, instead of the original references.
        xmlDocDumpMemoryEnc(doc->get(), &xml, &size, "UTF-8");
        if (!xml) return fail("svg: not enough memory");
        out.xml.assign(reinterpret_cast<const char*>(xml), static_cast<std::size_t>(size));
        xmlFree(xml);
        return out;
    }

private:
    // An id counts when it has no namespace or is xml:id; with duplicate ids, emplace keeps the
    // first element seen in document order.
    void collectIds(xmlNode* node) {
        for (xmlNode* n = node; n; n = n->next) {
            if (n->type != XML_ELEMENT_NODE) continue;
            for (const xmlAttr* a = n->properties; a; a = a->next)
                if (text(a->name) == "id" && (!a->ns || text(a->ns->prefix) == "xml"))
                    ids_.emplace(attribute(a), n);
            if (text(n->name) == "filter") {
                int primitives = 0;
                for (const xmlNode* c = n->children; c; c = c->next)
                    if (c->type == XML_ELEMENT_NODE && text(c->name).starts_with("fe")) ++primitives;
                filterPrimitives_[n] = primitives;
            }
            if (text(n->name) == "style") {
                xmlChar* css = xmlNodeGetContent(n);
                // Any style element whose text contains "filter" at all marks the whole document,
                // since a sheet can give any element a filter.
                if (text(css).find("filter") != std::string_view::npos) sheetFilters_ = true;
                xmlFree(css);
            }
            collectIds(n->children);
        }
    }

    Expected<void> check(xmlNode* node) {
        for (xmlNode* n = node; n; n = n->next) {
            if (n->type == XML_PI_NODE && text(n->name) == "xml-stylesheet")
                return fail("svg: style sheets from other files are not allowed");
            if (n->type != XML_ELEMENT_NODE) continue;
            // Elements in any namespace whose URI contains "XInclude" are refused.
            if (nsOf(n).find("XInclude") != std::string_view::npos)
                return fail("svg: XInclude is not allowed");
            const std::string_view name = text(n->name);
            if (name == "style") {
                xmlChar* css = xmlNodeGetContent(n);
                const bool loads = styleLoadsSomething(text(css));
                xmlFree(css);
                if (loads) return fail("svg: a style sheet refers to another file");
            }
            for (xmlAttr* a = n->properties; a; a = a->next) {
                const std::string_view ns = a->ns ? text(a->ns->href) : std::string_view();
                if (text(a->name) == "href" && (ns.empty() || ns == kXlinkNs)) {
                    if (auto ok = checkReference(n, a); !ok) return ok;
                } else if (ns.empty() && styleLoadsSomething(attribute(a))) {
                    return fail("svg: the attribute " + std::string(text(a->name)) +
                                " refers to another file");
                }
            }
            if (auto ok = check(n->children); !ok) return ok;
        }
        return {};
    }

    Expected<void> checkReference(xmlNode* element, xmlAttr* attr) {
        const std::string value = attribute(attr);
        const std::string_view reference = trim(value);
        const std::string_view name = text(element->name);
        // Empty and fragment-only references, and every link on an a element, are left as they
        // are; only image and feImage may name a picture.
        if (reference.empty() || reference[0] == '#' || name == "a") return {};
        if (name != "image" && name != "feImage")
            return fail("svg: references to other files are not allowed (" + shown(reference) + ")");
        // With pictures off (svgSize asks only for the size), the href is emptied so nothing is
        // read or decoded.
        if (!place_.pictures) {
            xmlSetNsProp(element, attr->ns, attr->name, reinterpret_cast<const xmlChar*>(""));
            return {};
        }
        auto url = picture(reference);
        if (!url) return fail(url.error());
        xmlSetNsProp(element, attr->ns, attr->name, reinterpret_cast<const xmlChar*>(url->c_str()));
        return {};
    }

    // The PNG data URL of the picture a reference names.
    Expected<std::string> picture(std::string_view reference) {
        // Picks between a data: URL and a file by the first five characters, matched
        // case-insensitively.
        const bool data = lower(reference.substr(0, 5)) == "data:";
        std::string key;
        Buffer bytes;
        // The inner place keeps the root and counts one level deeper. Its dir is set only for
        // files, so a drawing that came from a data: URL cannot name files of its own.
        SvgPlace inner{{}, place_.root, place_.depth + 1};
        if (data) {
            key = std::string(reference);
            // The cache key is the whole data URL or the file's real path, so a picture used many
            // times is decoded, encoded and counted in pixels_ once.
            if (auto known = pictures_.find(key); known != pictures_.end()) return known->second;
            auto decoded = dataUrlBytes(reference);
            if (!decoded) return fail(decoded.error());
            bytes = std::move(*decoded);
        } else {
            auto path = pictureFile(reference);
            if (!path) return fail(path.error());
            key = *path;
            if (auto known = pictures_.find(key); known != pictures_.end()) return known->second;
            auto read = readPicture(*path, reference);
            if (!read) return fail(read.error());
            bytes = std::move(*read);
            inner.dir = path->substr(0, path->rfind('/'));
        }
        auto image = decodePicture(bytes, inner);
        if (!image) return fail("svg: cannot draw the picture " + shown(reference) + ": " +
                                image.error().message());
        // pixels_ adds up the distinct pictures of this document and is compared with kMaxPixels
        // after each one.
        pixels_ += static_cast<std::uint64_t>(image->width) * static_cast<std::uint64_t>(image->height);
        if (pixels_ > kMaxPixels)
            return fail("svg: the pictures of this drawing hold more than " +
                        std::to_string(kMaxPixels) + " pixels together");
        auto url = pngDataUrl(*image);
        if (!url) return fail(url.error());
        return pictures_.emplace(key, std::move(*url)).first->second;
    }

    // The real path of a picture file named by a reference, which must stay inside
    // the drawing's folder and name nothing hidden.
    Expected<std::string> pictureFile(std::string_view reference) {
        const std::string refused = "svg: the picture " + shown(reference);
        std::string path;
        const auto colon = reference.find(':'), slash = reference.find('/');
        if (colon != std::string_view::npos && (slash == std::string_view::npos || colon < slash)) {
            if (lower(reference.substr(0, 5)) != "file:")
                return fail(refused + " is not a file beside the drawing");
            std::unique_ptr<char, void (*)(gpointer)> file(
                g_filename_from_uri(std::string(reference).c_str(), nullptr, nullptr), g_free);
            if (!file) return fail(refused + " is not a file beside the drawing");
            path = file.get();
        } else {
            if (place_.dir.empty()) return fail(refused + " cannot be read without the drawing's folder");
            // The query and fragment are cut off before percent-decoding: "a%20b.png?x" names "a
            // b.png".
            std::string relative = percentDecoded(reference.substr(0, reference.find_first_of("?#")));
            // An absolute path is accepted here and still has to resolve inside the root at the
            // check below.
            if (relative.starts_with('/')) {
                path = relative;
            } else {
                if (hiddenOrUp(relative))
                    return fail(refused + " is hidden or outside the drawing's folder");
                path = place_.dir + "/" + relative;
            }
        }
        // The root is empty when the drawing has no path, its folder could not be resolved, or the
        // folder is "/", so then no file picture can be read.
        if (place_.root.empty()) return fail(refused + " cannot be read without the drawing's folder");
        const std::string real = realPath(path);
        if (real.empty()) return fail(refused + ": " + systemError("open", path, errno).message());
        // Comparing against root plus "/" keeps "/srv/art2/p.png" from matching the root
        // "/srv/art". The remainder is checked again for hidden or ".." parts after links are
        // resolved.
        if (!real.starts_with(place_.root + "/") ||
            hiddenOrUp(std::string_view(real).substr(place_.root.size() + 1)))
            return fail(refused + " is hidden or outside the drawing's folder");
        return real;
    }

    Expected<Buffer> readPicture(const std::string& path, std::string_view reference) {
        // Never wait on a pipe or a device: only a regular file is read, and it is
        // opened without blocking so that asking is all a FIFO costs.
        const int fd = ::open(path.c_str(), O_RDONLY | O_CLOEXEC | O_NONBLOCK | O_NOCTTY);
        if (fd < 0) return fail("svg: the picture " + shown(reference) + ": " +
                                systemError("open", path, errno).message());
        std::unique_ptr<int, void (*)(int*)> close(new int(fd), [](int* f) {
            ::close(*f);
            delete f;
        });
        struct stat st {};
        // The check runs on the opened descriptor, so it applies to the very file that will be
        // read.
        if (::fstat(fd, &st) != 0 || !S_ISREG(st.st_mode))
            return fail("svg: the picture " + shown(reference) + " is not a regular file");
        if (static_cast<std::uint64_t>(st.st_size) > kMaxPictureFile)
            return fail("svg: the picture " + shown(reference) + " is larger than " +
                        std::to_string(kMaxPictureFile >> 20) + " MB");
        // The buffer is sized from fstat. A file that shrinks meanwhile ends the loop at end of
        // file and is trimmed below, and one that grows is read only up to its stat size.
        Buffer bytes(static_cast<std::size_t>(st.st_size));
        std::size_t used = 0;
        while (used < bytes.size()) {
            const ssize_t n = ::read(fd, bytes.data() + used, bytes.size() - used);
            if (n < 0 && errno == EINTR) continue;
            if (n < 0) return fail("svg: the picture " + shown(reference) + ": " +
                                   systemError("read", path, errno).message());
            if (n == 0) break;
            used += static_cast<std::size_t>(n);
        }
        bytes.resize(used);
        return bytes;
    }

    // Decoded by content, as loadImage would, upright and in sRGB.
    static Expected<Image> decodePicture(Bytes bytes, const SvgPlace& inner) {
        // Raw and unrecognized bytes keep this failure, which the caller reports as "not an
        // image".
        Expected<Image> image = fail("not an image");
        switch (sniff(bytes)) {
            case Signature::Gif: image = decodeGif(bytes); break;
            case Signature::Jpeg: image = decodeJpeg(bytes, {}); break;
            case Signature::Png: image = decodePng(bytes); break;
            case Signature::WebP: image = decodeWebp(bytes); break;
            case Signature::Bmp: image = decodeBmp(bytes); break;
            case Signature::Tiff: image = decodeTiff(bytes); break;
            case Signature::Heif: image = decodeHeif(bytes); break;
            case Signature::Jxl: image = decodeJxl(bytes); break;
            // A sensor's mosaic is no picture for a drawing: it would need developing.
            case Signature::Raw: break;
            case Signature::Svg:
                // Each nested drawing increases depth by one, so a picture whose place is deeper
                // than kMaxDepth (3) is refused before it is parsed.
                if (inner.depth > kMaxDepth) return fail("drawings nested too deeply");
                // Drawings return directly: drawSvgPicture already yields straight 8-bit RGBA with
                // nothing to turn.
                return drawSvgPicture(bytes, inner);
            case Signature::None: break;
        }
        if (!image) return image;
        colour::convertToSrgb(*image);
        // Decoders that turned the picture themselves mark it upright; the rest are turned here by
        // their EXIF orientation.
        if (!image->metadata.upright)
            *image = metadata::applyOrientation(std::move(*image),
                                                metadata::exifOrientation(image->metadata.exif));
        if (image->empty()) return fail("the picture is empty");
        return toRgba8(std::move(*image));
    }

    // ---- How much filtering the drawing asks for ----

    // Filter passes of one element drawn once, with its content.
    FilterWork drawn(xmlNode* n, bool scaled) {
        // Chains of references deeper than librsvg draws are counted as too much
        // work once there is any filter to do it.
        if (depth_ > kMaxNesting) return {filterPrimitives_.empty() ? 0.0 : 1e30, 0};
        // depth_ counts the nesting of drawn calls through children and references together; past
        // kMaxNesting (512) the branch counts 1e30 whole passes when the document has any filter
        // element, and nothing otherwise.
        ++depth_;
        FilterWork work = drawnAtDepth(n, scaled);
        --depth_;
        return work;
    }

    FilterWork drawnAtDepth(xmlNode* n, bool scaled) {
        const std::string_view name = text(n->name);
        bool hasTransform = false;
        for (const xmlAttr* a = n->properties; a; a = a->next)
            if (!a->ns && text(a->name) == "transform") hasTransform = true;
        // Once an ancestor has a transform, or the element is a nested svg or a use, its user
        // units no longer match the raster's scale, so its filters count as whole-raster passes.
        scaled = scaled || hasTransform || (name == "svg" && n != root_) || name == "use";

        FilterWork work;
        for (xmlNode* c = n->children; c; c = c->next)
            if (c->type == XML_ELEMENT_NODE && !notDrawn(text(c->name))) work += drawn(c, scaled);
        if (name == "use") {
            for (const xmlAttr* a = n->properties; a; a = a->next) {
                if (text(a->name) != "href") continue;
                const std::string value = attribute(a);
                // The href of a use may be plain or xlink; only "#id" targets are found, and each
                // one adds its referenced work.
                if (auto target = byId(trim(value)); target) work += referenced(target);
            }
        }
        for (const char* prop : {"mask", "clip-path", "fill", "stroke"})
            for (const auto& id : urlTargets(property(n, prop)))
                if (auto target = byId("#" + id)) work += referenced(target);
        for (const char* prop : {"marker", "marker-start", "marker-mid", "marker-end"}) {
            for (const auto& id : urlTargets(property(n, prop))) {
                auto target = byId("#" + id);
                if (!target) continue;
                FilterWork each = referenced(target);
                // Marker content is counted once per estimated vertex of the path.
                const double times = vertices(n);
                work += FilterWork{each.whole * times, each.area * times};
            }
        }
        const std::string filter = property(n, "filter");
        if (!filter.empty() && trim(filter) != "none") {
            double primitives = 0;
            for (const auto& id : urlTargets(filter))
                if (auto target = byId("#" + id); target && filterPrimitives_.count(target))
                    primitives += filterPrimitives_[target];
            // CSS filter functions (blur(), drop-shadow()...) are a pass or two each.
            for (auto at = filter.find('('); at != std::string::npos; at = filter.find('(', at + 1))
                if (at < 3 || filter.compare(at - 3, 3, "url") != 0) primitives += 2;
            const double area = scaled ? 0 : knownArea(n);
            // With a known area the passes count as primitives times square user units, later
            // scaled by the drawing's x and y scales; otherwise each pass covers the whole raster.
            if (area > 0)
                work.area += primitives * area;
            else
                work.whole += primitives;
        }
        if (sheetFilters_ && !notDrawn(name) && name != "g" && name != "svg") {
            // A style sheet may give any element a filter; count the dearest.
            double dearest = 2;
            for (const auto& [element, primitives] : filterPrimitives_)
                dearest = std::max<double>(dearest, primitives);
            work.whole += dearest;
        }
        return work;
    }

    // Content drawn where something refers to it (a use, a mask, a pattern, a
    // marker); counted once per element, and nothing for a reference loop, which
    // librsvg refuses to draw.
    FilterWork referenced(xmlNode* target) {
        // The placeholder stored before recursing makes a reference back to this target return
        // zero. Each later reference gets the cached value and adds it again to its own total.
        if (auto known = referenced_.find(target); known != referenced_.end()) return known->second;
        referenced_[target] = {};
        FilterWork work;
        const std::string_view name = text(target->name);
        // Containers that are not drawn themselves, such as symbol, pattern, mask or marker,
        // contribute their drawn children; any other target contributes itself.
        if (notDrawn(name)) {
            for (xmlNode* c = target->children; c; c = c->next)
                if (c->type == XML_ELEMENT_NODE && !notDrawn(text(c->name))) work += drawn(c, true);
        } else {
            work = drawn(target, true);
        }
        referenced_[target] = work;
        return work;
    }

    static bool notDrawn(std::string_view name) {
        static const std::set<std::string_view> names = {
            "defs", "symbol", "clipPath", "mask", "marker", "pattern", "filter", "linearGradient",
            "radialGradient", "style", "script", "title", "desc", "metadata"};
        return names.count(name) != 0;
    }

    xmlNode* byId(std::string_view reference) {
        // Takes only the "#id" form; anything else, including a whole url(...), finds nothing.
        if (!reference.starts_with('#')) return nullptr;
        auto found = ids_.find(std::string(reference.substr(1)));
        return found == ids_.end() ? nullptr : found->second;
    }

    // Markers are drawn at every vertex: about one for every two numbers of the
    // path's data.
    static double vertices(const xmlNode* n) {
        // Digit runs are counted with '.' continuing a number, so "1.5" counts once; a sign or
        // comma ends one. Example: d="M0,0 L10,10" has 4 numbers, giving 4 / 2 + 2 = 4 vertices.
        double numbers = 0;
        for (const xmlAttr* a = n->properties; a; a = a->next) {
            if (a->ns || (text(a->name) != "d" && text(a->name) != "points")) continue;
            const std::string value = attribute(a);
            bool inNumber = false;
            for (char c : value) {
                const bool digit = c >= '0' && c <= '9';
                if (digit && !inNumber) ++numbers;
                inNumber = digit || c == '.';
            }
        }
        return numbers / 2 + 2;
    }

    // The area a filter on a plain shape covers by default (its box and a tenth
    // of it on every side), in square user units; 0 when it is not plain to see.
    double knownArea(const xmlNode* n) {
        const std::string_view name = text(n->name);
        auto number = [&](const char* attr) {
            const std::string value = property(n, attr);
            char* end = nullptr;
            const double v = std::strtod(value.c_str(), &end);
            const std::string_view unit = trim(std::string_view(end ? end : ""));
            // Only unitless or px values that are finite and not negative count; a percentage or
            // "2em" gives -1, and so does an empty value.
            return !value.empty() && (unit.empty() || unit == "px") && v >= 0 && std::isfinite(v) ? v : -1.0;
        };
        double w = -1, h = -1;
        if (name == "rect" || name == "image") {
            w = number("width"), h = number("height");
        } else if (name == "circle") {
            w = h = 2 * number("r");
        } else if (name == "ellipse") {
            w = 2 * number("rx"), h = 2 * number("ry");
        }
        if (!(w >= 0 && h >= 0)) return 0;
        // Only a filter region left at its default is known from the shape alone.
        const std::string filter = property(n, "filter");
        // A filter naming its own region, units or another filter through href makes the area
        // unknown, so 0 is returned and the passes count as whole-raster ones.
        for (const auto& id : urlTargets(filter)) {
            const xmlNode* f = byId("#" + id);
            if (!f) continue;
            for (const xmlAttr* a = f->properties; a; a = a->next) {
                const std::string_view attr = text(a->name);
                if (attr == "filterUnits" || attr == "x" || attr == "y" || attr == "width" ||
                    attr == "height" || attr == "href")
                    return 0;
            }
        }
        // The default filter region adds a tenth on each side, 1.2 times each side: a 100 by 50
        // rect gives 1.44 times 5000, or 7200; a circle of r 10 gives 576.
        return std::max(1.0, 1.44 * w * h);
    }

    // A reference: the SvgPlace must outlive the Preparer, which prepareSvg ensures by using it
    // only within one call.
    const SvgPlace& place_;
    xmlNode* root_ = nullptr;
    // Ids to elements, filled by collectIds and read by byId.
    std::map<std::string, xmlNode*> ids_;
    std::map<const xmlNode*, int> filterPrimitives_;
    // The memo behind referenced, keyed by target element.
    std::map<const xmlNode*, FilterWork> referenced_;
    // Encoded PNG data URLs by data URL or real path, so repeated references reuse one encoding.
    std::map<std::string, std::string> pictures_;
    std::uint64_t pixels_ = 0;
    bool sheetFilters_ = false;
    int depth_ = 0;
    static constexpr int kMaxNesting = 512;
};

}  // namespace

SvgPlace svgPlaceOf(const std::string& path) {
    SvgPlace place;
    if (path.empty()) return place;
    const auto slash = path.rfind('/');
    // Example: "pic.svg" gives dir "."; "/pic.svg" gives dir "/"; "/srv/art/pic.svg" gives
    // "/srv/art". An empty path leaves dir and root empty, so no file picture can be read.
    place.dir = slash == std::string::npos ? "." : slash == 0 ? "/" : path.substr(0, slash);
    // The root is the resolved folder, or "" when it cannot be resolved, and pictureFile measures
    // every picture path against it.
    place.root = realPath(place.dir);
    if (place.root == "/") place.root.clear();  // "/" + "/" would never match
    return place;
}

Expected<SvgDocument> prepareSvg(Bytes data, const SvgPlace& place) {
    // A fresh Preparer per call, so no ids, cached pictures or pixel totals carry over between
    // documents.
    return Preparer(place).run(data);
}

}  // namespace marrowfen::converter::codecs
