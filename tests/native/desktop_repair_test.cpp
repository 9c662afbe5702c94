// Whether ".md" opens with this program, and the repair of a registration whose program
// path no longer names a usable copy.
#include <gtest/gtest.h>

#include <cerrno>
#include <filesystem>

#include "desktop/association.hpp"
#include "desktop_fixture.hpp"
#include "temp_dir.hpp"

using namespace norva;
using platform::Hive;
using test::DesktopPlatform;
using test::with_error;

namespace {

// The repair reads the program path from both of these values, and either one being stale is
// enough to have both rewritten.
constexpr const char* command_key = "Software\\Classes\\Norva.md\\shell\\open\\command";
constexpr const char* icon_key = "Software\\Classes\\Norva.md\\DefaultIcon";

// A registration written by a copy at `registered`, checked by a copy running at `running`.
struct Installed {
    // Members are built in the order they are declared: the folder must exist before the running
    // copy is written into it, and that path must be set before the platform takes it.
    test::TempDir dir;
    std::string running = dir.write("run/norva", "x");
    DesktopPlatform p{running};

    // The registration records the path of the running process, so the fake process poses as the
    // other copy for that one call and is then put back. The path need not exist, which lets tests
    // register a copy that is gone.
    void register_copy(const std::string& registered)
    {
        p.fakes.process.exe = registered;
        EXPECT_TRUE(desktop::register_file_association(p.bundle, true).ok());
        p.fakes.process.exe = running;
    }
};

}  // namespace

// The choice matches the class name, norva.exe or a path ending in \norva.exe, ignoring case but
// not blanks. The ".md" default is compared exactly, so "norva.md" fails there though it passes as
// a choice.
TEST(AssociationCheck, TheUserChoiceDecidesWhenItReads)
{
    struct Case {
        // An empty string differs from nothing here: an empty ProgId is still a choice and
        // overrules a matching ".md" default, while a missing one lets that default decide.
        std::optional<const char*> prog_id;  // nothing: no UserChoice value
        const char* md_default;              // nullptr: no ".md" default
        bool associated;
    } cases[] = {
        {"Norva.md", "VSCode.md", true},
        {"NORVA.MD", nullptr, true},
        {"norva.exe", nullptr, true},
        {"Applications\\Norva.EXE", nullptr, true},
        {"x\\norva.exe", nullptr, true},
        {"xnorva.exe", "Norva.md", false},
        {" norva.md", "Norva.md", false},
        {"norva.md ", "Norva.md", false},
        {"norva.exe ", "Norva.md", false},
        {"Applications\\Norva.exe ", "Norva.md", false},
        {"", "Norva.md", false},
        {"VSCode.md", "Norva.md", false},
        {{}, "Norva.md", true},
        {{}, "norva.md", false},
        {{}, "Norva.md ", false},
        {{}, nullptr, false},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(std::string(c.prog_id.value_or("(none)")) + " / " + (c.md_default ? c.md_default : "(none)"));
        // Each row gets a fresh hive, or a choice stored by one row would decide the next.
        DesktopPlatform p;
        if (c.prog_id)
            p.put(test::user_choice_key, "ProgId", *c.prog_id);
        if (c.md_default)
            p.put(test::md_key, "", c.md_default);
        EXPECT_EQ(desktop::is_file_associated(p.bundle), c.associated);
        // The repair leaves a registration alone that the user's choice gives to another program.
        if (c.prog_id && !c.associated) {
            const auto before = p.user_hive();
            EXPECT_EQ(desktop::repair_file_association(p.bundle).value(), false);
            EXPECT_EQ(p.user_hive(), before);
        }
    }
}

TEST(AssociationCheck, AChoiceThatDoesNotReadFallsBackToTheMdDefault)
{
    DesktopPlatform p;
    p.put(test::md_key, "", "Norva.md");
    ASSERT_TRUE(p.registry.create_key(Hive::CurrentUser, test::user_choice_key).ok());
    // The value exists but holds a number, so it gives no program name and the ".md" default
    // answers. The injected read error further down must end the same way.
    ASSERT_TRUE(p.registry.set_value(Hive::CurrentUser, test::user_choice_key, "ProgId", platform::RegValue::dword(1)).ok());
    EXPECT_TRUE(desktop::is_file_associated(p.bundle));
    p.registry.fail("get_value", test::user_choice_key, EACCES);
    EXPECT_TRUE(desktop::is_file_associated(p.bundle));
}

TEST(AssociationCheck, WithoutTheClassesKeyTheCheckIsFalseAndTheRepairFails)
{
    DesktopPlatform p;
    // The fake hive starts out with the classes key, so it has to be removed first. The check can
    // only answer false, while the repair can report why the key did not open.
    ASSERT_TRUE(p.registry.delete_tree(Hive::CurrentUser, "Software\\Classes").ok());
    EXPECT_FALSE(desktop::is_file_associated(p.bundle));
    EXPECT_EQ(desktop::repair_file_association(p.bundle).error(), with_error("打开注册表失败: ", platform::error_not_found));

    DesktopPlatform no_md;  // the classes key without ".md": false in both
    EXPECT_FALSE(desktop::is_file_associated(no_md.bundle));
    EXPECT_EQ(desktop::repair_file_association(no_md.bundle).value(), false);
}

