// The update check against a loopback server, with the real settings store.

#include <gtest/gtest.h>

#include <chrono>
#include <memory>
#include <regex>

#include "app/machine_id.hpp"
#include "app/update_check.hpp"
#include "loopback_http_server.hpp"
#include "settings/service.hpp"
#include "testdata.hpp"

namespace marrowfen::online {
namespace {

using testing::LoopbackHttpServer;
using testing::ScriptedAnswer;
using testing::TempDir;

// A fixed past time stored as the last check. A successful check writes the current time, so
// comparing against this value shows whether the record was rewritten.
constexpr const char* kOldCheck = "2020-01-01T00:00:00Z";

// Fixture with a real settings store in a fresh temporary directory and one loopback server. The
// development URL points at a closed port, so a stray development request fails instead of
// reaching the server.
class UpdateCheckTest : public ::testing::Test {
  protected:
    // If opening fails, ASSERT stops the test before any test body uses the empty store pointer.
    void SetUp() override {
        auto opened = settings::Service::openIn(dir.path());
        ASSERT_TRUE(opened) << opened.error().message();
        store = std::move(*opened);
    }

    ServiceConfig config(const std::string& version = "v1.0.2") const {
        ServiceConfig c;
        c.baseUrl = server.baseUrl();
        c.devBaseUrl = "http://127.0.0.1:" + std::to_string(LoopbackHttpServer::closedPort());
        c.appVersion = version;
        c.updateCheckTimeLimit = std::chrono::milliseconds(500);
        return c;
    }

    // A record left by an earlier successful check.
    void recordEarlierCheck(const std::string& available, const std::string& latest) {
        // These are the three keys that CheckForUpdate writes and GetVersionInfo reads, as the
        // tests below compare.
        ASSERT_TRUE(store->set("update_last_check", kOldCheck));
        ASSERT_TRUE(store->set("update_available", available));
        ASSERT_TRUE(store->set("update_latest_version", latest));
    }

    // The "<error>" marker cannot match any expected value, so a failed read shows up as a
    // mismatch rather than as an empty text.
    std::string stored(const char* key) { return store->get(key).value_or("<error>"); }

