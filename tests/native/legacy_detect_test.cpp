// Finding an older installation: the install paths, the candidate folders, the guard, and the
// six findings on real folders with a fake environment and registry.
#include <gtest/gtest.h>

#include <unistd.h>

#include "legacy_fixture.hpp"
#include "desktop/legacy_install.hpp"

using namespace norva;
using platform::Hive;
using desktop::LegacyInstallState;
using test::LegacyMachine;

// The variable's own spelling is kept and a separator is added only where the value does not
// already end in one. So "D:/Roaming/" keeps its slash while the rest is joined with backslashes,
// and "C:\Program Files\" does not get a second one. An empty variable is treated like an unset
// one: the path is absent, not a path starting at "Norva".
TEST(InstallPaths, JoinsWithTheProfileSeparatorAndLeavesUnsetVariablesAbsent)
{
    test::FakeEnvironment env;
    env.vars = {{"LOCALAPPDATA", "C:\\Users\\a\\AppData\\Local"}, {"APPDATA", "D:/Roaming/"},
                {"USERPROFILE", ""}, {"ProgramFiles", "C:\\Program Files\\"}, {"PUBLIC", "C:\\Users\\Public"}};
    auto user = desktop::per_user_install_paths(env, desktop::windows_profile);
    EXPECT_EQ(user.program_dir, "C:\\Users\\a\\AppData\\Local\\Norva");
    EXPECT_EQ(user.start_menu_link, "D:/Roaming/Microsoft\\Windows\\Start Menu\\Programs\\Norva.lnk");
    EXPECT_EQ(user.desktop_link, std::nullopt);  // empty
    auto machine = desktop::all_users_install_paths(env, desktop::windows_profile);
    EXPECT_EQ(machine.program_dir, "C:\\Program Files\\Norva");
    EXPECT_EQ(machine.start_menu_link, std::nullopt);  // unset
    EXPECT_EQ(machine.desktop_link, "C:\\Users\\Public\\Desktop\\Norva.lnk");

    // The assignment replaces the whole map. With no profile given, the same calls join with a
    // forward slash.
    env.vars = {{"LOCALAPPDATA", "/home/a/.local"}, {"PUBLIC", "/srv/pub/"}};
    EXPECT_EQ(desktop::per_user_install_paths(env).program_dir, "/home/a/.local/Norva");
    EXPECT_EQ(desktop::all_users_install_paths(env).desktop_link, "/srv/pub/Desktop/Norva.lnk");
}

// The comparison ignores case and the kind of slash, so "c:/program files/NORVA" swallows the
// default folder. The registered spelling is the one that survives, because it comes first.
TEST(InstallPaths, CandidatesPutTheRegisteredFolderFirstAndDropTheSameDefault)
{
    using List = std::vector<std::string>;
    EXPECT_EQ(desktop::install_dir_candidates(std::nullopt, std::nullopt), List{});
    EXPECT_EQ(desktop::install_dir_candidates(std::nullopt, "C:\\Program Files\\Norva"), List{"C:\\Program Files\\Norva"});
    EXPECT_EQ(desktop::install_dir_candidates("c:/program files/NORVA", "C:\\Program Files\\Norva"),
              List{"c:/program files/NORVA"});
    // A trailing separator is enough to make the two spellings differ, so both stay in the list.
    // Code that walks the candidates must therefore cope with one folder appearing twice. The list
    // stands in parentheses because the macro would otherwise split it at its comma.
    EXPECT_EQ(desktop::install_dir_candidates("C:\\Program Files\\Norva\\", "C:\\Program Files\\Norva"),
              (List{"C:\\Program Files\\Norva\\", "C:\\Program Files\\Norva"}));
    EXPECT_EQ(desktop::install_dir_candidates("D:\\Apps\\Norva", std::nullopt), List{"D:\\Apps\\Norva"});
}

