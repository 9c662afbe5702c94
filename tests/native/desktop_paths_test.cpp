// The text and path rules of the desktop integration, with Windows-style strings where the
// rule is pure and real files where it looks at the file system.
#include <gtest/gtest.h>

#include <filesystem>

#include "desktop/paths.hpp"
#include "temp_dir.hpp"

using namespace norva;
using desktop::linux_profile;
using desktop::windows_profile;

// Normalizing turns slashes into backslashes and resolves nothing: case, a final separator, "."
// and ".." parts and the "\\?\" prefix come out as they went in. The comparison works on the text
// as well, ignoring the kind of separator and ASCII case, so a short name such as PROGRA~1 differs
// from the long name it may stand for.
TEST(DesktopPaths, NormalizeAndCompareFolders)
{
    EXPECT_EQ(desktop::normalize_path("c:/program files/norva/"), "c:\\program files\\norva\\");
    EXPECT_EQ(desktop::normalize_path("\\\\?\\C:\\A/./..\\B"), "\\\\?\\C:\\A\\.\\..\\B");
    struct Case {
        const char* a;
        const char* b;
        bool same;
    } cases[] = {
        {"C:\\Program Files\\Norva", "c:/program files/norva", true},
        {"C:\\Program Files\\Norva\\", "C:\\Program Files\\Norva", false},
        {"C:\\Apps\\Ärger", "C:\\Apps\\ärger", false},  // only ASCII letters fold
        {"C:\\Apps\\Ärger", "c:/APPS/Ärger", true},
        {"C:\\PROGRA~1\\Norva", "C:\\Program Files\\Norva", false},
        {"C:\\Apps\\K", "C:\\Apps\\\u212A", false},  // the Kelvin sign is not a K
        {"/opt/Norva", "\\OPT\\norva", true},
        {"", "", true},
    };
    for (const auto& c : cases)
        EXPECT_EQ(desktop::same_path(c.a, c.b), c.same) << c.a << " | " << c.b;
}

// A drive letter needs a separator after it, since "C:Norva" depends on the current folder of that
// drive, and a network path needs a share after the server. A leading quote is not stripped, so a
// quoted path counts as relative.
TEST(DesktopPaths, AbsoluteLocations)
{
    struct Case {
        const char* path;
        bool windows;
        // True for the rows that begin with a forward slash. It is not the whole expectation for
        // Linux, which is worked out in the loop.
        bool linux_;
    } cases[] = {
        {"C:\\Program Files\\Norva", true, false},
        {"c:/program files/norva", true, false},
        {"C:\\", true, false},
        {"C:Norva", false, false},
        {"C:", false, false},
        {"Norva", false, false},
        {"Program Files\\Norva", false, false},
        {"\\\\server\\share\\Norva", true, false},
        {"//server/share", true, true},
        {"\\\\server", false, false},
        {"\\\\server\\", false, false},
        {"\\\\?\\C:\\Norva", true, false},
        {"\\\\.\\pipe\\x", true, false},
        {"\\Norva", false, false},
        {"/opt/Norva", false, true},
        {"/", false, true},
        {"\"C:\\Program Files\\Norva", false, false},
        {"", false, false},
    };
    for (const auto& c : cases) {
        EXPECT_EQ(desktop::is_absolute_path(c.path, windows_profile), c.windows) << c.path;
        // The Linux profile also takes the Windows forms, hence the "or": "C:\\" (true, false) is
        // absolute under both profiles, "/opt/Norva" (false, true) under Linux alone.
        EXPECT_EQ(desktop::is_absolute_path(c.path, linux_profile), c.windows || c.linux_) << c.path;
    }
}

