// Removing an older installation with fakes for the registry, the process, the elevation and
// the launcher: the per-user phase, the policy refusal, the targets, the guards, the skipped
// elevation, the wait on a virtual clock and the judging of the verdict.
#include <gtest/gtest.h>

#include <cerrno>
#include <condition_variable>
#include <mutex>
#include <thread>

#include "core/dispatcher.hpp"
#include "fakes.hpp"
#include "legacy_fixture.hpp"
#include "desktop/cleanup_script.hpp"
#include "desktop/legacy_migration.hpp"

using namespace norva;
using platform::Hive;
using test::LegacyMachine;
using test::exists;
using test::read_all;

namespace {

// These texts are compared as whole strings, so a change of wording in the migration has to be
// repeated here. They stand for a prompt that was closed or declined, a script that left no usable
// verdict, and a system that elevates without asking.
const std::string refused = "清理未完成：管理员授权窗口被关闭或拒绝，请重新点击「立即清理」并在弹窗中点击「是」";
const std::string not_run = "清理未完成：清理脚本未能运行（可能被安全软件拦截或提权失败），可稍后重试";
const std::string silent = "当前系统对管理员静默提升（不弹授权框），请右键以管理员身份运行 Norva 后重试";
const std::string policy_key = "SOFTWARE\\Microsoft\\Windows\\CurrentVersion\\Policies\\System";
// Whenever the tests expect registry keys in the script, they expect both of these together, even
// where just one of them, or neither, was created.
const std::vector<std::string> machine_keys = {std::string(desktop::machine_uninstall_drive_key),
                                               std::string(desktop::machine_program_drive_key)};

// The script path inside the launcher text, read back from its single-quoted literal.
std::string script_path_of(const std::string& launcher)
{
    // The literal sits between two [char]34 pieces, which put double quotes around the path when
    // the launcher runs. The search relies on this exact spelling in the launcher text.
    const std::string open = "[char]34 + '";
    size_t begin = launcher.find(open) + open.size();
    size_t end = launcher.find("' + [char]34", begin);
    std::string quoted = launcher.substr(begin, end - begin);
    std::string path;
    for (size_t i = 0; i < quoted.size(); ++i) {
        path += quoted[i];
        // Inside a single-quoted literal a quote is written twice. One is kept and its twin
        // skipped, so a''b is read back as a'b.
        if (quoted[i] == '\'')
            ++i;
    }
    return path;
}

// Stands in for the launcher and the elevated run: keeps the script it was given and writes
// `verdict` (unless none) to the verdict file, printing `output`.
struct ElevatedRun {
    // The answer set in the constructor captures `this`, so the object has to stay in place and
    // outlive every migrate() call on its machine. The fields are read when the launcher is
    // called, which lets a test change the verdict or the output after construction.
    LegacyMachine& m;
    std::optional<std::string> verdict = std::string("NORVA_MIGRATE_OK");
    std::string output, error_output;
    std::string script_bytes;
    // The 77 is the process id that the fixture sets; the script, verdict and log names all carry
    // it.
    std::string verdict_path() const { return m.temp + "/norva-migrate-out-77.txt"; }

    explicit ElevatedRun(LegacyMachine& machine) : m(machine)
    {
        m.fakes.children.answer = [this](const test::FakeChildProcesses::Call& call) {
            // The script has to be read during the call, because the migration deletes it
            // afterwards. Argument 3 is the launcher text, after "-NoProfile", "-NonInteractive"
            // and "-Command".
            script_bytes = read_all(script_path_of(call.args.at(3)));
            // The verdict is in place before the launcher returns, so the migration normally finds
            // it without waiting. With no verdict set, the file is not created and the migration
            // starts to poll.
            if (verdict)
                m.file(verdict_path(), *verdict);
            return platform::SysResult<platform::ChildOutput>(platform::ChildOutput{0, output, error_output});
        };
    }
    // The expected bytes come from the same builders that the desktop code provides. The tests
    // therefore check which files, folders and keys are listed, and in what order, but not the
    // wording of the script.
    std::string expected_script(const std::vector<std::string>& files, const std::vector<std::string>& folders,
                                const std::vector<std::string>& keys) const
    {
        return desktop::script_file_bytes(desktop::build_cleanup_script(files, folders, keys, verdict_path()));
    }
};

// Turns the outcome round for easy comparison: nullopt is success, otherwise the value is the
// error message.
std::optional<std::string> migrate(LegacyMachine& m)
{
    auto outcome = desktop::migrate_legacy_install(m.bundle);
    if (outcome)
        return std::nullopt;
    return outcome.error();
}

// The suffix is part of the message only when a diagnostic log was really written, so tests
// without a log compare against the bare message.
std::string with_log(const std::string& message, const LegacyMachine& m)
{
    return message + "（诊断日志：" + m.temp + "/norva-migrate-diag-77.log）";
}

}  // namespace

