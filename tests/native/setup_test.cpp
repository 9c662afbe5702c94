// The setup pass's desktop-independent steps: the drop filter, the first-run marker, the
// menus made at once and the desktop part held for later, and when held work runs.
#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <filesystem>
#include <fstream>
#include <utility>

#include "core/dispatcher.hpp"
#include "core/drops.hpp"
#include "core/icons.hpp"
#include "core/setup.hpp"
#include "core/tray.hpp"
#include "fakes.hpp"

using namespace norva;
using testing::ElementsAre;
namespace fs = std::filesystem;

namespace {

fs::path fresh_dir(const char* name)
{
    auto dir = fs::temp_directory_path() / (std::string("norva-setup-test-") + name + "-" + std::to_string(::getpid()));
    fs::remove_all(dir);
    fs::create_directories(dir);
    return dir;
}

// A menu view that shows nothing.
class SilentView final : public fw::MenuView {
public:
    void build(const std::vector<fw::MenuItem>&) override {}
    void set_enabled(uint32_t, bool) override {}
    void set_checked(uint32_t, bool) override {}
    void set_submenu(uint32_t, const std::vector<fw::MenuItem>&) override {}
    void hide_menu_bars() override {}
};

}  // namespace

TEST(DropFilter, AcceptsTheListedExtensionsInAnyCase)
{
    struct Case {
        const char* path;
        bool accepted;
    } cases[] = {
        {"/d/A.MD", true},        {"/d/b.txt", true},          {"/d/c.png", false},   {"/d/README", false},
        {"/d/.md", false},        {"/d/notes.Md.bak", false},  {"/d/x.Properties", true}, {"/d/y.tsv", true},
        {"/d/report.pdf", false}, {"/d/archive.", false},      {"/d.md/file", false}, {"/d/..md", true},
        {"/d/s.PS1", true},       {"/d/k.ḾD", false},
    };
    for (const auto& c : cases)
        EXPECT_EQ(core::is_supported_extension(c.path), c.accepted) << c.path;
    EXPECT_EQ(core::drop_extensions().size(), 50u);
}

TEST(DropFilter, EmitsOneEventPerAcceptedPathInDropOrder)
{
    auto dir = fresh_dir("drop");
    fs::create_directories(dir / "docs.md");  // a folder: nothing checks what a path names
    test::FakeAppHandle app;
    core::on_drag_drop(app, {(dir / "A.MD").string(), (dir / "README").string(), (dir / "b.txt").string(),
                             (dir / "c.png").string(), (dir / ".md").string(), (dir / "notes.Md.bak").string(),
                             (dir / "docs.md").string()});
    std::vector<std::string> opened;
    for (const auto& e : app.events) {
        if (e.name == core::kDropImagesEvent)
            continue;  // the image goes to the page (next test)
        EXPECT_EQ(e.name, "open-file-in-tab");
        EXPECT_EQ(e.target, "*");
        opened.push_back(e.payload.get<std::string>());
    }
    EXPECT_THAT(opened, ElementsAre((dir / "A.MD").string(), (dir / "b.txt").string(), (dir / "docs.md").string()));

    app.events.clear();
    core::on_drag_drop(app, {(dir / "README").string(), (dir / "c.pdf").string()});
    EXPECT_TRUE(app.events.empty());
    fs::remove_all(dir);
}

TEST(DropFilter, ImagesGoToTheDroppingWindowWithThePointAndOnlyMainOpensTabs)
{
    test::FakeAppHandle app;
    core::on_drag_drop(app, "main-2", {"/d/a.PNG", "/d/b.md", "/d/c.jpeg", "/d/d.svg", "/d/e.tiff"}, 12.5, 40);
    ASSERT_EQ(app.events.size(), 1u);
    EXPECT_EQ(app.events[0].name, core::kDropImagesEvent);
    EXPECT_EQ(app.events[0].target, "main-2");
    EXPECT_EQ(app.events[0].payload, (Json{{"paths", {"/d/a.PNG", "/d/c.jpeg"}}, {"x", 12.5}, {"y", 40.0}}));

    app.events.clear();
    core::on_drag_drop(app, "main", {"/d/b.md", "/d/a.gif"}, 1, 2);
    ASSERT_EQ(app.events.size(), 2u);
    EXPECT_EQ(app.events[0].name, core::kDropImagesEvent);
    EXPECT_EQ(app.events[0].target, "main");
    EXPECT_EQ(app.events[1].name, "open-file-in-tab");
    EXPECT_EQ(app.events[1].payload, Json("/d/b.md"));
}

