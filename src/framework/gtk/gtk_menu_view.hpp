// The application menu on GTK: one GMenu model and one action group shared by every
// window, each window showing it in its own GtkMenuBar above the web view. Action names
// are made from item keys ("item-12"), because item ids may hold characters an action
// name cannot. Accelerators are shown as text only; no key is bound.
#pragma once

#include <gtk/gtk.h>

#include <cstdint>
#include <map>
#include <string>
#include <vector>

#include "framework/json.hpp"
#include "framework/menu.hpp"

namespace norva::fw::gtk {

class GtkApp;
class WebWindow;

class GtkMenuView final : public MenuView {
public:
    explicit GtkMenuView(GtkApp& app);
    ~GtkMenuView() override;

    void build(const std::vector<MenuItem>& bar) override;
    void set_enabled(uint32_t key, bool enabled) override;
    void set_checked(uint32_t key, bool checked) override;
    void set_submenu(uint32_t key, const std::vector<MenuItem>& children) override;
    void hide_menu_bars() override;

    // Packs the menu bar into a window, out of sight.
    void attach(WebWindow& window);

    // Activates an item's action the way a click on it does (automated runs).
    bool activate(uint32_t key);
    // What the desktop shows: per window whether it carries a bar and whether it is visible,
    // and an action's enabled and checked state.
    Json windows_state() const;
    Json action_state(uint32_t key) const;

private:
    void fill(GMenu* menu, const std::vector<MenuItem>& children);
    void add_action(const MenuItem& item);
    void remove_actions(const std::vector<MenuItem>& items);

    GtkApp& m_app;
    GMenu* m_model = nullptr;
    GSimpleActionGroup* m_actions = nullptr;
    std::map<uint32_t, GMenu*> m_submenus;                    // submenu key -> its model
    std::map<uint32_t, std::vector<MenuItem>> m_submenu_items;  // what each submenu holds now
};

// "Ctrl+Shift+O" -> "<Control><Shift>o"; empty when GTK cannot parse it.
std::string gtk_accelerator(const std::string& text);
// "打开(&O)..." -> "打开(_O)..." (GTK's mnemonic marker; a literal "_" doubled).
std::string gtk_mnemonic_label(const std::string& label);

}  // namespace norva::fw::gtk
