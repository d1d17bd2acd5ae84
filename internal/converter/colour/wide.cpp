#include "wide.hpp"

#include <lcms2.h>

#include <algorithm>
#include <functional>
#include <list>
#include <memory>
#include <mutex>
#include <string>
#include <string_view>
#include <vector>

#include "lcms_handles.hpp"

namespace marrowfen::converter::colour {

namespace {

Profile openProfile(std::span<const std::uint8_t> icc) {
    if (icc.size() < 128) return nullptr;
    return Profile(cmsOpenProfileFromMem(icc.data(), static_cast<cmsUInt32Number>(icc.size())));
}

bool usableRgb(cmsHPROFILE p) {
    const cmsUInt32Number cls = cmsGetDeviceClass(p);
    if (cls == cmsSigLinkClass || cls == cmsSigAbstractClass || cls == cmsSigNamedColorClass)
        return false;
    // Compared as the stored number: a damaged profile may hold one outside the enum.
    return static_cast<cmsUInt32Number>(cmsGetColorSpace(p)) ==
           static_cast<cmsUInt32Number>(cmsSigRgbData);
}

// The profile's pure and mixed primaries in sRGB, unclipped: any channel clearly
// outside 0..1 is a colour sRGB cannot show.
bool measureWide(std::span<const std::uint8_t> icc) {
    Profile source = openProfile(icc);
    if (!source || !usableRgb(source.get())) return false;
    Profile srgb(cmsCreate_sRGBProfile());
    if (!srgb) return false;
    TransformHandle t(cmsCreateTransform(source.get(), TYPE_RGB_DBL, srgb.get(), TYPE_RGB_DBL,
                                   INTENT_RELATIVE_COLORIMETRIC,
                                   cmsFLAGS_NOCACHE | cmsFLAGS_NOOPTIMIZE));
    if (!t) return false;
    const double corners[6][3] = {{1, 0, 0}, {0, 1, 0}, {0, 0, 1},
                                  {1, 1, 0}, {0, 1, 1}, {1, 0, 1}};
    double out[6][3] = {};
    cmsDoTransform(t.get(), corners, out, 6);
    // A step of 8 bits is 0.004; a profile that only rounds differently from
    // sRGB stays well within this.
    constexpr double kSlack = 0.02;
    for (const auto& px : out)
        for (double v : px)
            if (!(v > -kSlack && v < 1 + kSlack)) return true;
    return false;
}

class Answers {
  public:
    bool get(std::span<const std::uint8_t> icc) {
        const std::string_view bytes(reinterpret_cast<const char*>(icc.data()), icc.size());
        {
            std::lock_guard lock(mutex_);
            for (auto it = entries_.begin(); it != entries_.end(); ++it) {
                if (it->profile == bytes) {
                    entries_.splice(entries_.begin(), entries_, it);
                    return it->wide;
                }
            }
        }
        const bool wide = measureWide(icc);
        std::lock_guard lock(mutex_);
        entries_.push_front({std::string(bytes), wide});
        if (entries_.size() > kCapacity) entries_.pop_back();
        return wide;
    }

  private:
    static constexpr std::size_t kCapacity = 16;
    struct Entry {
        std::string profile;
        bool wide;
    };
    std::mutex mutex_;
    std::list<Entry> entries_;
};

}  // namespace

bool isWideGamut(std::span<const std::uint8_t> icc) {
    if (icc.size() < 128) return false;
    static Answers answers;
    return answers.get(icc);
}

bool convertFromSrgb(Image& image, std::span<const std::uint8_t> icc) {
    if (image.empty()) return false;
    if (image.layout != Layout::Rgba8 && image.layout != Layout::Rgba16) return false;
    Profile target = openProfile(icc);
    if (!target || !usableRgb(target.get())) return false;
    Profile srgb(cmsCreate_sRGBProfile());
    if (!srgb) return false;
    const cmsUInt32Number format = image.layout == Layout::Rgba8 ? TYPE_RGBA_8 : TYPE_RGBA_16;
    // sRGB lies inside every profile this is used for, so its colours are kept as
    // measured rather than compressed as a perceptual intent would.
    TransformHandle t(cmsCreateTransform(srgb.get(), format, target.get(), format,
                                   INTENT_RELATIVE_COLORIMETRIC,
                                   cmsFLAGS_NOCACHE | cmsFLAGS_COPY_ALPHA |
                                       cmsFLAGS_BLACKPOINTCOMPENSATION));
    if (!t) return false;
    std::vector<std::uint8_t> row(image.stride());
    for (int y = 0; y < image.height; ++y) {
        cmsDoTransform(t.get(), image.row(y), row.data(), static_cast<cmsUInt32Number>(image.width));
        std::copy(row.begin(), row.end(), image.row(y));
    }
    return true;
}

}  // namespace marrowfen::converter::colour
