#pragma once
// The issue report: the user's form, sent as one request to the maker's web service
// together with what the program may tell about its environment.

#include <string>

#include <nlohmann/json.hpp>

#include "app/service_config.hpp"
#include "base/error.hpp"

namespace marrowfen::online {

struct AppEnvironment {
    std::string Source;      // "marrow-fen"
    std::string AppVersion;  // unchanged, e.g. "v1.0.2"
    std::string OS;          // the system the program was built for, e.g. "windows"
    std::string Arch;        // the processor architecture it was built for, e.g. "amd64"
    bool operator==(const AppEnvironment&) const = default;
};

struct IssueReportRequest {
    std::string Title;
    std::string Category;
    std::string Description;
    std::string Steps;
    std::string Expected;
    std::string Actual;
    std::string ReporterEmail;
    bool IncludeOS = false;
    bool IncludeArch = false;
    bool operator==(const IssueReportRequest&) const = default;
};

// {"source","app_version","os","arch"}
nlohmann::ordered_json toJson(const AppEnvironment& env);
Expected<AppEnvironment> appEnvironmentFromJson(const nlohmann::json& j);
// {"title","category","description","steps","expected","actual","reporter_email",
//  "include_os","include_arch"}
nlohmann::ordered_json toJson(const IssueReportRequest& request);
Expected<IssueReportRequest> issueReportRequestFromJson(const nlohmann::json& j);

// Reads nothing and cannot fail.
AppEnvironment GetAppEnvironment(const ServiceConfig& config = defaultServiceConfig());

// Sends the report; texts go out exactly as received. Errors read
// "issue report: marshal: …", "issue report: build request: …",
// "issue report: request failed: …" or "issue report: server returned <status>: <body>".
Expected<void> ReportIssue(const IssueReportRequest& request,
                           const ServiceConfig& config = defaultServiceConfig());

}  // namespace marrowfen::online