TEST(LegacyMigration, PerUserFailuresAreListedInOrderAfterEverythingWasTried)
{
    LegacyMachine m;
    ElevatedRun run(m);
    m.user_leftovers();
    // A folder where the desktop shortcut is expected cannot be deleted as a file.
    std::filesystem::remove(m.user_desktop);
    // Writing a file below the shortcut's path turns that path into a folder with content, which
    // gives the first of two failures. The second is the EIO set for the registry key further
    // down.
    m.file(m.user_desktop + "/inside");
    m.key(Hive::CurrentUser, "Software\\Microsoft\\Windows\\CurrentVersion\\Uninstall\\Norva");
    m.key(Hive::CurrentUser, "Software\\Norva\\Capabilities");
    m.fakes.registry.fail("delete_tree", "Software\\Norva", EIO);

    // The failures are joined in the order they were met, the shortcut before the key. A path is
    // listed alone, while a registry key carries the system's error text in brackets.
    EXPECT_EQ(migrate(m), "清理失败（残留项）：" + m.user_desktop + "；Software\\Norva (" + platform::system_error_text(EIO) +
                              ")，可稍后重试");
    // These three were deleted although the shortcut beside them failed, so one failure does not
    // stop the per-user phase.
    EXPECT_FALSE(exists(m.user_start));
    EXPECT_FALSE(exists(m.user_dir));
    EXPECT_FALSE(m.has_key(Hive::CurrentUser, "Software\\Microsoft\\Windows\\CurrentVersion\\Uninstall\\Norva"));
    EXPECT_TRUE(m.fakes.children.calls.empty());  // nothing machine-wide follows
}

TEST(LegacyMigration, PerUserLeftoversGoAndTheCapabilityRecordWithThem)
{
    LegacyMachine m;
    ElevatedRun run(m);
    m.user_leftovers();
    m.key(Hive::CurrentUser, "Software\\Norva\\Capabilities");
    m.key(Hive::CurrentUser, "Software\\RegisteredApplications");
    // With the running copy registered in the machine-wide folder there is nothing left to elevate
    // for, which leaves the per-user phase as the only one with work to do.
    m.run_from(m.copy_in(m.machine_dir));
    m.record(m.machine_dir);

    EXPECT_EQ(migrate(m), std::nullopt);
    for (const auto& path : {m.user_dir, m.user_start, m.user_desktop})
        EXPECT_FALSE(exists(path)) << path;
    EXPECT_FALSE(m.has_key(Hive::CurrentUser, "Software\\Norva"));
    // This key is shared with other programs, so it must survive when the program's own tree is
    // removed.
    EXPECT_TRUE(m.has_key(Hive::CurrentUser, "Software\\RegisteredApplications"));
    EXPECT_TRUE(m.fakes.children.calls.empty());
}

