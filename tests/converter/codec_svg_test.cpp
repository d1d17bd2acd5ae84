#include <gtest/gtest.h>

#include <filesystem>

#include "codec_support.hpp"
#include "converter/codecs/codec.hpp"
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
        if (c.blackUpTo > 1) EXPECT_EQ(px(out, c.blackUpTo - 2, out.height / 2)[0], 0);
        if (c.blackUpTo + 1 < out.width) EXPECT_EQ(px(out, c.blackUpTo + 1, out.height / 2)[0], 255);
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

TEST(SvgCodec, OnlyFilesBesideOrBelowTheDrawingAreLoaded) {
    TempDir dir;
    fs::create_directories(dir.path() / "art" / "parts");
    Image red = Image::make(4, 4), green = Image::make(4, 4);
    for (std::size_t i = 0; i < red.pixels.size(); i += 4) {
        red.pixels[i] = 255, red.pixels[i + 3] = 255;
        green.pixels[i + 1] = 255, green.pixels[i + 3] = 255;
    }
    writeBytes(dir.file("art/parts/inside.png"), *codecs::encodePng(red));
    writeBytes(dir.file("outside.png"), *codecs::encodePng(green));
    const std::string outsideUrl = "file://" + dir.file("outside.png");
    const std::string path = dir.file("art/picture.svg");
    writeText(path, svg("width=\"40\" height=\"10\"",
                        "<image xlink:href=\"parts/inside.png\" width=\"10\" height=\"10\"/>"
                        "<image x=\"10\" xlink:href=\"../outside.png\" width=\"10\" height=\"10\"/>"
                        "<image x=\"20\" xlink:href=\"" + outsideUrl + "\" width=\"10\" height=\"10\"/>"
                        "<image x=\"30\" xlink:href=\"http://127.0.0.1:9/x.png\" width=\"10\" height=\"10\"/>"));
    const Image img = loadOrDie(path);
    EXPECT_EQ(px(img, 5, 5)[0], 255);
    EXPECT_EQ(px(img, 5, 5)[3], 255);
    for (int x : {15, 25, 35}) EXPECT_EQ(px(img, x, 5)[3], 0) << x;

    // Without a path nothing outside the document is loaded at all.
    const auto bytes = readBytes(path);
    auto bare = codecs::decodeSvg(bytes, "", {});
    ASSERT_TRUE(bare);
    EXPECT_EQ(px(*bare, 5, 5)[3], 0);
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
        const auto r = converter::ConvertFile(queued(path), converter::Settings{"png"}, 0);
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
