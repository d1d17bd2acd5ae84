#include <gtest/gtest.h>

#include <fcntl.h>
#include <sys/resource.h>
#include <sys/stat.h>
#include <unistd.h>
#include <zlib.h>

#include <atomic>
#include <chrono>
#include <filesystem>
#include <fstream>
#include <thread>

#include "codec_support.hpp"
#include "base/base64.hpp"
#include "converter/codecs/codec.hpp"
#include "converter/formats.hpp"
#include "converter/pipeline.hpp"
#include "converter/preview.hpp"

namespace marrowfen::testing {
namespace {

namespace codecs = converter::codecs;
namespace fs = std::filesystem;
using converter::GetImageDimensions;
using converter::loadImage;

const std::uint8_t* px(const Image& img, int x, int y) {
    return img.row(y) + 4 * x;
}

std::string svg(const std::string& attributes, const std::string& body) {
    return "<svg xmlns=\"http://www.w3.org/2000/svg\" "
           "xmlns:xlink=\"http://www.w3.org/1999/xlink\" " +
           attributes + ">" + body + "</svg>";
}

// Black left half, white right half of a 200 x 100 picture: the edge at x = 100
// shows whether a larger rendering was drawn or scaled up.
const std::string kHalves = svg("width=\"200\" height=\"100\"",
                                "<rect width=\"100\" height=\"100\" fill=\"#000\"/>"
                                "<rect x=\"100\" width=\"100\" height=\"100\" fill=\"#fff\"/>");

converter::ImageFile queued(const std::string& path) {
    converter::ImageFile f;
    f.ID = "id";
    f.Path = path;
    f.Name = fs::path(path).stem().string();
    return f;
}

TEST(SvgCodec, SampleDrawsWithItsColours) {
    const Image img = loadOrDie(sample("other/drawing_200x100.svg"));
    ASSERT_EQ(img.width, 200);
    ASSERT_EQ(img.height, 100);
    const std::uint8_t background[] = {0x20, 0x40, 0x80, 255}, circle[] = {0xf0, 0xc0, 0x20, 255};
    for (int c = 0; c < 4; ++c) {
        EXPECT_EQ(px(img, 5, 5)[c], background[c]);
        EXPECT_EQ(px(img, 50, 50)[c], circle[c]);
    }
    // The triangle is red at 70 % over the blue background.
    EXPECT_NEAR(px(img, 150, 70)[0], 0.7 * 0xe0 + 0.3 * 0x20, 2);
    EXPECT_NEAR(px(img, 150, 70)[2], 0.7 * 0x30 + 0.3 * 0x80, 2);
}

TEST(SvgCodec, OwnSizeComesFromSizeElseViewBoxElseTheDrawing) {
    struct Case {
        const char* name;
        std::string document;
        int width, height;
    };
    const Case cases[] = {
        {"pixels", svg("width=\"200\" height=\"100\"", ""), 200, 100},
        {"fractional pixels round up", svg("width=\"20.2\" height=\"10\"", ""), 21, 10},
        {"physical units at 96 dpi", svg("width=\"2in\" height=\"1in\"", ""), 192, 96},
        {"viewBox only", svg("viewBox=\"0 0 50 25\"", ""), 50, 25},
        {"percentages and a viewBox", svg("width=\"100%\" height=\"100%\" viewBox=\"0 0 30 60\"", ""),
         30, 60},
        {"neither: the drawing, 1024 on the longer side",
         svg("", "<rect width=\"300\" height=\"150\" fill=\"red\"/>"), 1024, 512},
        {"neither and nothing drawn", svg("", ""), 1024, 1024},
    };
    TempDir dir;
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        const std::string path = dir.file("size.svg");
        writeText(path, c.document);
        auto size = GetImageDimensions(path);
        ASSERT_TRUE(size) << size.error().message();
        EXPECT_EQ(*size, std::make_pair(c.width, c.height));
        auto img = loadImage(path);
        ASSERT_TRUE(img) << img.error().message();
        EXPECT_EQ(img->width, c.width);
        EXPECT_EQ(img->height, c.height);
    }
}

std::string gzipped(const std::string& text) {
    z_stream z{};
    deflateInit2(&z, 9, Z_DEFLATED, 16 + MAX_WBITS, 8, Z_DEFAULT_STRATEGY);
    std::string out(deflateBound(&z, static_cast<uLong>(text.size())) + 32, '\0');
    z.next_in = reinterpret_cast<Bytef*>(const_cast<char*>(text.data()));
    z.avail_in = static_cast<uInt>(text.size());
    z.next_out = reinterpret_cast<Bytef*>(out.data());
    z.avail_out = static_cast<uInt>(out.size());
    deflate(&z, Z_FINISH);
    out.resize(z.total_out);
    deflateEnd(&z);
    return out;
}

// ASCII text as UTF-16 with a byte-order mark.
std::string utf16(const std::string& text, bool little) {
    std::string out = little ? "\xff\xfe" : "\xfe\xff";
    for (char c : text) out += little ? std::string{c, '\0'} : std::string{'\0', c};
    return out;
}

// Drawings that other programs draw, in the forms they come in: each must give its
// size in the queue and draw red where the middle of the picture is.
TEST(SvgCodec, EveryFormOfDrawingIsReadSizedAndDrawn) {
    const std::string redSquare = svg("width=\"20\" height=\"10\"", "<rect width=\"20\" height=\"10\" fill=\"red\"/>");
    const std::string declared = "<?xml version=\"1.0\" encoding=\"UTF-16\"?>" + redSquare;
    struct Case {
        const char* name;
        const char* file;
        std::string content;
        int width, height;
    };
    const Case cases[] = {
        {"nothing but a drawing away from the origin", "off.svg",
         "<svg xmlns=\"http://www.w3.org/2000/svg\"><circle cx=\"60\" cy=\"40\" r=\"20\" fill=\"red\"/></svg>",
         1024, 1024},
        {"a wide drawing away from the origin", "wide.svg",
         svg("", "<rect x=\"-300\" y=\"500\" width=\"200\" height=\"100\" fill=\"red\"/>"), 1024, 512},
        {"width and a percentage height", "percent.svg",
         svg("width=\"200\" height=\"100%\" viewBox=\"0 0 400 100\"",
             "<rect width=\"400\" height=\"100\" fill=\"red\"/>"),
         200, 50},
        {"a percentage width and height in inches", "inches.svg",
         svg("width=\"50%\" height=\"1in\" viewBox=\"0 0 400 100\"",
             "<rect width=\"400\" height=\"100\" fill=\"red\"/>"),
         384, 96},
        {"svg: prefix", "prefixed.svg",
         "<svg:svg xmlns:svg=\"http://www.w3.org/2000/svg\" width=\"20\" height=\"10\">"
         "<svg:rect width=\"20\" height=\"10\" fill=\"red\"/></svg:svg>",
         20, 10},
        {"UTF-16 little-endian", "le.svg", utf16(declared, true), 20, 10},
        {"UTF-16 big-endian", "be.svg", utf16(declared, false), 20, 10},
        {"compressed, .svgz", "packed.svgz", gzipped(redSquare), 20, 10},
        {"compressed, .svg", "packed.svg", gzipped(redSquare), 20, 10},
        {"a long comment first", "comment.svg", "<!-- " + std::string(20000, 'x') + " -->" + redSquare,
         20, 10},
        {"a long comment first, compressed", "comment.svgz",
         gzipped("<!-- " + std::string(200000, 'x') + " -->" + redSquare), 20, 10},
        {"its own entities", "entities.svg",
         "<!DOCTYPE svg [<!ENTITY ns \"http://www.w3.org/2000/svg\"><!ENTITY red \"fill='red'\">]>"
         "<svg xmlns=\"&ns;\" width=\"20\" height=\"10\"><rect width=\"20\" height=\"10\" fill=\"red\"/></svg>",
         20, 10},
        {"a drawing as its picture", "nested.svg",
         svg("width=\"20\" height=\"10\"",
             "<image width=\"20\" height=\"10\" preserveAspectRatio=\"none\" xlink:href=\"data:image/svg+xml;base64," +
                 base64Encode(redSquare) + "\"/>"),
         20, 10},
    };
    TempDir dir;
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        const std::string path = dir.file(c.file);
        writeText(path, c.content);
        auto size = GetImageDimensions(path);
        EXPECT_TRUE(size) << size.error().message();
        if (size) {
            EXPECT_EQ(*size, std::make_pair(c.width, c.height));
        }
        auto img = loadImage(path);
        EXPECT_TRUE(img) << img.error().message();
        if (!img || img->width != c.width || img->height != c.height) {
            ADD_FAILURE() << "drawn at another size";
            continue;
        }
        const std::uint8_t* middle = px(*img, c.width / 2, c.height / 2);
        EXPECT_EQ(middle[0], 255);
        EXPECT_EQ(middle[1], 0);
        EXPECT_EQ(middle[3], 255);
        EXPECT_TRUE(converter::IsSupportedInput(fs::path(path).extension().string()));
    }
}

