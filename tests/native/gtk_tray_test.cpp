// The desktop tray where no session bus can be reached: a status icon, and no attempt to
// start a bus (GLib's attempt runs dbus-launch, which a fake on PATH records here).
#include <gtest/gtest.h>
#include <gtk/gtk.h>

#include <filesystem>
#include <fstream>
#include <string>

#include "core/icons.hpp"
#include "framework/gtk/gtk_tray.hpp"
#include "main_loop.hpp"
#include "temp_dir.hpp"

using namespace norva;
namespace fs = std::filesystem;

TEST(GtkTray, ASessionBusIsReachableByItsAddressOrTheRuntimeFoldersSocket)
{
    test::TempDir with_bus;
    std::ofstream(with_bus / "bus") << "";  // stands for the socket
    test::TempDir without_bus;
    struct Case {
        const char* address;
        std::string runtime_dir;
        bool reachable;
    } cases[] = {
        {"unix:path=/run/user/1000/bus", without_bus.path(), true},
        {"unix:path=/x", "", true},
        {nullptr, with_bus.path(), true},
        {"", with_bus.path(), true},
        {nullptr, without_bus.path(), false},
        {"", without_bus.path(), false},
        {nullptr, "", false},
        {nullptr, without_bus / "missing", false},
    };
    for (const auto& c : cases)
        EXPECT_EQ(fw::gtk::session_bus_reachable(c.address, c.runtime_dir), c.reachable)
            << (c.address ? c.address : "(none)") << " " << c.runtime_dir;
}

namespace {

// Puts a `dbus-launch` first on PATH that leaves a mark and fails, as it does with no session.
struct FakeDbusLaunch {
    test::TempDir dir;
    std::string old_path = g_getenv("PATH") ? g_getenv("PATH") : "";
    std::string old_address = g_getenv("DBUS_SESSION_BUS_ADDRESS") ? g_getenv("DBUS_SESSION_BUS_ADDRESS") : "";
    FakeDbusLaunch()
    {
        std::ofstream(dir / "dbus-launch") << "#!/bin/sh\ntouch '" << (dir / "launched") << "'\nexit 1\n";
        fs::permissions(dir / "dbus-launch", fs::perms::owner_all);
        g_setenv("PATH", (dir.path() + ":" + old_path).c_str(), TRUE);
        g_unsetenv("DBUS_SESSION_BUS_ADDRESS");
    }
    ~FakeDbusLaunch()
    {
        g_setenv("PATH", old_path.c_str(), TRUE);
        if (!old_address.empty())
            g_setenv("DBUS_SESSION_BUS_ADDRESS", old_address.c_str(), TRUE);
    }
    bool launched() const { return fs::exists(dir / "launched"); }
};

fw::TrayOptions tray_options()
{
    fw::TrayOptions options;
    options.id = "test-tray";
    options.icon = *core::builtin_icon(core::Icon::TrayLight);
    options.menu = {{fw::TrayMenuEntry::Kind::Item, "a", "A", true, {}}};
    return options;
}

size_t files_in(const std::string& dir)
{
    std::error_code error;
    size_t count = 0;
    for (auto it = fs::directory_iterator(dir, error); !error && it != fs::directory_iterator(); ++it)
        ++count;
    return count;
}

}  // namespace

TEST(GtkTray, WithoutASessionBusTheTrayWorksAndNoBusIsStarted)
{
    if (!gtk_init_check(nullptr, nullptr))
        GTEST_SKIP() << "no display";
    if (fw::gtk::session_bus_reachable(nullptr, g_get_user_runtime_dir()))
        GTEST_SKIP() << "this session has a bus socket; GLib would use it";
    FakeDbusLaunch fake;
    test::TempDir icons;
    {
        fw::gtk::AppIndicatorTrayService trays(icons.path(), false);
        ASSERT_TRUE(trays.create(tray_options()).ok());
        fw::Tray* tray = trays.tray_by_id("test-tray");
        ASSERT_NE(tray, nullptr);
        ASSERT_TRUE(tray->set_icon(*core::builtin_icon(core::Icon::TrayDark)).ok());
        ASSERT_TRUE(tray->set_menu({{fw::TrayMenuEntry::Kind::Item, "b", "B", true, {}}}).ok());
        EXPECT_EQ(files_in(icons.path()), 2u) << "one icon file per icon shown";
        // Everything the tray queued on the main loop has run; a bus request would have been made by now.
        while (g_main_context_iteration(nullptr, FALSE)) {
        }
        EXPECT_FALSE(fake.launched());
    }

    // The check above can see a launch: the indicator, asked to use the bus, starts one.
    fw::gtk::AppIndicatorTrayService trays(icons.path(), true);
    ASSERT_TRUE(trays.create(tray_options()).ok());
    EXPECT_TRUE(test::pump_until([&] { return fake.launched(); }, std::chrono::seconds(10)));
}