TEST(RemovalGuard, NeverRootsHomeVariableFoldersOrTheRunningCopy)
{
    LegacyMachine m;
    m.run_from(m.root / "apps/Norva");
    desktop::RemovalGuard guard(m.fakes.env, m.fakes.process);
    struct Case {
        std::string path;
        bool allowed;
    };
    // A path is refused when it is relative, is a root, the home folder or a folder that a
    // variable names, or when it is, contains or lies inside the running program's folder. Dots
    // and trailing slashes are resolved first: home + "/Desktop/../" is home again. A folder below
    // a variable's folder is allowed, as machine_dir shows. "apps/Norva2" merely begins with the
    // same text as "apps/Norva", so a plain prefix comparison would refuse it by mistake.
    const Case cases[] = {
        {"Norva", false},                          // relative
        {"", false},
        {"C:\\Program Files", false},              // relative here
        {"/", false},
        {"/..", false},
        {m.home, false},
        {m.home + "/", false},
        {m.home + "/Desktop/../", false},
        {m.program_files, false},                  // a variable names it
        {m.local + "/.", false},
        {m.root / "apps/Norva", false},            // holds the running program
        {m.root / "apps/Norva/", false},
        {m.root / "apps", false},
        {m.root / "apps/Norva/Norva.exe", false},
        {m.root.path(), false},
        {m.machine_dir, true},
        {m.user_dir, true},
        {m.home + "/Desktop/Norva.lnk", true},
        {m.root / "apps/Norva2", true},
    };
    for (const auto& c : cases)
        EXPECT_EQ(guard.allows(c.path), c.allowed) << c.path;

    // A link to the running program's folder is the same folder.
    std::filesystem::create_directory_symlink(m.root / "apps/Norva", m.root / "alias");
    // As text the link shares nothing with "apps/Norva", so the refusal depends on resolving links
    // before comparing.
    EXPECT_FALSE(guard.allows(m.root / "alias"));
}

namespace {

// Packs the result into six digits in the order of the JSON keys, so "011100" reads as both
// machine-wide shortcuts and the record, without a folder or anything per-user.
std::string findings(const LegacyInstallState& s)
{
    std::string out;
    for (bool b : {s.install_dir, s.start_menu_lnk, s.desktop_lnk, s.uninstall_reg, s.user_dir, s.user_lnk})
        out += b ? '1' : '0';
    return out;
}

std::string detect(LegacyMachine& m) { return findings(desktop::detect_legacy_install(m.bundle)); }

}  // namespace

TEST(LegacyDetection, ReportsTheSixFindingsInOrder)
{
    LegacyMachine m;
    auto state = desktop::detect_legacy_install(m.bundle);
    EXPECT_EQ(state.to_json().dump(),
              R"({"install_dir":false,"start_menu_lnk":false,"desktop_lnk":false,"uninstall_reg":false,"user_dir":false,"user_lnk":false})");

    // A portable copy beside an older machine-wide copy with its shortcuts and record, and a per-user copy.
    m.copy_in(m.machine_dir);
    m.machine_shortcuts();
    m.record(m.machine_dir);
    m.user_leftovers();
    EXPECT_EQ(detect(m), "111111");
}