TEST(FirstRun, WritesTheMarkerAfterRegisteringAndThenNeverAgain)
{
    auto dir = fresh_dir("first-run") / "data" / "com.norva.app";  // missing parents are created
    desktop::RecordingRegistration registration;
    core::run_first_time_setup(dir, registration);
    EXPECT_THAT(registration.calls, ElementsAre("register_file_association:true", "register_context_menu:true"));
    EXPECT_TRUE(fs::is_regular_file(dir / ".first_run_done"));
    EXPECT_EQ(fs::file_size(dir / ".first_run_done"), 0u);

    registration.calls.clear();
    core::run_first_time_setup(dir, registration);
    EXPECT_TRUE(registration.calls.empty());

    // Deleting the marker makes the next start register again.
    fs::remove(dir / ".first_run_done");
    core::run_first_time_setup(dir, registration);
    EXPECT_EQ(registration.calls.size(), 2u);
    fs::remove_all(dir.parent_path().parent_path());
}

TEST(FirstRun, AMarkerThatCannotBeWrittenRepeatsTheRegistrationEveryStart)
{
    auto base = fresh_dir("no-marker");
    std::ofstream(base / "file") << "x";
    auto dir = base / "file" / "com.norva.app";  // a file where the folder should be
    desktop::RecordingRegistration registration;
    core::run_first_time_setup(dir, registration);
    core::run_first_time_setup(dir, registration);
    EXPECT_THAT(registration.calls, ElementsAre("register_file_association:true", "register_context_menu:true",
                                                "register_file_association:true", "register_context_menu:true"));
    fs::remove_all(base);
}

TEST(SetupChrome, MenusComeFirstAndTheDesktopPartAddsTheTrayWithTheThemesIcon)
{
    test::TestContext t;
    t.app.add_window("main");
    ASSERT_TRUE(core::setup_menus(t.context).ok());
    EXPECT_NE(t.context.chrome.menu.find("help_about"), nullptr);
    EXPECT_THAT(t.window_host.stripped, ElementsAre("main"));
    // The menu's recent submenu exists already; the tray does not.
    EXPECT_TRUE(t.context.chrome.menu.update_recent({{"/a.md", "a.md"}}).ok());
    EXPECT_EQ(t.trays.fake("main-tray"), nullptr);

    // The recent files and the theme's icon set before the tray exists are the tray's.
    t.context.state.set_recent_files({"/d/one.md"});
    t.context.chrome.dark_tray_icon = true;
    ASSERT_TRUE(core::setup_desktop(t.context, nullptr).ok());
    auto* tray = t.trays.fake("main-tray");
    ASSERT_NE(tray, nullptr);
    EXPECT_FALSE(tray->options.menu_on_left_click);
    EXPECT_EQ(tray->icon.rgba, core::builtin_icon(core::Icon::TrayDark)->rgba);
    EXPECT_EQ(tray->menu[1].children[0].label, "one.md");

    // A tray click goes through the listeners the menus step added: the tray's own handler
    // acts, and the page hears of it.
    EXPECT_TRUE(tray->click("tray-show"));
    ASSERT_EQ(t.app.events.size(), 1u);
    EXPECT_EQ(t.app.events[0].name, "menu_event");
    EXPECT_EQ(t.app.events[0].payload, Json("tray-show"));
}

TEST(SetupChrome, AFailingTrayStopsTheDesktopPartBeforeTheMenuView)
{
    test::TestContext t;
    ASSERT_TRUE(core::setup_menus(t.context).ok());
    ASSERT_TRUE(t.trays.create({.id = "main-tray"}).ok());  // the id is taken
    auto result = core::setup_desktop(t.context, std::make_unique<SilentView>());
    ASSERT_FALSE(result.ok());
    EXPECT_EQ(result.error(), "a tray with id `main-tray` already exists");
    EXPECT_EQ(t.context.chrome.menu_view, nullptr);
}

namespace {

// Runs posted work when the test says: the idles in order, the time-outs when their time
// has come on a clock the test moves.
class FakeScheduler final : public core::Deferred::Scheduler {
public:
    void when_idle(core::Deferred::Work work) override { idles.push_back(std::move(work)); }
    void after(std::chrono::milliseconds delay, core::Deferred::Work work) override
    {
        timers.push_back({now + delay, std::move(work)});
    }
    void run_idles()
    {
        auto due = std::move(idles);
        idles.clear();
        for (auto& work : due)
            work();
    }
    void advance(std::chrono::milliseconds by)
    {
        now += by;
        for (auto& timer : timers) {
            if (timer.work && timer.at <= now)
                std::exchange(timer.work, nullptr)();
        }
    }

    std::chrono::milliseconds now{0};
    std::vector<core::Deferred::Work> idles;
    struct Timer {
        std::chrono::milliseconds at;
        core::Deferred::Work work;
    };
    std::vector<Timer> timers;
};

}  // namespace

