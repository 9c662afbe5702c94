// The text and path rules of the desktop integration. The rules were made for Windows paths
// ("C:\Apps\Norva.exe", "\\server\share"), and the pure ones keep that form on every
// platform; what differs between platforms (which separators split a path, what counts as
// absolute, how executables are named) is a `PathProfile`.
#pragma once

#include <string>
#include <string_view>

namespace norva::desktop {

struct PathProfile {
    // The separator that joins folder and file names; the Windows profile also splits on "/".
    char separator;
    // Executable file names end with this (compared without regard to ASCII letter case).
    std::string_view exe_suffix;
    // Whether a path starting with "/" is absolute.
    bool slash_rooted;
};

inline constexpr PathProfile windows_profile{'\\', ".exe", false};
inline constexpr PathProfile linux_profile{'/', "", true};
// The profile of the platform the program runs on.
inline constexpr PathProfile host_profile = linux_profile;

// ASCII letters A-Z folded onto a-z; every other character unchanged.
std::string ascii_lower(std::string_view text);

// The path's text with every "/" replaced by "\".
std::string normalize_path(std::string_view path);

// Whether two paths name the same folder: equal after normalize_path, with ASCII letters
// compared without regard to case and every other character compared exactly.
bool same_path(std::string_view a, std::string_view b);

// Absolute: a drive letter, a colon and a separator; a UNC (\\server\share), device (\\.\)
// or verbatim (\\?\) prefix; with a slash-rooted profile also "/...".
bool is_absolute_path(std::string_view path, const PathProfile& profile);

// The text after the path's last separator ("" when the path ends in one).
std::string_view last_component(std::string_view path, const PathProfile& profile);

// The program path at the head of a registry command or icon value: the text between the
// first two double quotes when the trimmed value starts with one and a second follows,
// otherwise the first run of non-white-space characters.
std::string command_exe_path(std::string_view value);

// The text without every trailing ",0" (the icon index of the first icon).
std::string_view trim_icon_index_suffix(std::string_view text);

// Whether a program lies in this project's own build output: a folder above it holds the
// project's CMakeLists.txt (one that declares project "norva"). Such a copy is a guest of
// its source tree, gone with it, and is never registered with the desktop.
bool is_build_output(std::string_view program);

// How a copy in this project's build output counts: refused, or (automated runs that check
// the registration of the copy they run) as an installed copy.
enum class BuildOutput { Refused, CountsAsInstalled };

// Whether a registered program path names a usable copy of the program: an existing
// regular file (links followed) outside build-output and temporary folders, whose file
// name starts with "norva" and ends with the profile's executable suffix.
bool is_registrable_exe(std::string_view path, const PathProfile& profile = host_profile,
                        BuildOutput build_output = BuildOutput::Refused);

// Whether an executable's file name marks a portable copy (it holds "portable" in any case).
bool is_portable_file_name(std::string_view file_name);

}  // namespace norva::desktop
