/*
 * Builds the one menu bar from four submenus whose actions capture the App by reference and look
 * at app.ctx only when they run, since the start-up hook stores the context after the menu exists.
 * Most actions emit a "menu:" event with empty arguments to the page; About opens an info dialog
 * from aboutMessage, and Quit asks the shell to quit. Items given a null action only show their
 * shortcut.
 */
#include "app/menu.hpp"

#include <utility>

#include "app/build_info.hpp"

namespace marrowfen::app {
namespace {

using shell::Accelerator;
using shell::MenuItem;
using shell::Modifier;

// The command-or-control modifier, so one shortcut reads Cmd+key on a Mac and Ctrl+key elsewhere;
// ctrlShift adds Shift to it.
Accelerator ctrl(std::string key) {
    return {std::move(key), {Modifier::CmdOrCtrl}};
}
Accelerator ctrlShift(std::string key) {
    return {std::move(key), {Modifier::CmdOrCtrl, Modifier::Shift}};
}

}  // namespace

// Built from appVersion unchanged, e.g. "Bulk image conversion and renaming.\n\nVersion: v1.0.2".
std::string aboutMessage() {
    return "Bulk image conversion and renaming.\n\nVersion: " + std::string(appVersion());
}

shell::Menu buildMenu(App& app) {
    // A factory: each call returns a fresh action holding the event name, and the app by
    // reference, so buildMenu's caller must keep the App alive as long as the menu.
    auto emit = [&app](const char* event) {
        return [&app, event] {
            // Checked on every run, not once here, because ctx is still null when the menu is
            // built.
            if (app.ctx != nullptr) app.ctx->emitEvent(event, {});
        };
    };
    // Without a context no dialog can be shown, so the click is silently ignored.
    auto about = [&app] {
        if (app.ctx == nullptr) return;
        shell::MessageDialogOptions options;
        options.Kind = shell::MessageKind::Info;
        options.Title = "Marrowfen";
        options.Message = aboutMessage();
        (void)app.ctx->messageDialog(options);  // the answer does not matter
    };
    auto quit = [&app] {
        if (app.ctx != nullptr) app.ctx->quit();
    };

    // Items that do nothing get no action; the shell then shows their shortcut
    // without taking the key from the page (Ctrl+C keeps copying in a field).
    shell::Menu menu;
    // Shortcut-less items such as "Undo last rename" take the two-argument form and are reachable
    // only by mouse.
    menu.Items = {
        MenuItem::submenu("Marrowfen",
                          {
                              MenuItem::text("About Marrowfen", about),
                              MenuItem::separator(),
                              MenuItem::text("Settings", ctrl(","), emit("menu:settings")),
                              MenuItem::separator(),
                              MenuItem::text("Hide Marrowfen", ctrl("h"), nullptr),
                              MenuItem::text("Quit Marrowfen", ctrl("q"), quit),
                          }),
        MenuItem::submenu("File",
                          {
                              MenuItem::text("Add Images\u2026", ctrl("o"), emit("menu:add-files")),
                              MenuItem::text("Clear All", ctrlShift("k"), emit("menu:clear-all")),
                              MenuItem::separator(),
                              MenuItem::text("Undo last rename", emit("menu:undo-rename")),
                          }),
        MenuItem::submenu("View",
                          {
                              MenuItem::text("Zoom In", ctrl("="), emit("menu:zoom-in")),
                              MenuItem::text("Zoom Out", ctrl("-"), emit("menu:zoom-out")),
                              MenuItem::text("Reset Zoom", ctrl("0"), emit("menu:zoom-reset")),
                          }),
        MenuItem::submenu("Edit",
                          {
                              MenuItem::text("Undo", ctrl("z"), nullptr),
                              MenuItem::text("Redo", ctrlShift("z"), nullptr),
                              MenuItem::separator(),
                              MenuItem::text("Cut", ctrl("x"), nullptr),
                              MenuItem::text("Copy", ctrl("c"), nullptr),
                              MenuItem::text("Paste", ctrl("v"), nullptr),
                              MenuItem::text("Select All", ctrl("a"), nullptr),
                          }),
    };
    return menu;
}

}  // namespace marrowfen::app
