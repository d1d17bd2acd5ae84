// GetImageDimensions reads a few header bytes and seeks; the input is a file, as
// for the real caller.

#include <cstddef>
#include <cstdint>

#include "converter/codecs.hpp"
#include "input_file.hpp"

using namespace marrowfen;

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    static fuzz::InputFile file("input");
    (void)converter::GetImageDimensions(file.write(data, size));
    return 0;
}
