/*
 * Parses an in-memory ICC profile with Little CMS and reports its colour space and English
 * description. Input shorter than the 128-byte ICC header is rejected before Little CMS is called.
 * A local unique_ptr closes the profile on every return.
 */
#include "profile.hpp"

#include <lcms2.h>

#include <cstring>
#include <memory>

namespace marrowfen::converter::colour {

Expected<ProfileInfo> inspectProfile(std::span<const std::uint8_t> icc) {
    if (icc.size() < 128) return fail("icc: profile too short");
    struct Close {
        void operator()(void* p) const { cmsCloseProfile(p); }
    };
    std::unique_ptr<void, Close> profile(
        cmsOpenProfileFromMem(icc.data(), static_cast<cmsUInt32Number>(icc.size())));
    if (!profile) return fail("icc: cannot read the profile");
    ProfileInfo info;
    // Lab, XYZ, multi-channel and any other space beyond RGB, grey and CMYK are reported as Other.
    switch (cmsGetColorSpace(profile.get())) {
        case cmsSigRgbData: info.space = ProfileSpace::Rgb; break;
        case cmsSigGrayData: info.space = ProfileSpace::Gray; break;
        case cmsSigCmykData: info.space = ProfileSpace::Cmyk; break;
        default: info.space = ProfileSpace::Other; break;
    }
    // The zeroed buffer and strnlen bound the text even if it is unterminated. Descriptions longer
    // than the buffer are truncated.
    char text[256] = {0};
    const cmsUInt32Number n =
        cmsGetProfileInfoASCII(profile.get(), cmsInfoDescription, "en", "US", text, sizeof text);
    if (n > 0) {
        info.description.assign(text, strnlen(text, sizeof text));
        // Trailing spaces and newlines are trimmed. A description consisting only of those ends up
        // empty.
        while (!info.description.empty() && (info.description.back() == ' ' ||
                                             info.description.back() == '\n'))
            info.description.pop_back();
    }
    return info;
}

}  // namespace marrowfen::converter::colour
