#pragma once
// Embedded ICC profiles: what one says about itself.
//
// inspectProfile is a pure function of the bytes (no file system; Little CMS 2
// parses the profile in memory) and the entry point for fuzzing the profile reader.

#include <cstdint>
#include <span>
#include <string>

#include "base/error.hpp"

namespace marrowfen::converter::colour {

enum class ProfileSpace { Rgb, Gray, Cmyk, Other };

struct ProfileInfo {
    ProfileSpace space = ProfileSpace::Other;
    std::string description;  // the profile's own name, e.g. "Adobe RGB (1998)"; may be empty
};

// Fails with "icc: ..." when Little CMS cannot read the profile.
Expected<ProfileInfo> inspectProfile(std::span<const std::uint8_t> icc);

}  // namespace marrowfen::converter::colour
