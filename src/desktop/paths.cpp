/*
 * Holds the path rules the desktop code shares: comparing, splitting and classifying paths, and
 * deciding which executables may be registered. Most helpers work on the text alone, with
 * PathProfile choosing the separator and root rules. is_registrable_exe goes to the disk, and
 * through is_build_output it also searches the parent folders for this project's CMakeLists.txt.
 */
#include "desktop/paths.hpp"

#include <sys/stat.h>

#include <filesystem>

#include "files/path_names.hpp"
#include "files/unicode_text.hpp"
#include "platform/whole_file.hpp"

namespace norva::desktop {

namespace {

bool is_separator(char c) { return c == '\\' || c == '/'; }

bool is_ascii_letter(char c) { return (c >= 'A' && c <= 'Z') || (c >= 'a' && c <= 'z'); }

// Folders whose copies are build output or unpacked temporary files, never a copy to register.
constexpr std::string_view unusable_folders[] = {"\\target\\debug\\", "\\target\\release\\", "\\appdata\\local\\temp\\"};

// Whether `file` is this project's CMakeLists.txt: it declares project "norva" (CMake's
// command names are case-insensitive).
bool declares_this_project(const std::filesystem::path& file)
{
    auto text = platform::read_whole_file(file.string(), 1 << 20);
    if (!text)
        return false;
    const std::string folded = ascii_lower(*text);
    for (size_t at = folded.find("project("); at != std::string::npos; at = folded.find("project(", at + 1)) {
        // Eight is the length of "project(". After blanks, the name must be followed by a space, a
        // closing bracket or a line feed, so "project(Norva VERSION 1)" matches and
        // "project(norva-tools)" does not.
        std::string_view rest = std::string_view(folded).substr(at + 8);
        while (!rest.empty() && (rest.front() == ' ' || rest.front() == '\t'))
            rest.remove_prefix(1);
        if (rest.starts_with("norva") && rest.size() > 5 && (rest[5] == ' ' || rest[5] == ')' || rest[5] == '\n'))
            return true;
    }
    return false;
}

}  // namespace

bool is_build_output(std::string_view program)
{
    namespace fs = std::filesystem;
    if (!fs::path(program).is_absolute())
        return false;
    // Links are followed: a link elsewhere to a program in the build output is that program.
    std::error_code error;
    fs::path path = fs::weakly_canonical(fs::path(program), error);
    if (error)
        path = fs::path(program).lexically_normal();
    // For /src/norva/build/bin/norva this looks in bin, build and then /src/norva, where the
    // project file ends the search.
    for (fs::path folder = path.parent_path(); !folder.empty(); folder = folder.parent_path()) {
        if (declares_this_project(folder / "CMakeLists.txt"))
            return true;
        // The parent of a root is the root itself, so without this break the loop would never end.
        if (folder == folder.root_path())
            break;
    }
    return false;
}

std::string ascii_lower(std::string_view text)
{
    std::string out(text);
    for (char& c : out) {
        // Bytes outside A to Z stay untouched, which keeps UTF-8 sequences and the length of the
        // text intact.
        if (c >= 'A' && c <= 'Z')
            c = static_cast<char>(c + ('a' - 'A'));
    }
    return out;
}

std::string normalize_path(std::string_view path)
{
    std::string out(path);
    for (char& c : out) {
        if (c == '/')
            c = '\\';
    }
    return out;
}

bool same_path(std::string_view a, std::string_view b)
{
    // A comparison of text only: "C:/Apps/Norva" equals "c:\apps\norva", but links and ".." are
    // not resolved.
    return ascii_lower(normalize_path(a)) == ascii_lower(normalize_path(b));
}

bool is_absolute_path(std::string_view path, const PathProfile& profile)
{
    if (profile.slash_rooted && path.starts_with('/'))
        return true;
    // The separator is required, because "C:file" is relative to the current folder of that drive.
    if (path.size() >= 3 && is_ascii_letter(path[0]) && path[1] == ':' && is_separator(path[2]))
        return true;
    if (path.size() < 2 || !is_separator(path[0]) || !is_separator(path[1]))
        return false;
    if (path.starts_with("\\\\?\\"))  // verbatim
        return true;
    std::string_view rest = path.substr(2);
    if (rest.size() >= 2 && rest[0] == '.' && is_separator(rest[1]))  // device
        return true;
    // UNC: a server name and a share name.
    size_t server_end = 0;
    while (server_end < rest.size() && !is_separator(rest[server_end]))
        ++server_end;
    if (server_end == 0 || server_end == rest.size())
        return false;
    // In "\\srv\share" the server ends at 3 and a share character follows, so it is absolute;
    // "\\srv\" has nothing after the separator and is not.
    return server_end + 1 < rest.size() && !is_separator(rest[server_end + 1]);
}

std::string_view last_component(std::string_view path, const PathProfile& profile)
{
    size_t cut = profile.separator == '\\' ? path.find_last_of("\\/") : path.rfind(profile.separator);
    // A path ending in a separator gives an empty name, which callers check for.
    return cut == std::string_view::npos ? path : path.substr(cut + 1);
}

std::string command_exe_path(std::string_view value)
{
    std::string_view text = files::trim_space(value);
    if (text.starts_with('"')) {
        size_t close = text.find('"', 1);
        // Quotes let the path hold spaces: "C:\My Apps\Norva.exe" "%1" gives C:\My Apps\Norva.exe.
        // Without a closing quote the rule for unquoted text applies, which stops at the first
        // white space.
        if (close != std::string_view::npos)
            return std::string(text.substr(1, close - 1));
    }
    size_t end = 0;
    while (end < text.size() && files::white_space_length(text.substr(end)) == 0)
        ++end;
    return std::string(text.substr(0, end));
}

std::string_view trim_icon_index_suffix(std::string_view text)
{
    // "Norva.exe,0" becomes "Norva.exe", repeated suffixes go too, and another index such as ",1"
    // stays.
    while (text.ends_with(",0"))
        text.remove_suffix(2);
    return text;
}

bool is_registrable_exe(std::string_view path, const PathProfile& profile, BuildOutput build_output)
{
    // A NUL would end the C string given to stat early, so a different path from the one passed in
    // would be checked.
    if (files::trim_space(path).empty() || path.find('\0') != std::string_view::npos)
        return false;
    const std::string folded = ascii_lower(normalize_path(path));
    for (auto folder : unusable_folders) {
        if (folded.find(folder) != std::string::npos)
            return false;
    }
    struct stat info;
    if (::stat(std::string(path).c_str(), &info) != 0 || !S_ISREG(info.st_mode))
        return false;
    std::string_view name = last_component(path, profile);
    if (name.empty() || name == "." || name == "..")
        return false;
    const std::string lowered = ascii_lower(files::path_text(name));
    if (!lowered.starts_with("norva") || !lowered.ends_with(ascii_lower(profile.exe_suffix)))
        return false;
    // Left for last because it reads files up the folder tree; the cheaper tests have already
    // turned away most unsuitable paths.
    return build_output == BuildOutput::CountsAsInstalled || !is_build_output(path);
}

bool is_portable_file_name(std::string_view file_name)
{
    // Folding ASCII letters is enough: of all non-ASCII characters only U+0130 and U+212A
    // lower-case to ASCII letters ("i" and "k"), and "portable" holds neither.
    return ascii_lower(file_name).find("portable") != std::string::npos;
}

}  // namespace norva::desktop
