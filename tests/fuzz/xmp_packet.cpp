// An XMP packet as a decoder hands it over, made ready to go with upright pixels.

#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <span>

#include "converter/metadata/xmp.hpp"

using namespace marrowfen::converter;

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    const auto packet = metadata::xmpForOutput(std::span<const std::uint8_t>(data, size), 640, 480);
    if (packet.size() > metadata::kMaxXmpBytes) std::abort();
    return 0;
}