TEST(SvgCodec, TransparencyIsKeptWithStraightColour) {
    TempDir dir;
    const std::string path = dir.file("glass.svg");
    writeText(path, svg("width=\"40\" height=\"20\"",
                        "<rect width=\"20\" height=\"20\" fill=\"#c86432\" fill-opacity=\"0.5\"/>"));
    const Image img = loadOrDie(path);
    EXPECT_NEAR(px(img, 10, 10)[3], 128, 1);
    // Premultiplied colour would come out at half brightness.
    EXPECT_NEAR(px(img, 10, 10)[0], 0xc8, 2);
    EXPECT_NEAR(px(img, 10, 10)[1], 0x64, 2);
    EXPECT_EQ(px(img, 30, 10)[3], 0);
}

TEST(SvgCodec, ConversionDrawsAtTheResizedSizeSoEdgesStaySharp) {
    TempDir dir;
    const std::string path = dir.file("halves.svg");
    writeText(path, kHalves);
    converter::Settings settings;
    settings.OutputFormat = "png";
    settings.OutputDir = dir.file("out");
    settings.ResizeMode = "fit";
    settings.ResizeWidth = 1600;
    settings.ResizeHeight = 1600;
    const auto r = converter::ConvertFile(queued(path), settings, 0);
    ASSERT_TRUE(r.Success) << r.Error;
    const Image out = loadOrDie(r.Output);
    ASSERT_EQ(out.width, 1600);
    ASSERT_EQ(out.height, 800);
    // Drawn at 8x the edge is one pixel wide; scaled up, Lanczos would spread it
    // over some 24 pixels on either side.
    for (int x : {700, 790, 799}) EXPECT_EQ(px(out, x, 400)[0], 0) << x;
    for (int x : {800, 810, 900}) EXPECT_EQ(px(out, x, 400)[0], 255) << x;
}

