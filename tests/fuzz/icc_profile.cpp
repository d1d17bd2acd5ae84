// An embedded ICC profile: read by Little CMS, then used to bring small pictures of
// each layout (and CMYK samples) to sRGB, as the colour step does after decoding.

#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <span>
#include <vector>

#include "converter/colour/profile.hpp"
#include "converter/colour/srgb.hpp"

using namespace marrowfen::converter;

namespace {

Image picture(Layout layout, std::span<const std::uint8_t> icc) {
    Image image = Image::make(5, 3, layout);
    for (std::size_t i = 0; i < image.pixels.size(); ++i)
        image.pixels[i] = static_cast<std::uint8_t>(i * 37);
    if (layout == Layout::Paletted) image.palette = {{10, 20, 30, 255}, {200, 100, 0, 128}};
    image.metadata.icc.assign(icc.begin(), icc.end());
    return image;
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    const std::span<const std::uint8_t> icc(data, size);
    (void)colour::inspectProfile(icc);

    for (Layout layout :
         {Layout::Rgba8, Layout::Rgba16, Layout::Gray8, Layout::Gray16, Layout::Paletted}) {
        Image image = picture(layout, icc);
        const std::size_t bytes = image.pixels.size();
        (void)colour::convertToSrgb(image);
        // The profile no longer describes the pixels, and the raster keeps its shape.
        if (!image.metadata.icc.empty() || image.pixels.size() != bytes) std::abort();
    }
    for (bool inverted : {false, true}) {
        Image cmyk = picture(Layout::Rgba8, {});
        (void)colour::cmykToSrgb(cmyk, icc, inverted);
    }
    return 0;
}
