// The issue report against loopback servers standing in for the production and
// development services.

#include <gtest/gtest.h>

#include <chrono>

#include "app/issue_report.hpp"
#include "loopback_http_server.hpp"

namespace marrowfen::online {
namespace {

using testing::LoopbackHttpServer;
using testing::ScriptedAnswer;

// Fixture holding two loopback servers, one behind each base URL. A test scripts the answers with
// enqueue before calling ReportIssue, then reads what a server received through requests(), so the
// server that got the request shows which base URL was chosen.
class IssueReportTest : public ::testing::Test {
  protected:
    // Both base URLs point at the fixture's servers. The default version is not "dev", so reports
    // go to production, as the development test at the end shows. The 500 ms limit keeps the cases
    // that script a hang short.
    ServiceConfig config(const std::string& version = "v1.0.2") const {
        ServiceConfig c;
        c.baseUrl = production.baseUrl();
        c.devBaseUrl = development.baseUrl();
        c.appVersion = version;
        c.issueReportTimeLimit = std::chrono::milliseconds(500);
        return c;
    }

    // Sends the report (answered 201) and gives the body that reached the service.
    std::string sentBody(const IssueReportRequest& request) {
        production.enqueue(ScriptedAnswer::respond(201));
        auto result = ReportIssue(request, config());
        // The streamed message is only evaluated when the expectation fails, so error() is never
        // read from a successful result. EXPECT is used rather than ASSERT because ASSERT cannot
        // return from a function that returns a string.
        EXPECT_TRUE(result) << result.error().message();
        auto requests = production.requests();
        // The server keeps every request made during the test, so back() is the one this call just
        // sent. An empty string makes a missing request fail the comparison instead of reading
        // past an empty vector.
        return requests.empty() ? std::string() : requests.back().body;
    }

    // Built once from a default configuration. Only OS and Arch are used, as the expected values
    // when a report opts in to them.
    const AppEnvironment platform = GetAppEnvironment(ServiceConfig{});
    LoopbackHttpServer production;
    LoopbackHttpServer development;
};

// Every expected body is compact JSON with its members in alphabetical order. source and
// app_version are always added, an optional text appears only when it is non-empty, and os and
// arch appear only when their flags are set.
TEST_F(IssueReportTest, BodyHoldsSortedMembersExactlyAsReceived) {
    // Fields in order: title, category, description, steps, expected, actual, reporter e-mail,
    // then the OS and Arch flags. With every optional text empty and both flags false, only five
    // members remain.
    IssueReportRequest minimal{"Crash", "bug", "It crashed", "", "", "", "", false, false};
    EXPECT_EQ(sentBody(minimal),
              R"({"app_version":"v1.0.2","category":"bug","description":"It crashed",)"
              R"("source":"marrow-fen","title":"Crash"})");

    // Setting all four optional texts and both flags gives eleven members: the five of the minimal
    // case plus four texts, os and arch.
    IssueReportRequest full{"Crash",          "bug", "It crashed", "1. open", "no crash", "crash",
                            "me@example.org", true,  true};
    EXPECT_EQ(
        sentBody(full),
        R"({"actual_behaviour":"crash","app_version":"v1.0.2","arch":")" + platform.Arch +
            R"(","category":"bug","description":"It crashed","expected_behaviour":"no crash",)"
            R"("os":")" +
            platform.OS +
            R"(","reporter_email":"me@example.org","source":"marrow-fen",)"
            R"("steps_to_reproduce":"1. open","title":"Crash"})");

    // Each flag is set on its own here and in the next case, which shows that each flag adds only
    // its own member.
    IssueReportRequest osOnly{"t", "c", "d", "", "", "", "", true, false};
    EXPECT_EQ(sentBody(osOnly), R"({"app_version":"v1.0.2","category":"c","description":"d",)"
                                R"("os":")" +
                                    platform.OS + R"(","source":"marrow-fen","title":"t"})");

    IssueReportRequest archOnly{"t", "c", "d", "", "", "", "", false, true};
    EXPECT_EQ(sentBody(archOnly), R"({"app_version":"v1.0.2","arch":")" + platform.Arch +
                                      R"(","category":"c","description":"d",)"
                                      R"("source":"marrow-fen","title":"t"})");

    // Empty required texts are still sent; a text of spaces is not empty and is not trimmed.
    IssueReportRequest blanks{"", "", "", " ", "", "\t", " ", false, false};
    // Of the optional texts, expected_behaviour is the only one left out, because it alone is
    // exactly empty; the tab and the spaces keep their members.
    EXPECT_EQ(sentBody(blanks),
              R"({"actual_behaviour":"\t","app_version":"v1.0.2","category":"","description":"",)"
              R"("reporter_email":" ","source":"marrow-fen","steps_to_reproduce":" ","title":""})");

    // Quotes, backslashes, line breaks, control characters and non-ASCII text survive.
    IssueReportRequest tricky{
        "Say \"hi\" \\ <b>&", "bug", "line 1\nline 2\r\n\x01", "", "", "", "", false, false};
    tricky.Title += "\xC3\xA9\xE6\x97\xA5";  // é日 in UTF-8
    EXPECT_EQ(
        sentBody(tricky),
        R"({"app_version":"v1.0.2","category":"bug","description":"line 1\nline 2\r\n\u0001",)"
        R"("source":"marrow-fen","title":"Say \"hi\" \\ <b>&)"
        "\xC3\xA9\xE6\x97\xA5"
        R"("})");
}

