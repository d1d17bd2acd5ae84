#pragma once
// File dialog filters: the backend gives patterns like "*.png;*.jpg", while
// GTK matches them case-sensitively, so "*.jpg" would hide PHOTO.JPG.

#include <string>
#include <string_view>
#include <vector>

namespace marrowfen::shell::gtk {

// The patterns of a ";"-separated list, trimmed, empty ones left out.
std::vector<std::string> splitPatterns(std::string_view patterns);

// The glob matching the same names in any letter case: every letter outside
// a bracket expression becomes a two-letter class ("*.jpg" gives
// "*.[jJ][pP][gG]"); bracket expressions and escapes are kept as written.
std::string caseInsensitiveGlob(std::string_view pattern);

}  // namespace marrowfen::shell::gtk
