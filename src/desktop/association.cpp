/*
 * Registers the program as the opener of ".md" files, takes the registration back, tells whether
 * it is in force, and repairs it when the recorded program is no longer a usable copy. The state
 * lives in two places: the user's registry keys, and the desktop's own entry and default for
 * Markdown. turn_on and turn_off change both, and the class "Norva.md" carries the replaced
 * desktop default from one to the other. Queries and repairs go by user_choice first and look at
 * the ".md" class only when that choice is absent or, for a repair, names this program.
 */
#include "desktop/association.hpp"

#include <fmt/format.h>

#include "files/path_names.hpp"
#include "files/unicode_text.hpp"
#include "desktop/desktop_files.hpp"
#include "desktop/paths.hpp"
#include "desktop/registry_steps.hpp"

namespace norva::desktop {

namespace {

using platform::Hive;

constexpr std::string_view prog_id_key = "Software\\Classes\\Norva.md";
constexpr std::string_view icon_key = "Software\\Classes\\Norva.md\\DefaultIcon";
constexpr std::string_view command_key = "Software\\Classes\\Norva.md\\shell\\open\\command";
constexpr std::string_view capabilities_key = "Software\\Norva\\Capabilities";
constexpr std::string_view file_associations_key = "Software\\Norva\\Capabilities\\FileAssociations";
constexpr std::string_view registered_apps_key = "Software\\RegisteredApplications";
constexpr std::string_view user_choice_key =
    "Software\\Microsoft\\Windows\\CurrentVersion\\Explorer\\FileExts\\.md\\UserChoice";

constexpr std::string_view app_name = "Norva";
// The desktop default for Markdown files that turning on replaced, given back by turning off.
constexpr std::string_view replaced_default_value = "ReplacedDesktopDefault";

// Makes the program the desktop's default for Markdown files. Another program's default is
// kept in the class "Norva.md" before it is replaced, or left alone when `their_default`
// says Keep.
Result<void> take_markdown_default(platform::Platform& platform, TheirDefault their_default)
{
    auto current = markdown_default(platform.env);
    // Returning here also keeps the saved value: going on would overwrite the other program's id
    // with this program's own, and turning off could no longer give it back.
    if (current && *current == desktop_entry_id)
        return {};
    if (current && their_default == TheirDefault::Keep)
        return {};
    RegistrySteps steps(platform.registry);
    // The former default is saved before it is replaced, and a failed save stops the change. With
    // no default now, an older saved value is removed so that turning off does not bring back an
    // outdated one.
    if (current)
        TRY_VOID(steps.set_text(prog_id_key, replaced_default_value, *current, "写入 ProgID 失败: {}"));
    else
        TRY_VOID(steps.remove_value(prog_id_key, replaced_default_value, "写入 ProgID 失败: {}"));
    return set_markdown_default(platform);
}

Result<void> turn_on(platform::Platform& platform, TheirDefault their_default)
{
    RegistrySteps steps(platform.registry);
    TRY_VOID(steps.open_classes());
    // The path is settled before the keys below are created, so a program refused for running from
    // the build output leaves no half-written class.
    const std::string exe = TRY(program_to_register(platform));
    TRY_VOID(steps.create(md_class_key, "创建 .md 关联失败: {}"));
    TRY_VOID(steps.set_text(md_class_key, "", prog_id, "写入 .md 关联失败: {}"));
    TRY_VOID(steps.create(prog_id_key, "创建 ProgID 失败: {}"));
    TRY_VOID(steps.set_text(prog_id_key, "", "Markdown 文件", "写入 ProgID 失败: {}"));
    TRY_VOID(steps.create(icon_key, "创建图标注册失败: {}"));
    TRY_VOID(steps.set_text(icon_key, "", icon_value(exe), "写入图标注册失败: {}"));
    TRY_VOID(steps.create(command_key, "创建打开命令失败: {}"));
    TRY_VOID(steps.set_text(command_key, "", open_command_value(exe), "写入打开命令失败: {}"));
    // Windows finds a program's capabilities through a value under RegisteredApplications that
    // holds the path of the capabilities key. That pointer is written last, when the record it
    // leads to is complete.
    TRY_VOID(steps.create(capabilities_key, "创建默认应用能力失败: {}"));
    TRY_VOID(steps.set_text(capabilities_key, "ApplicationName", std::string(app_name), "写入应用名称失败: {}"));
    TRY_VOID(steps.set_text(capabilities_key, "ApplicationDescription", "Markdown 阅读器", "写入应用描述失败: {}"));
    TRY_VOID(steps.create(file_associations_key, "创建文件关联能力失败: {}"));
    TRY_VOID(steps.set_text(file_associations_key, ".md", prog_id, "写入文件关联能力失败: {}"));
    TRY_VOID(steps.create(registered_apps_key, "写默认应用注册失败: {}"));
    TRY_VOID(steps.set_text(registered_apps_key, app_name, std::string(capabilities_key), "登记默认应用失败: {}"));
    // The entry is installed before the default is taken, because the default refers to it by its
    // id.
    TRY_VOID(install_desktop_entry(platform, exe));
    TRY_VOID(take_markdown_default(platform, their_default));
    // Announced once all steps are done; a failed step returns earlier and announces nothing.
    platform.shell.association_changed();
    return {};
}

// Takes this program's part out of the ".md" class and keeps everything else in it: the
// default value goes only while it names "Norva.md", and the context-menu entry goes. An
// absent key or value counts as done.
Result<void> clear_md_class(platform::Registry& registry)
{
    constexpr std::string_view phrase = "取消 .md 关联失败: {}";
    RegistrySteps steps(registry);
    auto current = registry.get_value(Hive::CurrentUser, md_class_key, "");
    if (current) {
        auto text = text_of(*current);
        // Compared without regard to case, so "norva.MD" also counts as this program's. A value
        // naming another program, or one that is not text, stays.
        if (text && ascii_lower(*text) == ascii_lower(prog_id))
            TRY_VOID(steps.remove_value(md_class_key, "", phrase));
    } else if (current.error().code != platform::error_not_found) {
        // Only "not found" passes as already done; another read error stops here, since the
        // value's owner is then unknown.
        return step_failed(phrase, current.error());
    }
    return steps.remove_tree(context_menu_key, phrase);
}

Result<void> turn_off(platform::Platform& platform)
{
    platform::Registry& registry = platform.registry;
    RegistrySteps steps(registry);
    TRY_VOID(steps.open_classes());
    // Read before the class that keeps it goes.
    const auto replaced = read_text(registry, Hive::CurrentUser, prog_id_key, replaced_default_value);
    TRY_VOID(clear_md_class(registry));
    TRY_VOID(steps.remove_tree(prog_id_key, "取消 ProgID 失败: {}"));
    // The capability record and its entry are best-effort: their failures are not reported.
    (void)registry.delete_tree(Hive::CurrentUser, capabilities_key);
    // The entry is looked for only when its key opens, and only this program's value is deleted,
    // because other programs register under the same key.
    if (registry.open_key(Hive::CurrentUser, registered_apps_key))
        (void)registry.delete_value(Hive::CurrentUser, registered_apps_key, app_name);
    // An empty string is passed when no earlier default was saved. The default is dealt with
    // before the entry it may name is removed, the reverse of turn_on.
    TRY_VOID(clear_markdown_default(platform, replaced.value_or(std::string())));
    TRY_VOID(remove_desktop_entry(platform));
    platform.shell.association_changed();
    return {};
}

// Whether the user's shell choice for ".md" names this program.
bool choice_names_this_program(std::string_view choice)
{
    const std::string id = ascii_lower(choice);
    // The backslash in the suffix makes it match a whole last component: "Applications\Norva.exe"
    // counts, "Applications\MyNorva.exe" does not.
    return id == "norva.md" || id == "norva.exe" || id.ends_with("\\norva.exe");
}

// The user's choice of program for ".md": the shell's choice record, else the desktop's
// default for Markdown files (this program's desktop entry id counts as "Norva.md").
std::optional<std::string> user_choice(platform::Platform& platform)
{
    // The shell's record wins whenever it can be read; the desktop's default is then not
    // consulted, even if it differs.
    if (auto choice = read_text(platform.registry, Hive::CurrentUser, user_choice_key, "ProgId"))
        return choice;
    if (auto chosen = markdown_default(platform.env))
        return *chosen == desktop_entry_id ? std::string(prog_id) : *chosen;
    return std::nullopt;
}

// Whether a registered program path names a usable copy, with the platform's view of the
// project's build output.
bool is_usable_copy(platform::Platform& platform, std::string_view path)
{
    return is_registrable_exe(path, host_profile,
                              platform.build_output_counts_as_installed ? BuildOutput::CountsAsInstalled
                                                                        : BuildOutput::Refused);
}

// The desktop entry is missing or starts a program that is no longer a usable copy.
bool desktop_entry_stale(platform::Platform& platform)
{
    // Where there are no desktop folders, a missing entry is not a fault. Without this test
    // repair_file_association would find it stale at every call and register again.
    if (!desktop_folders(platform.env))
        return false;
    auto program = desktop_entry_program(platform.env);
    return !program || !is_usable_copy(platform, *program);
}

std::string registered_text(platform::Registry& registry, std::string_view key)
{
    // An absent or unreadable value becomes an empty string, so a repair handles it like a
    // recorded path that is empty.
    return read_text(registry, Hive::CurrentUser, key, "").value_or(std::string());
}

}  // namespace

Result<std::string> exe_path_text(platform::ProcessInfo& process)
{
    auto path = process.exe_path();
    if (!path)
        return step_failed("获取程序路径失败: {}", path.error());
    return files::path_text(path->native());
}

Result<std::string> program_to_register(platform::Platform& platform)
{
    std::string exe = TRY(exe_path_text(platform.process));
    if (!may_register_running_program(platform))
        return fail(fmt::format("从构建输出运行的程序不注册到桌面: {}", exe));
    return exe;
}

bool may_register_running_program(platform::Platform& platform)
{
    if (platform.build_output_counts_as_installed)
        return true;
    auto exe = platform.process.exe_path();
    // An unreadable path counts as allowed here. program_to_register reads the path itself first,
    // so the failure is reported there with its cause.
    return !exe || !is_build_output(exe->string());
}

// The quotes keep a path with spaces whole, and 0 selects the first icon in the program: /opt/my
// apps/norva becomes "/opt/my apps/norva",0.
std::string icon_value(std::string_view exe) { return "\"" + std::string(exe) + "\",0"; }

// The shell puts the opened file's path in place of %1; its quotes keep a path with spaces as one
// argument.
std::string open_command_value(std::string_view exe) { return "\"" + std::string(exe) + "\" \"%1\""; }

Result<void> register_file_association(platform::Platform& platform, bool enabled, TheirDefault their_default)
{
    return enabled ? turn_on(platform, their_default) : turn_off(platform);
}

void notify_file_association(platform::Platform& platform) { platform.shell.association_changed(); }

bool is_file_associated(platform::Platform& platform)
{
    platform::Registry& registry = platform.registry;
    // An existing choice settles the answer alone, so another program chosen by the user gives
    // false even while the ".md" class still names this one.
    if (auto choice = user_choice(platform))
        return choice_names_this_program(*choice);
    if (!registry.open_key(Hive::CurrentUser, classes_key))
        return false;
    return read_text(registry, Hive::CurrentUser, md_class_key, "") == prog_id;
}

Result<bool> repair_file_association(platform::Platform& platform)
{
    platform::Registry& registry = platform.registry;
    // A choice of another program is respected: the result false means that nothing was changed,
    // not that something failed.
    if (auto choice = user_choice(platform); choice && !choice_names_this_program(*choice))
        return false;
    if (auto classes = registry.open_key(Hive::CurrentUser, classes_key); !classes)
        return step_failed(open_classes_failed, classes.error());
    // The association is not on, so there is nothing to repair; a missing value also compares
    // unequal and ends here.
    if (read_text(registry, Hive::CurrentUser, md_class_key, "") != prog_id)
        return false;
    const std::string command_path = command_exe_path(registered_text(registry, command_key));
    // The icon value goes through the same path reader as the command and also loses its index
    // suffix, so that both can be judged by is_usable_copy.
    const std::string icon_path(
        files::trim_space(trim_icon_index_suffix(command_exe_path(registered_text(registry, icon_key)))));
    // All three records must be good to skip the repair. If the command and icon are fine but the
    // desktop entry names a removed copy, the whole registration is written again.
    if (is_usable_copy(platform, command_path) && is_usable_copy(platform, icon_path) && !desktop_entry_stale(platform))
        return false;
    // Checked here so that a run from the build output ends quietly with false; turn_on would
    // return an error for it.
    if (!may_register_running_program(platform))
        return false;
    TRY_VOID(register_file_association(platform, true));
    return true;
}

Result<bool> repair_desktop_entry(platform::Platform& platform)
{
    auto program = desktop_entry_program(platform.env);
    // A missing entry is left missing here, unlike in desktop_entry_stale, so this repair never
    // adds an entry that was not there. One that names a usable copy is kept, even if that is not
    // the running program.
    if (!program || is_usable_copy(platform, *program) || !may_register_running_program(platform))
        return false;
    const std::string exe = TRY(program_to_register(platform));
    TRY_VOID(install_desktop_entry(platform, exe));
    return true;
}

}  // namespace norva::desktop