// The client sends POST to the fixed issues path with JSON content and accept headers. The loop
// fails on any header other than these two and the two that HTTP itself supplies.
TEST_F(IssueReportTest, RequestLineAndTheTwoHeaders) {
    // A 200 status counts as success, and its body is not examined.
    production.enqueue(ScriptedAnswer::respond(200, "ignored"));
    ASSERT_TRUE(ReportIssue({"t", "c", "d", "", "", "", "", false, false}, config()));
    auto requests = production.requests();
    ASSERT_EQ(requests.size(), 1u);
    const auto& r = requests[0];
    EXPECT_EQ(r.method, "POST");
    EXPECT_EQ(r.target, "/api/appstore/issues");
    EXPECT_EQ(r.header("Content-Type"), "application/json");
    EXPECT_EQ(r.header("Accept"), "application/json");
    for (const auto& [name, value] : r.headers) {
        EXPECT_TRUE(name == "Host" || name == "Content-Type" || name == "Accept" ||
                    name == "Content-Length")
            << "unexpected header " << name << ": " << value;
    }
}

// Success depends only on a 2xx status. Any other status yields "issue report: server returned
// <status>: <body>", with the body copied verbatim, including an empty body or a trailing newline.
TEST_F(IssueReportTest, StatusDecidesSuccessAndErrorsCarryStatusAndBody) {
    struct Case {
        ScriptedAnswer answer;
        const char* error;  // nullptr: success
    } cases[] = {
        {ScriptedAnswer::respond(200, R"({"id":1})"), nullptr},
        {ScriptedAnswer::respond(201, R"({"id":2})"), nullptr},
        {ScriptedAnswer::respond(204), nullptr},
        // A successful answer's body is not waited for.
        {ScriptedAnswer::headersThenHang(201, "{"), nullptr},
        {ScriptedAnswer::respond(422, R"({"error":"title too short"})"),
         R"(issue report: server returned 422: {"error":"title too short"})"},
        {ScriptedAnswer::respond(500, ""), "issue report: server returned 500: "},
        {ScriptedAnswer::respond(404, "not here\n"),
         "issue report: server returned 404: not here\n"},
        // A body that stops coming still reports what arrived.
        {ScriptedAnswer::headersThenHang(503, "overlo"),
         "issue report: server returned 503: overlo"},
    };
    // Each case queues one answer and makes one call, so answers and calls pair up in order.
    for (const auto& c : cases) {
        production.enqueue(c.answer);
        auto result = ReportIssue({"t", "c", "d", "", "", "", "", false, false}, config());
        if (!c.error) {
            EXPECT_TRUE(result) << result.error().message();
        } else {
            // ASSERT ends the test on an unexpected success, so the next line never reads error()
            // from a successful result.
            ASSERT_FALSE(result) << c.error;
            EXPECT_EQ(result.error().message(), c.error);
        }
    }
}

// Two transport failures: a server that takes the request but never answers, and a port where
// nothing listens. Both carry the "request failed" prefix.
TEST_F(IssueReportTest, TransportFailuresAreRequestFailed) {
    production.enqueue(ScriptedAnswer::hang());
    auto hung = ReportIssue({"t", "c", "d", "", "", "", "", false, false}, config());
    ASSERT_FALSE(hung);
    EXPECT_TRUE(hung.error().message().starts_with("issue report: request failed: "))
        << hung.error().message();
    // The failure keeps an underlying cause attached; only the hung case checks for it.
    ASSERT_NE(hung.error().cause(), nullptr);
    // The request was recorded by the server, so this failure came from waiting past the 500 ms
    // limit, not from connecting.
    EXPECT_EQ(production.requests().size(), 1u);

    ServiceConfig refused = config();
    refused.baseUrl = "http://127.0.0.1:" + std::to_string(LoopbackHttpServer::closedPort());
    auto result = ReportIssue({"t", "c", "d", "", "", "", "", false, false}, refused);
    ASSERT_FALSE(result);
    EXPECT_TRUE(result.error().message().starts_with("issue report: request failed: "))
        << result.error().message();
    // The message must carry some detail beyond the bare prefix.
    EXPECT_GT(result.error().message().size(),
              std::string("issue report: request failed: ").size());
}

