// The application menu as data: labels, order, accelerators, separators, and
// what each item does through the shell.

#include <gtest/gtest.h>

#include <optional>
#include <string>
#include <vector>

#include "app/app.hpp"
#include "app/build_info.hpp"
#include "app/menu.hpp"
#include "shell/shell.hpp"

namespace {

using marrowfen::Expected;
using marrowfen::shell::Accelerator;
using marrowfen::shell::MenuItem;
using marrowfen::shell::Modifier;

// Records what the menu asks of the shell.
class RecordingShell : public marrowfen::shell::Shell {
  public:
    // The event names are kept in the order they were emitted.
    std::vector<std::string> events;
    std::vector<marrowfen::shell::MessageDialogOptions> messages;
    int quits = 0;

    // Menu events carry no values, so any value fails the test under the event's name.
    void emitEvent(std::string_view name, std::vector<nlohmann::ordered_json> values) override {
        EXPECT_TRUE(values.empty()) << name;
        events.emplace_back(name);
    }
    Expected<std::vector<std::string>> openMultipleFilesDialog(
        const marrowfen::shell::OpenDialogOptions&) override {
        ADD_FAILURE() << "the menu opens no file dialog";
        return std::vector<std::string>{};
    }
    Expected<std::string> openFileDialog(const marrowfen::shell::OpenDialogOptions&) override {
        ADD_FAILURE() << "the menu opens no file dialog";
        return std::string();
    }
    Expected<std::string> openDirectoryDialog(const marrowfen::shell::OpenDialogOptions&) override {
        ADD_FAILURE() << "the menu opens no folder dialog";
        return std::string();
    }
    // The dialog options are recorded, and the fixed "OK" answers the dialog as if its button was
    // pressed.
    Expected<std::string> messageDialog(const marrowfen::shell::MessageDialogOptions& o) override {
        messages.push_back(o);
        return std::string("OK");
    }
    void openURL(std::string_view) override { ADD_FAILURE() << "the menu opens no address"; }
    // Only counts the requests; nothing here ends the process.
    void quit() override { ++quits; }
};

// One flattened menu row. It holds the label of its top-level submenu, and hasAction records
// whether an action function is set.
struct Row {
    std::string submenu;
    MenuItem::Kind kind;
    std::string label;
    std::optional<Accelerator> accel;
    bool hasAction;
};

// Walks two levels only, top-level items and their children, and expects every top-level item to
// be a submenu. The accelerator is kept only when HasAccelerator is set.
std::vector<Row> flatten(const marrowfen::shell::Menu& menu) {
    std::vector<Row> rows;
    for (const auto& top : menu.Items) {
        EXPECT_EQ(top.kind, MenuItem::Kind::Submenu) << top.Label;
        for (const auto& item : top.Children) {
            std::optional<Accelerator> accel;
            if (item.HasAccelerator) accel = item.Accel;
            rows.push_back(
                {top.Label, item.kind, item.Label, accel, static_cast<bool>(item.Action)});
        }
    }
    return rows;
}

// Returns the first child of any submenu with this exact label, or nullptr. The pointer points
// into the menu passed in.
const MenuItem* findItem(const marrowfen::shell::Menu& menu, const std::string& label) {
    for (const auto& top : menu.Items) {
        for (const auto& item : top.Children) {
            if (item.Label == label) return &item;
        }
    }
    return nullptr;
}

// Both helpers build an accelerator from a key and a list of modifiers. ctrl uses CmdOrCtrl alone,
// and ctrlShift adds Shift.
Accelerator ctrl(std::string key) {
    return {std::move(key), {Modifier::CmdOrCtrl}};
}
Accelerator ctrlShift(std::string key) {
    return {std::move(key), {Modifier::CmdOrCtrl, Modifier::Shift}};
}

TEST(Menu, HasEveryItemInOrderWithItsAccelerator) {
    marrowfen::app::App app;
    const auto menu = marrowfen::app::buildMenu(app);

    std::vector<std::string> tops;
    for (const auto& top : menu.Items) tops.push_back(top.Label);
    // The top-level submenus in their order.
    EXPECT_EQ(tops, (std::vector<std::string>{"Marrowfen", "File", "View", "Edit"}));

    using K = MenuItem::Kind;
    const std::optional<Accelerator> none;
    // Rows are compared in order. Some items carry an accelerator but no action: Hide and all the
    // Edit items.
    const std::vector<Row> expected = {
        {"Marrowfen", K::Text, "About Marrowfen", none, true},
        {"Marrowfen", K::Separator, "", none, false},
        {"Marrowfen", K::Text, "Settings", ctrl(","), true},
        {"Marrowfen", K::Separator, "", none, false},
        {"Marrowfen", K::Text, "Hide Marrowfen", ctrl("h"), false},
        {"Marrowfen", K::Text, "Quit Marrowfen", ctrl("q"), true},
        {"File", K::Text, "Add Images\u2026", ctrl("o"), true},
        {"File", K::Text, "Clear All", ctrlShift("k"), true},
        {"File", K::Separator, "", none, false},
        {"File", K::Text, "Undo last rename", none, true},
        {"View", K::Text, "Zoom In", ctrl("="), true},
        {"View", K::Text, "Zoom Out", ctrl("-"), true},
        {"View", K::Text, "Reset Zoom", ctrl("0"), true},
        {"Edit", K::Text, "Undo", ctrl("z"), false},
        {"Edit", K::Text, "Redo", ctrlShift("z"), false},
        {"Edit", K::Separator, "", none, false},
        {"Edit", K::Text, "Cut", ctrl("x"), false},
        {"Edit", K::Text, "Copy", ctrl("c"), false},
        {"Edit", K::Text, "Paste", ctrl("v"), false},
        {"Edit", K::Text, "Select All", ctrl("a"), false},
    };
    const auto rows = flatten(menu);
    // The size is asserted first so the loop below cannot index past either vector.
    ASSERT_EQ(rows.size(), expected.size());
    for (std::size_t i = 0; i < rows.size(); ++i) {
        SCOPED_TRACE(expected[i].submenu + " / " + expected[i].label);
        EXPECT_EQ(rows[i].submenu, expected[i].submenu);
        EXPECT_EQ(rows[i].kind, expected[i].kind);
        EXPECT_EQ(rows[i].label, expected[i].label);
        EXPECT_EQ(rows[i].accel, expected[i].accel);
        EXPECT_EQ(rows[i].hasAction, expected[i].hasAction);
    }
}

TEST(Menu, AddImagesEndsWithTheEllipsisCharacter) {
    marrowfen::app::App app;
    const auto menu = marrowfen::app::buildMenu(app);
    ASSERT_NE(findItem(menu, "Add Images\xE2\x80\xA6"), nullptr);
    EXPECT_EQ(findItem(menu, "Add Images..."), nullptr);
}

TEST(Menu, EmitItemsSendTheirEventsThroughTheShell) {
    marrowfen::app::App app;
    RecordingShell shell;
    // The shell is stored in ctx before the menu is built. The last test covers storing it
    // afterwards.
    app.ctx = &shell;
    const auto menu = marrowfen::app::buildMenu(app);

    const std::vector<std::pair<std::string, std::string>> cases = {
        {"Settings", "menu:settings"},   {"Add Images\u2026", "menu:add-files"},
        {"Clear All", "menu:clear-all"}, {"Zoom In", "menu:zoom-in"},
        {"Zoom Out", "menu:zoom-out"},   {"Reset Zoom", "menu:zoom-reset"},
        {"Undo last rename", "menu:undo-rename"},
    };
    for (const auto& [label, event] : cases) {
        SCOPED_TRACE(label);
        shell.events.clear();
        const MenuItem* item = findItem(menu, label);
        ASSERT_NE(item, nullptr);
        // Each of these items must emit exactly its one event, with no dialog and no quit.
        item->Action();
        EXPECT_EQ(shell.events, std::vector<std::string>{event});
        EXPECT_TRUE(shell.messages.empty());
        EXPECT_EQ(shell.quits, 0);
    }
}

TEST(Menu, AboutShowsTheVersionAndQuitAsksTheShellToQuit) {
    marrowfen::app::App app;
    RecordingShell shell;
    app.ctx = &shell;
    const auto menu = marrowfen::app::buildMenu(app);

    findItem(menu, "About Marrowfen")->Action();
    ASSERT_EQ(shell.messages.size(), 1u);
    const auto& about = shell.messages.front();
    EXPECT_EQ(about.Kind, marrowfen::shell::MessageKind::Info);
    EXPECT_EQ(about.Title, "Marrowfen");
    // The version text comes from appVersion, so the test follows whatever version the build
    // reports.
    EXPECT_EQ(about.Message, "Bulk image conversion and renaming.\n\nVersion: " +
                                 std::string(marrowfen::app::appVersion()));
    // Empty button lists and no default or cancel button are expected for this dialog.
    EXPECT_TRUE(about.Buttons.empty());
    EXPECT_TRUE(about.DefaultButton.empty());
    EXPECT_TRUE(about.CancelButton.empty());

    // Quit only asks the shell, once, and emits no event.
    findItem(menu, "Quit Marrowfen")->Action();
    EXPECT_EQ(shell.quits, 1);
    EXPECT_TRUE(shell.events.empty());
}

TEST(Menu, ActionsBeforeStartupDoNothing) {
    marrowfen::app::App app;  // no context stored yet
    const auto menu = marrowfen::app::buildMenu(app);
    for (const auto& top : menu.Items) {
        for (const auto& item : top.Children) {
            // ctx is still unset here, so every action must cope with having no shell.
            if (item.Action) item.Action();  // must not crash
        }
    }
}

TEST(Menu, ActionsUseTheContextStoredAfterTheMenuWasBuilt) {
    marrowfen::app::App app;
    const auto menu = marrowfen::app::buildMenu(app);  // built before start-up, as in main
    RecordingShell shell;
    // The shell is stored after the menu was built, so the actions must read ctx when they run
    // rather than when the menu was built.
    app.ctx = &shell;
    findItem(menu, "Zoom In")->Action();
    EXPECT_EQ(shell.events, std::vector<std::string>{"menu:zoom-in"});
}

}  // namespace