// After leading blanks, a quoted head ends at its closing quote, whatever follows; any other head
// ends at the first blank, Unicode blanks included. An unquoted "C:\\Program
// Files\\Norva\\Norva.exe" therefore yields "C:\\Program", which the repair of a registration has
// to live with.
TEST(DesktopPaths, ProgramPathAtTheHeadOfACommand)
{
    struct Case {
        const char* value;
        const char* path;
    } cases[] = {
        {"\"C:\\Program Files\\Norva\\Norva.exe\" \"%1\"", "C:\\Program Files\\Norva\\Norva.exe"},
        {"  \t\"C:\\A B\\Norva.exe\"x \"%1\"", "C:\\A B\\Norva.exe"},
        {"\" C:\\Norva.exe \" \"%1\"", " C:\\Norva.exe "},  // not trimmed again
        {"\"\" \"%1\"", ""},
        {"C:\\Program Files\\Norva\\Norva.exe \"%1\"", "C:\\Program"},
        {"C:\\Norva\\Norva.exe", "C:\\Norva\\Norva.exe"},
        {"\"C:\\Norva\\Norva.exe %1", "\"C:\\Norva\\Norva.exe"},  // an unclosed quote stays
        {"C:\\Norva.exe\u3000%1", "C:\\Norva.exe"},
        {"\u00A0C:\\Norva.exe\u0085", "C:\\Norva.exe"},
        {"a\tb", "a"},
        {"", ""},
        {" \u2003 ", ""},
    };
    for (const auto& c : cases)
        EXPECT_EQ(desktop::command_exe_path(c.value), c.path) << c.value;
}

// Just the exact ending ",0" is removed, and repeatedly: ",0,0" goes in two steps. ",10" ends in a
// zero but not in ",0", and a trailing blank hides the suffix, so both stay whole.
TEST(DesktopPaths, IconIndexSuffix)
{
    struct Case {
        const char* value;
        const char* trimmed;
    } cases[] = {
        {"C:\\Norva.exe,0", "C:\\Norva.exe"}, {"C:\\Norva.exe,0,0", "C:\\Norva.exe"},
        {"C:\\Norva.exe,1", "C:\\Norva.exe,1"}, {"C:\\Norva.exe,-1", "C:\\Norva.exe,-1"},
        {"C:\\Norva.exe,0 ", "C:\\Norva.exe,0 "}, {"C:\\Norva.exe,10", "C:\\Norva.exe,10"},
        {",0", ""}, {"C:\\Norva.exe", "C:\\Norva.exe"},
    };
    for (const auto& c : cases)
        EXPECT_EQ(desktop::trim_icon_index_suffix(c.value), c.trimmed) << c.value;
}

// To pass, a path must lead to an existing regular file with an accepted name, outside build and
// temporary folders. The Windows profile also wants the .exe ending, in any case, which is why
// plain "norva" passes on Linux alone.
TEST(DesktopPaths, RegistrableProgramFiles)
{
    test::TempDir dir;
    const auto norva = dir.write("apps/norva", "x");
    const auto upper = dir.write("apps/NORVA-Reader", "x");
    const auto exe = dir.write("apps/Norva.EXE", "x");
    const auto copy = dir.write("apps/reader", "x");
    // The folder carries a good program name, so its kind is the one reason to refuse it. It sits
    // beside the file Norva.EXE, so this test needs a file system that tells case apart.
    const auto folder = dir.mkdir("apps/norva.exe");
    const auto debug = dir.write("src/target/debug/norva", "x");
    const auto release = dir.write("src/Target/Release/norva", "x");
    const auto temp = dir.write("home/AppData/Local/Temp/x/norva", "x");
    // Linux treats the backslash as an ordinary character, yet the row expects a refusal: the
    // folder check splits at both separators under either profile.
    const auto backslashed = dir.write("src/a\\target\\debug/norva", "x");  // one folder named so
    // Folder names must match whole; "debugger" merely starts with "debug", so this copy stays
    // registrable.
    const auto near_miss = dir.write("src/target/debugger/norva", "x");
    std::filesystem::create_symlink(norva, dir / "apps/norva-link");
    // The target is never created, so the link has a good name but leads to no file. Links are
    // judged by what they lead to.
    std::filesystem::create_symlink(dir / "apps/gone", dir / "apps/norva-dangling");
    std::filesystem::create_symlink(folder, dir / "apps/norva-folder-link");

    struct Case {
        std::string path;
        bool on_linux;
        bool on_windows;
    } cases[] = {
        {norva, true, false},
        {upper, true, false},
        {exe, true, true},
        {copy, false, false},
        {folder, false, false},
        {debug, false, false},
        {release, false, false},
        {temp, false, false},
        {backslashed, false, false},
        {near_miss, true, false},
        {dir / "apps/norva-link", true, false},
        {dir / "apps/norva-dangling", false, false},
        {dir / "apps/norva-folder-link", false, false},
        {dir / "apps/missing-norva", false, false},
        {norva + "/", false, false},
        {" " + norva, false, false},  // the path is not trimmed
        {dir / "apps/../apps/norva", true, false},
        {"", false, false},
        {" \t", false, false},
    };
    for (const auto& c : cases) {
        EXPECT_EQ(desktop::is_registrable_exe(c.path, linux_profile), c.on_linux) << c.path;
        EXPECT_EQ(desktop::is_registrable_exe(c.path, windows_profile), c.on_windows) << c.path;
    }
}

