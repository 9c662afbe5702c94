// The application menu: one constant table of eight menus, built into a tree that the
// program keeps as the truth for every item's enabled and checked state, and shown
// (hidden) in each window by a fw::MenuView. The page draws its own menu bar; this menu
// matters for its ids, which clicks forward to the page as "menu_event".
#pragma once

#include <cstdint>
#include <functional>
#include <mutex>
#include <optional>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "framework/menu.hpp"
#include "framework/result.hpp"

namespace norva::core {

struct Theme {
    std::string_view id;
    std::string_view label;
};
// The twelve built-in themes, in menu order (the page's theme ids).
extern const std::vector<Theme>& builtin_themes();

// "recent_" + the path with "\" turned into "/" and then "/" into "_".
std::string recent_item_id(std::string_view path);

class AppMenu {
public:
    static constexpr size_t max_recent_items = 10;

    // Builds the tree from the table. The recent submenu slot is filled by the first build
    // only; later builds leave it as it is.
    Result<void> build();
    const std::vector<fw::MenuItem>& bar() const { return m_bar; }

    // The view shows the tree from now on and reports clicks back to activated().
    void attach(fw::MenuView* view);

    // The first item, depth first in menu order, whose id equals `id` exactly.
    const fw::MenuItem* find(std::string_view id) const;

    // Unknown ids write one line to standard error; separators are left alone.
    void set_enabled(std::string_view id, bool enabled);
    // Only check items change; anything else (or nothing found) is ignored silently.
    void set_checked(std::string_view id, bool checked);
    // Refills the recent submenu with the first ten (path, label) pairs.
    Result<void> update_recent(const std::vector<std::pair<std::string, std::string>>& items);
    // Hides the menu bar on every window that carries it (it never becomes visible).
    void hide_bars();

    // A click on the item with this key: a check item flips its mark as the click does.
    // Returns the clicked item's id.
    std::optional<std::string> activated(uint32_t key);
    // Receives the id of every clicked item.
    std::function<void(const std::string& id)> on_click;

private:
    fw::MenuItem* find_mutable(std::string_view id);
    fw::MenuItem* find_key(uint32_t key);

    std::vector<fw::MenuItem> m_bar;
    uint32_t m_next_key = 1;
    fw::MenuView* m_view = nullptr;

    // The "open recent" submenu, set once by the first build.
    std::mutex m_recent_mutex;
    bool m_recent_initialised = false;
    std::optional<uint32_t> m_recent_submenu;
};

}  // namespace norva::core