TEST(LegacyMigration, SilentElevationPolicyIsRefusedUnlessAlreadyElevated)
{
    // The members `policy_key` and `refused` hide the constants of the same names inside this
    // struct only. In the loop below, plain `policy_key` is the registry path, while c.policy_key
    // says whether that key exists.
    struct Case {
        bool elevated;
        std::optional<platform::RegValue> enable_lua, consent;
        bool policy_key = true;
        bool refused;
    };
    using platform::RegValue;
    RegValue big_endian_zero{platform::RegType::DwordBigEndian, {}, {}, 0};
    RegValue four_bytes{platform::RegType::Binary, {}, {}, 0, {1, 0, 0, 0}};
    // A refusal needs three things at once: no elevation yet, EnableLUA equal to 1, and a consent
    // value of 0. A missing EnableLUA counts as 1, so the second row is refused. A missing consent
    // value counts as 5, so the seventh row goes on. The comparison is exact: EnableLUA 2 in the
    // sixth row is not 1, and the run proceeds.
    const Case cases[] = {
        {false, RegValue::dword(1), RegValue::dword(0), true, true},
        {false, std::nullopt, RegValue::dword(0), true, true},
        {false, RegValue::dword(1), big_endian_zero, true, true},
        {false, four_bytes, RegValue::dword(0), true, true},  // not a number: counts as 1
        {false, RegValue::dword(0), RegValue::dword(0), true, false},
        {false, RegValue::dword(2), RegValue::dword(0), true, false},
        {false, RegValue::dword(1), std::nullopt, true, false},
        {false, RegValue::dword(1), RegValue::dword(5), true, false},
        {false, RegValue::sz("1"), RegValue::sz("0"), true, false},  // text counts as missing: 1 and 5
        {false, std::nullopt, std::nullopt, false, false},
        {true, RegValue::dword(1), RegValue::dword(0), true, false},
    };
    for (size_t i = 0; i < std::size(cases); ++i) {
        const Case& c = cases[i];
        LegacyMachine m;
        ElevatedRun run(m);
        m.copy_in(m.user_dir);
        // The machine-wide copy gives the elevated run something to do. Without it no row would
        // launch anything, and the call count could not tell a refusal from a run.
        m.copy_in(m.machine_dir);
        m.fakes.elevation.elevated = c.elevated;
        (void)m.fakes.registry.delete_tree(Hive::LocalMachine, policy_key);  // a fresh hive holds 1 and 5
        // The key is recreated empty, so a value that a row leaves out is really missing and the
        // defaults are put to the test.
        if (c.policy_key)
            m.key(Hive::LocalMachine, policy_key);
        if (c.enable_lua)
            (void)m.fakes.registry.set_value(Hive::LocalMachine, policy_key, "EnableLUA", *c.enable_lua);
        if (c.consent)
            (void)m.fakes.registry.set_value(Hive::LocalMachine, policy_key, "ConsentPromptBehaviorAdmin", *c.consent);

        // The default verdict is a success, so every row that is not refused ends without a
        // message.
        EXPECT_EQ(migrate(m), c.refused ? std::optional(silent) : std::nullopt) << i;
        EXPECT_EQ(m.fakes.children.calls.size(), c.refused ? 0u : 1u) << i;
        // The per-user copy goes before the policy is read.
        EXPECT_FALSE(exists(m.user_dir)) << i;
    }
}

