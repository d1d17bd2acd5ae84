#include "config_dir.hpp"

#include <sys/stat.h>

#include <cerrno>
#include <cstdlib>
#include <cstring>
#include <string>
#include <system_error>

namespace marrowfen {

namespace {

const char* envValue(const char* name) {
    const char* v = std::getenv(name);
    return (v && *v) ? v : nullptr;
}

}  // namespace

Expected<std::filesystem::path> userConfigDir() {
#if defined(_WIN32)
    const char* appData = envValue("APPDATA");
    if (!appData) return fail("%AppData% is not defined");
    return std::filesystem::path(appData);
#elif defined(__APPLE__)
    const char* home = envValue("HOME");
    if (!home) return fail("$HOME is not defined");
    return std::filesystem::path(home) / "Library" / "Application Support";
#else
    if (const char* xdg = envValue("XDG_CONFIG_HOME")) {
        std::filesystem::path dir(xdg);
        // The XDG rules say a relative value is invalid; using it would put the
        // database wherever the program happened to be started.
        if (!dir.is_absolute()) return fail("path in $XDG_CONFIG_HOME is relative");
        return dir;
    }
    const char* home = envValue("HOME");
    if (!home) return fail("neither $XDG_CONFIG_HOME nor $HOME are defined");
    return std::filesystem::path(home) / ".config";
#endif
}

Expected<void> createPrivateDirs(const std::filesystem::path& folder) {
#if defined(_WIN32)
    std::error_code ec;
    std::filesystem::create_directories(folder, ec);
    if (ec) return fail("mkdir " + folder.string() + ": " + ec.message());
    return {};
#else
    if (folder.empty()) return fail("mkdir : no such file or directory");
    // Each missing level is made owner-only, not just the last one, so a fresh
    // configuration folder is not left readable by others.
    std::filesystem::path current;
    for (const auto& part : folder.lexically_normal()) {
        current /= part;
        if (part.empty() || part == "/" || part == "." || part == "..") continue;
        struct stat st {};
        int err = 0;
        if (::stat(current.c_str(), &st) == 0) {
            if (S_ISDIR(st.st_mode)) continue;
            err = ENOTDIR;
        } else if (::mkdir(current.c_str(), 0700) == 0) {
            continue;
        } else {
            err = errno;
            // Someone else made it in between.
            if (err == EEXIST && ::stat(current.c_str(), &st) == 0 && S_ISDIR(st.st_mode)) continue;
        }
        return fail("mkdir " + current.string() + ": " + std::strerror(err));
    }
    return {};
#endif
}

Expected<std::filesystem::path> appDataDir() {
    auto base = userConfigDir();
    if (!base) return fail(base.error());
    auto dir = *base / "Marrowfen";
    if (auto made = createPrivateDirs(dir); !made) return fail(made.error());
    return dir;
}

}  // namespace marrowfen