TEST(DesktopPaths, ProgramsInThisProjectsBuildOutput)
{
    test::TempDir dir;
    dir.write("clone/CMakeLists.txt", "cmake_minimum_required(VERSION 3.20)\nproject(norva VERSION 0.7.21 LANGUAGES CXX)\n");
    const auto built = dir.write("clone/out/norva", "x");
    const auto deep = dir.write("clone/out/cmake/tests/norva", "x");
    dir.write("spaced/CMakeLists.txt", "PROJECT( Norva )\n");
    const auto spaced = dir.write("spaced/build/norva", "x");
    // Neither line may match: "norvax" only begins with the name, and the second line is a CMake
    // comment whose project is called "other".
    dir.write("other/CMakeLists.txt", "project(norvax)\n# project(other norva)\n");
    const auto other = dir.write("other/out/norva", "x");
    const auto installed = dir.write("home/.local/bin/norva", "x");
    dir.mkdir("odd/CMakeLists.txt");  // a folder where the file would be
    const auto odd = dir.write("odd/out/norva", "x");
    // The link lies outside the clone while its target is inside, so the answer has to come from
    // the target's folders and not from the link's own.
    std::filesystem::create_symlink(built, dir / "home/.local/bin/norva-link");

    struct Case {
        std::string path;
        bool build_output;
    } cases[] = {
        {built, true},
        {deep, true},
        {spaced, true},                          // any case, blanks inside the parenthesis
        {dir / "home/.local/bin/norva-link", true},  // a link to a built program
        {other, false},                          // another project's build output
        {installed, false},
        {odd, false},
        {dir / "clone/../home/.local/bin/norva", false},
        {"out/norva", false},                    // a relative path names no place
        {"", false},
    };
    for (const auto& c : cases) {
        EXPECT_EQ(desktop::is_build_output(c.path), c.build_output) << c.path;
        // A copy in the build output is usable for the registration only when it counts as installed.
        const bool file = c.path.starts_with('/');
        // For the built copy both flags are true: the default call expects true && !true, a
        // refusal, while the call with CountsAsInstalled expects a pass.
        EXPECT_EQ(desktop::is_registrable_exe(c.path), file && !c.build_output) << c.path;
        EXPECT_EQ(desktop::is_registrable_exe(c.path, linux_profile, desktop::BuildOutput::CountsAsInstalled), file)
            << c.path;
    }
}

// The word may stand anywhere in the name and in any ASCII case, but must be unbroken. The
// full-width "ｐ" is a different character and does not match.
TEST(DesktopPaths, PortableFileNames)
{
    for (const char* name : {"Norva-Portable.exe", "NORVA_PORTABLE.EXE", "portable.exe", "norva-portable", "xPORTABLEx"})
        EXPECT_TRUE(desktop::is_portable_file_name(name)) << name;
    for (const char* name : {"Norva.exe", "norva", "port-able", "portabl.exe", "ｐortable"})
        EXPECT_FALSE(desktop::is_portable_file_name(name)) << name;
    EXPECT_EQ(desktop::last_component("C:\\Apps/Norva\\Norva-Portable.exe", windows_profile), "Norva-Portable.exe");
    // Under the Linux profile a backslash belongs to the name, so "a\\b" stays one component,
    // whereas the Windows profile splits at both separators. A path that ends in a separator has
    // an empty last component.
    EXPECT_EQ(desktop::last_component("/opt/a\\b", linux_profile), "a\\b");
    EXPECT_EQ(desktop::last_component("/opt/", linux_profile), "");
}