    TempDir dir;
    std::unique_ptr<settings::Service> store;
    LoopbackHttpServer server;
};

// The body is compact JSON: the version with its leading v removed, then the machine id. Unlike
// the issue report, no Accept header is sent; the loop allows only Host, Content-Type and
// Content-Length.
TEST_F(UpdateCheckTest, SendsCompactBodyWithVersionAndMachineIdAndOnlyContentType) {
    server.enqueue(ScriptedAnswer::respond(200, R"({"ok":true,"latest_version":"1.0.2"})"));
    CheckForUpdate(store.get(), config("v1.0.2"));

    auto requests = server.requests();
    ASSERT_EQ(requests.size(), 1u);
    const auto& r = requests[0];
    EXPECT_EQ(r.method, "POST");
    EXPECT_EQ(r.target, "/api/appstore/marrowfen/check");
    EXPECT_EQ(r.body, R"({"current_version":"1.0.2","machine_id":")" + getMachineID() + R"("})");
    EXPECT_EQ(r.header("Content-Type"), "application/json");
    // Beyond what HTTP itself needs, the program adds nothing.
    for (const auto& [name, value] : r.headers) {
        EXPECT_TRUE(name == "Host" || name == "Content-Type" || name == "Content-Length")
            << "unexpected header " << name << ": " << value;
    }
}

// Only a lowercase v is removed, and at most one: "vv2" is sent as "v2", "V3" is sent unchanged,
// and an empty version stays empty.
TEST_F(UpdateCheckTest, RemovesExactlyOneLeadingV) {
    struct Case {
        const char* appVersion;
        const char* sent;
    } cases[] = {{"v1.0.2", "1.0.2"}, {"1.0.2", "1.0.2"}, {"vv2", "v2"}, {"V3", "V3"}, {"", ""}};
    for (const auto& c : cases) {
        // Each case uses its own server and no store, so cases share neither recorded requests nor
        // a record.
        LoopbackHttpServer local;
        local.enqueue(ScriptedAnswer::respond(200, R"({"ok":true})"));
        ServiceConfig cfg = config(c.appVersion);
        cfg.baseUrl = local.baseUrl();
        CheckForUpdate(nullptr, cfg);
        auto requests = local.requests();
        ASSERT_EQ(requests.size(), 1u) << c.appVersion;
        EXPECT_EQ(requests[0].body, std::string(R"({"current_version":")") + c.sent +
                                        R"(","machine_id":")" + getMachineID() + R"("})")
            << c.appVersion;
    }
}

// Availability is update_required or stable_available. The shown version is stable_version when
// stable_available is set and stable_version is not empty; otherwise it is latest_version. For
// example, case 3 gives true and 1.1.0, while case 5 has an empty stable_version and falls back to
// 1.2.0. When nothing is available, an empty latest version is recorded.
TEST_F(UpdateCheckTest, DecidesAvailabilityAndShownVersionAndRecordsThem) {
    struct Case {
        const char* answer;
        VersionInfo result;
        const char* recordedAvailable;
        const char* recordedLatest;
    } cases[] = {
        // Nothing new: the shown version comes back, but an empty one is recorded.
        {R"({"ok":true,"update_required":false,"stable_available":false,"latest_version":"1.0.2"})",
         {false, "1.0.2"},
         "false",
         ""},
        {R"({"ok":true,"update_required":true,"stable_available":false,"latest_version":"2.0.0","stable_version":"1.9.0"})",
         {true, "2.0.0"},
         "true",
         "2.0.0"},
        {R"({"ok":true,"update_required":true,"stable_available":true,"stable_version":"1.1.0","latest_version":"1.2.0-beta"})",
         {true, "1.1.0"},
         "true",
         "1.1.0"},
        {R"({"ok":true,"update_required":false,"stable_available":true,"stable_version":"1.1.0","latest_version":"1.2.0"})",
         {true, "1.1.0"},
         "true",
         "1.1.0"},
        {R"({"ok":true,"stable_available":true,"stable_version":"","latest_version":"1.2.0"})",
         {true, "1.2.0"},
         "true",
         "1.2.0"},
        // Missing members count as false or empty; unknown ones are ignored.
        {R"({"ok":true,"update_required":true,"extra":[1,2,{"x":null}]})", {true, ""}, "true", ""},
        {R"({"ok":true,"update_required":false,"latest_version":null})", {false, ""}, "false", ""},
    };
    // Each case starts from a record of "true" and "9.9.9", so every value checked afterwards was
    // written by this check.
    for (const auto& c : cases) {
        recordEarlierCheck("true", "9.9.9");
        server.enqueue(ScriptedAnswer::respond(200, c.answer));
        // The stored time has whole-second precision, so "before" is rounded down. Otherwise a
        // check made in the same second could parse as earlier than "before".
        const auto before =
            std::chrono::floor<std::chrono::seconds>(std::chrono::system_clock::now());
        EXPECT_EQ(CheckForUpdate(store.get(), config()), c.result) << c.answer;
        const auto after = std::chrono::system_clock::now();

        EXPECT_EQ(stored("update_available"), c.recordedAvailable) << c.answer;
        EXPECT_EQ(stored("update_latest_version"), c.recordedLatest) << c.answer;
        // GetVersionInfo returns the recorded pair, not the returned one: in case 1 the check
        // returns "1.0.2" but reads back "".
        EXPECT_EQ(GetVersionInfo(store.get()),
                  (VersionInfo{std::string(c.recordedAvailable) == "true", c.recordedLatest}));

        const std::string checked = stored("update_last_check");
        ASSERT_TRUE(std::regex_match(checked, std::regex(R"(\d{4}-\d\d-\d\dT\d\d:\d\d:\d\dZ)")))
            << checked;
        // strptime fills the fields, and timegm reads them as UTC, which matches the trailing Z.
        std::tm tm{};
        ASSERT_TRUE(strptime(checked.c_str(), "%Y-%m-%dT%H:%M:%SZ", &tm));
        const auto when = std::chrono::system_clock::from_time_t(timegm(&tm));
        EXPECT_GE(when, before) << checked;
        EXPECT_LE(when, after) << checked;
    }
}

// A non-200 status (201 included), a body that is not a single JSON object, an ok that is missing,
// false or text, a member of the wrong type, a timeout, or a cut-off body each return the recorded
// pair and write nothing.
TEST_F(UpdateCheckTest, EveryFailureAnswersTheRecordAndLeavesItUntouched) {
    struct Case {
        const char* name;
        ScriptedAnswer answer;
    } cases[] = {
        {"status 500", ScriptedAnswer::respond(500, R"({"ok":true,"update_required":true})")},
        {"status 201", ScriptedAnswer::respond(201, R"({"ok":true,"update_required":true})")},
        {"status 404", ScriptedAnswer::respond(404)},
        {"not JSON", ScriptedAnswer::respond(200, "<html>maintenance</html>")},
        {"empty body", ScriptedAnswer::respond(200, "")},
        {"trailing garbage",
         ScriptedAnswer::respond(200, R"({"ok":true,"update_required":true} x)")},
        {"ok missing",
         ScriptedAnswer::respond(200, R"({"update_required":true,"latest_version":"5"})")},
        {"ok false", ScriptedAnswer::respond(200, R"({"ok":false,"update_required":true})")},
        {"ok as text", ScriptedAnswer::respond(200, R"({"ok":"true","update_required":true})")},
        {"wrong member type", ScriptedAnswer::respond(200, R"({"ok":true,"latest_version":2})")},
        {"JSON null", ScriptedAnswer::respond(200, "null")},
        {"JSON array", ScriptedAnswer::respond(200, "[true]")},
        {"deeply nested",
         ScriptedAnswer::respond(200, std::string(100000, '[') + std::string(100000, ']'))},
        {"no answer in time", ScriptedAnswer::hang()},
        {"body cut short", ScriptedAnswer::headersThenHang(200, R"({"ok":true,"update_requ)")},
    };
    for (const auto& c : cases) {
        recordEarlierCheck("true", "1.5.0");
        server.enqueue(c.answer);
        EXPECT_EQ(CheckForUpdate(store.get(), config()), (VersionInfo{true, "1.5.0"})) << c.name;
        EXPECT_EQ(stored("update_last_check"), kOldCheck) << c.name;
        EXPECT_EQ(stored("update_available"), "true") << c.name;
        EXPECT_EQ(stored("update_latest_version"), "1.5.0") << c.name;
    }
    // Every case sent exactly one request, so even the timeout and the cut-off body failed after
    // the request went out.
    EXPECT_EQ(server.requests().size(), std::size(cases));
}

// Whether the connection is refused or the URL is unusable, the recorded pair is returned and the
// last-check time is not rewritten.
TEST_F(UpdateCheckTest, NoServerAnswersTheRecord) {
    recordEarlierCheck("false", "");
    ServiceConfig refused = config();
    refused.baseUrl = "http://127.0.0.1:" + std::to_string(LoopbackHttpServer::closedPort());
    EXPECT_EQ(CheckForUpdate(store.get(), refused), (VersionInfo{false, ""}));
    EXPECT_EQ(stored("update_last_check"), kOldCheck);

    ServiceConfig unusable = config();
    unusable.baseUrl = "not a url";
    recordEarlierCheck("true", "3.0.0");
    EXPECT_EQ(CheckForUpdate(store.get(), unusable), (VersionInfo{true, "3.0.0"}));
    EXPECT_EQ(stored("update_last_check"), kOldCheck);
}

// A "dev" version sends nothing and returns false with an empty version, not the record, and
// leaves all three keys as they were.
TEST_F(UpdateCheckTest, DevelopmentBuildSendsNothingAndKeepsTheRecord) {
    recordEarlierCheck("true", "1.5.0");
    // An answer is queued so that a request, if one were sent, would succeed and rewrite the
    // record.
    server.enqueue(ScriptedAnswer::respond(200, R"({"ok":true,"update_required":true})"));
    EXPECT_EQ(CheckForUpdate(store.get(), config("dev")), (VersionInfo{false, ""}));
    EXPECT_TRUE(server.requests().empty());
    EXPECT_EQ(stored("update_last_check"), kOldCheck);
    EXPECT_EQ(stored("update_available"), "true");
    EXPECT_EQ(stored("update_latest_version"), "1.5.0");
}

// Without a store, a success returns the server's decision, and a failure returns the same empty
// pair as GetVersionInfo(nullptr).
TEST_F(UpdateCheckTest, WithoutStoreSuccessIsReturnedAndFailureIsEmpty) {
    server.enqueue(ScriptedAnswer::respond(
        200, R"({"ok":true,"stable_available":true,"stable_version":"1.1.0"})"));
    EXPECT_EQ(CheckForUpdate(nullptr, config()), (VersionInfo{true, "1.1.0"}));
    server.enqueue(ScriptedAnswer::respond(500));
    EXPECT_EQ(CheckForUpdate(nullptr, config()), (VersionInfo{false, ""}));
    EXPECT_EQ(GetVersionInfo(nullptr), (VersionInfo{false, ""}));
}

// Once the store is closed, the check still returns the server's decision, but reading afterwards
// yields false with an empty version.
TEST_F(UpdateCheckTest, ClosedStoreDoesNotStopTheCheck) {
    ASSERT_TRUE(store->close());
    server.enqueue(
        ScriptedAnswer::respond(200, R"({"ok":true,"update_required":true,"latest_version":"2"})"));
    EXPECT_EQ(CheckForUpdate(store.get(), config()), (VersionInfo{true, "2"}));
    EXPECT_EQ(GetVersionInfo(store.get()), (VersionInfo{false, ""}));
}

// Availability is true only for exactly "true": "TRUE", "true " and "1" all read as false. The
// latest version is returned as stored, whatever availability says.
TEST_F(UpdateCheckTest, RecordedStateIsReadExactly) {
    struct Case {
        const char* available;
        const char* latest;
        VersionInfo expected;
    } cases[] = {
        {"true", "1.1.0", {true, "1.1.0"}}, {"TRUE", "1.1.0", {false, "1.1.0"}},
        {"true ", "", {false, ""}},         {"false", "", {false, ""}},
        {"1", "x", {false, "x"}},
    };
    for (const auto& c : cases) {
        ASSERT_TRUE(store->set("update_available", c.available));
        ASSERT_TRUE(store->set("update_latest_version", c.latest));
        EXPECT_EQ(GetVersionInfo(store.get()), c.expected) << c.available;
    }
}

// A fresh store has none of the keys and reads as no update.
TEST_F(UpdateCheckTest, NothingRecordedReadsAsNoUpdate) {
    EXPECT_EQ(GetVersionInfo(store.get()), (VersionInfo{false, ""}));
}

// The JSON keys are camelCase. A missing updateAvailable reads as false, unknown members are
// skipped, and a wrongly typed member fails with an error that names it.
TEST(VersionInfoJson, KeysAndTolerantReading) {
    EXPECT_EQ(toJson(VersionInfo{true, "1.1.0"}).dump(),
              R"({"updateAvailable":true,"latestVersion":"1.1.0"})");
    auto read = versionInfoFromJson(nlohmann::json::parse(R"({"latestVersion":"2","x":1})"));
    ASSERT_TRUE(read);
    EXPECT_EQ(*read, (VersionInfo{false, "2"}));
    auto wrong = versionInfoFromJson(nlohmann::json::parse(R"({"updateAvailable":"yes"})"));
    ASSERT_FALSE(wrong);
    EXPECT_NE(wrong.error().message().find("updateAvailable"), std::string::npos);
}

// The defaults allow 10 s for the update check and 15 s for an issue report, and both base URLs
// use HTTPS.
TEST(ServiceConfigDefaults, BuildSettingsAndStandardTimeLimits) {
    ServiceConfig c = defaultServiceConfig();
    EXPECT_EQ(c.updateCheckTimeLimit, std::chrono::seconds(10));
    EXPECT_EQ(c.issueReportTimeLimit, std::chrono::seconds(15));
    // The service is only ever reached over verified TLS in a real build.
    EXPECT_TRUE(c.baseUrl.starts_with("https://")) << c.baseUrl;
    EXPECT_TRUE(c.devBaseUrl.starts_with("https://")) << c.devBaseUrl;
    EXPECT_FALSE(c.appVersion.empty());
}

}  // namespace
}  // namespace marrowfen::online
