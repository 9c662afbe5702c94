// The application menu model: its table, lookups, the state setters and the recent
// submenu, and what reaches the desktop view.
#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include "core/app_menu.hpp"

using namespace norva;
using Kind = fw::MenuItem::Kind;
using testing::ElementsAre;

namespace {

// Records what the menu asks of the desktop.
class RecordingView final : public fw::MenuView {
public:
    // One text per call, in call order: set_enabled(7, false) leaves "enabled:7=0". Tests compare
    // the whole list, so an extra, missing or reordered call fails them.
    std::vector<std::string> calls;
    void build(const std::vector<fw::MenuItem>& bar) override { calls.push_back("build:" + std::to_string(bar.size())); }
    void set_enabled(uint32_t key, bool on) override { calls.push_back("enabled:" + std::to_string(key) + "=" + (on ? "1" : "0")); }
    void set_checked(uint32_t key, bool on) override { calls.push_back("checked:" + std::to_string(key) + "=" + (on ? "1" : "0")); }
    // The key is left out of the record, so tests see how many children were sent but not which
    // submenu they were sent to.
    void set_submenu(uint32_t key, const std::vector<fw::MenuItem>& children) override
    {
        calls.push_back("submenu:" + std::to_string(children.size()));
    }
    void hide_menu_bars() override { calls.push_back("hide"); }
};

// A menu that is built and attached to a recording view, with its clicks collected. The menu holds
// the view's address and the click handler captures this object, so a BuiltMenu has to stay where
// it was constructed.
struct BuiltMenu {
    core::AppMenu menu;
    RecordingView view;
    std::vector<std::string> clicks;
    BuiltMenu()
    {
        EXPECT_TRUE(menu.build().ok());
        menu.attach(&view);
        // Whatever attaching recorded is dropped, so that each test's list starts empty and holds
        // only the calls it caused.
        view.calls.clear();
        menu.on_click = [this](const std::string& id) { clicks.push_back(id); };
    }
    const fw::MenuItem& item(const char* id)
    {
        const auto* found = menu.find(id);
        EXPECT_NE(found, nullptr) << id;
        return *found;
    }
    // Reached by position, first menu and third entry, because submenus carry no id that find()
    // could match. Moving that entry in the table means changing this index too.
    const fw::MenuItem& recent_submenu() { return menu.bar()[0].children[2]; }
};

}  // namespace

// Works on the bare model without a view, since the table is complete once build() has returned.
TEST(AppMenu, TableHasEightMenusWithTheirEntriesAndThemeSubmenus)
{
    core::AppMenu menu;
    ASSERT_TRUE(menu.build().ok());
    std::vector<std::string> labels;
    std::vector<size_t> sizes;
    for (const auto& top : menu.bar()) {
        labels.push_back(top.label);
        sizes.push_back(top.children.size());
    }
    EXPECT_THAT(labels, ElementsAre("文件(&F)", "编辑(&E)", "搜索(&S)", "视图(&V)", "批注(&A)", "工具(&T)", "导出(&X)", "帮助(&H)"));
    // Only direct children are counted: a submenu is one entry here, whatever it holds, and a
    // separator is one as well.
    EXPECT_THAT(sizes, ElementsAre(14, 13, 7, 8, 9, 13, 6, 6));

    const auto& recent = menu.bar()[0].children[2];
    EXPECT_EQ(recent.kind, Kind::Submenu);
    EXPECT_EQ(recent.label, "打开最近(&R)");
    EXPECT_TRUE(recent.children.empty());

    // Fourth menu, fifth entry. The size is asserted before the fixed indexes below are used, as
    // an index past the end would be undefined behaviour rather than a failed check.
    const auto& themes = menu.bar()[3].children[4];
    ASSERT_EQ(themes.children.size(), 12u);
    for (const auto& theme : themes.children) {
        EXPECT_EQ(theme.kind, Kind::Check);
        // Compares the mark with the id test, so it demands both that the default theme is checked
        // and that the other eleven are not.
        EXPECT_EQ(theme.checked, theme.id == "theme_default") << theme.id;
    }
    EXPECT_EQ(themes.children[1].id, "theme_github");
    EXPECT_EQ(themes.children[11].label, "深邃黑");

    const auto& export_themes = menu.bar()[6].children[5];
    // Fourteen is the "current" entry, a separator and twelve more at indexes 2 to 13.
    ASSERT_EQ(export_themes.children.size(), 14u);
    EXPECT_EQ(export_themes.children[0].id, "export_theme_current");
    EXPECT_EQ(export_themes.children[1].kind, Kind::Separator);
    EXPECT_EQ(export_themes.children[13].id, "export_theme_dark");

    const auto* annotate = menu.find("tool_annotate");
    ASSERT_NE(annotate, nullptr);
    EXPECT_EQ(annotate->kind, Kind::Check);
    // Enabled and checked are separate states: this item starts checked yet disabled. The click
    // test below relies on it being disabled from the start.
    EXPECT_FALSE(annotate->enabled);
    EXPECT_TRUE(annotate->checked);
    EXPECT_EQ(annotate->accelerator, "D");
    EXPECT_EQ(menu.find("edit_insert_date")->accelerator, "Ctrl+;");
    EXPECT_FALSE(menu.find("file_favorite")->checked);
}

