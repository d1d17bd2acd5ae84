/*
 * Tests how the configuration directory is chosen from the environment and which permissions new
 * and existing folders end up with. Two guards change process-wide state, the environment and the
 * umask, and restore it when they leave scope, so each case in a loop starts from the test's own
 * settings.
 */
#include <gtest/gtest.h>
#include <sys/stat.h>

#include <cstdlib>
#include <fstream>
#include <optional>
#include <string>

#include "base/config_dir.hpp"
#include "testdata.hpp"

using namespace marrowfen;
using marrowfen::testing::TempDir;

namespace {
// Sets or clears environment variables for one test and puts them back afterwards.
class ScopedEnv {
  public:
    // The old value is copied into old_ before setenv or unsetenv, since a later change to the
    // environment may invalidate the pointer getenv returned; a null value unsets the variable.
    ScopedEnv(const char* name, const char* value) : name_(name) {
        if (const char* old = std::getenv(name)) old_ = old;
        if (value)
            ::setenv(name, value, 1);
        else
            ::unsetenv(name);
    }
    ~ScopedEnv() {
        if (old_)
            ::setenv(name_, old_->c_str(), 1);
        else
            ::unsetenv(name_);
    }

  private:
    // Only a pointer is kept, so the name must outlive the guard; the tests pass string literals.
    const char* name_;
    std::optional<std::string> old_;
};

class ScopedUmask {
  public:
    // umask returns the previous mask, which the destructor puts back.
    explicit ScopedUmask(mode_t mask) : old_(::umask(mask)) {}
    ~ScopedUmask() { ::umask(old_); }

  private:
    mode_t old_;
};

mode_t modeOf(const std::filesystem::path& p) {
    struct stat st {};
    if (::stat(p.c_str(), &st) != 0) return 0;
    // Permission, set-id and sticky bits only, without the file-type bits; 0 when stat fails,
    // which no expected mode matches.
    return st.st_mode & 07777;
}

}  // namespace

TEST(ConfigDir, FollowsXdgThenHome) {
    struct Case {
        const char* xdg;
        const char* home;
        std::optional<std::string> dir;  // nothing: an error is expected
        const char* error;
    };
    const Case cases[] = {
        {"/cfg/xdg", "/home/u", "/cfg/xdg", ""},
        {nullptr, "/home/u", "/home/u/.config", ""},
        {"", "/home/u", "/home/u/.config", ""},  // empty counts as unset
        {"relative/cfg", "/home/u", std::nullopt, "path in $XDG_CONFIG_HOME is relative"},
        {nullptr, nullptr, std::nullopt, "neither $XDG_CONFIG_HOME nor $HOME are defined"},
    };
    for (const Case& c : cases) {
        // Both guards are rebuilt for each case and destroyed at the end of the iteration, so a
        // case sees only its own two values.
        ScopedEnv xdg("XDG_CONFIG_HOME", c.xdg);
        ScopedEnv home("HOME", c.home);
        auto dir = userConfigDir();
        SCOPED_TRACE(std::string("xdg=") + (c.xdg ? c.xdg : "(unset)") +
                     " home=" + (c.home ? c.home : "(unset)"));
        if (c.dir) {
            ASSERT_TRUE(dir.has_value()) << dir.error().message();
            EXPECT_EQ(dir->string(), *c.dir);
        } else {
            ASSERT_FALSE(dir.has_value());
            EXPECT_EQ(dir.error().message(), c.error);
        }
    }
}

TEST(ConfigDir, AppFolderAndMissingParentsAreOwnerOnly) {
    TempDir tmp;
    // With umask 022 a plain mkdir would give 0755, so finding 0700 on all three levels, the two
    // missing parents included, shows the owner-only mode does not come from the umask.
    ScopedUmask mask(022);
    ScopedEnv xdg("XDG_CONFIG_HOME", (tmp.path() / "a" / "b").c_str());
    auto dir = appDataDir();
    ASSERT_TRUE(dir.has_value()) << dir.error().message();
    EXPECT_EQ(*dir, tmp.path() / "a" / "b" / "Marrowfen");
    for (const auto& p : {tmp.path() / "a", tmp.path() / "a" / "b", *dir}) {
        EXPECT_TRUE(std::filesystem::is_directory(p)) << p;
        EXPECT_EQ(modeOf(p), 0700u) << p;
    }
    // A second call finds everything in place.
    EXPECT_TRUE(appDataDir().has_value());
}

TEST(ConfigDir, ExistingFolderKeepsItsMode) {
    TempDir tmp;
    auto dir = tmp.path() / "shared";
    std::filesystem::create_directory(dir);
    ::chmod(dir.c_str(), 0755);
    // An existing folder is accepted as it is: its 0755 is not narrowed.
    ASSERT_TRUE(createPrivateDirs(dir).has_value());
    EXPECT_EQ(modeOf(dir), 0755u);
}

TEST(ConfigDir, FileInTheWayIsAnError) {
    TempDir tmp;
    std::ofstream(tmp.file("blocker")) << "x";
    auto made = createPrivateDirs(tmp.path() / "blocker" / "Marrowfen");
    ASSERT_FALSE(made.has_value());
    // The message names the failing mkdir, its path and the system's error text.
    EXPECT_EQ(made.error().message(), "mkdir " + tmp.file("blocker") + ": Not a directory");
}
