/*
 * Turns lists of paths and registry keys into PowerShell source text and formats the log text
 * about a run. build_cleanup_script works in layers: each list becomes an array literal with its
 * items escaped, and loop wraps that array in a foreach that deletes and then checks again. The
 * generated loops share one script variable, $failures, from which the tail of the script forms
 * the verdict and the exit code. The functions themselves keep no state, run nothing and can be
 * called in any order.
 */
#include "desktop/cleanup_script.hpp"

#include <glib.h>

#include <fmt/format.h>

namespace norva::desktop {

namespace {

// The UTF-8 forms of the characters PowerShell takes for a single quote.
constexpr std::string_view single_quotes[] = {"'", "\u2018", "\u2019", "\u201A", "\u201B"};

// Gives the byte length of the quote at the front, 1 for the ASCII one and 3 for a typographic
// one, so that the caller can copy and skip the whole character. 0 means the text starts with
// something else.
size_t single_quote_length(std::string_view text)
{
    for (auto quote : single_quotes) {
        if (text.starts_with(quote))
            return quote.size();
    }
    return 0;
}

// `list` goes in as PowerShell source, so it must already be an array literal, and $failures must
// be set before the loop runs. Remove-Item's errors are silenced; the second Test-Path decides
// whether an item counts as failed. Doubled braces are fmt's way to print one.
std::string loop(std::string_view variable, std::string_view list, bool recurse)
{
    const std::string v(variable);
    return fmt::format("foreach (${} in {}) {{\n"
                       "  if (Test-Path -LiteralPath ${}) {{ Remove-Item -LiteralPath ${}{} -Force -ErrorAction "
                       "SilentlyContinue; if (Test-Path -LiteralPath ${}) {{ $failures += ${} }} }}\n"
                       "}}\n",
                       v, list, v, v, recurse ? " -Recurse" : "", v, v);
}

bool needs_escape(gunichar c)
{
    // The plain blank is itself a space separator, so it has to pass before the switch; a no-break
    // space still gets escaped.
    if (c == ' ')
        return false;
    switch (g_unichar_type(c)) {
    case G_UNICODE_CONTROL:
    case G_UNICODE_FORMAT:
    case G_UNICODE_UNASSIGNED:
    case G_UNICODE_PRIVATE_USE:
    case G_UNICODE_SURROGATE:
    case G_UNICODE_LINE_SEPARATOR:
    case G_UNICODE_PARAGRAPH_SEPARATOR:
    case G_UNICODE_SPACE_SEPARATOR:
    case G_UNICODE_NON_SPACING_MARK:
    case G_UNICODE_SPACING_MARK:
    case G_UNICODE_ENCLOSING_MARK:
        return true;
    default:
        return false;
    }
}

}  // namespace

std::string escape_single_quotes(std::string_view text)
{
    std::string out;
    out.reserve(text.size());
    while (!text.empty()) {
        if (size_t n = single_quote_length(text)) {
            out.append(text.substr(0, n));
            out.append(text.substr(0, n));
            text.remove_prefix(n);
        } else {
            // Copying byte by byte is sound in UTF-8, since no quote form can begin in the middle
            // of another character. "it's" comes out as "it''s".
            out.push_back(text.front());
            text.remove_prefix(1);
        }
    }
    return out;
}

std::string powershell_array_literal(const std::vector<std::string>& items)
{
    if (items.empty())
        return "@()";
    std::string joined;
    for (size_t i = 0; i < items.size(); ++i) {
        if (i > 0)
            joined += ",\n";
        joined += fmt::format("  '{}'", escape_single_quotes(items[i]));
    }
    return fmt::format("@(\n{}\n)", joined);
}

std::string build_cleanup_script(const std::vector<std::string>& files, const std::vector<std::string>& folders,
                                 const std::vector<std::string>& keys, std::string_view verdict_path)
{
    std::string script = "$ErrorActionPreference = 'Continue'\n"
                         "$failures = @()\n";
    // Only folders and keys are removed with -Recurse, because they can hold children.
    script += loop("l", powershell_array_literal(files), false);
    script += loop("d", powershell_array_literal(folders), true);
    script += loop("k", powershell_array_literal(keys), true);
    // These literals repeat verdict_ok_marker and verdict_fail_marker from the header and must
    // change with them. Two leftovers C:\a and C:\b give "NORVA_MIGRATE_FAIL:C:\a|C:\b".
    script += "if ($failures.Count -gt 0) {\n"
              "  $verdict = 'NORVA_MIGRATE_FAIL:' + ($failures -join '|')\n"
              "} else {\n"
              "  $verdict = 'NORVA_MIGRATE_OK'\n"
              "}\n";
    // UTF8Encoding($false) writes no byte-order mark, so the verdict file begins directly with its
    // marker.
    script += fmt::format("[System.IO.File]::WriteAllText('{}', $verdict, (New-Object System.Text.UTF8Encoding($false)))\n",
                          escape_single_quotes(verdict_path));
    script += "Write-Output $verdict\n"
              "if ($failures.Count -gt 0) { exit 1 }\n"
              "exit 0\n";
    return script;
}

std::string script_file_bytes(std::string_view script) { return "\xEF\xBB\xBF" + std::string(script); }

std::string build_elevated_launcher(std::string_view script_path)
{
    // [char]34 supplies the double quotes, which keeps them out of the launcher's fixed text. Exit
    // code 0 says only that the elevated process started and ended, as its own exit code is not
    // read here; the outcome is in the verdict file. A start that fails, as when the elevation
    // prompt is declined, reaches the catch block.
    return fmt::format("try {{\n"
                       "  $p = [char]34 + '{}' + [char]34\n"
                       "  Start-Process -FilePath 'powershell' -Verb RunAs -Wait -ArgumentList "
                       "'-NoProfile','-ExecutionPolicy','Bypass','-File',$p;\n"
                       "  exit 0\n"
                       "}} catch {{\n"
                       "  Write-Output $_.Exception.Message\n"
                       "  exit 1\n"
                       "}}",
                       escape_single_quotes(script_path));
}

std::string script_file_name(uint32_t pid) { return fmt::format("norva-migrate-{}.ps1", pid); }
std::string verdict_file_name(uint32_t pid) { return fmt::format("norva-migrate-out-{}.txt", pid); }
std::string diagnostic_log_name(uint32_t pid) { return fmt::format("norva-migrate-diag-{}.log", pid); }

std::string quoted_for_log(std::string_view text)
{
    std::string out = "\"";
    const char* p = text.data();
    const char* end = p + text.size();
    while (p < end) {
        if (*p == '\0') {  // the validating reader stops at NUL
            out += "\\0";
            ++p;
            continue;
        }
        gunichar c = g_utf8_get_char_validated(p, end - p);
        // GLib returns -1 for an invalid sequence and -2 for one cut off by the end of the text.
        if (c == static_cast<gunichar>(-1) || c == static_cast<gunichar>(-2)) {
            // Not UTF-8: the byte goes out as U+FFFD.
            out += "\uFFFD";
            // Only one byte is skipped, so decoding resumes at the next one and a broken sequence
            // may yield several U+FFFD.
            ++p;
            continue;
        }
        const char* next = g_utf8_next_char(p);
        switch (c) {
        case '\\': out += "\\\\"; break;
        case '"': out += "\\\""; break;
        case '\t': out += "\\t"; break;
        case '\r': out += "\\r"; break;
        case '\n': out += "\\n"; break;
        default:
            if (needs_escape(c))
                out += fmt::format("\\u{{{:x}}}", static_cast<uint32_t>(c));
            else
                out.append(p, next);
        }
        p = next;
    }
    out += "\"";
    return out;
}

std::string diagnostic_log_text(std::string_view script_path, std::string_view verdict_path, std::string_view verdict,
                                std::string_view launcher_output)
{
    // Only the verdict is quoted; line feeds in the launcher's output go into the log as they are.
    return fmt::format("script_path={}\nout_path={}\nverdict={}\ndiagnostic={}\n", script_path, verdict_path,
                       quoted_for_log(verdict), launcher_output);
}

}  // namespace norva::desktop
