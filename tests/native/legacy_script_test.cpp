// The texts handed to PowerShell for the machine-wide clean-up, compared whole: quoted
// literals, the script, the launcher, the script file's bytes and the diagnostic log.
#include <gtest/gtest.h>

#include "desktop/cleanup_script.hpp"

using namespace norva::desktop;

// PowerShell accepts the curly quotes U+2018, U+2019, U+201A and U+201B as single quotes too, so
// inside a literal each must be doubled with itself. A path such as O’Neil would otherwise end its
// string early and break the script.
TEST(CleanupScript, ArrayLiteralsQuoteEveryKindOfSingleQuote)
{
    struct Case {
        std::vector<std::string> items;
        std::string literal;
    };
    // An empty list stays on one line as @(), which a foreach loop runs over zero times. Otherwise
    // each item has its own line, with a comma after all but the last.
    const Case cases[] = {
        {{}, "@()"},
        {{"C:\\A"}, "@(\n  'C:\\A'\n)"},
        {{"C:\\A", "O'Neil"}, "@(\n  'C:\\A',\n  'O''Neil'\n)"},
        {{"a\u2018b"}, "@(\n  'a\u2018\u2018b'\n)"},
        {{"O\u2019Neil"}, "@(\n  'O\u2019\u2019Neil'\n)"},
        {{"a\u201Ab"}, "@(\n  'a\u201A\u201Ab'\n)"},
        {{"a\u201Bb"}, "@(\n  'a\u201B\u201Bb'\n)"},
        // Neighbours of the quote characters and double quotes stay as they are.
        {{"\u2017\u201C\"x"}, "@(\n  '\u2017\u201C\"x'\n)"},
    };
    for (const auto& c : cases)
        EXPECT_EQ(powershell_array_literal(c.items), c.literal);
}

namespace {

// The script's fixed lines, shared by the two golden texts below.
const std::string head = "$ErrorActionPreference = 'Continue'\n"
                         "$failures = @()\n";
// Errors of Remove-Item are silenced, so the second Test-Path decides: what still exists
// afterwards is a failure, and what was never there is not. -LiteralPath keeps brackets in a path
// from acting as wildcards. The last brace closes the foreach line that each test puts in front.
const std::string file_removal =
    "  if (Test-Path -LiteralPath $l) { Remove-Item -LiteralPath $l -Force -ErrorAction SilentlyContinue; if (Test-Path -LiteralPath $l) { $failures += $l } }\n"
    "}\n";
// Differs from the file loop in -Recurse, without which a folder that has contents would not go
// quietly.
const std::string folder_removal =
    "  if (Test-Path -LiteralPath $d) { Remove-Item -LiteralPath $d -Recurse -Force -ErrorAction SilentlyContinue; if (Test-Path -LiteralPath $d) { $failures += $d } }\n"
    "}\n";
// Registry keys are removed with the same commands as folders, because PowerShell shows the
// registry as a drive (HKLM:).
const std::string key_removal =
    "  if (Test-Path -LiteralPath $k) { Remove-Item -LiteralPath $k -Recurse -Force -ErrorAction SilentlyContinue; if (Test-Path -LiteralPath $k) { $failures += $k } }\n"
    "}\n";
const std::string verdict = "if ($failures.Count -gt 0) {\n"
                            "  $verdict = 'NORVA_MIGRATE_FAIL:' + ($failures -join '|')\n"
                            "} else {\n"
                            "  $verdict = 'NORVA_MIGRATE_OK'\n"
                            "}\n";
// Comes after the verdict file is written, so the file is already there when the script ends with
// either exit code.
const std::string tail = "Write-Output $verdict\n"
                         "if ($failures.Count -gt 0) { exit 1 }\n"
                         "exit 0\n";

}  // namespace