TEST(LegacyMigration, TargetsAndTheRunningCopyMark)
{
    // `lists` returns files, folders and keys, in that order. No value at all means that nothing
    // may be launched, whereas an empty inner list means a launch with nothing of that kind. It
    // takes the machine because the paths lie in a temporary folder that differs from case to
    // case.
    struct Case {
        const char* name;
        std::function<void(LegacyMachine&)> setup;
        // What the script lists; nothing when no elevated run is expected.
        std::function<std::optional<std::vector<std::vector<std::string>>>(LegacyMachine&)> lists;
    };
    using Lists = std::vector<std::vector<std::string>>;
    const Case cases[] = {
        {"the running copy is the only machine-wide copy: no run, no temporary file",
         [](LegacyMachine& m) {
             // The shortcuts made before the setup still exist here. They belong to the running
             // copy, so they are no reason to elevate.
             m.run_from(m.copy_in(m.machine_dir));
             m.record(m.machine_dir);
         },
         [](LegacyMachine&) { return std::optional<Lists>(); }},
        {"the running copy is registered elsewhere, an older copy in the default folder: only that folder",
         [](LegacyMachine& m) {
             const std::string other = m.root / "D/Norva";
             m.run_from(m.copy_in(other));
             m.record(other);
             // The registered copy is the one running, so its shortcuts and keys must not reach
             // the script. Only the default folder, which nobody runs from, is left to delete.
             m.copy_in(m.machine_dir);
         },
         [](LegacyMachine& m) { return std::optional<Lists>({{}, {m.machine_dir}, {}}); }},
        {"a portable copy and no machine-wide folder: shortcuts and keys only",
         [](LegacyMachine& m) { m.key(Hive::LocalMachine, "SOFTWARE\\Norva"); },
         [](LegacyMachine& m) {
             return std::optional<Lists>({{m.machine_start, m.machine_desktop}, {}, machine_keys});
         }},
        {"the running program's folder is unknown: every candidate holding Norva.exe",
         [](LegacyMachine& m) {
             const std::string other = m.root / "D/Norva";
             m.copy_in(other);
             m.record(other);
             m.copy_in(m.machine_dir);
             m.fakes.process.exe.reset();
         },
         [](LegacyMachine& m) {
             // The registered folder comes first, as in the candidate list. With no running path,
             // nothing can be kept back as the program's own.
             return std::optional<Lists>({{m.machine_start, m.machine_desktop}, {m.root / "D/Norva", m.machine_dir}, machine_keys});
         }},
        {"a registered folder without a program file is not compared, so it does not mark the running copy",
         [](LegacyMachine& m) {
             const std::string other = m.root / "D/Norva";
             // The folder is left empty on purpose: it exists and is registered, yet without a
             // program file it is neither listed nor taken for the running copy.
             std::filesystem::create_directories(other);
             m.record(other);
         },
         [](LegacyMachine& m) {
             return std::optional<Lists>({{m.machine_start, m.machine_desktop}, {}, machine_keys});
         }},
        {"installed under this platform's file name in its registered folder: its own record is kept",
         [](LegacyMachine& m) {
             // The file is called "norva" and not "Norva.exe", so the copy has to be recognised by
             // the folder it runs from. Otherwise its own record and shortcuts would be listed for
             // deletion.
             m.run_from(m.machine_dir, "norva");
             m.record(m.machine_dir);
             m.key(Hive::LocalMachine, "SOFTWARE\\Norva");
         },
         [](LegacyMachine&) { return std::optional<Lists>(); }},
    };
    for (const auto& c : cases) {
        LegacyMachine m;
        ElevatedRun run(m);
        m.machine_shortcuts();
        c.setup(m);
        auto lists = c.lists(m);
        EXPECT_EQ(migrate(m), std::nullopt) << c.name;
        if (!lists) {
            EXPECT_TRUE(m.fakes.children.calls.empty()) << c.name;
            // An empty temporary folder shows that the decision not to elevate is made without
            // leaving a script or verdict file behind.
            EXPECT_TRUE(std::filesystem::is_empty(m.temp)) << c.name;
            continue;
        }
        ASSERT_EQ(m.fakes.children.calls.size(), 1u) << c.name;
        const auto& call = m.fakes.children.calls[0];
        EXPECT_EQ(call.program, "powershell");
        EXPECT_EQ(call.args, (std::vector<std::string>{"-NoProfile", "-NonInteractive", "-Command",
                                                       desktop::build_elevated_launcher(m.temp + "/norva-migrate-77.ps1")}));
        EXPECT_EQ(run.script_bytes, run.expected_script((*lists)[0], (*lists)[1], (*lists)[2])) << c.name;
        // The script and the verdict file are gone afterwards; no log after success.
        EXPECT_TRUE(std::filesystem::is_empty(m.temp)) << c.name;
    }
}

