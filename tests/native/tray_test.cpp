// The tray: its menu, its click handlers, the order in which menu listeners see a click,
// and the tray commands.
#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include "core/icons.hpp"
#include "core/setup.hpp"
#include "core/tray.hpp"
#include "fakes.hpp"

using namespace norva;
using testing::ElementsAre;

namespace {

// Sets up menus and tray on faked services with one window, "main". Clicks are then played through
// the fake tray or the menu listeners, and the results are read from the recorded events and
// window calls.
struct TrayFixture : testing::Test {
    test::TestContext t;
    // Belongs to t.app. Tests that clear t.app.windows do not use it afterwards.
    test::FakeWindow* main = nullptr;

    void SetUp() override
    {
        main = &t.app.add_window("main");
        // A fatal failure during set-up makes the test framework skip the test body, so the bodies
        // can count on a tray being there.
        ASSERT_TRUE(core::setup_menus(t.context).ok());
        ASSERT_TRUE(core::setup_desktop(t.context, nullptr).ok());
    }
    // Needs the main tray to exist, since the lookup is dereferenced unchecked.
    fw::FakeTrayService::FakeTray& tray() { return *t.trays.fake(core::main_tray_id); }
    // Writes each event as "name:payload". A payload has to be null or a string; with another type
    // the conversion throws.
    std::vector<std::string> event_log() const
    {
        std::vector<std::string> log;
        for (const auto& e : t.app.events)
            log.push_back(e.name + ":" + (e.payload.is_null() ? "null" : e.payload.get<std::string>()));
        return log;
    }
    // Looks the submenu up anew at each call, because a sync replaces the whole tray menu.
    std::vector<std::string> recent_ids()
    {
        std::vector<std::string> ids;
        for (const auto& entry : fw::find_tray_entry(tray().menu, "tray-recent")->children)
            ids.push_back(entry.id);
        return ids;
    }
};

// What bringing a window to the front looks like in a fake window's record. Being topmost is
// switched on and then off again, so the window comes forward without staying above all others.
const std::vector<std::string> front_sequence = {"unminimize", "show", "always_on_top:on", "set_focus", "always_on_top:off"};

}  // namespace

TEST(TrayMenu, HasItsSevenEntriesAndAnEmptyRecentNotice)
{
    auto menu = core::build_tray_menu({});
    std::vector<std::string> ids;
    // Separators are written as a dash, so the check covers their places as well as the ids.
    for (const auto& entry : menu)
        ids.push_back(entry.kind == fw::TrayMenuEntry::Kind::Separator ? "—" : entry.id);
    EXPECT_THAT(ids, ElementsAre("tray-open", "tray-recent", "tray-new-window", "—", "tray-show", "—", "tray-quit"));
    EXPECT_EQ(menu[0].label, "打开文件…");
    // An empty list still yields one child, a disabled notice, so the submenu does not open with
    // nothing in it.
    ASSERT_EQ(menu[1].children.size(), 1u);
    EXPECT_EQ(menu[1].children[0].id, "tray-recent-empty");
    EXPECT_EQ(menu[1].children[0].label, "(无最近文件)");
    EXPECT_FALSE(menu[1].children[0].enabled);
}

TEST(TrayMenu, RecentLabelsAreFileNamesOrTheWholePath)
{
    // Two files of the same name keep separate entries. "/" and "/docs/.." have no usable file
    // name and show the whole path. The stray byte 0xFF becomes U+FFFD, which is EF BF BD in
    // UTF-8.
    auto menu = core::build_tray_menu({"/a/notes.md", "/b/notes.md", "/", "/docs/..", std::string("/x/bad\xff.md")});
    std::vector<std::string> labels;
    for (const auto& entry : menu[1].children)
        labels.push_back(entry.label);
    EXPECT_THAT(labels, ElementsAre("notes.md", "notes.md", "/", "/docs/..", "bad\xef\xbf\xbd.md"));
}

TEST(TrayMenu, RecentIndexParsing)
{
    // Text that is not wholly a number counts as 0, so do a minus sign and a leading space, while
    // one plus sign is accepted. The last two cases are the largest 64-bit value, which fits, and
    // the next one, which overflows to 0.
    struct Case {
        const char* text;
        size_t index;
    } cases[] = {
        {"0", 0}, {"3", 3}, {"+1", 1}, {"01", 1}, {"x", 0}, {"", 0}, {"+", 0}, {"-1", 0}, {"1x", 0}, {" 1", 0},
        {"18446744073709551615", SIZE_MAX}, {"18446744073709551616", 0},
    };
    for (const auto& c : cases)
        EXPECT_EQ(core::parse_recent_index(c.text), c.index) << '"' << c.text << '"';
}

