// The ".md" file association of the current user: turning the registration on and off,
// telling whether ".md" opens with this program, and writing the registration again when
// the program path it names no longer names a usable copy.
#pragma once

#include <string>

#include "framework/result.hpp"
#include "platform/platform.hpp"

namespace norva::desktop {

inline constexpr const char* prog_id = "Norva.md";

// The running program's full path as text (bytes that are not UTF-8 become U+FFFD), from
// which every registry value naming the program is formed.
Result<std::string> exe_path_text(platform::ProcessInfo& process);

// Whether the running program may be registered with the desktop: not while it runs from
// this project's build output (unless the platform counts that as installed).
bool may_register_running_program(platform::Platform& platform);

// The running program's path as `exe_path_text` gives it, for a registration to name; fails
// with a message while the program may not be registered.
Result<std::string> program_to_register(platform::Platform& platform);

// "\"{exe}\",0" and "\"{exe}\" \"%1\"".
std::string icon_value(std::string_view exe);
std::string open_command_value(std::string_view exe);

// What turning on does with a default for Markdown files that the user gave another program
// on the desktop: the settings switch takes it (and keeps it to give back when turned off),
// the first run's registration leaves it in place.
enum class TheirDefault { Take, Keep };

// Turns the registration on (the class "Norva.md" with its icon and open command, the
// ".md" default, the capability record and its RegisteredApplications entry; on the desktop,
// the program's desktop entry and, as `their_default` says, its default for Markdown files) or
// off (the desktop entry and the program's default go too, and the default the program took
// comes back; a default the user chose since stays), then tells the shell that associations
// changed. A failing step ends the call with its message; nothing written before it is undone.
Result<void> register_file_association(platform::Platform& platform, bool enabled,
                                       TheirDefault their_default = TheirDefault::Take);

// The shell's association-changed notice alone.
void notify_file_association(platform::Platform& platform);

// Whether ".md" opens with this program: the user's shell choice when there is one (the
// desktop's default for Markdown files counts as that choice), else the ".md" class
// default. Never fails.
bool is_file_associated(platform::Platform& platform);

// When ".md" is this program's and the registered open command or icon, or the desktop
// entry's program, no longer names a usable copy (or the entry is missing), registers the
// running program again. True when it did, false when it left the registration alone; a
// default that names another program is the user's choice and is left alone.
Result<bool> repair_file_association(platform::Platform& platform);

// When the program's desktop entry exists (for either switch) and its Exec names a program
// that is no longer a usable copy, writes it again for the running program. True when it did.
Result<bool> repair_desktop_entry(platform::Platform& platform);

}  // namespace norva::desktop
