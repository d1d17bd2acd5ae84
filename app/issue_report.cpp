/*
 * Builds and sends an issue report to the web service, and converts the report and the environment
 * to and from the page's JSON. ReportIssue gathers the environment and encodes the body, leaving
 * out optional fields that are empty. It then checks the URL and headers through newPostRequest
 * and posts with the time limit from config. A status of 400 or above becomes an error carrying
 * the server's text.
 */
#include "issue_report.hpp"

#include "app/build_info.hpp"
#include "app/http_client.hpp"
#include "base/json_fields.hpp"

namespace marrowfen::online {

namespace {

constexpr const char* kIssuesPath = "/api/appstore/issues";

// All members are texts; nlohmann::json keeps object members sorted by name, which
// is the order the service expects.
Expected<std::string> reportBody(const IssueReportRequest& r, const AppEnvironment& env) {
    nlohmann::json body = nlohmann::json::object();
    body["source"] = env.Source;
    body["app_version"] = env.AppVersion;
    body["title"] = r.Title;
    body["category"] = r.Category;
    body["description"] = r.Description;
    // Empty optional texts are left out of the body; os and arch are sent only when the reporter
    // allowed them.
    if (!r.Steps.empty()) body["steps_to_reproduce"] = r.Steps;
    if (!r.Expected.empty()) body["expected_behaviour"] = r.Expected;
    if (!r.Actual.empty()) body["actual_behaviour"] = r.Actual;
    if (!r.ReporterEmail.empty()) body["reporter_email"] = r.ReporterEmail;
    if (r.IncludeOS) body["os"] = env.OS;
    if (r.IncludeArch) body["arch"] = env.Arch;
    try {
        return body.dump();
    } catch (const nlohmann::json::exception& e) {
        // Only text that is not UTF-8 cannot be encoded.
        return fail(e.what());
    }
}

}  // namespace

// ordered_json keeps the order written here, unlike the sorted object used for the service.
nlohmann::ordered_json toJson(const AppEnvironment& env) {
    nlohmann::ordered_json j;
    j["source"] = env.Source;
    j["app_version"] = env.AppVersion;
    j["os"] = env.OS;
    j["arch"] = env.Arch;
    return j;
}

// ok() is checked once, after every field has been tried, so the error carries what the Reader
// collected for "appEnvironment".
Expected<AppEnvironment> appEnvironmentFromJson(const nlohmann::json& j) {
    AppEnvironment env;
    json_fields::Reader r(j, "appEnvironment");
    r.text("source", env.Source);
    r.text("app_version", env.AppVersion);
    r.text("os", env.OS);
    r.text("arch", env.Arch);
    if (!r.ok()) return fail(r.error());
    return env;
}

// The page's names (steps, expected, actual, include_os, include_arch) differ from the service's;
// reportBody maps the texts to steps_to_reproduce and the like, and turns the two flags into os
// and arch.
nlohmann::ordered_json toJson(const IssueReportRequest& request) {
    nlohmann::ordered_json j;
    j["title"] = request.Title;
    j["category"] = request.Category;
    j["description"] = request.Description;
    j["steps"] = request.Steps;
    j["expected"] = request.Expected;
    j["actual"] = request.Actual;
    j["reporter_email"] = request.ReporterEmail;
    j["include_os"] = request.IncludeOS;
    j["include_arch"] = request.IncludeArch;
    return j;
}

Expected<IssueReportRequest> issueReportRequestFromJson(const nlohmann::json& j) {
    IssueReportRequest request;
    json_fields::Reader r(j, "issueReportRequest");
    r.text("title", request.Title);
    r.text("category", request.Category);
    r.text("description", request.Description);
    r.text("steps", request.Steps);
    r.text("expected", request.Expected);
    r.text("actual", request.Actual);
    r.text("reporter_email", request.ReporterEmail);
    r.boolean("include_os", request.IncludeOS);
    r.boolean("include_arch", request.IncludeArch);
    if (!r.ok()) return fail(r.error());
    return request;
}

// The version comes from config rather than appVersion(), while OS and arch are the values
// compiled in.
AppEnvironment GetAppEnvironment(const ServiceConfig& config) {
    return AppEnvironment{std::string(app::sourceIdentifier), config.appVersion,
                          std::string(app::buildOS()), std::string(app::buildArch())};
}

Expected<void> ReportIssue(const IssueReportRequest& request, const ServiceConfig& config) {
    const AppEnvironment env = GetAppEnvironment(config);
    // config chooses between the development and production base URL, and kIssuesPath, which
    // starts with '/', is appended to it unchanged.
    const std::string& base = config.isDevelopmentBuild() ? config.devBaseUrl : config.baseUrl;

    auto body = reportBody(request, env);
    if (!body) return fail(Error::wrap("issue report: marshal", body.error()));

    auto post = newPostRequest(
        base + kIssuesPath, {{"Content-Type", "application/json"}, {"Accept", "application/json"}},
        std::move(*body));
    if (!post) return fail(Error::wrap("issue report: build request", post.error()));

    ExchangeOptions options;
    options.timeLimit = config.issueReportTimeLimit;
    // A successful answer's body is of no interest; an error's body is the explanation.
    options.wantBody = [](long status) { return status >= 400; };
    auto response = send(*post, options);
    if (!response) return fail(Error::wrap("issue report: request failed", response.error()));

    // Any status below 400 counts as delivered, including a 3xx that was not followed.
    if (response->status < 400) return {};
    // A body cut short still says what it can.
    return fail("issue report: server returned " + std::to_string(response->status) + ": " +
                response->body);
}

}  // namespace marrowfen::online
