// loadImage on a file named with MARROWFEN_FUZZ_EXTENSION. Extensions that pick a
// decoder (bmp, tif, webp) send every input to that decoder; the others let the
// first bytes choose, as for a user's file. A JPEG input is also decoded for a
// thumbnail box, which takes libjpeg's scaled decoding path, and at half size as a
// resize asks for it; a RAW one for a thumbnail from its embedded preview.

#include <cstddef>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <string_view>
#include <utility>

#include "converter/codecs.hpp"
#include "input_file.hpp"

using namespace marrowfen;

namespace {

// A decoded image must be exactly as large as its size says, or every later stage
// reads out of bounds; the first of those stages runs here too.
void check(converter::Image image) {
    const auto pixels = static_cast<std::uint64_t>(image.width) * static_cast<std::uint64_t>(image.height);
    if (image.width <= 0 || image.height <= 0 || pixels > converter::kMaxPixels ||
        image.pixels.size() != image.stride() * static_cast<std::size_t>(image.height)) {
        std::fprintf(stderr, "decoded image of %dx%d has %zu bytes of pixels\n", image.width,
                     image.height, image.pixels.size());
        std::abort();
    }
    const converter::Image rgba = converter::toRgba8(std::move(image));
    if (rgba.pixels.size() != 4 * pixels) std::abort();
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    static fuzz::InputFile file("input." MARROWFEN_FUZZ_EXTENSION);
    const std::string& path = file.write(data, size);

    if (auto image = converter::loadImage(path)) check(std::move(*image));
    if (size > 2 && data[0] == 0xff && data[1] == 0xd8) {
        if (auto image = converter::loadImage(path, {64, 64})) check(std::move(*image));
        // At half size where that is matched to the full decode: libjpeg's raw
        // planes, their colour softened.
        converter::DecodeHint half;
        half.reduce = [](const converter::ReducedDecode& offer) { return offer.matched; };
        if (auto image = converter::loadImage(path, half)) check(std::move(*image));
    }
    if (std::string_view(MARROWFEN_FUZZ_EXTENSION) == "dng") {
        converter::DecodeHint thumbnail{64, 64, {}};
        thumbnail.embeddedPreview = true;
        if (auto image = converter::loadImage(path, thumbnail)) check(std::move(*image));
    }
    return 0;
}
