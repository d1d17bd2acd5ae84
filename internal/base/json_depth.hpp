#pragma once
// A guard for JSON from outside: a document nested many thousands of levels deep
// parses, but walking or destroying it recurses once per level and can overflow
// the stack. Texts are checked with this before they are parsed.

#include <cstddef>
#include <string_view>

namespace marrowfen {

// Far more than any message of ours uses (records nest three levels).
inline constexpr std::size_t kMaxJsonDepth = 64;

// True when no array or object in `text` is nested deeper than `limit`; brackets
// inside strings do not count. Says nothing about whether the text is JSON.
bool jsonDepthWithin(std::string_view text, std::size_t limit = kMaxJsonDepth);

}  // namespace marrowfen