TEST(LegacyMigration, GuardedFoldersAreNeverDeletedOrListed)
{
    LegacyMachine m;
    ElevatedRun run(m);
    // The per-user folder is the running copy's own.
    m.run_from(m.copy_in(m.user_dir));
    // The record names the folder a variable names, and that folder holds a Norva.exe.
    m.copy_in(m.program_files);
    // The guard takes only the folder out of the lists. The shortcuts and keys still go, so the
    // run is launched and succeeds.
    m.record(m.program_files);
    m.key(Hive::LocalMachine, "SOFTWARE\\Norva");
    EXPECT_EQ(migrate(m), std::nullopt);
    EXPECT_TRUE(exists(m.user_dir + "/Norva.exe"));
    EXPECT_TRUE(exists(m.program_files + "/Norva.exe"));
    // No shortcut was created on this machine, yet both paths are expected. Once there is a reason
    // to elevate, the script lists them by location and not because they were seen on disk.
    EXPECT_EQ(run.script_bytes, run.expected_script({m.machine_start, m.machine_desktop}, {}, machine_keys));

    // The home folder as the registered folder.
    LegacyMachine h;
    ElevatedRun home_run(h);
    h.copy_in(h.home);
    // The home folder passes the test for a program file, since it holds a Norva.exe. Only the
    // guard stands between it and a recursive delete.
    h.record(h.home);
    h.machine_shortcuts();
    EXPECT_EQ(migrate(h), std::nullopt);
    EXPECT_TRUE(exists(h.home + "/Norva.exe"));
    EXPECT_EQ(home_run.script_bytes, home_run.expected_script({h.machine_start, h.machine_desktop}, {}, machine_keys));

    // A relative default folder, which would be found in the working folder.
    LegacyMachine r;
    ElevatedRun relative_run(r);
    const std::string work = r.root.mkdir("work");
    r.copy_in(work + "/relative/Norva");
    // From the working folder set below, "relative/Norva" leads to a real copy with a program
    // file. Its absence from the script therefore comes from refusing relative paths, not from
    // failing to find it.
    r.fakes.env.vars["ProgramFiles"] = "relative";
    r.machine_shortcuts();
    const auto before = std::filesystem::current_path();
    // The change affects the whole process, so it is undone straight after the call, before any
    // assertion on the result and before the temporary folder goes.
    std::filesystem::current_path(work);
    EXPECT_EQ(migrate(r), std::nullopt);
    std::filesystem::current_path(before);
    EXPECT_TRUE(exists(work + "/relative/Norva/Norva.exe"));
    EXPECT_EQ(relative_run.script_bytes,
              relative_run.expected_script({r.machine_start, r.machine_desktop}, {}, machine_keys));
}

TEST(LegacyMigration, NothingMachineWideExistsSoNothingIsElevated)
{
    LegacyMachine m;
    // Only per-user leftovers exist and the running copy is a portable one. The per-user phase
    // does its work and no prompt is raised for an elevation that would have nothing to delete.
    ElevatedRun run(m);
    m.user_leftovers();
    // Unset variables give no paths at all, so nothing is relative to the working folder.
    m.fakes.env.vars.erase("PUBLIC");
    EXPECT_EQ(migrate(m), std::nullopt);
    EXPECT_TRUE(m.fakes.children.calls.empty());
    EXPECT_TRUE(std::filesystem::is_empty(m.temp));
    EXPECT_FALSE(exists(m.user_dir));
}