TEST(SvgCodec, CropAndEveryResizeModeGiveTheRasterSizes) {
    struct Case {
        const char* name;
        const char* mode;
        int w, h;
        bool crop;  // the right half of the picture
        int width, height;
        int blackUpTo;  // columns before this are black
    };
    const Case cases[] = {
        {"no resize", "none", 0, 0, false, 200, 100, 100},
        {"fit enlarges", "fit", 400, 400, false, 400, 200, 200},
        {"fit shrinks", "fit", 50, 50, false, 50, 25, 25},
        {"maxWidth enlarges", "maxWidth", 1000, 0, false, 1000, 500, 500},
        {"maxHeight", "maxHeight", 0, 300, false, 600, 300, 300},
        {"exact stretches", "exact", 300, 300, false, 300, 300, 150},
        {"crop at own size", "none", 0, 0, true, 100, 100, 0},
        {"crop then fit", "fit", 400, 400, true, 400, 400, 0},
        {"fit with an empty side does nothing", "fit", 0, 400, false, 200, 100, 100},
    };
    TempDir dir;
    const std::string path = dir.file("halves.svg");
    writeText(path, kHalves);
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        converter::Settings settings;
        settings.OutputFormat = "png";
        settings.OutputDir = dir.file("out");
        settings.Overwrite = true;
        settings.ResizeMode = c.mode;
        settings.ResizeWidth = c.w;
        settings.ResizeHeight = c.h;
        converter::ImageFile file = queued(path);
        if (c.crop) {
            file.Edits.CropEnabled = true;
            file.Edits.CropX = 0.5;
            file.Edits.CropW = 0.5;
            file.Edits.CropH = 1;
        }
        const auto r = converter::ConvertFile(file, settings, 0);
        ASSERT_TRUE(r.Success) << r.Error;
        const Image out = loadOrDie(r.Output);
        EXPECT_EQ(out.width, c.width);
        EXPECT_EQ(out.height, c.height);
        if (c.blackUpTo > 1) {
            EXPECT_EQ(px(out, c.blackUpTo - 2, out.height / 2)[0], 0);
        }
        if (c.blackUpTo + 1 < out.width) {
            EXPECT_EQ(px(out, c.blackUpTo + 1, out.height / 2)[0], 255);
        }
    }
}

