#pragma once
// Whether a newer version exists, asked of the maker's web service. The last
// successful answer is recorded in the settings store, and every failure falls
// back to that record, so neither function ever fails.

#include <string>

#include <nlohmann/json.hpp>

#include "app/service_config.hpp"
#include "base/error.hpp"

namespace marrowfen::settings {
class Service;
}

namespace marrowfen::online {

struct VersionInfo {
    bool UpdateAvailable = false;
    std::string LatestVersion;  // the version to tell the user about; may be empty
    bool operator==(const VersionInfo&) const = default;
};

// {"updateAvailable":…,"latestVersion":…}
nlohmann::ordered_json toJson(const VersionInfo& info);
Expected<VersionInfo> versionInfoFromJson(const nlohmann::json& j);

// Keys of the settings store that hold the state of the last successful check.
inline constexpr const char* kUpdateLastCheckKey = "update_last_check";
inline constexpr const char* kUpdateAvailableKey = "update_available";
inline constexpr const char* kUpdateLatestVersionKey = "update_latest_version";

// Asks the service and records the answer in `store` (when present). A development
// build sends nothing and answers false/empty; any failure answers GetVersionInfo.
VersionInfo CheckForUpdate(settings::Service* store,
                           const ServiceConfig& config = defaultServiceConfig());

// The state recorded by the last successful check; false/empty without a store.
VersionInfo GetVersionInfo(settings::Service* store);

}  // namespace marrowfen::online
