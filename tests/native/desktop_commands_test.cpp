// The desktop-integration commands through the command table, and the first run's
// registration with the program's own routines.
#include <gtest/gtest.h>

#include <cerrno>
#include <filesystem>
#include <fstream>

#include "core/dispatcher.hpp"
#include "core/setup.hpp"
#include "fakes.hpp"
#include "desktop/association.hpp"
#include "desktop/context_menu.hpp"
#include "desktop/registration.hpp"
#include "desktop_fixture.hpp"
#include "temp_dir.hpp"

using namespace norva;
using platform::Hive;

namespace {

// Runs the desktop commands by name through the command table over one fake platform, then the
// first start's setup over the program's own registration routines. The registry, shell and
// process fakes keep their state between run calls, so the order inside a test matters: a check
// reads what an earlier switch wrote. Replies are compared as Json, failures as error text, and
// the notice count and the hive snapshot show effects that a reply does not carry. The setup test
// uses real folders because its marker is a file.
struct Commands {
    test::TestContext t;
    Commands() { t.platform.process.exe = "/opt/Norva/norva"; }

    // Calls the command's body directly, so the reply is ready on return and the Main requirement
    // is only checked, not acted on. The default payload is an empty object, which is what lets a
    // call without arguments reach the missing-key message.
    Result<Json> run(std::string_view name, const Json& payload = Json::object())
    {
        const auto* spec = core::find_command(name);
        EXPECT_NE(spec, nullptr) << name;
        EXPECT_EQ(spec->runs, core::Runs::Main) << name;
        return core::Dispatcher::run_body(*spec, t.context, payload);
    }
    std::string user_hive() { return test::snapshot(t.platform.registry, Hive::CurrentUser); }
};

}  // namespace

TEST(DesktopCommands, SwitchCheckRepairAndAnnounceThroughTheTable)
{
    Commands c;
    EXPECT_EQ(*c.run("is_file_associated"), Json(false));
    EXPECT_EQ(*c.run("is_context_menu_enabled"), Json(false));
    EXPECT_EQ(*c.run("set_file_association", {{"enabled", true}}), Json(nullptr));
    EXPECT_EQ(*c.run("set_context_menu", {{"enabled", true}}), Json(nullptr));
    EXPECT_EQ(*c.run("is_file_associated"), Json(true));
    EXPECT_EQ(*c.run("is_context_menu_enabled"), Json(true));
    // The registered copy does not exist on disk: the repair writes the registration again.
    EXPECT_EQ(*c.run("repair_file_association"), Json(true));
    // The association switch and the repair account for these two; the context-menu switch sends
    // no notice.
    EXPECT_EQ(c.t.platform.shell.notices(), 2);
    EXPECT_EQ(*c.run("notify_file_association"), Json(nullptr));
    EXPECT_EQ(c.t.platform.shell.notices(), 3);

    // Switching the association off also removes the menu entry, as the second check below shows.
    // The later context-menu switch still succeeds because the keys above the entry remain, and
    // the repair answers false since it does not turn an association back on.
    EXPECT_EQ(*c.run("set_file_association", {{"enabled", false}}), Json(nullptr));
    EXPECT_EQ(*c.run("is_file_associated"), Json(false));
    EXPECT_EQ(*c.run("is_context_menu_enabled"), Json(false));
    EXPECT_EQ(*c.run("set_context_menu", {{"enabled", false}}), Json(nullptr));
    EXPECT_EQ(*c.run("repair_file_association"), Json(false));

    // All three writing commands open this key before anything else, so they share one message.
    // The query has no error to give and answers false instead.
    c.t.platform.registry.fail("open_key", "Software\\Classes", EACCES);
    EXPECT_EQ(c.run("set_file_association", {{"enabled", true}}).error(), test::with_error("打开注册表失败: ", EACCES));
    EXPECT_EQ(c.run("set_context_menu", {{"enabled", true}}).error(), test::with_error("打开注册表失败: ", EACCES));
    EXPECT_EQ(c.run("repair_file_association").error(), test::with_error("打开注册表失败: ", EACCES));
    EXPECT_EQ(*c.run("is_context_menu_enabled"), Json(false));
}

