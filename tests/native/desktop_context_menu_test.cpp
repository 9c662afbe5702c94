// The ".md" context-menu entry of the current user.
#include <gtest/gtest.h>

#include <cerrno>

#include "desktop/association.hpp"
#include "desktop/context_menu.hpp"
#include "desktop_fixture.hpp"

using namespace norva;
using platform::Hive;
using test::DesktopPlatform;
using test::with_error;

namespace {

// Exercises the switch that adds and removes the "open with Norva" verb below the current user's
// ".md" key. Enabling creates the chain of keys from the top down, while disabling expects the
// upper keys to exist and deletes only the verb. Results are read back from the fake store and
// through is_context_menu_enabled, which is given nothing but the registry. Failures planted on
// one operation and key stop the routine at a chosen step and show what it leaves behind.
const std::string shell_key = std::string(test::md_key) + "\\shell";
// The verb key's default value is the menu label; the command line is the default value of this
// subkey.
const std::string command_key = std::string(test::verb_key) + "\\command";

}  // namespace

TEST(ContextMenu, EnablingCreatesTheChainAndWritesBothValuesAgainEachTime)
{
    DesktopPlatform p;
    ASSERT_TRUE(desktop::register_context_menu(p.bundle, true).ok());
    EXPECT_EQ(p.text(test::verb_key), "用 Norva 打开");
    // The placeholder has its own quotes so that a document path with blanks reaches the program
    // as one argument.
    EXPECT_EQ(p.text(command_key), "\"/opt/Norva/norva\" \"%1\"");
    // ".md" and "shell" were created without values; the association's default is not touched.
    EXPECT_EQ(p.registry.values(Hive::CurrentUser, test::md_key)->size(), 0u);
    EXPECT_EQ(p.registry.values(Hive::CurrentUser, shell_key)->size(), 0u);
    EXPECT_TRUE(desktop::is_context_menu_enabled(p.registry));
    EXPECT_EQ(p.notices(), 0);

    // A second copy enabling over the entry makes the command name it; other values stay.
    p.put(test::verb_key, "Icon", "x.ico");
    p.put(test::verb_key, "", "old label");
    p.fakes.process.exe = "/home/u/norva";
    ASSERT_TRUE(desktop::register_context_menu(p.bundle, true).ok());
    EXPECT_EQ(p.text(test::verb_key), "用 Norva 打开");
    EXPECT_EQ(p.text(command_key), "\"/home/u/norva\" \"%1\"");
    EXPECT_EQ(p.text(test::verb_key, "Icon"), "x.ico");
    // The second copy reuses the verb key, so the menu does not grow by one entry per copy.
    EXPECT_EQ(p.registry.subkeys(Hive::CurrentUser, shell_key)->size(), 1u);
}

TEST(ContextMenu, WithoutAProgramPathNoKeyIsCreated)
{
    DesktopPlatform p;
    p.fakes.process.exe.reset();
    // The program path is looked up ahead of any write; the snapshot taken here would differ if
    // even the ".md" key had been created first.
    const auto before = p.user_hive();
    auto result = desktop::register_context_menu(p.bundle, true);
    EXPECT_EQ(result.error(), with_error("获取程序路径失败: ", platform::error_not_found));
    EXPECT_EQ(p.user_hive(), before);
}

TEST(ContextMenu, EachFailingStepAnswersItsMessage)
{
    // The rows follow the chain downwards, first for enabling and then for disabling. Only the
    // set_value rows name a value, which narrows the planted failure to that one.
    struct Case {
        bool enabled;
        const char* op;
        std::string key;
        std::optional<std::string> value;
        const char* message;
    } cases[] = {
        {true, "open_key", "Software\\Classes", {}, "打开注册表失败: "},
        {true, "create_key", test::md_key, {}, "创建 .md 键失败: "},
        {true, "create_key", shell_key, {}, "创建 shell 键失败: "},
        {true, "create_key", test::verb_key, {}, "创建右键菜单键失败: "},
        {true, "set_value", test::verb_key, "", "写入菜单名称失败: "},
        {true, "create_key", command_key, {}, "创建命令键失败: "},
        {true, "set_value", command_key, "", "写入命令失败: "},
        {false, "open_key", "Software\\Classes", {}, "打开注册表失败: "},
        {false, "open_key", test::md_key, {}, "打开 .md 键失败: "},
        {false, "open_key", shell_key, {}, "打开 shell 键失败: "},
        {false, "delete_tree", test::verb_key, {}, "取消右键菜单失败: "},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(std::string(c.enabled ? "on " : "off ") + c.op + " " + c.key);
        DesktopPlatform p;
        // Disabling needs a complete chain, or a missing key higher up would answer before the
        // planted failure is reached. The failure is planted after this setup so that it does not
        // hit the enabling call.
        if (!c.enabled)
            ASSERT_TRUE(desktop::register_context_menu(p.bundle, true).ok());
        p.registry.fail(c.op, c.key, EACCES, c.value);
        auto result = desktop::register_context_menu(p.bundle, c.enabled);
        ASSERT_FALSE(result.ok());
        EXPECT_EQ(result.error(), with_error(c.message, EACCES));
    }
}

