/*
 * Builds, parses and edits the text of the desktop entry and of mimeapps.list, then applies those
 * edits to the user's files. The text functions work on strings alone; the file functions find the
 * folders, read what is there, pass it through a text function and write the whole result back.
 * Where no folders can be determined, writers succeed without doing anything and readers return
 * nothing. exec_argument and exec_program undo each other, so a change to the escaping in one
 * needs the matching change in the other.
 */
#include "desktop/desktop_files.hpp"

#include <cerrno>
#include <system_error>
#include <vector>

#include "files/atomic_write.hpp"
#include "files/file_read.hpp"
#include "files/unicode_text.hpp"

namespace norva::desktop {

namespace {

namespace fs = std::filesystem;

constexpr std::string_view defaults_group = "[Default Applications]";
constexpr std::string_view entry_failed = "写入桌面文件失败: ";
constexpr std::string_view entry_removal_failed = "删除桌面文件失败: ";
constexpr std::string_view defaults_failed = "写入默认应用设置失败: ";

std::optional<fs::path> absolute_folder(platform::Environment& env, const char* variable, const char* below_home)
{
    // An empty value is not an absolute path either, so it falls back to HOME just like an unset
    // one.
    if (auto value = env.get(variable); value && fs::path(*value).is_absolute())
        return fs::path(*value);
    if (auto home = env.get("HOME"); home && fs::path(*home).is_absolute())
        return fs::path(*home) / below_home;
    return std::nullopt;
}

// The lines of a text without their line feeds.
std::vector<std::string> lines_of(std::string_view text)
{
    // A final line feed adds no empty line: "a\n" and "a" both give one line, while "a\n\nb" gives
    // three. A carriage return stays part of its line.
    std::vector<std::string> lines;
    while (!text.empty()) {
        const size_t end = text.find('\n');
        lines.emplace_back(text.substr(0, end));
        if (end == std::string_view::npos)
            break;
        text.remove_prefix(end + 1);
    }
    return lines;
}

// Ends each line with a line feed, so a text that lacked the last one gains it when it is edited.
std::string joined_lines(const std::vector<std::string>& lines)
{
    std::string out;
    for (const auto& line : lines)
        out += line + "\n";
    return out;
}

bool is_group_header(std::string_view line) { return line.starts_with('['); }

// The index of the first line of `type` in [Default Applications]; nothing when absent.
std::optional<size_t> default_line(const std::vector<std::string>& lines, std::string_view type)
{
    // The type must start the line with "=" right behind it; callers rely on this when they cut
    // the value at type.size() + 1. Tracking the group matters because the same type can also be a
    // key in other groups, such as [Added Associations].
    const std::string prefix = std::string(type) + "=";
    bool in_defaults = false;
    for (size_t i = 0; i < lines.size(); ++i) {
        if (lines[i].starts_with(defaults_group))
            in_defaults = true;
        else if (is_group_header(lines[i]))
            in_defaults = false;
        else if (in_defaults && lines[i].starts_with(prefix))
            return i;
    }
    return std::nullopt;
}

// Splits at semicolons and trims each id. Empty pieces are kept, so "a.desktop;" gives "a.desktop"
// and "", and callers have to skip the empty ones.
std::vector<std::string> id_list(std::string_view value)
{
    std::vector<std::string> ids;
    std::string current;
    for (char c : value) {
        if (c == ';') {
            ids.push_back(std::string(files::trim_space(current)));
            current.clear();
        } else {
            current += c;
        }
    }
    ids.push_back(std::string(files::trim_space(current)));
    return ids;
}

// The file's text; "" when it does not exist.
Result<std::string> read_if_present(const fs::path& file)
{
    int error_number = 0;
    auto text = files::read_file(file.string(), &error_number);
    // Only a missing file counts as empty. Any other read error is passed on; otherwise an
    // unreadable mimeapps.list would look empty and be replaced by a nearly blank one.
    if (!text && error_number == ENOENT)
        return std::string();
    return text;
}

Result<void> write_replacing(const fs::path& file, std::string_view text, std::string_view phrase)
{
    std::error_code ec;
    // A new user may not have the folder yet; one that already exists is no error.
    fs::create_directories(file.parent_path(), ec);
    if (ec)
        return fail(std::string(phrase) + files::system_error_text(ec.value()));
    if (auto written = files::write_file_replacing(file.string(), text); !written)
        return fail(std::string(phrase) + written.error());
    return {};
}

// Lets the desktop's cache of the folder follow; the tool is optional and its outcome ignored,
// so nothing waits for it (a first start would wait for it before its first document).
void refresh_database(platform::Platform& platform, const fs::path& applications)
{
    platform.children.run_in_background("update-desktop-database", {"-q", applications.string()});
}

}  // namespace

std::optional<DesktopFolders> desktop_folders(platform::Environment& env)
{
    auto data = absolute_folder(env, "XDG_DATA_HOME", ".local/share");
    auto config = absolute_folder(env, "XDG_CONFIG_HOME", ".config");
    // Both folders are required, so a caller that needs just one still gets nothing when the other
    // cannot be resolved.
    if (!data || !config)
        return std::nullopt;
    return DesktopFolders{*data / "applications", *config};
}

// Two passes in fixed order: first the quoting of the argument, then the value escapes over the
// result, which double the backslashes the first pass added. The path /opt/a$b becomes "/opt/a\$b"
// and then "/opt/a\\$b", with the double quotes as part of the value.
std::string exec_argument(std::string_view program)
{
    std::string quoted = "\"";
    for (char c : program) {
        if (c == '"' || c == '`' || c == '$' || c == '\\')
            quoted += '\\';
        // A single "%" would start a field code in an Exec line; a folder named 100% is written as
        // 100%%.
        if (c == '%')
            quoted += '%';
        quoted += c;
    }
    quoted += '"';
    std::string value;
    for (char c : quoted) {
        switch (c) {
        case '\\': value += "\\\\"; break;
        case '\n': value += "\\n"; break;
        case '\t': value += "\\t"; break;
        case '\r': value += "\\r"; break;
        default: value += c;
        }
    }
    return value;
}

std::string exec_program(std::string_view exec)
{
    // The value escapes first.
    std::string text;
    for (size_t i = 0; i < exec.size(); ++i) {
        // A lone backslash at the very end has nothing to escape and is kept as it is.
        if (exec[i] != '\\' || i + 1 == exec.size()) {
            text += exec[i];
            continue;
        }
        switch (exec[++i]) {
        case 's': text += ' '; break;
        case 'n': text += '\n'; break;
        case 't': text += '\t'; break;
        case 'r': text += '\r'; break;
        case '\\': text += '\\'; break;
        // An unknown escape keeps its backslash, so that the quoting pass below still sees it: \$
        // inside quotes survives here and turns into $ there.
        default: text += '\\', text += exec[i];
        }
    }
    // Then the first argument, quoted or not.
    size_t at = text.find_first_not_of(' ');
    std::string argument;
    if (at != std::string::npos && text[at] == '"') {
        for (++at; at < text.size() && text[at] != '"'; ++at) {
            if (text[at] == '\\' && at + 1 < text.size())
                ++at;
            argument += text[at];
        }
    } else if (at != std::string::npos) {
        // Without quotes the argument ends at the next blank; when there is none, the count is
        // large enough for substr to take the rest.
        argument = text.substr(at, text.find(' ', at) - at);
    }
    std::string program;
    // "%%" shrinks to "%", while a "%" followed by another character is kept with it.
    for (size_t i = 0; i < argument.size(); ++i) {
        program += argument[i];
        if (argument[i] == '%' && i + 1 < argument.size() && argument[i + 1] == '%')
            ++i;
    }
    return program;
}

std::string desktop_entry_text(std::string_view program)
{
    // " %F" is added outside the quoted argument, so its percent sign is not doubled and the
    // desktop replaces it with the chosen files.
    return "[Desktop Entry]\n"
           "Type=Application\n"
           "Name=Norva\n"
           "GenericName=Markdown 阅读器\n"
           "Comment=用 Norva 打开 Markdown 文件\n"
           "Exec="
           + exec_argument(program)
           + " %F\n"
             "Terminal=false\n"
             "MimeType=text/markdown;\n"
             "Categories=Utility;TextEditor;\n";
}

std::optional<std::string> entry_exec(std::string_view entry)
{
    bool in_main = false;
    for (const auto& line : lines_of(entry)) {
        if (is_group_header(line)) {
            // Other groups, such as desktop actions, can carry an Exec of their own; the flag
            // limits the search to the main group.
            in_main = line == "[Desktop Entry]";
            continue;
        }
        // Splitting at the first "=" leaves further ones in the value, and blanks around the key
        // are tolerated.
        const size_t equals = line.find('=');
        if (in_main && equals != std::string::npos && files::trim_space(line.substr(0, equals)) == "Exec")
            return std::string(files::trim_space(std::string_view(line).substr(equals + 1)));
    }
    return std::nullopt;
}

std::optional<std::string> default_application(std::string_view mimeapps, std::string_view type)
{
    const auto lines = lines_of(mimeapps);
    auto at = default_line(lines, type);
    if (!at)
        return std::nullopt;
    // Leading empty ids are passed over: "text/markdown=;a.desktop" gives "a.desktop".
    for (const auto& id : id_list(std::string_view(lines[*at]).substr(type.size() + 1))) {
        if (!id.empty())
            return id;
    }
    return std::nullopt;
}

std::string with_default_application(std::string_view mimeapps, std::string_view type, std::string_view id)
{
    auto lines = lines_of(mimeapps);
    const std::string line = std::string(type) + "=" + std::string(id);
    if (auto at = default_line(lines, type)) {
        // The whole line is replaced, so other ids it listed are dropped.
        lines[*at] = line;
        return joined_lines(lines);
    }
    // Into the section, after its last line that is not blank; else a new section at the end.
    for (size_t i = 0; i < lines.size(); ++i) {
        if (!lines[i].starts_with(defaults_group))
            continue;
        // `end` stops at the next group header or the end of the text, and `last` then steps back
        // over blank lines. With the header, "x=1", a blank line and "[Other]", end is 3 and last
        // is 2, so the new line follows "x=1" and the blank line still separates the groups. The
        // bound i + 1 keeps the insertion below the header when the section is empty.
        size_t end = i + 1;
        while (end < lines.size() && !is_group_header(lines[end]))
            ++end;
        size_t last = end;
        while (last > i + 1 && files::trim_space(lines[last - 1]).empty())
            --last;
        lines.insert(lines.begin() + static_cast<std::ptrdiff_t>(last), line);
        return joined_lines(lines);
    }
    // Empty lines at the end are counted, cut off and put back after the new section, so the text
    // ends with as many as before. One empty line separates the section from earlier content; an
    // empty file gets none.
    size_t content_end = lines.size();
    while (content_end > 0 && lines[content_end - 1].empty())
        --content_end;
    const size_t trailing = lines.size() - content_end;
    lines.resize(content_end);
    if (!lines.empty())
        lines.emplace_back();
    lines.emplace_back(defaults_group);
    lines.push_back(line);
    lines.insert(lines.end(), trailing, std::string());
    return joined_lines(lines);
}

std::optional<std::string> without_default_application(std::string_view mimeapps, std::string_view type,
                                                       std::string_view id)
{
    auto lines = lines_of(mimeapps);
    auto at = default_line(lines, type);
    if (!at)
        return std::nullopt;
    const std::string_view value = std::string_view(lines[*at]).substr(type.size() + 1);
    std::vector<std::string> kept;
    bool found = false;
    for (auto& entry : id_list(value)) {
        if (entry == id)
            found = true;
        else if (!entry.empty())
            kept.push_back(std::move(entry));
    }
    // Returning nothing, not the unchanged text, is what tells edit_mimeapps to skip the write.
    if (!found)
        return std::nullopt;
    // With no id left the line goes entirely, so no key with an empty value remains.
    if (kept.empty()) {
        lines.erase(lines.begin() + static_cast<std::ptrdiff_t>(*at));
    } else {
        std::string rest;
        for (const auto& entry : kept)
            rest += (rest.empty() ? "" : ";") + entry;
        // Keeps the list's closing semicolon if it had one: "com.norva.app.desktop;b.desktop;"
        // becomes "b.desktop;". `value` still points into this line, which is fine because the new
        // text is complete before the assignment replaces the old.
        lines[*at] = std::string(type) + "=" + rest + (files::trim_space(value).ends_with(';') ? ";" : "");
    }
    return joined_lines(lines);
}

Result<void> install_desktop_entry(platform::Platform& platform, std::string_view program)
{
    auto folders = desktop_folders(platform.env);
    if (!folders)
        return {};
    TRY_VOID(write_replacing(folders->entry(), desktop_entry_text(program), entry_failed));
    // Reached only after a successful write, so the cache is not refreshed for an entry that was
    // not written.
    refresh_database(platform, folders->applications);
    return {};
}

Result<void> remove_desktop_entry(platform::Platform& platform)
{
    auto folders = desktop_folders(platform.env);
    if (!folders)
        return {};
    std::error_code ec;
    // remove returns false both for an absent file and for a failure; only `ec` tells them apart.
    // The cache is refreshed only when a file was really deleted.
    if (!fs::remove(folders->entry(), ec)) {
        if (ec)
            return fail(std::string(entry_removal_failed) + files::system_error_text(ec.value()));
        return {};
    }
    refresh_database(platform, folders->applications);
    return {};
}

// Rewrites the user's mimeapps.list with `edit`'s text; nothing is written when it gives none.
template <typename Edit>
Result<void> edit_mimeapps(platform::Platform& platform, Edit edit)
{
    auto folders = desktop_folders(platform.env);
    if (!folders)
        return {};
    // `edit` receives "" for a missing file, which lets setting a default create mimeapps.list.
    auto text = read_if_present(folders->mimeapps());
    if (!text)
        return fail(std::string(defaults_failed) + text.error());
    std::optional<std::string> changed = edit(*text);
    if (!changed)
        return {};
    return write_replacing(folders->mimeapps(), *changed, defaults_failed);
}

Result<void> set_markdown_default(platform::Platform& platform)
{
    return edit_mimeapps(platform, [](std::string_view text) {
        return std::optional(with_default_application(text, markdown_type, desktop_entry_id));
    });
}

Result<void> clear_markdown_default(platform::Platform& platform, std::string_view replaced)
{
    return edit_mimeapps(platform, [replaced](std::string_view text) {
        // `without` is empty when the program is not among the defaults, and then the file stays
        // untouched. If another id remains after the removal, it wins over `replaced`.
        auto without = without_default_application(text, markdown_type, desktop_entry_id);
        if (without && !replaced.empty() && !default_application(*without, markdown_type))
            return std::optional(with_default_application(text, markdown_type, replaced));  // in its line
        return without;
    });
}

std::optional<std::string> markdown_default(platform::Environment& env)
{
    auto folders = desktop_folders(env);
    if (!folders)
        return std::nullopt;
    // A missing file and an unreadable one both end as no default here, since this query has no
    // way to report an error.
    auto text = files::read_file(folders->mimeapps().string());
    return text ? default_application(*text, markdown_type) : std::nullopt;
}

std::optional<std::string> desktop_entry_program(platform::Environment& env)
{
    auto folders = desktop_folders(env);
    if (!folders)
        return std::nullopt;
    auto text = files::read_file(folders->entry().string());
    if (!text)
        return std::nullopt;
    auto exec = entry_exec(*text);
    return exec ? exec_program(*exec) : std::string();
}

}  // namespace norva::desktop
