#include "open_in_file_manager.hpp"

#ifdef _WIN32

#include <windows.h>

namespace marrowfen::app {

void revealInFileManager(const std::string& path) {
    // explorer takes "/select," and the path as one argument; it is quoted as a
    // whole so that spaces stay inside it (a Windows path cannot hold a quote).
    std::string arg = "/select," + path;
    std::string line = "explorer \"" + arg + "\"";
    int n = MultiByteToWideChar(CP_UTF8, 0, line.c_str(), -1, nullptr, 0);
    if (n <= 0) return;
    std::wstring wide(static_cast<size_t>(n), L'\0');
    MultiByteToWideChar(CP_UTF8, 0, line.c_str(), -1, wide.data(), n);
    STARTUPINFOW si{};
    si.cb = sizeof si;
    PROCESS_INFORMATION pi{};
    if (CreateProcessW(nullptr, wide.data(), nullptr, nullptr, FALSE, 0, nullptr, nullptr, &si,
                       &pi)) {
        CloseHandle(pi.hThread);
        CloseHandle(pi.hProcess);
    }
}

}  // namespace marrowfen::app

#else

#include <fcntl.h>
#include <spawn.h>
#include <sys/stat.h>
#include <sys/types.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cerrno>
#include <cstdlib>
#include <filesystem>
#include <thread>

extern char** environ;

namespace marrowfen::app {

namespace {

bool isUnreserved(unsigned char c) {
    return (c >= 'A' && c <= 'Z') || (c >= 'a' && c <= 'z') || (c >= '0' && c <= '9') ||
           c == '-' || c == '.' || c == '_' || c == '~';
}

// posix_spawnp with the standard streams on /dev/null (the file manager's
// chatter must not reach our standard output) and no inherited descriptors.
pid_t spawnQuiet(const std::vector<std::string>& argv) {
    if (argv.empty()) return -1;
    std::vector<char*> args;
    args.reserve(argv.size() + 1);
    for (const auto& a : argv) args.push_back(const_cast<char*>(a.c_str()));
    args.push_back(nullptr);

    posix_spawn_file_actions_t actions;
    if (posix_spawn_file_actions_init(&actions) != 0) return -1;
    posix_spawn_file_actions_addopen(&actions, 0, "/dev/null", O_RDONLY, 0);
    posix_spawn_file_actions_addopen(&actions, 1, "/dev/null", O_WRONLY, 0);
    posix_spawn_file_actions_addopen(&actions, 2, "/dev/null", O_WRONLY, 0);
    posix_spawn_file_actions_addclosefrom_np(&actions, 3);

    pid_t pid = -1;
    int rc = posix_spawnp(&pid, args[0], &actions, nullptr, args.data(), environ);
    posix_spawn_file_actions_destroy(&actions);
    return rc == 0 ? pid : -1;
}

}  // namespace

std::string fileUri(const std::string& absolutePath) {
    static constexpr char kHex[] = "0123456789ABCDEF";
    std::string uri = "file://";
    for (unsigned char c : absolutePath) {
        if (isUnreserved(c) || c == '/') {
            uri += static_cast<char>(c);
        } else {
            uri += '%';
            uri += kHex[c >> 4];
            uri += kHex[c & 0xF];
        }
    }
    return uri;
}

std::vector<std::string> showItemsCommand(const std::string& absolutePath) {
    // gdbus reads each argument as a GVariant literal; the percent-encoded URI
    // holds no quote or backslash, so it cannot break out of the string.
    return {"gdbus",
            "call",
            "--session",
            "--timeout",
            "10",
            "--dest",
            "org.freedesktop.FileManager1",
            "--object-path",
            "/org/freedesktop/FileManager1",
            "--method",
            "org.freedesktop.FileManager1.ShowItems",
            "['" + fileUri(absolutePath) + "']",
            "''"};
}

std::vector<std::string> openFolderCommand(const std::string& absolutePath) {
    std::filesystem::path folder = std::filesystem::path(absolutePath).parent_path();
    if (folder.empty()) folder = "/";
    // xdg-open starts whatever handles its argument: given a script or a document
    // it would run or open it. Only a folder that exists is handed over.
    struct stat st {};
    if (::stat(folder.c_str(), &st) != 0 || !S_ISDIR(st.st_mode)) return {};
    return {"xdg-open", folder.string()};
}

bool spawnDetached(const std::vector<std::string>& argv, std::vector<std::string> next) {
    pid_t pid = spawnQuiet(argv);
    if (pid <= 0) return false;
    try {
        std::thread([pid, next = std::move(next)] {
            int status = 0;
            pid_t r;
            do {
                r = waitpid(pid, &status, 0);
            } while (r == -1 && errno == EINTR);
            // ECHILD means someone else reaped it (SIGCHLD ignored): its outcome
            // is unknown, and opening a second window is worse than none.
            bool failed = r == pid && !(WIFEXITED(status) && WEXITSTATUS(status) == 0);
            if (failed && !next.empty()) spawnDetached(next);
        }).detach();
    } catch (...) {
        // No thread to wait on it: the child is left for the process's end.
    }
    return true;
}

void revealInFileManager(const std::string& path) {
    try {
        if (path.empty()) {
            // Nothing to select: show the user's home folder, as explorer shows
            // its default view for an empty selection.
            const char* home = std::getenv("HOME");
            spawnDetached({"xdg-open", home && *home ? home : "/"});
            return;
        }
        std::error_code ec;
        std::filesystem::path abs = std::filesystem::absolute(path, ec);
        if (ec) return;
        std::string absolute = abs.lexically_normal().string();
        if (!spawnDetached(showItemsCommand(absolute), openFolderCommand(absolute)))
            spawnDetached(openFolderCommand(absolute));
    } catch (...) {
        // Revealing a file is a convenience; no failure of it reaches the caller.
    }
}

}  // namespace marrowfen::app

#endif
