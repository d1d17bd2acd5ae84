// An EXIF block as a decoder hands it over (a TIFF structure): read, turned into
// the block that goes with upright pixels, made from and added to a TIFF file.
// What the rewriting makes must read back as upright and small enough to store.

#include <cstddef>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <span>
#include <vector>

#include "converter/codecs/codec.hpp"
#include "converter/metadata/exif.hpp"

using namespace marrowfen::converter;

namespace {

[[noreturn]] void fault(const char* what) {
    std::fprintf(stderr, "%s\n", what);
    std::abort();
}

// A small TIFF file as this program writes it, for the block to be added to.
const std::vector<std::uint8_t>& ownTiff() {
    static const std::vector<std::uint8_t> file = [] {
        auto bytes = codecs::encodeTiff(Image::make(3, 2, Layout::Rgba8));
        if (!bytes) fault("cannot make the TIFF file to add EXIF to");
        return *bytes;
    }();
    return file;
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    const std::span<const std::uint8_t> block(data, size);

    const int orientation = metadata::exifOrientation(block);
    if (orientation < 1 || orientation > 8) fault("orientation outside 1..8");
    (void)metadata::parseExif(block);
    (void)metadata::withoutExifPrefix(block);

    // Cropped or not, chosen by the input so both are tried.
    const bool cropped = size % 2 == 1;
    const auto forCrop = cropped ? metadata::exifForCrop(block) : std::vector<std::uint8_t>{};
    const auto output = metadata::exifForOutput(cropped ? forCrop : block, 640, 480);
    if (!output.empty()) {
        if (output.size() > metadata::kMaxExifBytes) fault("rewritten block too large to store");
        const auto again = metadata::parseExif(output);
        if (!again) fault("rewritten block does not read back");
        if (again->orientation != 1) fault("rewritten block is not upright");
        if (again->hasThumbnail) fault("rewritten block keeps its preview");
        // What is left validates, so rewriting it again changes nothing.
        if (metadata::exifForOutput(output, 640, 480) != output)
            fault("rewriting a rewritten block changes it");
    }

    (void)metadata::exifFromTiffFile(block);
    if (auto tiff = metadata::addExifToTiffFile(ownTiff(), block, block)) {
        if (!codecs::decodeTiff(*tiff)) fault("TIFF file with EXIF added no longer decodes");
    }
    return 0;
}