TEST(SvgCodec, ThumbnailsAndPreviewsAreDrawnToTheirBox) {
    const std::string path = sample("other/drawing_200x100.svg");
    auto thumb = converter::thumbnailJpeg(path);
    ASSERT_TRUE(thumb) << thumb.error().message();
    auto t = codecs::decodeJpeg(*thumb, {});
    ASSERT_TRUE(t);
    EXPECT_EQ(t->width, 160);
    EXPECT_EQ(t->height, 80);
    auto preview = converter::previewJpeg(path, converter::kPreviewMaxSize);
    ASSERT_TRUE(preview) << preview.error().message();
    auto p = codecs::decodeJpeg(*preview, {});
    ASSERT_TRUE(p);
    EXPECT_EQ(p->width, 1400);
    EXPECT_EQ(p->height, 700);
}

// A 4x4 PNG of one opaque colour.
std::vector<std::uint8_t> solidPng(std::uint8_t r, std::uint8_t g, std::uint8_t b) {
    Image img = Image::make(4, 4);
    for (std::size_t i = 0; i < img.pixels.size(); i += 4)
        img.pixels[i] = r, img.pixels[i + 1] = g, img.pixels[i + 2] = b, img.pixels[i + 3] = 255;
    return *codecs::encodePng(img);
}

std::string dataUrl(const std::vector<std::uint8_t>& bytes, const char* type = "image/png") {
    return std::string("data:") + type + ";base64," + base64Encode(bytes.data(), bytes.size());
}

// A valid one-bit grey PNG of zeros: 20000 x 20000 of them compress to some 50 KB.
std::vector<std::uint8_t> blankPng(std::uint32_t width, std::uint32_t height) {
    std::vector<std::uint8_t> png = {0x89, 'P', 'N', 'G', '\r', '\n', 0x1a, '\n'};
    auto chunk = [&png](const char* type, const std::vector<std::uint8_t>& data) {
        for (int s = 24; s >= 0; s -= 8) png.push_back(static_cast<std::uint8_t>(data.size() >> s));
        const std::size_t start = png.size();
        png.insert(png.end(), type, type + 4);
        png.insert(png.end(), data.begin(), data.end());
        const auto crc = crc32(0, png.data() + start, static_cast<uInt>(png.size() - start));
        for (int s = 24; s >= 0; s -= 8) png.push_back(static_cast<std::uint8_t>(crc >> s));
    };
    std::vector<std::uint8_t> header;
    for (std::uint32_t v : {width, height})
        for (int s = 24; s >= 0; s -= 8) header.push_back(static_cast<std::uint8_t>(v >> s));
    header.insert(header.end(), {1, 0, 0, 0, 0});
    chunk("IHDR", header);
    const std::vector<std::uint8_t> raw(std::size_t(height) * ((width + 7) / 8 + 1), 0);
    uLongf size = compressBound(static_cast<uLong>(raw.size()));
    std::vector<std::uint8_t> idat(size);
    compress2(idat.data(), &size, raw.data(), static_cast<uLong>(raw.size()), 9);
    idat.resize(size);
    chunk("IDAT", idat);
    chunk("IEND", {});
    return png;
}

std::string imageAt(int x, const std::string& href) {
    return "<image x=\"" + std::to_string(x) + "\" xlink:href=\"" + href +
           "\" width=\"10\" height=\"10\"/>";
}

