#pragma once
// Where and how the application reaches its maker's web service. The defaults are the
// build's own settings; tests point the same code at a local server.

#include <chrono>
#include <string>

namespace marrowfen::online {

struct ServiceConfig {
    std::string baseUrl;     // production base, e.g. "https://api.example.org"
    std::string devBaseUrl;  // base used for issue reports of a development build
    std::string appVersion;  // "v1.0.2"; "dev" marks a development build
    std::chrono::milliseconds updateCheckTimeLimit{10000};
    std::chrono::milliseconds issueReportTimeLimit{15000};

    bool isDevelopmentBuild() const { return appVersion == "dev"; }
};

// The build's version and base URLs with the standard time limits.
ServiceConfig defaultServiceConfig();

}  // namespace marrowfen::online