TEST(CleanupScript, FullAndEmptyScripts)
{
    // With nothing to remove the three loops stay in the text, $failures stays empty and the
    // verdict is the OK one. UTF8Encoding($false) writes no byte order mark, so the verdict file
    // begins with the verdict's own first letter.
    EXPECT_EQ(build_cleanup_script({}, {}, {}, "/tmp/x/out.txt"),
              head + "foreach ($l in @()) {\n" + file_removal + "foreach ($d in @()) {\n" + folder_removal +
                  "foreach ($k in @()) {\n" + key_removal + verdict +
                  "[System.IO.File]::WriteAllText('/tmp/x/out.txt', $verdict, (New-Object System.Text.UTF8Encoding($false)))\n" +
                  tail);

    // The folder has a curly quote and the verdict path a straight one, so the doubling is checked
    // both in the lists and in the WriteAllText line.
    const std::string full = build_cleanup_script({"/p/Start Menu/Norva.lnk", "/pub/Desktop/Norva.lnk"},
                                                  {"/opt/O\u2019Neil/Norva"},
                                                  {std::string(machine_uninstall_drive_key), std::string(machine_program_drive_key)},
                                                  "/tmp/O'Neil/norva-migrate-out-7.txt");
    EXPECT_EQ(full, head +
                        "foreach ($l in @(\n"
                        "  '/p/Start Menu/Norva.lnk',\n"
                        "  '/pub/Desktop/Norva.lnk'\n"
                        ")) {\n" +
                        file_removal +
                        "foreach ($d in @(\n"
                        "  '/opt/O\u2019\u2019Neil/Norva'\n"
                        ")) {\n" +
                        folder_removal +
                        "foreach ($k in @(\n"
                        "  'HKLM:\\SOFTWARE\\Microsoft\\Windows\\CurrentVersion\\Uninstall\\Norva',\n"
                        "  'HKLM:\\SOFTWARE\\Norva'\n"
                        ")) {\n" +
                        key_removal + verdict +
                        "[System.IO.File]::WriteAllText('/tmp/O''Neil/norva-migrate-out-7.txt', $verdict, (New-Object System.Text.UTF8Encoding($false)))\n" +
                        tail);
    // Lines end in a bare line feed throughout, although the script is meant for Windows.
    EXPECT_EQ(full.find('\r'), std::string::npos);
}

TEST(CleanupScript, TheFileStartsWithAByteOrderMark)
{
    // Windows PowerShell reads a script without this mark in the system's ANSI code page, which
    // would garble paths outside ASCII. The expected literal is split in two because a hex escape
    // takes in every hex digit that follows, and the "e" of "exit" is one.
    EXPECT_EQ(script_file_bytes("exit 0\n"), "\xEF\xBB\xBF" "exit 0\n");
}

TEST(CleanupScript, LauncherQuotesThePathForTheArgumentList)
{
    EXPECT_EQ(build_elevated_launcher("/tmp/a b/O'Neil\u2019s/norva-migrate-7.ps1"),
              "try {\n"
              "  $p = [char]34 + '/tmp/a b/O''Neil\u2019\u2019s/norva-migrate-7.ps1' + [char]34\n"
              "  Start-Process -FilePath 'powershell' -Verb RunAs -Wait -ArgumentList '-NoProfile','-ExecutionPolicy','Bypass','-File',$p;\n"
              "  exit 0\n"
              "} catch {\n"
              "  Write-Output $_.Exception.Message\n"
              "  exit 1\n"
              "}");
}

TEST(CleanupScript, TemporaryFileNamesCarryTheProcessId)
{
    // The process id keeps two running instances from writing to each other's files.
    EXPECT_EQ(script_file_name(42), "norva-migrate-42.ps1");
    EXPECT_EQ(verdict_file_name(42), "norva-migrate-out-42.txt");
    EXPECT_EQ(diagnostic_log_name(42), "norva-migrate-diag-42.log");
}

TEST(CleanupScript, LogEscapesControlAndCombiningCharacters)
{
    struct Case {
        std::string text;
        std::string quoted;
    };
    const Case cases[] = {
        {"", "\"\""},
        {"NORVA_MIGRATE_OK\r\n", "\"NORVA_MIGRATE_OK\\r\\n\""},
        {std::string("a\0b\tc", 5), "\"a\\0b\\tc\""},
        {"\x01\x1f\x7f", "\"\\u{1}\\u{1f}\\u{7f}\""},
        {"x\u0085y", "\"x\\u{85}y\""},
        {"e\u0301", "\"e\\u{301}\""},
        {"\\\"'", "\"\\\\\\\"'\""},
        {"清理 失败", "\"清理 失败\""},
    };
    for (const auto& c : cases)
        EXPECT_EQ(quoted_for_log(c.text), c.quoted) << c.quoted;

    // Only the verdict is quoted. The diagnostic text goes in as it is, line breaks included, and
    // therefore comes last, followed by one line feed.
    EXPECT_EQ(diagnostic_log_text("/t/s.ps1", "/t/o.txt", "bad\n", "line one\nline two"),
              "script_path=/t/s.ps1\nout_path=/t/o.txt\nverdict=\"bad\\n\"\ndiagnostic=line one\nline two\n");
}
