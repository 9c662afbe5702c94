// The texts that cross into PowerShell for the machine-wide clean-up of an older
// installation: quoted literals, the clean-up script, the launcher that runs it elevated,
// the names of the three temporary files and the diagnostic log. Pure text builders.
#pragma once

#include <cstdint>
#include <string>
#include <string_view>
#include <vector>

namespace norva::desktop {

// The key paths the elevated script removes, in PowerShell's registry-drive form.
inline constexpr std::string_view machine_uninstall_drive_key = "HKLM:\\SOFTWARE\\Microsoft\\Windows\\CurrentVersion\\Uninstall\\Norva";
inline constexpr std::string_view machine_program_drive_key = "HKLM:\\SOFTWARE\\Norva";

// Markers of the verdict file.
inline constexpr std::string_view verdict_ok_marker = "NORVA_MIGRATE_OK";
inline constexpr std::string_view verdict_fail_marker = "NORVA_MIGRATE_FAIL:";

// Every character PowerShell reads as a single quote (U+0027, U+2018, U+2019, U+201A,
// U+201B) doubled, so that a single-quoted literal holds the text unchanged and cannot be
// ended early by a typographic quote in a path.
std::string escape_single_quotes(std::string_view text);

// "@()" for no items; otherwise "@(\n" + the items as "  '{}'" joined by ",\n" + "\n)".
std::string powershell_array_literal(const std::vector<std::string>& items);

// The clean-up script: removes the files, folders and registry keys that exist, then writes
// "NORVA_MIGRATE_OK" or "NORVA_MIGRATE_FAIL:{items joined by |}" to the verdict file.
// Lines end with a line feed only.
std::string build_cleanup_script(const std::vector<std::string>& files, const std::vector<std::string>& folders,
                                 const std::vector<std::string>& keys, std::string_view verdict_path);

// The script file's bytes: a UTF-8 byte-order mark, then the script. Windows PowerShell 5.1
// reads a file without the mark in the ANSI code page and would mangle non-ASCII paths.
std::string script_file_bytes(std::string_view script);

// The "-Command" text that starts an elevated PowerShell on the script file and waits for
// it. The path is wrapped in double quotes inside the argument, since Start-Process joins
// its argument list with blanks and a path holding a blank would split in two.
std::string build_elevated_launcher(std::string_view script_path);

// The temporary files' names for a process id.
std::string script_file_name(uint32_t pid);
std::string verdict_file_name(uint32_t pid);
std::string diagnostic_log_name(uint32_t pid);

// The text in double quotes with backslash escapes: \\ \" \t \r \n \0; any other character
// that is not printable, or that combines with the one before it, as \u{hex}.
std::string quoted_for_log(std::string_view text);

// The diagnostic log: "script_path=", "out_path=", "verdict=" (quoted) and "diagnostic="
// lines, each ending with a line feed.
std::string diagnostic_log_text(std::string_view script_path, std::string_view verdict_path, std::string_view verdict,
                                std::string_view launcher_output);

}  // namespace norva::desktop
