// Whether WebKit's sandbox can start: the probe runs bubblewrap as the sandbox
// does and tells why it cannot, naming missing user namespaces when that is
// the cause.

#include "shell/gtk/sandbox_probe.hpp"

#include <fcntl.h>
#include <sched.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <string>

#include <gtest/gtest.h>

#include "testdata.hpp"

namespace marrowfen::shell::gtk {
namespace {

using marrowfen::testing::TempDir;

std::string fakeBwrap(const TempDir& dir, const std::string& body) {
    const std::string path = dir.file("bwrap");
    std::ofstream(path) << "#!/bin/sh\n" << body << "\n";
    std::filesystem::permissions(path, std::filesystem::perms::owner_all);
    return path;
}

TEST(SandboxProbe, SaysNothingWhenTheSandboxStartsOrDoesNotExist) {
    TempDir dir;
    EXPECT_EQ(sandboxBlocker(fakeBwrap(dir, "exit 0")), std::nullopt);
    // A WebKit built without the sandbox has no bwrap to run.
    EXPECT_EQ(sandboxBlocker(dir.file("no-such-bwrap")), std::nullopt);
}

TEST(SandboxProbe, PassesOnBubblewrapsOwnReason) {
    TempDir dir;
    const auto blocker = sandboxBlocker(
        fakeBwrap(dir, "echo 'bwrap: setting up uid map: Permission denied' >&2\n"
                       "echo 'second line' >&2\nexit 1"));
    ASSERT_TRUE(blocker.has_value());
    EXPECT_TRUE(blocker->starts_with(
        "WebKit's sandbox cannot start (bwrap: setting up uid map: Permission denied)"))
        << *blocker;
    EXPECT_EQ(blocker->find("second line"), std::string::npos) << *blocker;
}

bool writeFile(const char* path, const std::string& text) {
    const int fd = open(path, O_WRONLY);
    if (fd < 0) return false;
    const bool written = write(fd, text.data(), text.size()) == static_cast<ssize_t>(text.size());
    close(fd);
    return written;
}

// Enters a user namespace owned by this process's user, with `inner` as its
// one user and group.
bool enterUserNamespace(uid_t inner) {
    const uid_t uid = geteuid();
    const gid_t gid = getegid();
    return unshare(CLONE_NEWUSER) == 0 && writeFile("/proc/self/setgroups", "deny") &&
           writeFile("/proc/self/uid_map", std::to_string(inner) + " " + std::to_string(uid) + " 1") &&
           writeFile("/proc/self/gid_map", std::to_string(inner) + " " + std::to_string(gid) + " 1");
}

TEST(SandboxProbe, NamesMissingUserNamespacesWithTheRealBubblewrap) {
    if (access("/usr/bin/bwrap", X_OK) != 0) GTEST_SKIP() << "bubblewrap is not installed";
    // A child builds a system without user namespaces for an ordinary user: a
    // namespace whose limit allows one more, which the child then uses to become
    // user 1000 without privileges. The probe's answer comes back through a pipe.
    int fds[2];
    ASSERT_EQ(pipe(fds), 0);
    const pid_t child = fork();
    ASSERT_GE(child, 0);
    if (child == 0) {
        close(fds[0]);
        std::string answer;
        if (!enterUserNamespace(0) || !writeFile("/proc/sys/user/max_user_namespaces", "1") ||
            !enterUserNamespace(1000)) {
            answer = "SKIP cannot make user namespaces here";
        } else {
            answer = sandboxBlocker("/usr/bin/bwrap").value_or("NONE");
        }
        [[maybe_unused]] auto n = write(fds[1], answer.data(), answer.size());
        _exit(0);
    }
    close(fds[1]);
    std::string answer;
    char buffer[512];
    for (ssize_t n; (n = read(fds[0], buffer, sizeof buffer)) > 0;) answer.append(buffer, n);
    close(fds[0]);
    int status = 0;
    waitpid(child, &status, 0);
    if (answer.starts_with("SKIP")) GTEST_SKIP() << answer;
    EXPECT_TRUE(answer.starts_with("WebKit's sandbox cannot start (bwrap: ")) << answer;
    EXPECT_NE(answer.find("this system does not let programs create user namespaces "
                          "(No space left on device)"),
              std::string::npos)
        << answer;
}

}  // namespace
}  // namespace marrowfen::shell::gtk