TEST_F(TrayFixture, SyncKeepsFivePathsAndRebuildsTheTrayMenu)
{
    EXPECT_THAT(recent_ids(), ElementsAre("tray-recent-empty"));
    // Seven paths go in and the first five stay, so the ids run from 0 to 4 and "/d/5.md" and
    // "/d/6.md" are dropped.
    core::sync_recent_files(t.context, {"/d/0.md", "/d/1.md", "/d/2.md", "/d/3.md", "/d/4.md", "/d/5.md", "/d/6.md"});
    EXPECT_EQ(t.state.recent_files().size(), 5u);
    EXPECT_THAT(recent_ids(), ElementsAre("tray-recent-0", "tray-recent-1", "tray-recent-2", "tray-recent-3", "tray-recent-4"));
    EXPECT_EQ(fw::find_tray_entry(tray().menu, "tray-recent-4")->label, "4.md");

    core::sync_recent_files(t.context, {});
    EXPECT_THAT(recent_ids(), ElementsAre("tray-recent-empty"));
    EXPECT_FALSE(tray().click("tray-recent-empty"));
    // Sent straight to the listeners, as if a click on an old entry arrived after the list was
    // emptied. Index 0 is then out of range and must not open anything.
    t.context.chrome.menu_clicked("tray-recent-0");
    for (const auto& e : t.app.events)
        EXPECT_NE(e.name, "tray-open-recent");
}

TEST_F(TrayFixture, EveryTrayClickReachesTheTrayHandlerFirstThenTheForwarder)
{
    ASSERT_TRUE(tray().click("tray-open"));
    ASSERT_TRUE(tray().click("tray-show"));
    EXPECT_THAT(event_log(), ElementsAre("tray-open-file:null", "menu_event:tray-open", "menu_event:tray-show"));
    std::vector<std::string> twice = front_sequence;
    twice.insert(twice.end(), front_sequence.begin(), front_sequence.end());
    // Both entries bring "main" to the front, so the sequence appears twice, though only tray-open
    // sends an event of its own besides the forwarded one.
    EXPECT_EQ(main->calls, twice);

    // Application-menu clicks pass the same listeners; the tray handler ignores their ids.
    t.app.events.clear();
    // The menu is activated by the key the lookup returns, not by the id.
    ASSERT_TRUE(t.context.chrome.menu.activated(t.context.chrome.menu.find("file_open")->key));
    EXPECT_THAT(event_log(), ElementsAre("menu_event:file_open"));
}

TEST_F(TrayFixture, RecentItemsOpenThePathOfTheirIndex)
{
    core::sync_recent_files(t.context, {"/d/first.md", "/d/second.md"});
    // "+1" parses to index 1, the second path. "x" does not parse, counts as 0 and opens the
    // first. Index 2 lies past the two entries, so that click is just forwarded.
    t.context.chrome.menu_clicked("tray-recent-+1");
    t.context.chrome.menu_clicked("tray-recent-x");
    t.context.chrome.menu_clicked("tray-recent-2");  // out of range
    EXPECT_THAT(event_log(), ElementsAre("tray-open-recent:/d/second.md", "menu_event:tray-recent-+1",
                                         "tray-open-recent:/d/first.md", "menu_event:tray-recent-x",
                                         "menu_event:tray-recent-2"));
}

TEST_F(TrayFixture, WithoutMainTheTrayItemsOnlyForward)
{
    // With no "main" to receive them, the tray's own events are left out, while the forwarder
    // still reports the clicks.
    t.app.windows.clear();
    core::sync_recent_files(t.context, {"/d/first.md"});
    tray().click("tray-open");
    tray().click("tray-recent-0");
    tray().click("tray-show");
    EXPECT_THAT(event_log(), ElementsAre("menu_event:tray-open", "menu_event:tray-recent-0", "menu_event:tray-show"));
}

TEST_F(TrayFixture, QuitExitsAndNewWindowOpensAFurtherWindow)
{
    // With window "main", the page keeps the unsaved text as drafts and quits itself.
    tray().click("tray-quit");
    EXPECT_THAT(event_log(), ElementsAre("quit-keeping-drafts:null", "menu_event:tray-quit"));
    ASSERT_EQ(t.app.events[0].target, "main");
    // The program must not end yet, or the page would have no time to store its drafts.
    EXPECT_TRUE(t.app.exit_requests.empty());

    tray().click("tray-new-window");
    // The window may appear some time after the click, so the queue is drained about once a
    // millisecond for up to 2000 rounds, roughly two seconds.
    for (int i = 0; i < 2000 && !t.app.windows.contains("main-1"); ++i) {
        t.app.drain();
        std::this_thread::sleep_for(std::chrono::milliseconds(1));
    }
    EXPECT_TRUE(t.app.windows.contains("main-1"));

    // Without window "main", the quit ends the program at once.
    t.app.windows.clear();
    tray().click("tray-quit");
    EXPECT_THAT(t.app.exit_requests, ElementsAre(0));
}