TEST(LegacyDetection, MachineWideCases)
{
    // Each case starts on a new machine that already has both machine-wide shortcuts, so "011000"
    // is the result when the setup changes nothing that matters. Zeros in the second and third
    // digits mean the shortcuts exist but were recognised as the running copy's own.
    struct Case {
        const char* name;
        std::function<void(LegacyMachine&)> setup;
        const char* expected;
    };
    const Case cases[] = {
        {"the running copy is the registered one: its shortcuts and record are its own",
         [](LegacyMachine& m) {
             m.run_from(m.copy_in(m.machine_dir));
             m.record(m.machine_dir);
         },
         "000000"},
        {"registered with a trailing separator while running from the default folder: the registered "
         "spelling holds the running program, the default one marks it",
         [](LegacyMachine& m) {
             m.run_from(m.copy_in(m.machine_dir));
             // The slash keeps the registered and the default spelling apart as two candidates.
             // Neither may be taken for an older copy, or the first digit would become 1.
             m.record(m.machine_dir + "/");
         },
         "000000"},
        {"registered elsewhere and running there, an older copy in the default folder",
         [](LegacyMachine& m) {
             const std::string other = m.root / "D/Norva";
             m.run_from(m.copy_in(other));
             m.record(other);
             // Only this folder is left over. The shortcuts and the record are credited to the
             // registered copy, which is the one running.
             m.copy_in(m.machine_dir);
         },
         "100000"},
        {"a registered folder whose program file is gone neither counts nor marks",
         [](LegacyMachine& m) {
             const std::string gone = m.root / "gone";
             std::filesystem::create_directories(gone);
             // The folder exists but is empty, so the first digit stays 0. The record itself is
             // still found, and the running copy is the portable one, so nothing hides the
             // shortcuts.
             m.record(gone);
         },
         "011100"},
        {"installed under this platform's file name and registered: its shortcuts and record are its own",
         [](LegacyMachine& m) {
             m.run_from(m.machine_dir, "norva");
             m.record(m.machine_dir);
         },
         "000000"},
        {"run from the default folder under another name: the folder holds the running file, so it is the "
         "machine-wide copy",
         [](LegacyMachine& m) { m.run_from(m.machine_dir, "norva-dev"); },
         "000000"},
        {"an older copy under this platform's file name in the default folder, the running copy elsewhere",
         [](LegacyMachine& m) {
             const std::string other = m.root / "D/Norva";
             m.run_from(other, "norva");
             m.record(other);
             m.file(m.machine_dir + "/norva");
         },
         "100000"},
        {"a record without an install folder still counts",
         [](LegacyMachine& m) { m.record(std::nullopt); },
         "011100"},
        {"a folder named Norva.exe counts as the program file",
         [](LegacyMachine& m) { std::filesystem::create_directories(m.machine_dir + "/Norva.exe"); },
         "111000"},
        {"the running program's folder is unknown: every candidate counts, nothing is suppressed",
         [](LegacyMachine& m) {
             m.copy_in(m.machine_dir);
             m.record(m.machine_dir);
             // Folder and record are the same as in the first case, which gives "000000". Without
             // a running path no candidate can be recognised as the program's own, so all four
             // machine-wide findings appear.
             m.fakes.process.exe.reset();
         },
         "111100"},
        {"an install folder that a variable names is never reported",
         [](LegacyMachine& m) {
             // The folder does hold a Norva.exe, so it is the guard and not a missing file that
             // keeps the first digit at 0.
             m.copy_in(m.program_files);
             m.record(m.program_files);
         },
         "011100"},
        {"a record under another display name is not the program's",
         [](LegacyMachine& m) {
             // The second write replaces the display name "Norva" with "norva" while the key keeps
             // its name. The record is thus matched by its display name, case included, and not by
             // its key.
             m.record(std::nullopt);
             (void)m.fakes.registry.set_value(Hive::LocalMachine, std::string(test::machine_uninstall) + "\\Norva",
                                             "DisplayName", platform::RegValue::sz("norva"));
         },
         "011000"},
    };
    for (const auto& c : cases) {
        LegacyMachine m;
        m.machine_shortcuts();
        c.setup(m);
        EXPECT_EQ(detect(m), c.expected) << c.name;
    }
}

TEST(LegacyDetection, PerUserCopy)
{
    LegacyMachine m;
    // One shortcut is enough for the last digit; the start menu link is never created here. The
    // machine is then reused, so each step adds to the one before.
    m.file(m.user_desktop);
    EXPECT_EQ(detect(m), "000001");
    m.copy_in(m.user_dir);
    EXPECT_EQ(detect(m), "000011");
    // The per-user copy that is running is not a leftover.
    m.run_from(m.user_dir);
    // The folder still holds the same program file, and only the running path has changed. The
    // shortcut goes on counting, unlike the machine-wide ones of a running copy.
    EXPECT_EQ(detect(m), "000001");
}

TEST(LegacyDetection, UnsetVariablesAreNotLookedUpInTheWorkingFolder)
{
    LegacyMachine m;
    // The working folder holds what relative paths would find.
    const std::string work = m.root.mkdir("work");
    // Had an empty variable been joined into a relative "Norva", this copy would be found and
    // reported as an install folder.
    m.copy_in(work + "/Norva");
    m.file(work + "/Desktop/Norva.lnk");
    m.file(work + "/Microsoft/Windows/Start Menu/Programs/Norva.lnk");
    const auto before = std::filesystem::current_path();
    // The working folder belongs to the whole process, so it has to be put back before later tests
    // run and before the temporary folder is removed.
    std::filesystem::current_path(work);
    for (const char* variable : desktop::install_path_variables) {
        m.fakes.env.vars[variable] = "";
    }
    EXPECT_EQ(detect(m), "000000");
    m.fakes.env.vars.clear();
    EXPECT_EQ(detect(m), "000000");
    std::filesystem::current_path(before);
}
