// The setup pass's desktop-independent steps: the drop filter and the first-run marker.
#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <filesystem>
#include <fstream>

#include "core/drops.hpp"
#include "core/setup.hpp"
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
    shell::RecordingRegistration registration;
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
    shell::RecordingRegistration registration;
    core::run_first_time_setup(dir, registration);
    core::run_first_time_setup(dir, registration);
    EXPECT_THAT(registration.calls, ElementsAre("register_file_association:true", "register_context_menu:true",
                                                "register_file_association:true", "register_context_menu:true"));
    fs::remove_all(base);
}

TEST(SetupChrome, BuildsTheTrayAndMenuAndStripsMain)
{
    test::TestContext t;
    t.app.add_window("main");
    ASSERT_TRUE(core::setup_chrome(t.context, nullptr).ok());
    ASSERT_NE(t.trays.fake("main-tray"), nullptr);
    EXPECT_FALSE(t.trays.fake("main-tray")->options.menu_on_left_click);
    EXPECT_NE(t.context.chrome.menu.find("help_about"), nullptr);
    EXPECT_THAT(t.window_host.stripped, ElementsAre("main"));
    // The menu's recent submenu exists now.
    EXPECT_TRUE(t.context.chrome.menu.update_recent({{"/a.md", "a.md"}}).ok());
}

TEST(SetupChrome, AFailingTrayStopsThePass)
{
    test::TestContext t;
    ASSERT_TRUE(t.trays.create({.id = "main-tray"}).ok());  // the id is taken
    auto result = core::setup_chrome(t.context, nullptr);
    ASSERT_FALSE(result.ok());
    EXPECT_EQ(result.error(), "a tray with id `main-tray` already exists");
    EXPECT_EQ(t.context.chrome.menu.find("file_new"), nullptr);  // the menu was not built
}
