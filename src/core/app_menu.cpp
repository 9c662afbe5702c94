/*
 * Builds the application's menu bar from constant tables into a tree of fw::MenuItem values, and
 * keeps that tree in step with an optional fw::MenuView. The tree in m_bar is the state that
 * counts: enabling, checking, refilling the recent files and user clicks change it first and then
 * pass the change to the view, if one is attached. Code addresses items by text id, while the view
 * reports a click by the numeric key that build() or update_recent() gave the item. A click is
 * resolved from key back to id and handed to on_click.
 */
#include "core/app_menu.hpp"

#include <array>
#include <cstdio>
#include <fmt/format.h>
#include <span>

namespace norva::core {

namespace {

using Kind = fw::MenuItem::Kind;

// The three submenu kinds stand for rows whose children are not in the tables: build() fills both
// theme lists itself and leaves the recent one empty for update_recent().
enum class Row : uint8_t { Item, Check, Separator, RecentSubmenu, ThemeSubmenu, ExportThemeSubmenu };

// Which fields count depends on kind: build() reads checked only for Check rows, only the label
// for submenu rows, and nothing more for separators. The defaults let a row stop at the last field
// it needs.
struct MenuRow {
    Row kind;
    std::string_view id = {};
    std::string_view label = {};
    std::string_view accelerator = {};
    bool enabled = true;
    bool checked = false;
};

// The span does not own its rows; it may point at the tables below because they have static
// storage.
struct TopMenu {
    std::string_view label;
    std::span<const MenuRow> rows;
};

constexpr MenuRow separator{Row::Separator};

constexpr auto file_menu = std::to_array<MenuRow>({
    {Row::Item, "file_new", "新建标签(&N)", "Ctrl+N"},
    {Row::Item, "file_open", "打开(&O)...", "Ctrl+O"},
    {Row::RecentSubmenu, {}, "打开最近(&R)"},
    separator,
    {Row::Item, "file_save", "保存(&S)", "Ctrl+S"},
    {Row::Item, "file_saveas", "另存为(&A)..."},
    {Row::Check, "file_favorite", "收藏本文件(&F)", {}, true, false},
    separator,
    {Row::Item, "file_close", "关闭当前标签(&C)", "Ctrl+W"},
    {Row::Item, "file_close_all", "关闭所有标签(&L)"},
    separator,
    {Row::Item, "file_print", "打印(&P)", "Ctrl+P"},
    separator,
    {Row::Item, "file_quit", "退出(&X)"},
});

constexpr auto edit_menu = std::to_array<MenuRow>({
    {Row::Item, "edit_undo", "撤销(&U)", "Ctrl+Z"},
    {Row::Item, "edit_redo", "重做(&R)", "Ctrl+Y"},
    separator,
    {Row::Item, "edit_cut", "剪切(&X)", "Ctrl+X"},
    {Row::Item, "edit_copy", "复制(&C)", "Ctrl+C"},
    {Row::Item, "edit_paste", "粘贴(&V)", "Ctrl+V"},
    {Row::Item, "edit_select_all", "全选(&A)", "Ctrl+A"},
    separator,
    {Row::Item, "edit_inline", "就地编辑(&I)", "F2"},
    {Row::Item, "edit_split", "分屏编辑(&E)"},
    separator,
    {Row::Item, "edit_insert_img", "插入图片(&P)", "Ctrl+Shift+I"},
    {Row::Item, "edit_insert_date", "插入当前日期(&D)", "Ctrl+;"},
});

constexpr auto search_menu = std::to_array<MenuRow>({
    {Row::Item, "search_find", "查找(&F)", "Ctrl+F"},
    {Row::Item, "search_next", "查找下一个(&N)", "F3"},
    {Row::Item, "search_prev", "查找上一个(&P)", "Shift+F3"},
    separator,
    {Row::Item, "search_replace", "查找替换(&R)", "Ctrl+H"},
    separator,
    {Row::Item, "search_dir", "目录全文搜索(&D)", "Ctrl+Shift+F"},
});

constexpr auto view_menu = std::to_array<MenuRow>({
    {Row::Check, "view_outline", "大纲(&O)", "Ctrl+Shift+O", true, true},
    {Row::Item, "view_new_window", "新窗口(&W)", "Ctrl+Shift+N"},
    {Row::Item, "view_immersive", "沉浸模式(&I)", "F11"},
    separator,
    {Row::ThemeSubmenu, {}, "主题(&T)"},
    separator,
    {Row::Check, "view_statusbar", "状态栏(&S)", {}, true, true},
    {Row::Check, "view_wordwrap", "自动换行(&W)", {}, true, true},
});

// The annotation switch starts disabled yet checked, so activated() ignores it until
// set_enabled("tool_annotate", true) is called.
constexpr auto annotate_menu = std::to_array<MenuRow>({
    {Row::Check, "tool_annotate", "标注模式开关(&A)", "D", false, true},
    separator,
    {Row::Item, "annot_highlight", "高亮(&H)"},
    {Row::Item, "annot_underline", "下划线(&U)"},
    {Row::Item, "annot_strike", "删除线(&K)"},
    separator,
    {Row::Check, "annot_sidebar", "批注侧栏(&B)", {}, true, false},
    separator,
    {Row::Item, "tool_export_annot", "导出批注(&X)"},
});

constexpr auto tools_menu = std::to_array<MenuRow>({
    {Row::Item, "tool_autoscroll", "自动滚动(&S)", "Ctrl+Shift+Space"},
    separator,
    {Row::Item, "view_font_up", "字号增大(&G)", "Ctrl+Up"},
    {Row::Item, "view_font_down", "字号减小(&S)", "Ctrl+Down"},
    {Row::Item, "view_lh_up", "行距增大(&H)"},
    {Row::Item, "view_lh_down", "行距减小(&L)"},
    separator,
    {Row::Check, "tool_txt_indent", "txt 首行缩进(&I)", {}, true, true},
    {Row::Check, "tool_autosave", "自动保存(&V)", {}, true, true},
    {Row::Check, "tool_autoreload", "外部变更自动重载(&R)", {}, true, true},
    separator,
    {Row::Item, "view_zoom_reset", "重置缩放(&Z)"},
    {Row::Item, "view_toolbar_customize", "工具栏按钮定制(&B)..."},
});

constexpr auto export_menu = std::to_array<MenuRow>({
    {Row::Item, "export_pdf", "导出 PDF(&P)"},
    {Row::Item, "export_html", "导出 HTML(&H)"},
    {Row::Item, "export_word", "导出 Word .docx(&W)"},
    {Row::Item, "export_image", "导出长图 PNG(&I)"},
    separator,
    {Row::ExportThemeSubmenu, {}, "导出其他配色 HTML(&T)"},
});

constexpr auto help_menu = std::to_array<MenuRow>({
    {Row::Item, "help_shortcuts", "快捷键一览(&K)"},
    separator,
    {Row::Item, "help_update", "检查更新(&U)..."},
    separator,
    {Row::Item, "help_feedback", "反馈与建议(&F)"},
    {Row::Item, "help_about", "关于 Norva(&A)"},
});

constexpr auto menu_bar = std::to_array<TopMenu>({
    {"文件(&F)", file_menu},
    {"编辑(&E)", edit_menu},
    {"搜索(&S)", search_menu},
    {"视图(&V)", view_menu},
    {"批注(&A)", annotate_menu},
    {"工具(&T)", tools_menu},
    {"导出(&X)", export_menu},
    {"帮助(&H)", help_menu},
});

// An id here becomes part of two menu ids, such as "theme_dark" and "export_theme_dark". The id
// "default" also decides which theme row starts checked.
constexpr auto themes = std::to_array<Theme>({
    {"default", "素雪白"},
    {"github", "GitHub"},
    {"glacier", "极夜霜"},
    {"night", "玫瑰晨"},
    {"mint", "翡翠林"},
    {"lychee", "荔枝红"},
    {"violet", "锦葵紫"},
    {"paper", "羊皮纸"},
    {"forest", "苔藓绿"},
    {"gold", "熔金色"},
    {"typewriter", "墨水蓝"},
    {"dark", "深邃黑"},
});

// Depth-first search in menu order, where the first match wins. Top menus and submenus are built
// with empty ids, so they are searched through but never returned, and an empty id finds nothing.
const fw::MenuItem* find_in(const std::vector<fw::MenuItem>& items, std::string_view id)
{
    for (const auto& item : items) {
        if (item.kind != Kind::Separator && !item.id.empty() && item.id == id)
            return &item;
        if (item.kind == Kind::Submenu) {
            if (const auto* inner = find_in(item.children, id))
                return inner;
        }
    }
    return nullptr;
}

// Unlike find_in, this can return submenus and separators, since they have keys too;
// update_recent() relies on that to reach its submenu.
fw::MenuItem* find_key_in(std::vector<fw::MenuItem>& items, uint32_t key)
{
    for (auto& item : items) {
        if (item.key == key)
            return &item;
        if (auto* inner = find_key_in(item.children, key))
            return inner;
    }
    return nullptr;
}

}  // namespace

// The copy is made on the first call and lives until the program ends, so callers may keep the
// reference.
const std::vector<Theme>& builtin_themes()
{
    static const std::vector<Theme> list(themes.begin(), themes.end());
    return list;
}

// Makes a distinct id for each distinct path. Because "%" is escaped as well, a path that already
// contains "%2F" cannot collide with one containing "/". For example, "/a_b%.md" gives
// "recent_%2Fa%5Fb%25.md".
std::string recent_item_id(std::string_view path)
{
    std::string id = "recent_";
    for (char c : path) {
        switch (c) {
        case '%': id += "%25"; break;
        case '_': id += "%5F"; break;
        case '/': id += "%2F"; break;
        case '\\': id += "%5C"; break;
        default: id += c;
        }
    }
    return id;
}

// Replaces the whole tree with the state in the tables, so earlier check marks, enabled states and
// recent files are dropped, and the items get new keys.
Result<void> AppMenu::build()
{
    auto item = [this](Kind kind, std::string id, std::string label, std::string accelerator = {}, bool enabled = true,
                       bool checked = false) {
        fw::MenuItem made;
        made.kind = kind;
        // Separators and submenus use up keys too, and a parent takes its key before its children.
        // Counting from k, the file menu gets k, "file_new" k+1, "file_open" k+2 and the recent
        // submenu k+3.
        made.key = m_next_key++;
        made.id = std::move(id);
        made.label = std::move(label);
        made.accelerator = std::move(accelerator);
        made.enabled = enabled;
        made.checked = checked;
        return made;
    };

    std::vector<fw::MenuItem> bar;
    std::optional<uint32_t> recent;
    for (const auto& top : menu_bar) {
        fw::MenuItem menu = item(Kind::Submenu, {}, std::string(top.label));
        for (const auto& row : top.rows) {
            switch (row.kind) {
            case Row::Item:
                menu.children.push_back(item(Kind::Normal, std::string(row.id), std::string(row.label),
                                             std::string(row.accelerator), row.enabled));
                break;
            case Row::Check:
                menu.children.push_back(item(Kind::Check, std::string(row.id), std::string(row.label),
                                             std::string(row.accelerator), row.enabled, row.checked));
                break;
            case Row::Separator:
                menu.children.push_back(item(Kind::Separator, {}, {}));
                break;
            case Row::RecentSubmenu: {
                fw::MenuItem submenu = item(Kind::Submenu, {}, std::string(row.label));
                // The key is remembered rather than an address, because the submenu is moved twice
                // after this: into its menu, then with the menu into the bar.
                recent = submenu.key;
                menu.children.push_back(std::move(submenu));
                break;
            }
            case Row::ThemeSubmenu: {
                fw::MenuItem submenu = item(Kind::Submenu, {}, std::string(row.label));
                // Theme rows are ordinary Check items with no grouping between them; checking one
                // here or by a click leaves the others as they are.
                for (const auto& theme : themes)
                    submenu.children.push_back(item(Kind::Check, fmt::format("theme_{}", theme.id),
                                                    std::string(theme.label), {}, true, theme.id == "default"));
                menu.children.push_back(std::move(submenu));
                break;
            }
            case Row::ExportThemeSubmenu: {
                fw::MenuItem submenu = item(Kind::Submenu, {}, std::string(row.label));
                submenu.children.push_back(item(Kind::Normal, "export_theme_current", "当前配色"));
                submenu.children.push_back(item(Kind::Separator, {}, {}));
                for (const auto& theme : themes)
                    submenu.children.push_back(
                        item(Kind::Normal, fmt::format("export_theme_{}", theme.id), std::string(theme.label)));
                menu.children.push_back(std::move(submenu));
                break;
            }
            }
        }
        bar.push_back(std::move(menu));
    }
    m_bar = std::move(bar);
    {
        std::lock_guard lock(m_recent_mutex);
        // The flag is kept apart from the key so that update_recent() can tell a menu not yet
        // built from one that has no recent submenu.
        if (!m_recent_initialised) {
            m_recent_initialised = true;
            m_recent_submenu = recent;
        }
    }
    if (m_view)
        m_view->build(m_bar);
    return {};
}

// May come before or after build(): whichever runs second passes the tree to the view. The
// callback captures this, so the menu must outlive the view's use of it. With null, later changes
// reach only the tree.
void AppMenu::attach(fw::MenuView* view)
{
    m_view = view;
    if (!m_view)
        return;
    m_view->on_activate = [this](uint32_t key) { activated(key); };
    if (!m_bar.empty())
        m_view->build(m_bar);
}

// The pointer leads into m_bar, so it must not be kept across build(), nor, for a recent file,
// across update_recent().
const fw::MenuItem* AppMenu::find(std::string_view id) const { return find_in(m_bar, id); }

fw::MenuItem* AppMenu::find_mutable(std::string_view id) { return const_cast<fw::MenuItem*>(find_in(m_bar, id)); }

fw::MenuItem* AppMenu::find_key(uint32_t key) { return find_key_in(m_bar, key); }

void AppMenu::set_enabled(std::string_view id, bool enabled)
{
    fw::MenuItem* item = find_mutable(id);
    if (!item) {
        // The id is a string_view with no promised terminator, hence the explicit length.
        std::fprintf(stderr, "[menu] set_enabled %.*s=%s — item not found\n", static_cast<int>(id.size()), id.data(),
                     enabled ? "true" : "false");
        return;
    }
    if (item->kind == Kind::Separator)
        return;
    item->enabled = enabled;
    if (m_view)
        m_view->set_enabled(item->key, enabled);
}

// Unknown ids and items that are not Check are ignored silently, whereas set_enabled() reports an
// unknown id. on_click is not called from here.
void AppMenu::set_checked(std::string_view id, bool checked)
{
    fw::MenuItem* item = find_mutable(id);
    if (!item || item->kind != Kind::Check)
        return;
    item->checked = checked;
    if (m_view)
        m_view->set_checked(item->key, checked);
}

// Each pair holds a path, which becomes the id, and the label to show. Entries beyond
// max_recent_items are dropped, and an empty list empties the submenu. Fails if build() has not
// yet run.
Result<void> AppMenu::update_recent(const std::vector<std::pair<std::string, std::string>>& items)
{
    std::lock_guard lock(m_recent_mutex);
    if (!m_recent_initialised)
        return fail("recent submenu not initialized");
    if (!m_recent_submenu)
        return fail("recent submenu is None");
    fw::MenuItem* submenu = find_key(*m_recent_submenu);
    if (!submenu)
        return fail("recent submenu is None");
    submenu->children.clear();
    for (size_t i = 0; i < items.size() && i < max_recent_items; ++i) {
        fw::MenuItem made;
        made.kind = Kind::Normal;
        // Replaced entries do not hand their keys on, so a late click on an old row finds no item
        // instead of opening a different file.
        made.key = m_next_key++;
        made.id = recent_item_id(items[i].first);
        made.label = items[i].second;
        submenu->children.push_back(std::move(made));
    }
    if (m_view)
        m_view->set_submenu(submenu->key, submenu->children);
    return {};
}

void AppMenu::hide_bars()
{
    if (m_view && !m_bar.empty())
        m_view->hide_menu_bars();
}

// Returns the id of the clicked item, or nothing for an unknown key, a separator, a submenu or a
// disabled item.
std::optional<std::string> AppMenu::activated(uint32_t key)
{
    fw::MenuItem* item = find_key(key);
    if (!item || item->kind == Kind::Separator || item->kind == Kind::Submenu || !item->enabled)
        return std::nullopt;
    if (item->kind == Kind::Check) {
        // The mark flips before on_click runs, so a handler that looks the item up sees the new
        // state: "view_wordwrap" starts checked, and its first click reports it already unchecked.
        item->checked = !item->checked;
        if (m_view)
            m_view->set_checked(item->key, item->checked);
    }
    // Copied because the handler may call update_recent() or build(), which destroys the item that
    // the pointer refers to.
    std::string id = item->id;
    if (on_click)
        on_click(id);
    return id;
}

}  // namespace norva::core