TEST_F(IssueReportTest, UnusableBaseUrlIsBuildRequest) {
    // An empty string, unparseable text, schemes other than HTTP, and an unclosed IPv6 bracket
    // each fail with the build-request prefix, not as transport failures.
    for (const char* base : {"", "not a url", "ftp://127.0.0.1", "file:///etc", "http://[::1"}) {
        ServiceConfig bad = config();
        bad.baseUrl = base;
        auto result = ReportIssue({"t", "c", "d", "", "", "", "", false, false}, bad);
        ASSERT_FALSE(result) << base;
        EXPECT_TRUE(result.error().message().starts_with("issue report: build request: "))
            << base << " -> " << result.error().message();
    }
}

// Byte 0xFF cannot occur in UTF-8, so turning the request into JSON fails.
TEST_F(IssueReportTest, TextThatIsNotUtf8IsMarshalError) {
    auto result = ReportIssue({"bad \xFF byte", "c", "d", "", "", "", "", false, false}, config());
    ASSERT_FALSE(result);
    EXPECT_TRUE(result.error().message().starts_with("issue report: marshal: "))
        << result.error().message();
    // Because the failure happens while building the body, no request reaches the server.
    EXPECT_TRUE(production.requests().empty());
}

// The version "dev" sends the report to the development base URL, and the version goes into the
// body unchanged. Any other version, here v2.0.0, goes to production.
TEST_F(IssueReportTest, DevelopmentBuildSendsToTheDevelopmentService) {
    development.enqueue(ScriptedAnswer::respond(201));
    // Only the development server has an answer queued, so a request sent to production would find
    // none.
    ASSERT_TRUE(ReportIssue({"t", "c", "d", "", "", "", "", false, false}, config("dev")));
    ASSERT_EQ(development.requests().size(), 1u);
    EXPECT_TRUE(production.requests().empty());
    EXPECT_EQ(development.requests()[0].target, "/api/appstore/issues");
    EXPECT_NE(development.requests()[0].body.find(R"("app_version":"dev")"), std::string::npos);

    production.enqueue(ScriptedAnswer::respond(201));
    ASSERT_TRUE(ReportIssue({"t", "c", "d", "", "", "", "", false, false}, config("v2.0.0")));
    EXPECT_EQ(production.requests().size(), 1u);
    EXPECT_EQ(development.requests().size(), 1u);
}

// OS and Arch are checked only on Linux and Windows x86-64 hosts; on other hosts only the JSON
// form and the round trip are checked.
TEST(AppEnvironmentTest, SourceVersionAndBuildPlatform) {
    ServiceConfig c;
    c.appVersion = "v1.0.2";
    AppEnvironment env = GetAppEnvironment(c);
    EXPECT_EQ(env.Source, "marrow-fen");
    EXPECT_EQ(env.AppVersion, "v1.0.2");
#if defined(__linux__) && defined(__x86_64__)
    EXPECT_EQ(env.OS, "linux");
    EXPECT_EQ(env.Arch, "amd64");
#elif defined(_WIN32) && (defined(_M_X64) || defined(__x86_64__))
    EXPECT_EQ(env.OS, "windows");
    EXPECT_EQ(env.Arch, "amd64");
#endif
    // The expected text fixes the member order as source, app_version, os, arch, which is not
    // alphabetical.
    EXPECT_EQ(toJson(env).dump(), R"({"source":"marrow-fen","app_version":"v1.0.2","os":")" +
                                      env.OS + R"(","arch":")" + env.Arch + R"("})");
    EXPECT_EQ(appEnvironmentFromJson(toJson(env)), env);
}

// Reading uses the page's keys steps, expected and actual, which differ from the names in the sent
// body, and skips the unknown member "x".
TEST(IssueReportRequestJson, PageKeysAndTolerantReading) {
    auto read = issueReportRequestFromJson(nlohmann::json::parse(
        R"({"title":"T","category":"bug","description":"D","steps":"S","expected":"E",)"
        R"("actual":"A","reporter_email":"m@x","include_os":true,"include_arch":false,"x":1})"));
    ASSERT_TRUE(read) << read.error().message();
    EXPECT_EQ(*read, (IssueReportRequest{"T", "bug", "D", "S", "E", "A", "m@x", true, false}));
    // Writing a request and reading it back gives the same request, so toJson uses the same page
    // keys.
    EXPECT_EQ(issueReportRequestFromJson(toJson(*read)), *read);

    // Missing members and a null member are read as an empty text or false.
    auto sparse =
        issueReportRequestFromJson(nlohmann::json::parse(R"({"title":"T","steps":null})"));
    ASSERT_TRUE(sparse);
    EXPECT_EQ(*sparse, (IssueReportRequest{"T", "", "", "", "", "", "", false, false}));

    // A member of the wrong type makes reading fail, and the error message names that member.
    auto wrong = issueReportRequestFromJson(nlohmann::json::parse(R"({"include_os":"yes"})"));
    ASSERT_FALSE(wrong);
    EXPECT_NE(wrong.error().message().find("include_os"), std::string::npos);
}

}  // namespace
}  // namespace marrowfen::online