TEST_F(TrayFixture, OnlyALeftButtonReleaseOnTheIconBringsMainBack)
{
    main->hide();
    // Drops the record of hiding, so what follows comes from the icon events alone.
    main->calls.clear();
    using Event = fw::TrayIconEvent;
    // Each event misses the accepted one in a single point: a press instead of a release, the
    // right or middle button, or a kind other than a click.
    for (Event ignored : {Event{Event::Kind::Click, fw::MouseButton::Left, false},
                          Event{Event::Kind::Click, fw::MouseButton::Right, true},
                          Event{Event::Kind::Click, fw::MouseButton::Middle, true},
                          Event{Event::Kind::DoubleClick, fw::MouseButton::Left, true},
                          Event{Event::Kind::Enter, fw::MouseButton::Left, true}})
        tray().options.on_icon_event(ignored);
    EXPECT_TRUE(main->calls.empty());
    tray().options.on_icon_event(Event{Event::Kind::Click, fw::MouseButton::Left, true});
    EXPECT_EQ(main->calls, front_sequence);
    EXPECT_TRUE(main->visible);
}

TEST_F(TrayFixture, HideToTrayHidesMainAndTellsEveryWindow)
{
    ASSERT_TRUE(core::hide_to_tray(t.context).ok());
    EXPECT_FALSE(main->visible);
    EXPECT_THAT(event_log(), ElementsAre("window-hidden:null"));
    // The target "*" addresses all windows, not just the hidden one.
    ASSERT_EQ(t.app.events[0].target, "*");

    t.app.windows.clear();
    t.app.events.clear();
    // Having no "main" to hide counts as success, and no window is told of a hiding that did not
    // happen.
    EXPECT_TRUE(core::hide_to_tray(t.context).ok());
    EXPECT_TRUE(t.app.events.empty());
}

TEST_F(TrayFixture, NotificationsShowOrReportTheServiceError)
{
    ASSERT_TRUE(core::show_tray_notification(t.context, "Norva", "已最小化到托盘").ok());
    ASSERT_EQ(t.notifier.shown.size(), 1u);
    EXPECT_EQ(t.notifier.shown[0].body, "已最小化到托盘");
    // From here the fake service fails, and its text must follow the prefix of the message.
    t.notifier.fail_with = "no daemon";
    auto failed = core::show_tray_notification(t.context, "Norva", "x");
    ASSERT_FALSE(failed.ok());
    EXPECT_EQ(failed.error(), "显示通知失败: no daemon");
}

TEST_F(TrayFixture, ThemeIconSwapsWindowAndTrayIcons)
{
    // A second window, to show that the swap goes through all windows and not just "main".
    t.app.add_window("diff-1");
    auto light_tray = core::builtin_icon(core::Icon::TrayLight);
    auto dark_tray = core::builtin_icon(core::Icon::TrayDark);
    auto dark_window = core::builtin_icon(core::Icon::WindowDark);
    ASSERT_TRUE(light_tray.ok() && dark_tray.ok() && dark_window.ok());
    EXPECT_EQ(dark_window->width, 128);
    // 128 by 128 pixels at four bytes each make 65,536. The tray icon's 4,096 bytes hold 1,024
    // pixels.
    EXPECT_EQ(dark_window->rgba.size(), 65536u);
    EXPECT_EQ(dark_tray->rgba.size(), 4096u);
    // The tray starts with the light icon, so the swap below is a real change.
    EXPECT_EQ(tray().icon.rgba, light_tray->rgba);

    ASSERT_TRUE(core::set_theme_icon(t.context, true).ok());
    EXPECT_EQ(t.window_host.icons.size(), 2u);
    EXPECT_EQ(t.window_host.icons["diff-1"].rgba, dark_window->rgba);
    EXPECT_EQ(tray().icon.rgba, dark_tray->rgba);

    ASSERT_TRUE(core::set_theme_icon(t.context, false).ok());
    EXPECT_EQ(tray().icon.rgba, light_tray->rgba);

    // A window that cannot take the icon stops the swap before the tray.
    t.window_host.fail_icon_for = "diff-1";
    auto refused = core::set_theme_icon(t.context, true);
    ASSERT_FALSE(refused.ok());
    EXPECT_EQ(refused.error(), "切换窗口图标失败: icon refused");
    EXPECT_EQ(tray().icon.rgba, light_tray->rgba);

    // The window step has to succeed again, or its error would hide the tray's.
    t.window_host.fail_icon_for.clear();
    tray().fail_set_icon = "host gone";
    auto tray_failed = core::set_theme_icon(t.context, true);
    ASSERT_FALSE(tray_failed.ok());
    EXPECT_EQ(tray_failed.error(), "切换托盘图标失败: host gone");
}

TEST(TrayCommands, ThemeIconWithoutATrayReportsIt)
{
    // The desktop set-up is not run here, so this context has no tray.
    test::TestContext t;
    auto result = core::set_theme_icon(t.context, false);
    ASSERT_FALSE(result.ok());
    EXPECT_EQ(result.error(), "找不到托盘");
}