TEST(DesktopCommands, AnArgumentErrorLeavesTheStoreUnchanged)
{
    Commands c;
    const auto before = c.user_hive();
    for (const char* command : {"set_file_association", "set_context_menu"}) {
        const std::string prefix = std::string("invalid args `enabled` for command `") + command + "`: ";
        EXPECT_EQ(c.run(command).error(), prefix + "command " + command + " missing required key enabled");
        // Neither 1 nor "true" is converted to a boolean; the message names the type and value it
        // was given.
        EXPECT_EQ(c.run(command, {{"enabled", 1}}).error(), prefix + "invalid type: integer `1`, expected a boolean");
        EXPECT_EQ(c.run(command, {{"enabled", "true"}}).error(),
                  prefix + "invalid type: string \"true\", expected a boolean");
    }
    // One snapshot covers all six refused calls, three for each command, so a write by any of them
    // would show here.
    EXPECT_EQ(c.user_hive(), before);
    EXPECT_EQ(c.t.platform.shell.notices(), 0);
}

TEST(DesktopCommands, TheInstallChannelIsAPlainTextReply)
{
    Commands c;
    testing::internal::CaptureStderr();
    auto portable = c.run("get_install_channel");
    EXPECT_EQ(testing::internal::GetCapturedStderr(), "[norva] R137: 兜底判定 portable\n");
    EXPECT_EQ(*portable, Json("portable"));

    const std::string record = "SOFTWARE\\Microsoft\\Windows\\CurrentVersion\\Uninstall\\Norva";
    auto& registry = c.t.platform.registry;
    // The folder equals that of the program path set in the constructor. Nothing else changes
    // between the two calls, so the different reply also shows that the first one was not
    // remembered.
    ASSERT_TRUE(registry.create_key(Hive::LocalMachine, record).ok());
    ASSERT_TRUE(registry.set_value(Hive::LocalMachine, record, "DisplayName", platform::RegValue::sz("Norva")).ok());
    ASSERT_TRUE(registry.set_value(Hive::LocalMachine, record, "InstallLocation", platform::RegValue::sz("/opt/Norva")).ok());
    testing::internal::CaptureStderr();
    auto installed = c.run("get_install_channel");
    EXPECT_EQ(testing::internal::GetCapturedStderr(), "[norva] R137: 注册表判据命中 installed (\\opt\\Norva)\n");
    EXPECT_EQ(*installed, Json("installed"));
}

TEST(FirstRun, RegistersBothWithTheProgramsRoutinesAndWritesTheMarkerWhateverTheyAnswer)
{
    test::TempDir dir;
    test::FakePlatform platform;
    platform.process.exe = "/opt/Norva/norva";
    desktop::SystemRegistration registration(platform.bundle);
    core::run_first_time_setup(dir / "data", registration);
    EXPECT_TRUE(std::filesystem::exists(dir / "data/.first_run_done"));
    EXPECT_TRUE(desktop::is_file_associated(platform.bundle));
    EXPECT_TRUE(desktop::is_context_menu_enabled(platform.registry));

    // A store that refuses every write: both routines fail, the marker is still written,
    // and the next start does not try again.
    test::FakePlatform refusing;
    refusing.process.exe = "/opt/Norva/norva";
    refusing.registry.fail("create_key", "", EIO);
    desktop::SystemRegistration failing(refusing.bundle);
    // Placed in front of the failing routines so that the calls of both starts can be counted.
    desktop::RecordingRegistration recording(&failing);
    core::run_first_time_setup(dir / "other", recording);
    EXPECT_TRUE(std::filesystem::exists(dir / "other/.first_run_done"));
    core::run_first_time_setup(dir / "other", recording);
    // The first start makes one call for the association and one for the context menu, going on
    // after the first failure; the second start finds the marker and adds none.
    EXPECT_EQ(recording.calls.size(), 2u);
    EXPECT_FALSE(desktop::is_file_associated(refusing.bundle));
    EXPECT_FALSE(desktop::is_context_menu_enabled(refusing.registry));
}
