#pragma once
// Facts fixed when the program is built: its version text, the addresses of the
// maker's web service and product page, and the platform it was compiled for.

#include <string_view>

namespace marrowfen::app {

// "v1.0.2" for a release; "dev" marks a development build.
std::string_view appVersion();
bool isDevelopmentBuild();

// The application's identifier towards the maker's web service.
inline constexpr std::string_view sourceIdentifier = "marrow-fen";

// Base URLs of the maker's web service (no trailing path), production and development.
std::string_view serviceBaseUrl();
std::string_view serviceBaseUrlDev();

std::string_view productPageUrl();

// The operating system and processor architecture the program was compiled for:
// "windows", "darwin" or "linux"; "amd64" or "arm64" (other targets report what
// the compiler tells, never a guess).
std::string_view buildOS();
std::string_view buildArch();

}  // namespace marrowfen::app
