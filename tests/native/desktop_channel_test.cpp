// Portable or installed: the file-name rule, the machine-wide uninstall record and the
// fallback, with the diagnostic line each writes to standard error.
#include <gtest/gtest.h>

#include <cerrno>

#include "desktop/install_channel.hpp"
#include "desktop_fixture.hpp"

using namespace norva;
using platform::Hive;
using desktop::linux_profile;
using desktop::windows_profile;
using test::DesktopPlatform;

namespace {

// Seeds a fake registry with uninstall records and checks two answers drawn from it: the folder of
// an installed copy, and whether the running program is portable or installed. Table rows each get
// a fresh DesktopPlatform, so no record carries over from one row to the next. The location search
// runs under both platform profiles, since what counts as an absolute path differs between them.
// The channel test compares the returned word and the exact text captured from standard error, and
// the last test fixes which folder a program path yields.
const std::string uninstall = "SOFTWARE\\Microsoft\\Windows\\CurrentVersion\\Uninstall";

// One uninstall subkey to seed. An absent optional leaves the value out of the store, which is a
// different case from an empty string: "" writes an empty InstallLocation, {} writes none.
struct Record {
    std::string key;
    std::optional<std::string> display_name;
    std::optional<std::string> location;
};

// The hive is passed on every put because the fixture otherwise writes to the current user's hive,
// which the search ignores. ASSERT_TRUE returns from this helper only, so it does not end the
// calling test.
void add_records(DesktopPlatform& p, const std::vector<Record>& records)
{
    for (const auto& r : records) {
        ASSERT_TRUE(p.registry.create_key(Hive::LocalMachine, uninstall + "\\" + r.key).ok());
        if (r.display_name)
            p.put(uninstall + "\\" + r.key, "DisplayName", *r.display_name, Hive::LocalMachine);
        if (r.location)
            p.put(uninstall + "\\" + r.key, "InstallLocation", *r.location, Hive::LocalMachine);
    }
}

}  // namespace