TEST(SvgCodec, PicturesBesideOrBelowTheDrawingAreDrawn) {
    TempDir dir;
    fs::create_directories(dir.path() / "art" / "parts");
    writeBytes(dir.file("art/parts/inside.png"), solidPng(255, 0, 0));
    writeBytes(dir.file("art/beside.png"), solidPng(0, 255, 0));
    const std::string path = dir.file("art/picture.svg");
    writeText(path, svg("width=\"40\" height=\"10\"",
                        imageAt(0, "parts/inside.png") + imageAt(10, "./beside.png") +
                            imageAt(20, "file://" + dir.file("art/parts/inside.png")) +
                            imageAt(30, dataUrl(solidPng(0, 0, 255)))));
    const Image img = loadOrDie(path);
    const std::uint8_t expected[4][3] = {{255, 0, 0}, {0, 255, 0}, {255, 0, 0}, {0, 0, 255}};
    for (int i = 0; i < 4; ++i)
        for (int c = 0; c < 3; ++c) EXPECT_EQ(px(img, 10 * i + 5, 5)[c], expected[i][c]) << i;

    // Without a path a data: URL still draws, and a file fails.
    const auto bytes = readBytes(path);
    auto bare = codecs::decodeSvg(bytes, "", {});
    ASSERT_FALSE(bare);
    EXPECT_NE(bare.error().message().find("without the drawing's folder"), std::string::npos);
    const std::string inline_ = svg("width=\"10\" height=\"10\"", imageAt(0, dataUrl(solidPng(0, 0, 255))));
    auto drawn = codecs::decodeSvg(std::vector<std::uint8_t>(inline_.begin(), inline_.end()), "", {});
    ASSERT_TRUE(drawn) << drawn.error().message();
    EXPECT_EQ(px(*drawn, 5, 5)[2], 255);
}

