#pragma once
// Little CMS profiles and transforms owned by smart pointers, so every return
// path closes them.

#include <lcms2.h>

#include <memory>

namespace marrowfen::converter::colour {

struct ProfileCloser {
    void operator()(void* p) const {
        if (p) cmsCloseProfile(p);
    }
};
using Profile = std::unique_ptr<void, ProfileCloser>;

struct TransformDeleter {
    void operator()(void* t) const {
        if (t) cmsDeleteTransform(t);
    }
};
using TransformHandle = std::unique_ptr<void, TransformDeleter>;

}  // namespace marrowfen::converter::colour
