/*
 * Posts the current version and the machine identifier to the service's check path, decodes the
 * answer, and records the outcome in the settings store. A development build skips the network and
 * reports nothing available. Any failure on the way (body, request, transport, status, body read,
 * JSON, ok flag) falls back to GetVersionInfo, the last recorded result, so a check never reports
 * an error itself.
 */
#include "update_check.hpp"

#include <chrono>
#include <cstdio>

#include "app/http_client.hpp"
#include "app/machine_id.hpp"
#include "base/json_fields.hpp"
#include "settings/service.hpp"

namespace marrowfen::online {

namespace {

constexpr const char* kCheckPath = "/api/appstore/marrowfen/check";

// The members of the service's answer that the program reads.
struct CheckAnswer {
    bool ok = false;
    bool updateRequired = false;
    std::string latestVersion;
    bool stableAvailable = false;
    std::string stableVersion;
};

// Parses without exceptions; the field reader gathers any problem with the named members into one
// error.
Expected<CheckAnswer> decodeAnswer(const std::string& body) {
    nlohmann::json j = nlohmann::json::parse(body, nullptr, /*allow_exceptions=*/false);
    if (j.is_discarded()) return fail("update check: answer is not JSON");
    CheckAnswer a;
    json_fields::Reader r(j, "update check answer");
    r.boolean("ok", a.ok);
    r.boolean("update_required", a.updateRequired);
    r.text("latest_version", a.latestVersion);
    r.boolean("stable_available", a.stableAvailable);
    r.text("stable_version", a.stableVersion);
    if (!r.ok()) return fail(r.error());
    return a;
}

Expected<std::string> requestBody(std::string_view appVersion, const std::string& machineID) {
    // The service gets the version without its leading "v": "v1.0.2" goes out as "1.0.2".
    if (appVersion.starts_with('v')) appVersion.remove_prefix(1);
    nlohmann::ordered_json body;
    body["current_version"] = std::string(appVersion);
    body["machine_id"] = machineID;
    try {
        return body.dump();
    } catch (const nlohmann::json::exception& e) {
        // Only text that is not UTF-8 cannot be encoded.
        return fail(e.what());
    }
}

// UTC time to the second, in the form YYYY-MM-DDTHH:MM:SSZ; the 20 characters fit the buffer.
std::string utcNowRfc3339() {
    using namespace std::chrono;
    const auto now = floor<seconds>(system_clock::now());
    const auto day = floor<days>(now);
    const year_month_day date(day);
    const hh_mm_ss time(now - day);
    char text[32];
    std::snprintf(text, sizeof text, "%04d-%02u-%02uT%02d:%02d:%02dZ",
                  static_cast<int>(date.year()), static_cast<unsigned>(date.month()),
                  static_cast<unsigned>(date.day()), static_cast<int>(time.hours().count()),
                  static_cast<int>(time.minutes().count()),
                  static_cast<int>(time.seconds().count()));
    return text;
}

// Stores the check time and the result; when nothing is available the latest version is cleared,
// so a later GetVersionInfo shows none.
void record(settings::Service& store, const VersionInfo& result) {
    // A store that cannot be written only loses the record; the answer still stands.
    (void)store.set(kUpdateLastCheckKey, utcNowRfc3339());
    if (result.UpdateAvailable) {
        (void)store.set(kUpdateAvailableKey, "true");
        (void)store.set(kUpdateLatestVersionKey, result.LatestVersion);
    } else {
        (void)store.set(kUpdateAvailableKey, "false");
        (void)store.set(kUpdateLatestVersionKey, "");
    }
}

}  // namespace

nlohmann::ordered_json toJson(const VersionInfo& info) {
    nlohmann::ordered_json j;
    j["updateAvailable"] = info.UpdateAvailable;
    j["latestVersion"] = info.LatestVersion;
    return j;
}

Expected<VersionInfo> versionInfoFromJson(const nlohmann::json& j) {
    VersionInfo info;
    json_fields::Reader r(j, "versionInfo");
    r.boolean("updateAvailable", info.UpdateAvailable);
    r.text("latestVersion", info.LatestVersion);
    if (!r.ok()) return fail(r.error());
    return info;
}

// A null store, or a value that cannot be read, gives no update and an empty version.
VersionInfo GetVersionInfo(settings::Service* store) {
    VersionInfo info;
    if (!store) return info;
    // A value that cannot be read counts as absent.
    auto available = store->get(kUpdateAvailableKey);
    info.UpdateAvailable = available && *available == "true";
    auto latest = store->get(kUpdateLatestVersionKey);
    if (latest) info.LatestVersion = *latest;
    return info;
}

VersionInfo CheckForUpdate(settings::Service* store, const ServiceConfig& config) {
    if (config.isDevelopmentBuild()) return VersionInfo{};

    auto body = requestBody(config.appVersion, getMachineID());
    if (!body) return GetVersionInfo(store);

    auto request = newPostRequest(config.baseUrl + kCheckPath,
                                  {{"Content-Type", "application/json"}}, std::move(*body));
    if (!request) return GetVersionInfo(store);

    ExchangeOptions options;
    options.timeLimit = config.updateCheckTimeLimit;
    // Bodies of other statuses are not read, since those answers fall back anyway.
    options.wantBody = [](long status) { return status == 200; };
    auto response = send(*request, options);
    if (!response || response->status != 200 || !response->bodyRead || response->bodyError)
        return GetVersionInfo(store);

    auto answer = decodeAnswer(response->body);
    if (!answer || !answer->ok) return GetVersionInfo(store);

    VersionInfo result;
    // Either flag means an update. The stable version wins when offered and not empty: stable
    // "1.1.0" with latest "1.2.0" shows "1.1.0".
    result.UpdateAvailable = answer->updateRequired || answer->stableAvailable;
    result.LatestVersion = answer->stableAvailable && !answer->stableVersion.empty()
                               ? answer->stableVersion
                               : answer->latestVersion;
    // With no store the result is returned but not kept.
    if (store) record(*store, result);
    // The shown version goes back even when nothing is available, though the record
    // keeps an empty one.
    return result;
}

}  // namespace marrowfen::online
