#include "xmp.hpp"

#include <algorithm>
#include <string_view>

namespace marrowfen::converter::metadata {

std::vector<std::uint8_t> xmpForOutput(std::span<const std::uint8_t> xmp) {
    if (xmp.size() > kMaxXmpBytes) return {};
    std::vector<std::uint8_t> out(xmp.begin(), xmp.end());
    constexpr std::string_view kName = "tiff:Orientation";
    auto it = out.begin();
    for (;;) {
        it = std::search(it, out.end(), kName.begin(), kName.end());
        if (it == out.end()) break;
        it += static_cast<std::ptrdiff_t>(kName.size());
        // tiff:Orientation="6" or <tiff:Orientation>6</tiff:Orientation>, with
        // blanks allowed around the "=" and inside the element.
        auto p = it;
        auto skipBlanks = [&] {
            while (p != out.end() && (*p == ' ' || *p == '\t' || *p == '\r' || *p == '\n')) ++p;
        };
        skipBlanks();
        if (p != out.end() && *p == '=') {
            ++p;
            skipBlanks();
            if (p == out.end() || (*p != '"' && *p != '\'')) continue;
            ++p;
        } else if (p != out.end() && *p == '>') {
            ++p;
            skipBlanks();
        } else {
            continue;
        }
        if (p != out.end() && *p >= '1' && *p <= '8' &&
            (p + 1 == out.end() || *(p + 1) < '0' || *(p + 1) > '9'))
            *p = '1';
    }
    return out;
}

}  // namespace marrowfen::converter::metadata
