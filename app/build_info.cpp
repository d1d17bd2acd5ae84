/*
 * Returns the facts fixed at build time. The version and the service and product-page addresses
 * come from macros the build must define, and compilation stops with an error when one is missing.
 * The OS and architecture names are picked from the compiler's predefined target macros.
 */
#include "build_info.hpp"

#ifndef MARROWFEN_APP_VERSION
#error "MARROWFEN_APP_VERSION must be defined by the build"
#endif
#ifndef MARROWFEN_SERVICE_URL
#error "MARROWFEN_SERVICE_URL must be defined by the build"
#endif
#ifndef MARROWFEN_SERVICE_URL_DEV
#error "MARROWFEN_SERVICE_URL_DEV must be defined by the build"
#endif
#ifndef MARROWFEN_PRODUCT_PAGE_URL
#error "MARROWFEN_PRODUCT_PAGE_URL must be defined by the build"
#endif

namespace marrowfen::app {

std::string_view appVersion() {
    return MARROWFEN_APP_VERSION;
}

bool isDevelopmentBuild() {
    // Only the exact text "dev" counts as a development build; every other version text counts as
    // a release.
    return appVersion() == "dev";
}

std::string_view serviceBaseUrl() {
    return MARROWFEN_SERVICE_URL;
}

std::string_view serviceBaseUrlDev() {
    return MARROWFEN_SERVICE_URL_DEV;
}

std::string_view productPageUrl() {
    return MARROWFEN_PRODUCT_PAGE_URL;
}

// The branches are tested in order and the first defined macro wins; a target matching none
// reports "unknown".
std::string_view buildOS() {
#if defined(_WIN32)
    return "windows";
#elif defined(__APPLE__)
    return "darwin";
#elif defined(__linux__)
    return "linux";
#elif defined(__FreeBSD__)
    return "freebsd";
#else
    return "unknown";
#endif
}

// Each branch accepts both the GCC/Clang macro and the MSVC macro for the same target.
std::string_view buildArch() {
#if defined(__x86_64__) || defined(_M_X64) || defined(_M_AMD64)
    return "amd64";
#elif defined(__aarch64__) || defined(_M_ARM64)
    return "arm64";
#elif defined(__i386__) || defined(_M_IX86)
    return "386";
#elif defined(__arm__) || defined(_M_ARM)
    return "arm";
#else
    return "unknown";
#endif
}

}  // namespace marrowfen::app
