// How the association and the context-menu entry reach the Linux desktop: through the
// freedesktop.org files every desktop reads. A desktop entry for the program in the user's
// applications folder makes file managers offer it for Markdown files ("Open With"), and a
// default in the user's mimeapps.list makes it the program that opens them. The registry
// store stays the record of both switches; these files are what the desktop sees.
#pragma once

#include <filesystem>
#include <optional>
#include <string>
#include <string_view>

#include "framework/result.hpp"
#include "platform/platform.hpp"

namespace norva::desktop {

// The program's desktop entry id and the type it opens.
inline constexpr std::string_view desktop_entry_id = "com.norva.app.desktop";
inline constexpr std::string_view markdown_type = "text/markdown";

// The user's folders: $XDG_DATA_HOME/applications and $XDG_CONFIG_HOME, each falling back to
// its place under $HOME when the variable is unset or not absolute.
struct DesktopFolders {
    std::filesystem::path applications;
    std::filesystem::path config;

    std::filesystem::path entry() const { return applications / desktop_entry_id; }
    std::filesystem::path mimeapps() const { return config / "mimeapps.list"; }
};
// Nothing when neither the variables nor HOME give an absolute folder.
std::optional<DesktopFolders> desktop_folders(platform::Environment& env);

// ---- Text of the files ------------------------------------------------------------------

// The program path as the first argument of an Exec line: quoted, with the characters the
// quoting reserves escaped, "%" doubled, and then the value escapes of the entry format.
std::string exec_argument(std::string_view program);
// The program an Exec value names: its first argument with the escapes undone.
std::string exec_program(std::string_view exec);

// The whole desktop entry for the program at `program`.
std::string desktop_entry_text(std::string_view program);
// The Exec value of a desktop entry's main group; nothing when it has none.
std::optional<std::string> entry_exec(std::string_view entry);

// mimeapps.list edits, made as the desktop's own tools make them: every other line is kept.
// The first desktop id of `type` in [Default Applications]; nothing when none is set.
std::optional<std::string> default_application(std::string_view mimeapps, std::string_view type);
// The text with `id` as the default of `type` (the existing line replaced, else one added to
// the section, else the section added at the end).
std::string with_default_application(std::string_view mimeapps, std::string_view type, std::string_view id);
// The text without `id` among the defaults of `type` (another program's id stays); nothing
// when `id` was not there.
std::optional<std::string> without_default_application(std::string_view mimeapps, std::string_view type,
                                                       std::string_view id);

// ---- The files themselves ---------------------------------------------------------------

// Writes the desktop entry for the running program (atomic replace).
Result<void> install_desktop_entry(platform::Platform& platform, std::string_view program);
// Removes the program's desktop entry; an absent one counts as removed.
Result<void> remove_desktop_entry(platform::Platform& platform);
// Makes the program the user's default for Markdown files in mimeapps.list.
Result<void> set_markdown_default(platform::Platform& platform);
// Takes the program out of the user's defaults for Markdown files; another program's stays.
// When that leaves no default and `replaced` names the one the program took, it comes back.
Result<void> clear_markdown_default(platform::Platform& platform, std::string_view replaced);

// The user's default for Markdown files (the first desktop id named); nothing when none.
std::optional<std::string> markdown_default(platform::Environment& env);
// The program the desktop entry starts: nothing when there is no entry; "" when it names none.
std::optional<std::string> desktop_entry_program(platform::Environment& env);

}  // namespace norva::desktop