TEST(LegacyMigration, JudgesTheVerdict)
{
    struct Case {
        std::string verdict;
        bool cancelled;
        std::optional<std::string> message;
    };
    const std::string failed = "清理失败（残留项）：";
    // The success mark counts wherever it stands, but the failure mark only at the start of a
    // line, which is why two leading spaces lead to `not_run`. Failure wins when both are present.
    // Leading byte order marks are dropped, even two of them. The detail runs to the end of its
    // line, is trimmed and loses a repeated mark, so "FAIL:FAIL: a b" after the prefix yields "a
    // b".
    const Case cases[] = {
        {"NORVA_MIGRATE_OK", false, std::nullopt},
        {"\uFEFFNORVA_MIGRATE_OK\r\n", false, std::nullopt},
        {"\uFEFF\uFEFFNORVA_MIGRATE_FAIL:a|b", false, failed + "a|b，可稍后重试"},
        {"noise NORVA_MIGRATE_OK noise", false, std::nullopt},
        {"NORVA_MIGRATE_OK\nNORVA_MIGRATE_FAIL:C:\\x", false, failed + "C:\\x，可稍后重试"},
        {"NORVA_MIGRATE_FAIL:   \r\n", false, failed + "，可稍后重试"},
        {"NORVA_MIGRATE_FAIL:NORVA_MIGRATE_FAIL: a b \r\nmore", false, failed + "a b，可稍后重试"},
        {"  NORVA_MIGRATE_FAIL:x", false, not_run},
        {"x NORVA_MIGRATE_FAIL:y", true, refused},
        {"", false, not_run},
        {"", true, refused},
        {"NORVA_MIGRATE_OK", true, std::nullopt},
    };
    // The cancelled flag matters only when the text holds no usable mark. An empty verdict then
    // gives `refused` instead of `not_run`, while a success mark still means success.
    for (const auto& c : cases)
        EXPECT_EQ(desktop::judge_verdict(c.verdict, c.cancelled), c.message) << c.verdict;

    // Case does not matter and both English spellings are accepted, as is the Chinese wording.
    // "Cancel" alone is too short to count.
    const std::pair<std::string, bool> outputs[] = {
        {"The operation was canceled by the user.", true},
        {"CANCELLED", true},
        {"操作已被用户取消。", true},
        {"Cancel", false},
        {"", false},
    };
    for (const auto& [output, cancelled] : outputs)
        EXPECT_EQ(desktop::is_cancelled(output), cancelled) << output;
}

TEST(LegacyMigration, WaitsSixtySecondsForAVerdictThatIsBlankOrNotText)
{
    // Both files exist but count as no verdict yet. The second contains the success mark, but 0xFF
    // and 0xFE are never valid in UTF-8, so the content as a whole is rejected.
    for (std::string verdict : {std::string(" \r\n"), std::string("\xFF\xFE NORVA_MIGRATE_OK")}) {
        LegacyMachine m;
        ElevatedRun run(m);
        run.verdict = verdict;
        m.copy_in(m.machine_dir);
        int sleeps = 0;
        m.fakes.clock.on_sleep = [&] { ++sleeps; };
        const auto start = m.fakes.clock.now();
        EXPECT_EQ(migrate(m), with_log(not_run, m));
        // 200 sleeps that cover at least 60 seconds mean an average step of 300 ms or more. The
        // clock is virtual, so the test itself does not take that long.
        EXPECT_EQ(sleeps, 200);
        EXPECT_GE(m.fakes.clock.now() - start, std::chrono::seconds(60));
        // Only the log remains.
        EXPECT_FALSE(exists(run.verdict_path()));
        EXPECT_FALSE(exists(m.temp + "/norva-migrate-77.ps1"));
        // The log shows an empty verdict although the file had bytes in it, because it records
        // what was accepted and not what was on disk.
        EXPECT_EQ(read_all(m.temp + "/norva-migrate-diag-77.log"),
                  "script_path=" + m.temp + "/norva-migrate-77.ps1\nout_path=" + run.verdict_path() +
                      "\nverdict=\"\"\ndiagnostic=\n");
    }
}

TEST(LegacyMigration, AVerdictWrittenDuringTheWaitEndsIt)
{
    LegacyMachine m;
    ElevatedRun run(m);
    // Nothing is written when the launcher returns, so the first look finds no file and the
    // migration has to wait.
    run.verdict.reset();
    run.output = "out\n";
    run.error_output = "err \xFF";
    m.copy_in(m.machine_dir);
    int sleeps = 0;
    m.fakes.clock.on_sleep = [&] {
        // The verdict appears during the third sleep. The file is looked at after each sleep, so
        // no fourth one follows.
        if (++sleeps == 3)
            m.file(run.verdict_path(), "NORVA_MIGRATE_FAIL:" + m.machine_dir);
    };
    EXPECT_EQ(migrate(m), with_log("清理失败（残留项）：" + m.machine_dir + "，可稍后重试", m));
    EXPECT_EQ(sleeps, 3);
    // The diagnostic holds standard output followed by error output. The stray 0xFF byte is
    // replaced with U+FFFD, which keeps the log valid text.
    EXPECT_EQ(read_all(m.temp + "/norva-migrate-diag-77.log"),
              "script_path=" + m.temp + "/norva-migrate-77.ps1\nout_path=" + run.verdict_path() +
                  "\nverdict=\"NORVA_MIGRATE_FAIL:" + m.machine_dir + "\"\ndiagnostic=out\nerr \uFFFD\n");
}