// Every way a drawing could reach beyond its folder, its own pictures or its time,
// each failing the file with its reason rather than drawing without the part.
TEST(SvgCodec, DrawingsThatReachTooFarFail) {
    TempDir dir;
    fs::create_directories(dir.path() / "home" / ".ssh");
    fs::create_directories(dir.path() / "home" / "pics");
    const std::string home = dir.file("home");
    writeText(home + "/.ssh/id_rsa", "-----BEGIN PRIVATE KEY-----");
    writeText(home + "/notes.txt", "some private text");
    writeBytes(home + "/.hidden.png", solidPng(255, 0, 0));
    writeBytes(home + "/.ssh/key.png", solidPng(255, 0, 0));
    writeBytes(dir.file("outside.png"), solidPng(255, 0, 0));
    fs::create_symlink(home + "/.hidden.png", home + "/pics/alias.png");
    fs::create_symlink(dir.file("outside.png"), home + "/pics/out.png");
    writeText(home + "/pics/text.png", "not a picture at all");

    const std::vector<std::uint8_t> bomb = blankPng(20000, 20000);
    std::string blurs = "<filter id=\"b\" filterUnits=\"userSpaceOnUse\" x=\"-50000\" y=\"-50000\" "
                        "width=\"100000\" height=\"100000\">";
    for (int i = 0; i < 4; ++i) blurs += "<feGaussianBlur stdDeviation=\"500\"/>";
    blurs += "</filter>";
    std::string rects;
    for (int i = 0; i < 30; ++i)
        rects += "<rect x=\"" + std::to_string(i * 30) + "\" width=\"20\" height=\"20\" filter=\"url(#b)\"/>";

    struct Case {
        const char* name;
        std::string body;
        const char* error;  // a part of the message
        int fit = 0;        // drawn to fit this box (0: own size)
    };
    const Case cases[] = {
        {"XInclude of a hidden file as text",
         "<xi:include xmlns:xi=\"http://www.w3.org/2001/XInclude\" href=\".ssh/id_rsa\" parse=\"text\"/>",
         "svg: XInclude is not allowed"},
        {"XInclude inside text",
         "<text y=\"10\"><xi:include xmlns:xi=\"http://www.w3.org/2001/XInclude\" href=\"notes.txt\" "
         "parse=\"text\"/></text>",
         "svg: XInclude is not allowed"},
        {"hidden file", imageAt(0, ".hidden.png"), "is hidden or outside the drawing's folder"},
        {"file in a hidden folder", imageAt(0, ".ssh/key.png"), "is hidden or outside"},
        {"link to a hidden file", imageAt(0, "pics/alias.png"), "is hidden or outside"},
        {"parent folder", imageAt(0, "../outside.png"), "is hidden or outside"},
        {"link out of the folder", imageAt(0, "pics/out.png"), "is hidden or outside"},
        {"file URL outside", imageAt(0, "file://" + dir.file("outside.png")), "is hidden or outside"},
        {"network", imageAt(0, "http://127.0.0.1:9/x.png"), "is not a file beside the drawing"},
        {"missing file", imageAt(0, "pics/none.png"), "no such file or directory"},
        {"text named as a picture", imageAt(0, "pics/text.png"), "cannot draw the picture pics/text.png"},
        {"FIFO", imageAt(0, "pics/pipe.png"), "is not a regular file"},
        {"picture over the pixel limit", imageAt(0, dataUrl(bomb)),
         "image: 20000x20000 exceeds the limit of 268435456 pixels"},
        {"another document", "<use xlink:href=\"notes.svg#a\"/>", "references to other files are not allowed"},
        {"style sheet importing a file", "<style>@import url(notes.css);</style>",
         "a style sheet refers to another file"},
        {"fill from another document", "<rect width=\"5\" height=\"5\" fill=\"url(notes.svg#g)\"/>",
         "the attribute fill refers to another file"},
        {"thirty whole-picture blurs enlarged", blurs + rects,
         "svg: the filters of this drawing are too costly to draw at 4000x4000", 4000},
        {"one blurred square drawn a hundred times", blurs + "<defs><rect id=\"r\" width=\"2\" height=\"2\" "
         "filter=\"url(#b)\"/></defs>" + [] {
             std::string uses;
             for (int i = 0; i < 100; ++i) uses += "<use xlink:href=\"#r\"/>";
             return uses;
         }(),
         "are too costly to draw at 2000x2000", 2000},
    };
    ASSERT_EQ(::mkfifo((home + "/pics/pipe.png").c_str(), 0600), 0);
    // Should anything open the FIFO, a writer appears and goes at once, so a
    // reader sees an empty file instead of waiting for ever.
    std::atomic<bool> done{false}, opened{false};
    std::thread writer([&] {
        while (!done) {
            const int fd = ::open((home + "/pics/pipe.png").c_str(), O_WRONLY | O_NONBLOCK);
            if (fd >= 0) opened = true, ::close(fd);
            std::this_thread::sleep_for(std::chrono::milliseconds(20));
        }
    });
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        const std::string path = home + "/drawing.svg";
        writeText(path, svg("width=\"1000\" height=\"1000\"", c.body));
        converter::Settings settings;
        settings.OutputFormat = "png";
        settings.OutputDir = dir.file("out");
        if (c.fit) settings.ResizeMode = "fit", settings.ResizeWidth = settings.ResizeHeight = c.fit;
        const auto r = converter::ConvertFile(queued(path), settings, 0);
        EXPECT_FALSE(r.Success);
        EXPECT_NE(r.Error.find(c.error), std::string::npos) << r.Error;
        EXPECT_EQ(r.Error.rfind("cannot load image: svg: ", 0), 0u) << r.Error;
    }
    done = true;
    writer.join();
    EXPECT_FALSE(opened) << "the FIFO was opened";
    EXPECT_FALSE(fs::exists(dir.file("out/drawing.png")));
}

#if defined(__SANITIZE_ADDRESS__)
constexpr bool kSanitized = true;
#else
constexpr bool kSanitized = false;
#endif

std::size_t addressSpace() {
    std::ifstream in("/proc/self/status");
    std::string line;
    while (std::getline(in, line))
        if (line.rfind("VmSize:", 0) == 0) return std::stoul(line.substr(7)) * 1024;
    return 0;
}