TEST(AssociationRepair, AUsableRegistrationIsLeftAlone)
{
    Installed s;
    s.register_copy(s.running);
    const auto before = s.p.user_hive();
    // Counted after the registration, so that its own notices do not hide one sent by the repair.
    const int notices = s.p.notices();
    EXPECT_EQ(desktop::repair_file_association(s.p.bundle).value(), false);
    EXPECT_EQ(s.p.user_hive(), before);
    EXPECT_EQ(s.p.notices(), notices);

    // Another usable copy elsewhere is left registered too.
    Installed other;
    other.register_copy(other.dir.write("installed/NORVA", "x"));
    EXPECT_EQ(desktop::repair_file_association(other.p.bundle).value(), false);
    EXPECT_EQ(other.p.text(command_key), "\"" + (other.dir / "installed/NORVA") + "\" \"%1\"");

    // The user's choice naming this program while ".md" names another class: no write.
    Installed chosen;
    // The registered copy is gone, so the repair would have something to rewrite if it got that
    // far. It stops earlier because ".md" names another class, even though the check says true on
    // the strength of the user's choice.
    chosen.register_copy(chosen.dir / "gone/norva");
    chosen.p.put(test::user_choice_key, "ProgId", "Applications\\norva.exe");
    chosen.p.put(test::md_key, "", "VSCode.md");
    EXPECT_TRUE(desktop::is_file_associated(chosen.p.bundle));
    EXPECT_EQ(desktop::repair_file_association(chosen.p.bundle).value(), false);
    EXPECT_EQ(chosen.p.text(test::md_key), "VSCode.md");
}

TEST(AssociationRepair, AStaleProgramPathIsRewrittenForTheRunningCopy)
{
    struct Case {
        const char* name;
        std::function<void(Installed&)> arrange;
    } cases[] = {
        {"deleted copy", [](Installed& s) { s.register_copy(s.dir / "gone/norva"); }},
        {"folder", [](Installed& s) { s.register_copy(s.dir.mkdir("apps/norva.exe")); }},
        {"renamed copy", [](Installed& s) { s.register_copy(s.dir.write("apps/reader", "x")); }},
        {"build output", [](Installed& s) { s.register_copy(s.dir.write("w/target/release/norva", "x")); }},
        {"temporary folder", [](Installed& s) { s.register_copy(s.dir.write("h/appdata/local/temp/norva", "x")); }},
        {"unquoted command in a folder with a blank",
         [](Installed& s) {
             // Starting from a sound registration leaves the value replaced next as the sole
             // reason for the repair.
             s.register_copy(s.running);
             // The file exists, but without quotes the path ends at the first blank, so ".../my
             // apps/norva %1" is read as ".../my", which names no file.
             s.p.put(command_key, "", s.dir.write("my apps/norva", "x") + " %1");
         }},
        {"icon with another index",
         [](Installed& s) {
             s.register_copy(s.running);
             // Only a ",0" suffix is dropped, so the path is read as ".../norva,1", and no such
             // file exists.
             s.p.put(icon_key, "", s.running + ",1");
         }},
        {"missing icon",
         [](Installed& s) {
             s.register_copy(s.running);
             (void)s.p.registry.delete_tree(Hive::CurrentUser, icon_key);
         }},
        {"missing class", [](Installed& s) { s.p.put(test::md_key, "", "Norva.md"); }},
    };
    for (auto& c : cases) {
        SCOPED_TRACE(c.name);
        Installed s;
        c.arrange(s);
        // Taken after the arrangement, since registering may send notices too; the repair must
        // then add exactly one. The "missing class" row never registers, so there the repair
        // writes the command and icon from nothing.
        const int notices = s.p.notices();
        EXPECT_EQ(desktop::repair_file_association(s.p.bundle).value(), true);
        EXPECT_EQ(s.p.text(command_key), "\"" + s.running + "\" \"%1\"");
        EXPECT_EQ(s.p.text(icon_key), "\"" + s.running + "\",0");
        EXPECT_EQ(s.p.notices(), notices + 1);
    }
}

// The repair judges the path that a value yields, not its spelling. The command is cut at the
// blank before %1; the icon loses its leading blanks and both ",0" endings. Each gives the running
// copy, provided the temporary folder's own path has no blank.
TEST(AssociationRepair, UnquotedValuesThatStillNameTheCopyAreKept)
{
    Installed s;
    s.register_copy(s.running);
    s.p.put(command_key, "", s.running + " %1");
    s.p.put(icon_key, "", "  " + s.running + ",0,0");
    EXPECT_EQ(desktop::repair_file_association(s.p.bundle).value(), false);
}

TEST(AssociationRepair, AFailedRewriteAnswersTheRegistrationsMessage)
{
    Installed s;
    // The path has to be stale, or the repair would return false without attempting a write.
    s.register_copy(s.dir / "gone/norva");
    // Set after the registration, which writes the same command value and would otherwise fail
    // inside register_copy.
    s.p.registry.fail("set_value", command_key, EACCES);
    EXPECT_EQ(desktop::repair_file_association(s.p.bundle).error(), with_error("写入打开命令失败: ", EACCES));
}