TEST(LegacyMigration, ACancelledPromptIsAnsweredWithoutWaitingOrReading)
{
    LegacyMachine m;
    ElevatedRun run(m);
    // The verdict left at its default is a success mark. Had it been read, migrate() would return
    // nullopt, so the refusal proves that the launcher's output decided the matter.
    run.output = "The operation was canceled by the user.\r\n";  // and a verdict that is never read
    m.copy_in(m.machine_dir);
    int sleeps = 0;
    m.fakes.clock.on_sleep = [&] { ++sleeps; };
    EXPECT_EQ(migrate(m), with_log(refused, m));
    EXPECT_EQ(sleeps, 0);
    // The verdict file is removed on this path too, although its content was never used.
    EXPECT_FALSE(exists(run.verdict_path()));
    EXPECT_NE(read_all(m.temp + "/norva-migrate-diag-77.log").find("verdict=\"\"\ndiagnostic=The operation was canceled"),
              std::string::npos);
}

TEST(LegacyMigration, ALauncherThatCannotStartIsRecordedAndAnsweredAtOnce)
{
    LegacyMachine m;
    // The launcher itself fails here, so no script can have run and no verdict can ever come.
    // Waiting the full minute would be pointless, and the unchanged clock below confirms that it
    // does not happen.
    m.fakes.children.answer = [](const test::FakeChildProcesses::Call&) {
        return platform::SysResult<platform::ChildOutput>(platform::SystemError{ENOENT});
    };
    m.copy_in(m.machine_dir);
    int sleeps = 0;
    m.fakes.clock.on_sleep = [&] { ++sleeps; };
    const auto start = m.fakes.clock.now();
    EXPECT_EQ(migrate(m), with_log(not_run, m));
    EXPECT_EQ(sleeps, 0);
    EXPECT_EQ(m.fakes.clock.now(), start);
    // The reason for the failed start goes into the log, while the user sees the general message.
    // The error text comes from the same platform function, so the test does not depend on the
    // system's wording.
    EXPECT_NE(read_all(m.temp + "/norva-migrate-diag-77.log")
                  .find("diagnostic=父进程启动 powershell 失败: " + platform::system_error_text(ENOENT) + "\n"),
              std::string::npos);
}

TEST(LegacyMigration, WithoutALogTheMessageHasNoSuffix)
{
    LegacyMachine m;
    ElevatedRun run(m);
    run.verdict = "NORVA_MIGRATE_FAIL:x";
    m.copy_in(m.machine_dir);
    // A folder where the log is to be written.
    std::filesystem::create_directories(m.temp + "/norva-migrate-diag-77.log/inside");
    // A folder cannot be opened as a file, so no log is written. The message must then not point
    // to one, but the failure from the verdict is still reported in full.
    EXPECT_EQ(migrate(m), "清理失败（残留项）：x，可稍后重试");
}