// A picture over the limit inside a drawing is refused before anything allocates
// its pixels: the conversion fails within half a gigabyte more address space
// (drawn, it took 2.7 GB), in a fresh run of this program so the limit touches no
// other test.
TEST(SvgCodec, PictureOverTheLimitFailsInBoundedMemory) {
    if (kSanitized) GTEST_SKIP() << "the sanitizer reserves more address space than the limit";
    TempDir dir;
    const std::string path = dir.file("bomb.svg");
    writeText(path, svg("width=\"100\" height=\"100\"",
                        "<image xlink:href=\"" + dataUrl(blankPng(20000, 20000)) +
                            "\" width=\"100\" height=\"100\"/>"));
    GTEST_FLAG_SET(death_test_style, "threadsafe");
    EXPECT_EXIT(
        {
            rlimit limit{};
            ::getrlimit(RLIMIT_AS, &limit);
            limit.rlim_cur = addressSpace() + (std::size_t{512} << 20);
            if (::setrlimit(RLIMIT_AS, &limit) != 0) std::exit(3);
            converter::Settings settings;
            settings.OutputFormat = "png";
            settings.OutputDir = dir.file("out");
            const auto r = converter::ConvertFile(queued(path), settings, 0);
            std::exit(!r.Success && r.Error.find("exceeds the limit") != std::string::npos ? 0 : 1);
        },
        ::testing::ExitedWithCode(0), "");
}

TEST(SvgCodec, DamagedAndOversizedDrawingsFailCleanly) {
    struct Case {
        const char* name;
        std::string document;
        const char* error;  // the start of the message
    };
    const auto unclosed = readBytes(sample("damaged/unclosed.svg"));
    const Case cases[] = {
        {"unclosed", std::string(unclosed.begin(), unclosed.end()), "svg: "},
        {"not XML", "<svg <<<>>>", "svg: "},
        {"too many pixels", svg("width=\"100000\" height=\"100000\"", ""),
         "image: 100000x100000 exceeds the limit of 268435456 pixels"},
        {"too wide for cairo", svg("width=\"40000\" height=\"10\"", ""),
         "svg: 40000x10 is too large to draw"},
    };
    TempDir dir;
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        const std::string path = dir.file("bad.svg");
        writeText(path, c.document);
        auto img = loadImage(path);
        ASSERT_FALSE(img);
        EXPECT_EQ(img.error().message().rfind(c.error, 0), 0u) << img.error().message();
        converter::Settings png;
        png.OutputFormat = "png";
        const auto r = converter::ConvertFile(queued(path), png, 0);
        EXPECT_EQ(r.Error, "cannot load image: " + img.error().message());
    }
    // The size of an oversized drawing is still known, so the queue can show it.
    writeText(dir.file("huge.svg"), svg("width=\"100000\" height=\"100000\"", ""));
    EXPECT_EQ(*GetImageDimensions(dir.file("huge.svg")), std::make_pair(100000, 100000));
}

TEST(SvgCodec, SvgTextIsRecognisedWhateverTheName) {
    struct Case {
        const char* name;
        std::string text;
        bool svg;
    };
    const Case cases[] = {
        {"plain", "<svg xmlns=\"http://www.w3.org/2000/svg\" width=\"4\" height=\"4\"/>", true},
        {"declaration, comment, doctype with subset",
         "\xef\xbb\xbf<?xml version=\"1.0\"?>\n<!-- made by hand -->\n<!DOCTYPE svg [ <!ENTITY a "
         "\"b\"> ]>\n<svg xmlns=\"http://www.w3.org/2000/svg\" width=\"4\" height=\"4\"></svg>",
         true},
        {"prefixed root", "<svg:svg xmlns:svg=\"http://www.w3.org/2000/svg\"/>", true},
        {"UTF-16", utf16("<?xml version=\"1.0\" encoding=\"UTF-16\"?><svg/>", true), true},
        {"compressed", gzipped("<!-- a -->\n<svg/>"), true},
        {"compressed other XML", gzipped("<html/>"), false},
        {"prefixed other element", "<svg:rect/>", false},
        {"UTF-16 other XML", utf16("<html/>", false), false},
        {"other XML", "<?xml version=\"1.0\"?><html><svg/></html>", false},
        {"a word that starts like it", "<svgfoo/>", false},
        {"text", "svg", false},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        const std::vector<std::uint8_t> bytes(c.text.begin(), c.text.end());
        EXPECT_EQ(codecs::sniff(bytes) == codecs::Signature::Svg, c.svg);
    }
    TempDir dir;
    writeBytes(dir.file("drawing.png"), readBytes(sample("other/drawing_200x100.svg")));
    auto img = loadImage(dir.file("drawing.png"));
    ASSERT_TRUE(img) << img.error().message();
    EXPECT_EQ(img->width, 200);
}

}  // namespace
}  // namespace marrowfen::testing
