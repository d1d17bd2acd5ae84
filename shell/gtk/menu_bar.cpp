/*
 * Builds a GTK menu bar from the shell's Menu. buildMenuBar appends one widget per top-level item,
 * and buildItem makes separators, submenus (recursing through buildMenu) and text items. keyvalOf
 * and modifiersOf turn an item's Accelerator into a GDK key and a modifier mask. Every menu shares
 * the one accel group, and each text item's activate handler receives a pointer into the Menu
 * rather than a copy.
 */
#include "shell/gtk/menu_bar.hpp"

namespace marrowfen::shell::gtk {
namespace {

GdkModifierType modifiersOf(const Accelerator& accel) {
    int mods = 0;
    for (const auto modifier : accel.Modifiers) {
        switch (modifier) {
            // CmdOrCtrl gets the same mask as Control.
            case Modifier::CmdOrCtrl:
            case Modifier::Control:
                mods |= GDK_CONTROL_MASK;
                break;
            case Modifier::Shift:
                mods |= GDK_SHIFT_MASK;
                break;
            case Modifier::OptionOrAlt:
                // GDK_MOD1_MASK is the mask GDK uses for Alt.
                mods |= GDK_MOD1_MASK;
                break;
        }
    }
    return static_cast<GdkModifierType>(mods);
}

// A single character maps to its own key ("," is GDK_KEY_comma); longer
// names are GDK key names ("F11", "Delete").
guint keyvalOf(const Accelerator& accel) {
    const std::string& key = accel.Key;
    if (key.empty()) return 0;
    // g_utf8_strlen counts characters, not bytes, so a single "é" also takes this branch.
    if (g_utf8_strlen(key.c_str(), -1) == 1) {
        return gdk_unicode_to_keyval(g_utf8_get_char(key.c_str()));
    }
    guint keyval = gdk_keyval_from_name(key.c_str());
    // Retries with the first byte upper-cased, so "delete" resolves as "Delete"; g_ascii_toupper
    // changes only an ASCII letter.
    if (keyval == GDK_KEY_VoidSymbol) {
        g_autofree gchar* title = g_strdup(key.c_str());
        title[0] = g_ascii_toupper(title[0]);
        keyval = gdk_keyval_from_name(title);
    }
    // 0 means no key, and buildItem then neither installs nor shows an accelerator.
    return keyval == GDK_KEY_VoidSymbol ? 0 : keyval;
}

void onActivate(GtkMenuItem*, gpointer data) {
    const auto* item = static_cast<const MenuItem*>(data);
    // An item may have no action, and activating it then does nothing.
    if (item->Action) item->Action();
}

// Declared ahead because buildMenu and buildItem call each other for nested submenus.
GtkWidget* buildItem(const MenuItem& item, GtkAccelGroup* accelerators);

GtkWidget* buildMenu(const std::vector<MenuItem>& items, GtkAccelGroup* accelerators) {
    GtkWidget* menu = gtk_menu_new();
    // Every submenu is tied to the same group that buildMenuBar was given.
    gtk_menu_set_accel_group(GTK_MENU(menu), accelerators);
    for (const auto& child : items) {
        gtk_menu_shell_append(GTK_MENU_SHELL(menu), buildItem(child, accelerators));
    }
    return menu;
}

GtkWidget* buildItem(const MenuItem& item, GtkAccelGroup* accelerators) {
    switch (item.kind) {
        case MenuItem::Kind::Separator:
            return gtk_separator_menu_item_new();
        case MenuItem::Kind::Submenu: {
            GtkWidget* widget = gtk_menu_item_new_with_label(item.Label.c_str());
            gtk_menu_item_set_submenu(GTK_MENU_ITEM(widget),
                                      buildMenu(item.Children, accelerators));
            return widget;
        }
        case MenuItem::Kind::Text:
            break;
    }
    GtkWidget* widget = gtk_menu_item_new_with_label(item.Label.c_str());
    // The handler keeps the item's address, so the vector holding it must be neither destroyed nor
    // reallocated while the widget lives.
    g_signal_connect(widget, "activate", G_CALLBACK(onActivate), const_cast<MenuItem*>(&item));
    if (item.HasAccelerator) {
        const guint key = keyvalOf(item.Accel);
        const GdkModifierType mods = modifiersOf(item.Accel);
        // An item with an action gets a working accelerator; one with a key but no action only
        // shows the keys in its label.
        if (key != 0 && item.Action) {
            gtk_widget_add_accelerator(widget, "activate", accelerators, key, mods,
                                       GTK_ACCEL_VISIBLE);
        } else if (key != 0) {
            // GtkWindow runs accelerators before the focused widget sees the
            // key, so an installed Ctrl+C would never copy in the page.
            gtk_accel_label_set_accel(GTK_ACCEL_LABEL(gtk_bin_get_child(GTK_BIN(widget))), key,
                                      mods);
        }
    }
    return widget;
}

}  // namespace

GtkWidget* buildMenuBar(const Menu& menu, GtkAccelGroup* accelerators) {
    GtkWidget* bar = gtk_menu_bar_new();
    for (const auto& item : menu.Items) {
        gtk_menu_shell_append(GTK_MENU_SHELL(bar), buildItem(item, accelerators));
    }
    return bar;
}

}  // namespace marrowfen::shell::gtk