TEST(LegacyMigration, AScriptThatCannotBeWrittenEndsTheRun)
{
    LegacyMachine m;
    ElevatedRun run(m);
    m.copy_in(m.machine_dir);
    // The names depend only on the process id, so a second call in the same process meets the
    // files of the first. If this old success mark stayed, it could be taken for the answer of a
    // run that never started.
    m.file(run.verdict_path(), "NORVA_MIGRATE_OK");  // left by an earlier call
    // A folder at the script's path makes the write fail with EISDIR.
    std::filesystem::create_directories(m.temp + "/norva-migrate-77.ps1");
    EXPECT_EQ(migrate(m), "写入迁移脚本失败: " + platform::system_error_text(EISDIR));
    EXPECT_FALSE(exists(run.verdict_path()));
    EXPECT_TRUE(m.fakes.children.calls.empty());
    EXPECT_FALSE(exists(m.temp + "/norva-migrate-diag-77.log"));

    // A temporary folder that cannot be made.
    LegacyMachine n;
    n.copy_in(n.machine_dir);
    // The parent of the temporary folder is a regular file, so creating the folder fails with
    // ENOTDIR. The error is reported with the same prefix as a failed write.
    n.fakes.process.temp = n.file(n.root / "not-a-folder") + "/sub";
    EXPECT_EQ(migrate(n), "写入迁移脚本失败: " + platform::system_error_text(ENOTDIR));
}

TEST(LegacyMigration, TheCommandsAnswerOnceAndTheMigrationOffTheMainThread)
{
    test::TestContext t;
    // Without variables there are no install paths, so the detection finds nothing and the
    // migration has nothing to delete. Both commands then have fixed answers.
    t.platform.env.vars.clear();
    core::Dispatcher dispatcher(t.context);
    // Shared ownership keeps this alive for the responder even if an answer arrives after the wait
    // has timed out.
    struct Answer {
        std::mutex mutex;
        std::condition_variable done;
        int count = 0;
        std::thread::id thread;
        std::string body;
    };
    auto call = [&](const std::string& name) {
        auto answer = std::make_shared<Answer>();
        // The responder tells when it is destroyed: once the dispatcher and its task have let go
        // of it, no further answer can come, and the count is final.
        struct Release {
            std::mutex mutex;
            std::condition_variable gone;
            bool released = false;
        };
        auto release = std::make_shared<Release>();
        // The responder is deleted before the signal is given, so an answer sent from its
        // destructor would still be counted. The lambda holds its own reference to `release`,
        // which therefore outlives the last user of the responder.
        auto signal_release = [release](fw::Responder* dropped) {
            delete dropped;
            std::lock_guard lock(release->mutex);
            release->released = true;
            release->gone.notify_all();
        };
        std::shared_ptr<fw::Responder> responder(new fw::Responder([answer](Result<Json> r) {
            std::lock_guard lock(answer->mutex);
            ++answer->count;
            answer->thread = std::this_thread::get_id();
            answer->body = r.ok() ? r.value().dump() : r.error();
            answer->done.notify_all();
        }), signal_release);
        // The responder is moved into the request so that the test keeps no reference. A copy held
        // here would stop it from ever being released, and the wait below would run out.
        EXPECT_TRUE(dispatcher.invoke({name, Json::object(), "main", std::move(responder)}));
        std::unique_lock lock(answer->mutex);
        answer->done.wait_for(lock, std::chrono::seconds(10), [&] { return answer->count > 0; });
        // The responder's callback takes this same mutex. If it stayed locked, a second answer
        // would block, the responder would not be dropped, and the wait for its release could not
        // finish.
        lock.unlock();
        // A guard against a hang, not a bound on speed.
        std::unique_lock released(release->mutex);
        EXPECT_TRUE(release->gone.wait_for(released, std::chrono::seconds(60), [&] { return release->released; }));
        // The responder is gone by now, so nothing writes to the answer any more and the callers
        // can read its fields without the lock.
        return answer;
    };
    auto detected = call("detect_legacy_install");
    EXPECT_EQ(detected->count, 1);
    EXPECT_EQ(detected->body,
              R"({"install_dir":false,"start_menu_lnk":false,"desktop_lnk":false,"uninstall_reg":false,"user_dir":false,"user_lnk":false})");
    auto migrated = call("migrate_legacy_install");
    EXPECT_EQ(migrated->count, 1);
    // A successful migration carries no value, which reaches the caller as JSON null. An error
    // would show its message here instead.
    EXPECT_EQ(migrated->body, "null");
    EXPECT_NE(migrated->thread, std::this_thread::get_id());
}