TEST(Deferred, RunsOnceAtTheFirstOfPageStartFallbackOrAsking)
{
    using namespace std::chrono_literals;
    enum class First { PageThenIdle, Fallback, Asked };
    for (First first : {First::PageThenIdle, First::Fallback, First::Asked}) {
        SCOPED_TRACE(static_cast<int>(first));
        FakeScheduler scheduler;
        core::Deferred deferred;
        int runs = 0;
        deferred.hold([&] { ++runs; });
        deferred.schedule(scheduler, 10s);
        scheduler.advance(9'999ms);
        EXPECT_EQ(runs, 0);
        EXPECT_TRUE(deferred.pending());

        switch (first) {
        case First::PageThenIdle:
            deferred.page_started();
            EXPECT_EQ(runs, 0) << "the page's report waits for the next idle";
            scheduler.run_idles();
            break;
        case First::Fallback:
            scheduler.advance(1ms);
            break;
        case First::Asked:
            deferred.ensure();
            break;
        }
        EXPECT_EQ(runs, 1);
        EXPECT_FALSE(deferred.pending());

        // Whatever comes later finds it done.
        deferred.page_started();
        scheduler.run_idles();
        scheduler.advance(60s);
        deferred.ensure();
        EXPECT_EQ(runs, 1);
    }
}

TEST(Deferred, WorkThatAsksForItselfRunsOnceAndUnheldWorkIsNothing)
{
    core::Deferred deferred;
    deferred.ensure();  // nothing held
    EXPECT_FALSE(deferred.pending());

    int runs = 0;
    deferred.hold([&] {
        ++runs;
        deferred.ensure();  // e.g. a step of the work that needs the work done
    });
    // Without a scheduler the page's report runs it at once.
    deferred.page_started();
    EXPECT_EQ(runs, 1);
}

TEST(Deferred, CallersBeforeTheHeldDesktopPartGetTheTrayMadeOrTheIconRemembered)
{
    test::TestContext t;
    auto* main = &t.app.add_window("main");
    ASSERT_TRUE(core::setup_menus(t.context).ok());
    t.context.chrome.desktop.hold([&t] { ASSERT_TRUE(core::setup_desktop(t.context, nullptr).ok()); });

    // The theme's icon is remembered for the tray made later, and the call succeeds.
    ASSERT_TRUE(core::set_theme_icon(t.context, true).ok());
    EXPECT_EQ(t.trays.fake("main-tray"), nullptr);
    EXPECT_EQ(t.window_host.icons["main"].rgba, core::builtin_icon(core::Icon::WindowDark)->rgba);

    // Hiding to the tray makes the tray first: the window never goes without a way back.
    ASSERT_TRUE(core::hide_to_tray(t.context).ok());
    EXPECT_FALSE(main->visible);
    ASSERT_NE(t.trays.fake("main-tray"), nullptr);
    EXPECT_EQ(t.trays.fake("main-tray")->icon.rgba, core::builtin_icon(core::Icon::TrayDark)->rgba);
    EXPECT_FALSE(t.context.chrome.desktop.pending());
    EXPECT_TRUE(t.trays.fake("main-tray")->click("tray-show"));
    EXPECT_TRUE(main->visible);

    // An icon no host shows could not bring the window back: it is not hidden.
    t.trays.fake("main-tray")->on_desktop = false;
    EXPECT_FALSE(core::tray_shown(t.context));
    auto refused = core::hide_to_tray(t.context);
    ASSERT_FALSE(refused.ok());
    EXPECT_EQ(refused.error(), "托盘图标未显示，窗口未隐藏");
    EXPECT_TRUE(main->visible);
}

TEST(Deferred, ShellIntegrationCommandsSeeTheFirstRunsRegistration)
{
    for (const char* command : {"is_file_associated", "is_context_menu_enabled", "repair_file_association",
                                "notify_file_association", "set_file_association", "set_context_menu"}) {
        SCOPED_TRACE(command);
        test::TestContext t;
        t.context.chrome.first_run.hold([&t] { t.registration.calls.push_back("first run"); });
        core::Dispatcher dispatcher(t.context);
        std::vector<std::string> seen_at_answer;
        auto responder = std::make_shared<fw::Responder>([&](Result<Json>) { seen_at_answer = t.registration.calls; });
        ASSERT_TRUE(dispatcher.invoke({command, Json{{"enabled", true}}, "main", responder}));
        EXPECT_THAT(seen_at_answer, ElementsAre("first run"));
        EXPECT_FALSE(t.context.chrome.first_run.pending());
    }
}
