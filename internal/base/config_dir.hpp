#pragma once
// Where the application keeps its per-user state.

#include <filesystem>

#include "error.hpp"

namespace marrowfen {

// The user's configuration folder: $XDG_CONFIG_HOME, else $HOME/.config.
// An error when the system cannot tell it.
Expected<std::filesystem::path> userConfigDir();

// Creates the folder and any missing parents, owner-only (0700). An existing
// folder is left as it is.
Expected<void> createPrivateDirs(const std::filesystem::path& folder);

// The application's folder "Marrowfen" inside the user's configuration folder,
// created if missing.
Expected<std::filesystem::path> appDataDir();

}  // namespace marrowfen
