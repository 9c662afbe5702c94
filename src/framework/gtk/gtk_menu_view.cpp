/*
 * Builds the menu bar from MenuItem trees as one menu model and one action group, both shared by
 * the bars of all attached windows, so a change to either shows in each of them. Items are tied to
 * their actions by numeric key: choosing one activates "item-{key}", which calls on_activate with
 * that key. Building also records submenus by key, so that one can later be refilled in place, and
 * marks and enabled states are changed through the actions without touching the model. Windows are
 * attached through a hook on the app, and their bars start hidden.
 */
#include "framework/gtk/gtk_menu_view.hpp"

#include <fmt/format.h>

#include "framework/gtk/gtk_app.hpp"
#include "framework/gtk/web_window.hpp"

namespace norva::fw::gtk {

namespace {

constexpr const char* action_prefix = "menu";
constexpr const char* bar_key = "norva-menu-bar";

std::string action_name(uint32_t key) { return fmt::format("item-{}", key); }

// Null when the window is missing, is not a WebWindow, has no GTK window or was never attached;
// the cast accepts a null window too.
GtkWidget* bar_of(Window* window)
{
    auto* web = dynamic_cast<WebWindow*>(window);
    if (!web || !web->gtk_window())
        return nullptr;
    return static_cast<GtkWidget*>(g_object_get_data(G_OBJECT(web->gtk_window()), bar_key));
}

// One per action, freed by the signal's destroy notify when the handler goes away with its action.
struct ActivateData {
    GtkMenuView* view;
    uint32_t key;
};

}  // namespace

// Turns "Ctrl+Shift+S" into "<Control><Shift>s". An unknown modifier or key gives an empty string,
// which callers take as no shortcut. Modifier names must match exactly, including case.
std::string gtk_accelerator(const std::string& text)
{
    if (text.empty())
        return {};
    std::string result;
    std::string rest = text;
    for (;;) {
        auto plus = rest.find('+');
        // A plus at the very end is the key itself: "Ctrl++" leaves "+" after the first round and
        // ends as "<Control>plus".
        if (plus == std::string::npos || plus + 1 == rest.size())
            break;
        std::string modifier = rest.substr(0, plus);
        if (modifier == "Ctrl")
            result += "<Control>";
        else if (modifier == "Shift")
            result += "<Shift>";
        else if (modifier == "Alt")
            result += "<Alt>";
        else
            return {};
        rest = rest.substr(plus + 1);
    }
    guint keyval = 0;
    // Counts characters, not bytes, so a single non-ASCII letter also takes this branch.
    if (g_utf8_strlen(rest.c_str(), -1) == 1)
        keyval = gdk_keyval_to_lower(gdk_unicode_to_keyval(g_utf8_get_char(rest.c_str())));
    else {
        keyval = gdk_keyval_from_name(rest.c_str());
        if (keyval == GDK_KEY_VoidSymbol || keyval == 0) {
            // Key names are case-sensitive in GDK: "Space" is unknown, but "space" is found on
            // this second try.
            gchar* lower = g_ascii_strdown(rest.c_str(), -1);
            keyval = gdk_keyval_from_name(lower);
            g_free(lower);
        }
    }
    const char* name = keyval && keyval != GDK_KEY_VoidSymbol ? gdk_keyval_name(keyval) : nullptr;
    if (!name)
        return {};
    result += name;
    guint parsed = 0;
    GdkModifierType mods{};
    // GTK's own parser has the last word, so a string it cannot read is never returned.
    gtk_accelerator_parse(result.c_str(), &parsed, &mods);
    return parsed ? result : std::string();
}

// "&File" becomes "_File", GTK's mnemonic mark, and a literal underscore is doubled so that "a_b"
// does not underline the b. An ampersand at the very end stays as it is.
std::string gtk_mnemonic_label(const std::string& label)
{
    std::string out;
    for (size_t i = 0; i < label.size(); ++i) {
        if (label[i] == '_')
            out += "__";
        else if (label[i] == '&' && i + 1 < label.size())
            out += '_';
        else
            out += label[i];
    }
    return out;
}

GtkMenuView::GtkMenuView(GtkApp& app) : m_app(app)
{
    m_model = g_menu_new();
    m_actions = g_simple_action_group_new();
    // The hook covers windows made later, the loop below those that already exist. It holds a
    // plain pointer to this view, so the view must live as long as windows can be created.
    app.add_window_hook([this](WebWindow& window) { attach(window); });
    for (const auto& label : app.window_labels()) {
        if (auto* web = dynamic_cast<WebWindow*>(app.window(label)))
            attach(*web);
    }
}

GtkMenuView::~GtkMenuView()
{
    g_object_unref(m_model);
    g_object_unref(m_actions);
}

void GtkMenuView::add_action(const MenuItem& item)
{
    std::string name = action_name(item.key);
    GSimpleAction* action = item.kind == MenuItem::Kind::Check
                                ? g_simple_action_new_stateful(name.c_str(), nullptr, g_variant_new_boolean(item.checked))
                                : g_simple_action_new(name.c_str(), nullptr);
    g_simple_action_set_enabled(action, item.enabled);
    // The handler flips a check item's mark itself (through set_checked), so GTK's own
    // toggling stays out of the way; setting a mark from code never reaches this handler.
    g_signal_connect_data(action, "activate", G_CALLBACK(+[](GSimpleAction*, GVariant*, gpointer data) {
                              auto* target = static_cast<ActivateData*>(data);
                              // Looked up at activation time, so on_activate may be set or
                              // replaced after the menu is built.
                              if (target->view->on_activate)
                                  target->view->on_activate(target->key);
                          }),
                          new ActivateData{this, item.key},
                          +[](gpointer data, GClosure*) { delete static_cast<ActivateData*>(data); }, GConnectFlags(0));
    // The group takes its own reference. An action already there under the same name is replaced,
    // so keys must be unique across the whole menu.
    g_action_map_add_action(G_ACTION_MAP(m_actions), G_ACTION(action));
    g_object_unref(action);
}

// Walks nested submenus too. Separators and submenus have no action of their own, and removing an
// absent name does nothing.
void GtkMenuView::remove_actions(const std::vector<MenuItem>& items)
{
    for (const auto& item : items) {
        g_action_map_remove_action(G_ACTION_MAP(m_actions), action_name(item.key).c_str());
        remove_actions(item.children);
    }
}

void GtkMenuView::fill(GMenu* menu, const std::vector<MenuItem>& children)
{
    // GTK draws separators between sections: each run of items between separators is one.
    GMenu* section = g_menu_new();
    // Empty runs are dropped, so leading, trailing or doubled separators draw nothing: Open,
    // separator, separator, Quit gives two sections.
    auto flush = [&] {
        if (g_menu_model_get_n_items(G_MENU_MODEL(section)) > 0)
            g_menu_append_section(menu, nullptr, G_MENU_MODEL(section));
        g_object_unref(section);
        section = g_menu_new();
    };
    for (const auto& item : children) {
        std::string label = gtk_mnemonic_label(item.label);
        switch (item.kind) {
        case MenuItem::Kind::Separator:
            flush();
            break;
        case MenuItem::Kind::Submenu: {
            GMenu* submenu = g_menu_new();
            fill(submenu, item.children);
            m_submenus[item.key] = submenu;
            m_submenu_items[item.key] = item.children;
            g_menu_append_submenu(section, label.c_str(), G_MENU_MODEL(submenu));
            // The parent's entry now holds the submenu; the map keeps only a borrowed pointer.
            g_object_unref(submenu);
            break;
        }
        case MenuItem::Kind::Normal:
        case MenuItem::Kind::Check: {
            add_action(item);
            // Key 7 gives "menu.item-7"; the part before the dot must match the prefix under which
            // attach() inserts the group.
            std::string detailed = fmt::format("{}.{}", action_prefix, action_name(item.key));
            GMenuItem* entry = g_menu_item_new(label.c_str(), detailed.c_str());
            std::string accel = gtk_accelerator(item.accelerator);
            if (!accel.empty())
                g_menu_item_set_attribute(entry, "accel", "s", accel.c_str());
            g_menu_append_item(section, entry);
            g_object_unref(entry);
            break;
        }
        }
    }
    flush();
    // The last flush left a fresh, empty section behind.
    g_object_unref(section);
}

// Replaces the whole bar. Each top entry is treated as a submenu, whatever its kind.
void GtkMenuView::build(const std::vector<MenuItem>& bar)
{
    // The model is emptied, not replaced, because the windows' bars are bound to this very object.
    g_menu_remove_all(m_model);
    // Must come before the maps are cleared: they hold the keys from which the old action names
    // are made.
    for (const auto& [key, items] : m_submenu_items)
        remove_actions(items);
    m_submenus.clear();
    m_submenu_items.clear();
    for (const auto& top : bar) {
        GMenu* submenu = g_menu_new();
        fill(submenu, top.children);
        m_submenus[top.key] = submenu;
        m_submenu_items[top.key] = top.children;
        g_menu_append_submenu(m_model, gtk_mnemonic_label(top.label).c_str(), G_MENU_MODEL(submenu));
        g_object_unref(submenu);
    }
}

void GtkMenuView::set_enabled(uint32_t key, bool enabled)
{
    GAction* action = g_action_map_lookup_action(G_ACTION_MAP(m_actions), action_name(key).c_str());
    if (action)
        g_simple_action_set_enabled(G_SIMPLE_ACTION(action), enabled);
}

void GtkMenuView::set_checked(uint32_t key, bool checked)
{
    GAction* action = g_action_map_lookup_action(G_ACTION_MAP(m_actions), action_name(key).c_str());
    // Plain items have no state type, so a request to check one is ignored, as is an unknown key.
    if (action && g_action_get_state_type(action))
        g_simple_action_set_state(G_SIMPLE_ACTION(action), g_variant_new_boolean(checked));
}

void GtkMenuView::set_submenu(uint32_t key, const std::vector<MenuItem>& children)
{
    auto it = m_submenus.find(key);
    if (it == m_submenus.end())
        return;
    // The old actions go before the new ones are added: children may reuse the same keys, and
    // removing afterwards would delete the new actions.
    remove_actions(m_submenu_items[key]);
    g_menu_remove_all(it->second);
    fill(it->second, children);
    m_submenu_items[key] = children;
}

void GtkMenuView::attach(WebWindow& window)
{
    // The stored bar doubles as the mark that a window is done, so attaching twice adds no second
    // bar.
    if (!window.gtk_window() || g_object_get_data(G_OBJECT(window.gtk_window()), bar_key))
        return;
    GtkWidget* bar = gtk_menu_bar_new_from_model(G_MENU_MODEL(m_model));
    gtk_widget_insert_action_group(GTK_WIDGET(window.gtk_window()), action_prefix, G_ACTION_GROUP(m_actions));
    // Keeps a later gtk_widget_show_all on the window from revealing the bar.
    gtk_widget_set_no_show_all(bar, TRUE);
    gtk_box_pack_start(window.content_box(), bar, FALSE, FALSE, 0);
    gtk_widget_hide(bar);
    g_object_set_data(G_OBJECT(window.gtk_window()), bar_key, bar);
}

void GtkMenuView::hide_menu_bars()
{
    for (const auto& label : m_app.window_labels()) {
        if (GtkWidget* bar = bar_of(m_app.window(label)))
            gtk_widget_hide(bar);
    }
}

// Fires the same signal as a click on the item. The checks are there for the result: false means
// that the key has no action or that it is disabled, and nothing was run.
bool GtkMenuView::activate(uint32_t key)
{
    std::string name = action_name(key);
    if (!g_action_group_has_action(G_ACTION_GROUP(m_actions), name.c_str())
        || !g_action_group_get_action_enabled(G_ACTION_GROUP(m_actions), name.c_str()))
        return false;
    g_action_group_activate_action(G_ACTION_GROUP(m_actions), name.c_str(), nullptr);
    return true;
}

Json GtkMenuView::windows_state() const
{
    Json list = Json::array();
    for (const auto& label : m_app.window_labels()) {
        GtkWidget* bar = bar_of(m_app.window(label));
        list.push_back({{"label", label}, {"hasBar", bar != nullptr}, {"barVisible", bar && gtk_widget_get_visible(bar)}});
    }
    return list;
}

// Null for a key without an action. "checked" appears only for check items, since a plain action
// has no state to return.
Json GtkMenuView::action_state(uint32_t key) const
{
    std::string name = action_name(key);
    auto* group = G_ACTION_GROUP(m_actions);
    if (!g_action_group_has_action(group, name.c_str()))
        return nullptr;
    Json state = {{"enabled", static_cast<bool>(g_action_group_get_action_enabled(group, name.c_str()))}};
    if (GVariant* value = g_action_group_get_action_state(group, name.c_str())) {
        state["checked"] = static_cast<bool>(g_variant_get_boolean(value));
        g_variant_unref(value);
    }
    return state;
}

}  // namespace norva::fw::gtk
