#include "shell/gtk/sandbox_probe.hpp"

#include <glib.h>
#include <sched.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>

namespace marrowfen::shell::gtk {

namespace {

// The error of making a user namespace with a mount namespace in it, as
// bubblewrap does, or 0. In a child: unshare() refuses a new user namespace to
// a process with threads, and it must not stick to this process anyway.
// Between fork() and _exit() the child calls only async-signal-safe code.
int userNamespaceError() {
    const pid_t child = fork();
    if (child < 0) return 0;  // nothing can be told
    if (child == 0) _exit(unshare(CLONE_NEWUSER | CLONE_NEWNS) == 0 ? 0 : (errno & 0x7f) + 1);
    int status = 0;
    while (waitpid(child, &status, 0) < 0) {
        if (errno != EINTR) return 0;
    }
    return WIFEXITED(status) && WEXITSTATUS(status) != 0 ? WEXITSTATUS(status) - 1 : 0;
}

}  // namespace

std::optional<std::string> sandboxBlocker(const std::string& bwrap) {
    // WebKit's own switch for a machine where the sandbox cannot work.
    if (g_getenv("WEBKIT_DISABLE_SANDBOX_THIS_IS_DANGEROUS") != nullptr) return std::nullopt;
    if (g_file_test("/.flatpak-info", G_FILE_TEST_EXISTS)) return std::nullopt;
    g_autofree gchar* program = g_find_program_in_path(bwrap.c_str());
    if (program == nullptr) return std::nullopt;

    // The namespaces WebKit asks for, around a program that does nothing.
    const gchar* argv[] = {program,          "--ro-bind",     "/",    "/", "--unshare-pid",
                           "--unshare-ipc",  "--unshare-uts", "--die-with-parent", "true", nullptr};
    g_autofree gchar* errors = nullptr;
    gint status = 0;
    g_autoptr(GError) error = nullptr;
    if (!g_spawn_sync(nullptr, const_cast<gchar**>(argv), nullptr, G_SPAWN_STDOUT_TO_DEV_NULL,
                      nullptr, nullptr, nullptr, &errors, &status, &error)) {
        return "WebKit's sandbox cannot start: " + std::string(error->message);
    }
    if (g_spawn_check_wait_status(status, nullptr)) return std::nullopt;

    std::string reason = errors != nullptr ? g_strstrip(errors) : "";
    if (const auto newline = reason.find('\n'); newline != std::string::npos) reason.resize(newline);
    if (reason.empty()) reason = "bwrap failed";
    std::string message = "WebKit's sandbox cannot start (" + reason + ")";
    if (const int namespaceError = userNamespaceError(); namespaceError != 0) {
        message += ": this system does not let programs create user namespaces (" +
                   std::string(std::strerror(namespaceError)) +
                   "); allow them with the sysctl settings kernel.unprivileged_userns_clone, "
                   "user.max_user_namespaces or kernel.apparmor_restrict_unprivileged_userns";
    }
    return message;
}

}  // namespace marrowfen::shell::gtk
