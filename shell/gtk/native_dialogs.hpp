#pragma once
// Native dialogs shown without blocking the main loop: the answer arrives
// through a callback, so events and replies keep flowing to the page while a
// dialog is open.

#include <functional>
#include <string>
#include <vector>

#include <gtk/gtk.h>

#include "base/error.hpp"
#include "shell/shell.hpp"

namespace marrowfen::shell::gtk {

// An open dialog. It deletes itself once it has answered.
class OpenDialog {
  public:
    virtual ~OpenDialog() = default;
    // Closes the dialog and answers as if the user had cancelled.
    virtual void cancel() = 0;
};

enum class ChooserMode { OpenFiles, OpenFile, SelectFolder };

using PathsAnswer = std::function<void(Expected<std::vector<std::string>>)>;
using ButtonAnswer = std::function<void(Expected<std::string>)>;

// A file chooser modal to `parent`. Cancelling answers an empty list. The
// chooser starts in the default folder if one is given, else in the home
// folder (GTK would open "Recent", where a folder cannot be chosen), and its
// filters match names in any letter case.
OpenDialog* showFileChooser(GtkWindow* parent, ChooserMode mode, const OpenDialogOptions& options,
                            PathsAnswer answer);

// A message dialog modal to `parent`, answering the label of the button
// chosen ("OK" with the default button), or the cancel button's label (empty
// without one) when dismissed.
OpenDialog* showMessageDialog(GtkWindow* parent, const MessageDialogOptions& options,
                              ButtonAnswer answer);

}  // namespace marrowfen::shell::gtk
