// The service is reached over HTTPS only with a verified peer: a server whose
// certificate no authority vouches for gets no request.

#include <gtest/gtest.h>

#include "app/http_client.hpp"
#include "app/issue_report.hpp"
#include "app/update_check.hpp"
#include "loopback_tls_server.hpp"

namespace marrowfen::online {
namespace {

using testing::LoopbackTlsServer;

TEST(TlsVerificationTest, UntrustedCertificateStopsTheExchange) {
    LoopbackTlsServer server;
    const std::string base = "https://127.0.0.1:" + std::to_string(server.port());

    ExchangeOptions options;
    options.timeLimit = std::chrono::seconds(5);
    auto response = send(*newPostRequest(base + "/x", {}, "{}"), options);
    ASSERT_FALSE(response) << "status " << response->status;
    EXPECT_NE(response.error().message().find("certificate"), std::string::npos)
        << response.error().message();

    ServiceConfig config;
    config.baseUrl = base;
    config.appVersion = "v1.0.2";
    auto report = ReportIssue({"t", "c", "d", "", "", "", "", false, false}, config);
    ASSERT_FALSE(report);
    EXPECT_TRUE(report.error().message().starts_with("issue report: request failed: "))
        << report.error().message();

    EXPECT_EQ(CheckForUpdate(nullptr, config), (VersionInfo{false, ""}));

    EXPECT_EQ(server.handshakes(), 0);
    EXPECT_EQ(server.requestsServed(), 0);
}

}  // namespace
}  // namespace marrowfen::online
