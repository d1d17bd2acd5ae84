#pragma once
// The native application menu as plain data: built once before the shell
// starts and handed to it, never changed afterwards. The shell turns it into
// its toolkit's widgets and runs an item's action on its UI thread.

#include <functional>
#include <string>
#include <utility>
#include <vector>

namespace marrowfen::shell {

// CmdOrCtrl is Command on macOS and Control elsewhere.
enum class Modifier { CmdOrCtrl, Shift, OptionOrAlt, Control };

// A key with its modifiers, in the order given. Keys are lower case: "q", ",",
// "=", "-", "0".
struct Accelerator {
    std::string Key;
    std::vector<Modifier> Modifiers;
    bool operator==(const Accelerator&) const = default;
};

struct MenuItem {
    enum class Kind { Submenu, Text, Separator };

    Kind kind = Kind::Separator;
    std::string Label;
    bool HasAccelerator = false;
    Accelerator Accel;
    std::function<void()> Action;    // Text items; may be empty
    std::vector<MenuItem> Children;  // Submenu items

    static MenuItem separator() { return MenuItem{}; }

    static MenuItem submenu(std::string label, std::vector<MenuItem> children) {
        MenuItem item;
        item.kind = Kind::Submenu;
        item.Label = std::move(label);
        item.Children = std::move(children);
        return item;
    }

    static MenuItem text(std::string label, std::function<void()> action) {
        MenuItem item;
        item.kind = Kind::Text;
        item.Label = std::move(label);
        item.Action = std::move(action);
        return item;
    }

    static MenuItem text(std::string label, Accelerator accel, std::function<void()> action) {
        MenuItem item = text(std::move(label), std::move(action));
        item.HasAccelerator = true;
        item.Accel = std::move(accel);
        return item;
    }
};

// The menu bar: its top-level items are submenus.
struct Menu {
    std::vector<MenuItem> Items;
};

}  // namespace marrowfen::shell