TEST(ContextMenu, TheQueryStaysTrueAfterEnablingFailsLate)
{
    // All three steps come after the verb key is created, and nothing is rolled back, so the entry
    // already counts as on. The first pair spells out its type because a list of bare braces gives
    // the loop no type to deduce.
    for (const auto& [op, key] : {std::pair<const char*, std::string>{"set_value", test::verb_key},
                                  {"create_key", command_key},
                                  {"set_value", command_key}}) {
        DesktopPlatform p;
        p.registry.fail(op, key, EACCES);
        EXPECT_FALSE(desktop::register_context_menu(p.bundle, true).ok());
        EXPECT_TRUE(desktop::is_context_menu_enabled(p.registry)) << op << " " << key;
    }
    DesktopPlatform p;
    // Here the verb key itself is what fails, so the query has nothing to find and stays false.
    p.registry.fail("create_key", test::verb_key, EACCES);
    EXPECT_FALSE(desktop::register_context_menu(p.bundle, true).ok());
    EXPECT_FALSE(desktop::is_context_menu_enabled(p.registry));
}

TEST(ContextMenu, DisablingNeedsMdAndShellButNotTheEntry)
{
    DesktopPlatform p;
    // In an empty store the walk stops at the first missing key. The steps below add one key at a
    // time, and each moves the answer one level further down, until only the verb is missing,
    // which is no error.
    auto missing_md = desktop::register_context_menu(p.bundle, false);
    EXPECT_EQ(missing_md.error(), with_error("打开 .md 键失败: ", platform::error_not_found));

    p.put(test::md_key, "", "Norva.md");
    auto missing_shell = desktop::register_context_menu(p.bundle, false);
    EXPECT_EQ(missing_shell.error(), with_error("打开 shell 键失败: ", platform::error_not_found));

    ASSERT_TRUE(p.registry.create_key(Hive::CurrentUser, shell_key).ok());
    EXPECT_TRUE(desktop::register_context_menu(p.bundle, false).ok());  // no entry: nothing to delete

    ASSERT_TRUE(desktop::register_context_menu(p.bundle, true).ok());
    // Only the verb and its command subkey go. The default value of ".md" belongs to the
    // association and has to survive.
    ASSERT_TRUE(desktop::register_context_menu(p.bundle, false).ok());
    EXPECT_FALSE(desktop::is_context_menu_enabled(p.registry));
    EXPECT_TRUE(p.has(shell_key));  // ".md" and "shell" stay, even empty
    EXPECT_EQ(p.text(test::md_key), "Norva.md");
}

TEST(ContextMenu, TurningTheAssociationOffRemovesTheEntryAndAStaleSwitchStillTurnsOff)
{
    DesktopPlatform p;
    ASSERT_TRUE(desktop::register_file_association(p.bundle, true).ok());
    ASSERT_TRUE(desktop::register_context_menu(p.bundle, true).ok());
    ASSERT_TRUE(desktop::is_context_menu_enabled(p.registry));
    ASSERT_TRUE(desktop::register_file_association(p.bundle, false).ok());
    EXPECT_FALSE(desktop::is_context_menu_enabled(p.registry));
    // A page still showing the entry on switches it off: ".md" and "shell" are still there.
    EXPECT_TRUE(desktop::register_context_menu(p.bundle, false).ok());
}

TEST(ContextMenu, TheQueryOpensEveryKeyOfTheChain)
{
    // The "command" key is not in this list because the query does not open it. A key that cannot
    // be opened counts as off, just like a missing one.
    for (std::string key : {std::string("Software\\Classes"), std::string(test::md_key), shell_key,
                            std::string(test::verb_key)}) {
        DesktopPlatform p;
        ASSERT_TRUE(desktop::register_context_menu(p.bundle, true).ok());
        p.registry.fail("open_key", key, EACCES);
        EXPECT_FALSE(desktop::is_context_menu_enabled(p.registry)) << key;
    }
    DesktopPlatform p;
    p.put(test::verb_key, "", "x");  // no "command" subkey, a foreign label: still on
    EXPECT_TRUE(desktop::is_context_menu_enabled(p.registry));
}
