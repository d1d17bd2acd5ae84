/*
 * Checks that machineIDFor turns a host name into a fixed 22-character identifier that differs
 * between hosts, and that getMachineID gives the same identifier on every call and equals
 * machineIDFor applied to hostName().
 */
#include <gtest/gtest.h>

#include <regex>

#include "app/machine_id.hpp"

namespace marrowfen::online {
namespace {

TEST(MachineIdTest, DigestOfSourceAndHostNameAsUrlSafeBase64) {
    // Reference values computed independently (SHA-256 of "marrow-fen:<host>", first
    // 16 bytes, URL-safe Base64 without padding).
    EXPECT_EQ(machineIDFor(""), "1crllFFljt_LW1HlRz7Pdw");
    EXPECT_EQ(machineIDFor("build-host-01"), "b3lvLTFb9oAjzTV0TMa9og");
    EXPECT_EQ(machineIDFor("\xC3\xBCn\xC3\xAF"
                           "code"),
              "4gTiHcMF3aoDLQEaP6BDMA");
    EXPECT_NE(machineIDFor("build-host-01"), machineIDFor("build-host-02"));
}

TEST(MachineIdTest, ThisComputersIdentifierIsStableAndWellFormed) {
    const std::string id = getMachineID();
    // Sixteen bytes are 128 bits; at six bits per character that takes 22 characters, because 21
    // characters carry only 126 bits.
    EXPECT_TRUE(std::regex_match(id, std::regex("[A-Za-z0-9_-]{22}"))) << id;
    EXPECT_EQ(getMachineID(), id);
    EXPECT_EQ(id, machineIDFor(hostName()));
    EXPECT_FALSE(hostName().empty());
}

}  // namespace
}  // namespace marrowfen::online