TEST(AppMenu, FindMatchesIdsExactlyDepthFirst)
{
    BuiltMenu built;
    EXPECT_EQ(built.item("file_new").label, "新建标签(&N)");
    EXPECT_EQ(built.item("theme_dark").label, "深邃黑");
    EXPECT_EQ(built.menu.find("File_New"), nullptr);
    EXPECT_EQ(built.menu.find("file_new "), nullptr);
    EXPECT_EQ(built.menu.find(""), nullptr);  // separators and submenus carry no id
}

TEST(AppMenu, SetEnabledChangesItemsAndReportsUnknownIds)
{
    BuiltMenu built;
    built.menu.set_enabled("tool_annotate", true);
    built.menu.set_enabled("view_statusbar", false);
    EXPECT_TRUE(built.item("tool_annotate").enabled);
    EXPECT_FALSE(built.item("view_statusbar").enabled);
    // One view call for each of the two changes.
    EXPECT_EQ(built.view.calls.size(), 2u);

    // An unknown id is no error to the caller; it only leaves a line on standard error with the id
    // and the value asked for.
    testing::internal::CaptureStderr();
    built.menu.set_enabled("no_such_item", true);
    built.menu.set_enabled("File_New", false);
    EXPECT_EQ(testing::internal::GetCapturedStderr(),
              "[menu] set_enabled no_such_item=true — item not found\n"
              "[menu] set_enabled File_New=false — item not found\n");
    // "File_New" was asked to be disabled, so this would fail if ids were matched without regard
    // to case.
    EXPECT_TRUE(built.item("file_new").enabled);
}

TEST(AppMenu, SetCheckedTouchesOnlyCheckItemsAndNeverCountsAsAClick)
{
    BuiltMenu built;
    // Unlike set_enabled, a wrong kind of item or an unknown id is passed over silently, and
    // nothing reaches the view.
    testing::internal::CaptureStderr();
    built.menu.set_checked("file_new", true);
    built.menu.set_checked("no_such_item", true);
    EXPECT_EQ(testing::internal::GetCapturedStderr(), "");
    EXPECT_FALSE(built.item("file_new").checked);
    EXPECT_TRUE(built.view.calls.empty());

    built.menu.set_checked("theme_dark", true);
    EXPECT_TRUE(built.item("theme_dark").checked);
    EXPECT_TRUE(built.item("theme_default").checked);  // the page unchecks the others itself
    // The key is looked up through the item, so the test depends on no particular numbering.
    EXPECT_THAT(built.view.calls, ElementsAre("checked:" + std::to_string(built.item("theme_dark").key) + "=1"));
    EXPECT_TRUE(built.clicks.empty());
}

TEST(AppMenu, ClickOnACheckItemFlipsItsMarkAndReportsTheId)
{
    BuiltMenu built;
    uint32_t outline = built.item("view_outline").key;
    EXPECT_EQ(built.menu.activated(outline), "view_outline");
    // A single activation flips the mark, so false here also shows that the item started out
    // checked.
    EXPECT_FALSE(built.item("view_outline").checked);
    EXPECT_EQ(built.menu.activated(built.item("file_open").key), "file_open");
    // A disabled item does not click.
    EXPECT_EQ(built.menu.activated(built.item("tool_annotate").key), std::nullopt);
    // Three activations, two clicks: the disabled item returned no id and did not reach the
    // handler either.
    EXPECT_THAT(built.clicks, ElementsAre("view_outline", "file_open"));
}

