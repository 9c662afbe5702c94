// The migration with the real child-process runner and a stand-in "powershell" on PATH that
// plays the launcher and the elevated script in one of several modes.
#include <gtest/gtest.h>

#include <stdlib.h>
#include <sys/stat.h>

#include "legacy_fixture.hpp"
#include "desktop/legacy_migration.hpp"

using namespace norva;
using test::LegacyMachine;

namespace {

// Reads the script path from the launcher ($4), the verdict path from the script, and acts
// as $FAKE_PS_MODE says.
constexpr const char* fake_powershell = R"(#!/bin/sh
launcher="$4"
script=$(printf '%s\n' "$launcher" | sed -n "s/^  \$p = \[char\]34 + '\(.*\)' + \[char\]34\$/\1/p")
out=$(sed -n "s/^\[System.IO.File\]::WriteAllText('\(.*\)', \$verdict.*/\1/p" "$script")
case "$FAKE_PS_MODE" in
  ok) printf 'NORVA_MIGRATE_OK' > "$out" ;;
  fail) printf 'NORVA_MIGRATE_FAIL:/a|/b' > "$out"; echo "NORVA_MIGRATE_FAIL:/a|/b" ;;
  cancel) echo "The operation was canceled by the user."; exit 1 ;;
  chinese) echo "操作已被用户取消。" >&2; exit 1 ;;
  silent) exit 0 ;;
  garbage) printf 'Start-Process: something else' > "$out" ;;
esac
exit 0
)";

class FakePowershell {
public:
    explicit FakePowershell(test::TempDir& root) : m_saved_path(getenv("PATH") ? getenv("PATH") : "")
    {
        const std::string bin = root.mkdir("bin");
        root.write("bin/powershell", fake_powershell);
        ::chmod((bin + "/powershell").c_str(), 0755);
        m_with = bin + ":" + m_saved_path;
        // An existing directory with no programs in it. In the "missing" mode it replaces the
        // whole PATH, so an installed powershell cannot be found either.
        m_without = root.mkdir("empty-bin");
    }
    ~FakePowershell()
    {
        ::setenv("PATH", m_saved_path.c_str(), 1);
        ::unsetenv("FAKE_PS_MODE");
    }
    // Must be called before the migration runs, since the constructor only prepares the
    // directories and leaves PATH as it was.
    void mode(const std::string& name)
    {
        ::setenv("FAKE_PS_MODE", name.c_str(), 1);
        ::setenv("PATH", name == "missing" ? m_without.c_str() : m_with.c_str(), 1);
    }

private:
    std::string m_saved_path, m_with, m_without;
};

}  // namespace

TEST(LegacyMigrationWithChildProcess, EveryModeGetsItsOneAnswer)
{
    const std::string refused = "清理未完成：管理员授权窗口被关闭或拒绝，请重新点击「立即清理」并在弹窗中点击「是」";
    const std::string not_run = "清理未完成：清理脚本未能运行（可能被安全软件拦截或提权失败），可稍后重试";
    struct Case {
        const char* mode;
        // Nothing here means that the migration must succeed and leave no log.
        std::optional<std::string> message;  // without the log suffix
        // How often the migration waits on the clock for the verdict file.
        int sleeps;
        const char* logged;                  // in the log's diagnostic line
    };
    // The two refusals differ in language and stream, one on standard output and one on standard
    // error, yet give the same message. "silent" exits with 0 and writes no verdict, so all 200
    // waits are used up, while "garbage" does write a file and is answered at once.
    const Case cases[] = {
        {"ok", std::nullopt, 0, ""},
        {"fail", "清理失败（残留项）：/a|/b，可稍后重试", 0, "diagnostic=NORVA_MIGRATE_FAIL:/a|/b\n"},
        {"cancel", refused, 0, "diagnostic=The operation was canceled by the user.\n"},
        {"chinese", refused, 0, "diagnostic=操作已被用户取消。\n"},
        {"silent", not_run, 200, "verdict=\"\"\ndiagnostic=\n"},
        {"garbage", not_run, 0, "verdict=\"Start-Process: something else\"\n"},
        // Nothing started, so no verdict can come: answered without waiting.
        {"missing", not_run, 0, "diagnostic=父进程启动 powershell 失败: No such file or directory (os error 2)\n"},
    };
    for (const auto& c : cases) {
        LegacyMachine m;
        FakePowershell powershell(m.root);
        powershell.mode(c.mode);
        platform::LinuxChildProcesses children;
        platform::Platform bundle{m.fakes.registry, m.fakes.shell,   m.fakes.process, m.fakes.env,
                                  m.fakes.elevation, children,       m.fakes.clock,   m.fakes.machine};
        m.copy_in(m.machine_dir);
        int sleeps = 0;
        m.fakes.clock.on_sleep = [&] { ++sleeps; };

        auto outcome = desktop::migrate_legacy_install(bundle);
        // The names of the log, the script and the verdict file carry the process id, here 77.
        const std::string log = m.temp + "/norva-migrate-diag-77.log";
        if (!c.message) {
            EXPECT_TRUE(outcome.ok()) << c.mode << ": " << outcome.error();
            EXPECT_FALSE(test::exists(log)) << c.mode;
        } else {
            ASSERT_FALSE(outcome.ok()) << c.mode;
            EXPECT_EQ(outcome.error(), *c.message + "（诊断日志：" + log + "）") << c.mode;
            EXPECT_NE(test::read_all(log).find(c.logged), std::string::npos) << c.mode << "\n" << test::read_all(log);
        }
        EXPECT_EQ(sleeps, c.sleeps) << c.mode;
        // The script and the verdict file must be gone after each case, the failed ones included;
        // only the log may stay.
        EXPECT_FALSE(test::exists(m.temp + "/norva-migrate-77.ps1")) << c.mode;
        EXPECT_FALSE(test::exists(m.temp + "/norva-migrate-out-77.txt")) << c.mode;
    }
}
