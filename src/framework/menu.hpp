// Native menus: a tree of items the program owns, and the view that shows it in the
// desktop's menu widgets. Items are addressed by a key unique within one tree, because
// ids may repeat (recent items) or be absent (separators, submenus).
#pragma once

#include <cstdint>
#include <functional>
#include <string>
#include <vector>

namespace norva::fw {

struct MenuItem {
    enum class Kind { Normal, Check, Separator, Submenu };
    Kind kind = Kind::Normal;
    uint32_t key = 0;
    std::string id;
    std::string label;        // with "&" before the access letter
    std::string accelerator;  // shown only ("Ctrl+Shift+O"); never bound as a key
    bool enabled = true;
    bool checked = false;
    std::vector<MenuItem> children;
};

class MenuView {
public:
    virtual ~MenuView() = default;
    // Shows this menu bar (its top-level entries are submenus).
    virtual void build(const std::vector<MenuItem>& bar) = 0;
    virtual void set_enabled(uint32_t key, bool enabled) = 0;
    // Changes the mark only: it never counts as a click.
    virtual void set_checked(uint32_t key, bool checked) = 0;
    // Replaces the entries of a submenu.
    virtual void set_submenu(uint32_t key, const std::vector<MenuItem>& children) = 0;
    // Takes the menu bar out of sight on every window that carries it.
    virtual void hide_menu_bars() = 0;

    // Called with the item's key when the user activates an item.
    std::function<void(uint32_t key)> on_activate;
};

}  // namespace norva::fw