// Every path has an id of its own: separators, "_" and "%" are escaped, so paths that differ
// only there (/d/a_b.md and /d/a/b.md) never share one.
TEST(AppMenu, RecentItemIdsNameOnePathEach)
{
    // "\" becomes %5C, "/" %2F, "_" %5F and "%" %25, while colons, dots, spaces and non-ASCII text
    // stay as they are. Escaping "%" itself matters: otherwise a path containing the literal text
    // "%2F" would get the id of one with a slash there.
    struct Case {
        const char* path;
        const char* id;
    } cases[] = {
        {"C:\\docs\\a.md", "recent_C:%5Cdocs%5Ca.md"},
        {"C:/docs/a.md", "recent_C:%2Fdocs%2Fa.md"},
        {"C:_docs_a.md", "recent_C:%5Fdocs%5Fa.md"},
        {"/d/a_b.md", "recent_%2Fd%2Fa%5Fb.md"},
        {"/d/a/b.md", "recent_%2Fd%2Fa%2Fb.md"},
        {"/d/100%_x.md", "recent_%2Fd%2F100%25%5Fx.md"},
        {"/home/u/我的 笔记.md", "recent_%2Fhome%2Fu%2F我的 笔记.md"},
        {"", "recent_"},
    };
    for (const auto& c : cases)
        EXPECT_EQ(core::recent_item_id(c.path), c.id) << c.path;
}

TEST(AppMenu, UpdateRecentKeepsTenItemsAndReplacesThemWhole)
{
    BuiltMenu built;
    std::vector<std::pair<std::string, std::string>> items;
    // Twelve entries, two more than the submenu keeps: f0 to f9 stay in the order given, f10 and
    // f11 are dropped.
    for (int i = 0; i < 12; ++i)
        items.emplace_back("/docs/f" + std::to_string(i) + ".md", "f" + std::to_string(i) + ".md");
    ASSERT_TRUE(built.menu.update_recent(items).ok());
    // The same list again: if each call added its ten items to those present, the submenu would
    // now hold twenty.
    ASSERT_TRUE(built.menu.update_recent(items).ok());
    const auto& recent = built.recent_submenu();
    ASSERT_EQ(recent.children.size(), 10u);
    EXPECT_EQ(recent.children[0].id, "recent_%2Fdocs%2Ff0.md");
    EXPECT_EQ(recent.children[0].label, "f0.md");
    EXPECT_EQ(recent.children[9].id, "recent_%2Fdocs%2Ff9.md");
    // The new items can be found by id like those of the fixed table.
    EXPECT_EQ(built.menu.find("recent_%2Fdocs%2Ff3.md")->label, "f3.md");
    EXPECT_THAT(built.view.calls, ElementsAre("submenu:10", "submenu:10"));

    // An empty list is valid and clears the submenu, which itself keeps its place in the menu.
    ASSERT_TRUE(built.menu.update_recent({}).ok());
    EXPECT_TRUE(built.recent_submenu().children.empty());
}

TEST(AppMenu, UpdateRecentReportsAMissingSubmenu)
{
    // Two different failures are told apart by their text: here no build has run, so there is no
    // slot at all; further down the slot exists but leads to no submenu in the menu.
    core::AppMenu never_built;
    auto early = never_built.update_recent({{"/a.md", "a.md"}});
    ASSERT_FALSE(early.ok());
    EXPECT_EQ(early.error(), "recent submenu not initialized");

    // The slot is set by the first build only; after a rebuild it names a submenu that is
    // no longer in the menu.
    core::AppMenu rebuilt;
    ASSERT_TRUE(rebuilt.build().ok());
    ASSERT_TRUE(rebuilt.build().ok());
    auto stale = rebuilt.update_recent({{"/a.md", "a.md"}});
    ASSERT_FALSE(stale.ok());
    EXPECT_EQ(stale.error(), "recent submenu is None");
}

TEST(AppMenu, HidingTheBarsReachesTheView)
{
    BuiltMenu built;
    built.menu.hide_bars();
    EXPECT_THAT(built.view.calls, ElementsAre("hide"));
}