TEST(InstallLocation, TheFirstNorvaRecordNamesTheFolder)
{
    // An empty expectation means no folder is found; the two profiles differ only in the
    // slash-rooted row. Quotes come off the ends before white space does, so a tab in front of the
    // quote leaves the quote in the text, and that is no absolute path. The first record whose
    // name is exactly "Norva" ends the search even when it has no location. A plain "linux" could
    // clash with the macro GCC predefines in its GNU dialects.
    struct Case {
        const char* name;
        std::vector<Record> records;
        std::optional<std::string> windows;
        std::optional<std::string> linux_;
    } cases[] = {
        {"quoted", {{"{A}", "Norva", "\"C:\\Program Files\\Norva\""}}, "C:\\Program Files\\Norva", "C:\\Program Files\\Norva"},
        {"kept as written", {{"{A}", "Norva", "c:/program files/norva\\"}}, "c:/program files/norva\\", "c:/program files/norva\\"},
        {"white space inside the quotes", {{"{A}", "Norva", "\"\" C:\\Norva\u3000\"\""}}, "C:\\Norva", "C:\\Norva"},
        {"white space outside the quotes", {{"{A}", "Norva", "\t\"C:\\Norva\" "}}, {}, {}},
        {"blank before the quote", {{"{A}", "Norva", " \"C:\\Norva\""}}, {}, {}},
        {"empty", {{"{A}", "Norva", ""}}, {}, {}},
        {"relative", {{"{A}", "Norva", "Program Files\\Norva"}}, {}, {}},
        {"bare name", {{"{A}", "Norva", "Norva"}}, {}, {}},
        {"drive without separator", {{"{A}", "Norva", "C:Norva"}}, {}, {}},
        {"UNC", {{"{A}", "Norva", "\\\\srv\\apps\\Norva"}}, "\\\\srv\\apps\\Norva", "\\\\srv\\apps\\Norva"},
        {"slash-rooted", {{"{A}", "Norva", "\"/opt/Norva\""}}, {}, "/opt/Norva"},
        {"no location", {{"{A}", "Norva", {}}}, {}, {}},
        {"other names",
         {{"{A}", "norva", "C:\\A"}, {"{B}", "Norva ", "C:\\B"}, {"{C}", "Norva 1.2", "C:\\C"}, {"{D}", {}, "C:\\D"}},
         {},
         {}},
        {"first of two wins", {{"{A}", "Norva", "C:\\First"}, {"{B}", "Norva", "C:\\Second"}}, "C:\\First", "C:\\First"},
        {"first of two has no location", {{"{A}", "Norva", {}}, {"{B}", "Norva", "C:\\Second"}}, {}, {}},
        {"the store's enumeration order", {{"b", "Norva", "C:\\B"}, {"A", "Norva", "C:\\A"}}, "C:\\A", "C:\\A"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        DesktopPlatform p;
        add_records(p, c.records);
        EXPECT_EQ(desktop::find_installed_location(p.registry, windows_profile), c.windows);
        EXPECT_EQ(desktop::find_installed_location(p.registry, linux_profile), c.linux_);
    }
}

TEST(InstallLocation, OnlyTheMachineWideRecordsCount)
{
    DesktopPlatform p;
    p.put(uninstall + "\\Norva", "DisplayName", "Norva");  // the current user's hive
    p.put(uninstall + "\\Norva", "InstallLocation", "/opt/Norva");
    EXPECT_EQ(desktop::find_installed_location(p.registry), std::nullopt);

    // "Bad" is enumerated ahead of "Good" and carries the same name, so getting Good's folder
    // below shows that the search went past the key it could not open.
    add_records(p, {{"Bad", "Norva", "/opt/Bad"}, {"Good", "Norva", "/opt/Norva"}});
    p.registry.fail("open_key", uninstall + "\\Bad", EACCES);  // an unreadable record is skipped
    EXPECT_EQ(desktop::find_installed_location(p.registry), "/opt/Norva");
    // The Good record is still in the store, so the empty answer comes from the failed enumeration
    // alone.
    p.registry.fail("subkeys", uninstall, EIO);  // a failed enumeration ends the search
    EXPECT_EQ(desktop::find_installed_location(p.registry), std::nullopt);

    DesktopPlatform gone;
    ASSERT_TRUE(gone.registry.delete_tree(Hive::LocalMachine, uninstall).ok());
    EXPECT_EQ(desktop::find_installed_location(gone.registry), std::nullopt);
}

TEST(InstallChannel, DecidesByNameThenRecordThenFallsBackAndSaysWhichOnStandardError)
{
    // Three rows of the rule end in the same word "portable", so only the line tells which step
    // decided: "/portable/norva" has to reach the fallback, as the folder's name does not count.
    // The first row also has a matching record, which shows that the file name is asked first.
    // Printed locations have backslashes but keep the record's letter case.
    struct Case {
        const char* name;
        std::optional<std::string> exe;
        std::optional<std::string> location;
        const char* channel;
        std::string line;
    } cases[] = {
        {"portable name", "/opt/Norva/Norva-Portable", "/opt/Norva", "portable",
         "[norva] R137: 文件名判据命中 portable (Norva-Portable)\n"},
        {"upper-case name", "/x/NORVA_PORTABLE.EXE", {}, "portable", "[norva] R137: 文件名判据命中 portable (NORVA_PORTABLE.EXE)\n"},
        {"portable folder only", "/portable/norva", {}, "portable", "[norva] R137: 兜底判定 portable\n"},
        {"record for the folder", "/opt/Norva/norva", "\"/opt/Norva\"", "installed",
         "[norva] R137: 注册表判据命中 installed (\\opt\\Norva)\n"},
        {"ASCII letter case", "/opt/Norva/norva", "/OPT/norva", "installed",
         "[norva] R137: 注册表判据命中 installed (\\OPT\\norva)\n"},
        {"backslash-rooted is not absolute", "/opt/Norva/norva", "\\opt\\Norva", "portable",
         "[norva] R137: 兜底判定 portable\n"},
        {"trailing separator", "/opt/Norva/norva", "/opt/Norva/", "portable", "[norva] R137: 兜底判定 portable\n"},
        {"non-ASCII letter case", "/opt/Nörva/norva", "/opt/NÖrva", "portable", "[norva] R137: 兜底判定 portable\n"},
        {"another folder", "/home/u/norva", "/opt/Norva", "portable", "[norva] R137: 兜底判定 portable\n"},
        {"program at the root", "/norva", "/", "installed", "[norva] R137: 注册表判据命中 installed (\\)\n"},
        {"no program path", {}, "/opt/Norva", "portable", "[norva] R137: 兜底判定 portable\n"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        DesktopPlatform p;
        // The fixture starts with a program path, so the row without one has to clear it.
        if (c.exe)
            p.fakes.process.exe = *c.exe;
        else
            p.fakes.process.exe.reset();
        if (c.location)
            add_records(p, {{"{6F1C}", "Norva", *c.location}});
        // Started after the seeding so that only the call's own output is compared. GoogleTest
        // allows one capture of standard error at a time, so each must be fetched before the next
        // row starts another.
        testing::internal::CaptureStderr();
        const auto channel = desktop::get_install_channel(p.fakes.process, p.registry);
        const auto err = testing::internal::GetCapturedStderr();
        EXPECT_EQ(channel, c.channel);
        EXPECT_EQ(err, c.line);
    }
}

TEST(InstallChannel, TheProgramFolderIsTheLandedExeDir)
{
    test::FakeProcessInfo process;
    process.exe = "/norva";
    EXPECT_EQ(platform::exe_dir(process), std::filesystem::path("/"));
    process.exe = "/opt/Norva/norva";
    EXPECT_EQ(platform::exe_dir(process), std::filesystem::path("/opt/Norva"));
    // The parent of a bare name is an empty path; it is answered as no folder at all, which keeps
    // it from being compared with a record.
    process.exe = "norva";
    EXPECT_EQ(platform::exe_dir(process), std::nullopt);
}
