#pragma once
// Shows a file in the system's file manager, selected, without waiting for the
// file manager and ignoring every failure.

#include <string>
#include <vector>

namespace marrowfen::app {

void revealInFileManager(const std::string& path);

#ifndef _WIN32
// A file:// URI for an absolute path, every byte other than unreserved
// characters and "/" percent-encoded.
std::string fileUri(const std::string& absolutePath);

// The freedesktop file manager call that selects the item, and the plain
// folder opener used when no file manager answers it: empty (nothing to run)
// unless the path's parent is a folder that exists.
std::vector<std::string> showItemsCommand(const std::string& absolutePath);
std::vector<std::string> openFolderCommand(const std::string& absolutePath);

// Starts the program (searched on PATH) with its standard streams on /dev/null,
// then waits for it on a detached thread and runs `next` there if it did not
// exit with status 0. Returns false when it could not be started; `next` is
// then not run.
bool spawnDetached(const std::vector<std::string>& argv,
                   std::vector<std::string> next = {});
#endif

}  // namespace marrowfen::app
