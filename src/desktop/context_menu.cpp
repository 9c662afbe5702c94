/*
 * Switches the ".md" verb on and off in the registry and keeps the desktop entry file in step with
 * it. Both directions walk the keys from parent to child through one RegistrySteps object and
 * touch the desktop entry last, so a registry failure leaves that file alone. The entry also
 * serves the file association, which is why disabling asks about the association before removing
 * it.
 */
#include "desktop/context_menu.hpp"

#include "desktop/association.hpp"
#include "desktop/desktop_files.hpp"
#include "desktop/registry_steps.hpp"

namespace norva::desktop {

namespace {

using platform::Hive;

constexpr std::string_view shell_key = "Software\\Classes\\.md\\shell";
constexpr std::string_view verb_command_key = "Software\\Classes\\.md\\shell\\Norva\\command";

Result<void> enable(platform::Platform& platform)
{
    RegistrySteps steps(platform.registry);
    TRY_VOID(steps.open_classes());
    // Resolved before the first create step, so a program that may not be registered leaves no new
    // verb keys behind.
    const std::string exe = TRY(program_to_register(platform));
    TRY_VOID(steps.create(md_class_key, "创建 .md 键失败: {}"));
    TRY_VOID(steps.create(shell_key, "创建 shell 键失败: {}"));
    TRY_VOID(steps.create(context_menu_key, "创建右键菜单键失败: {}"));
    TRY_VOID(steps.set_text(context_menu_key, "", "用 Norva 打开", "写入菜单名称失败: {}"));
    TRY_VOID(steps.create(verb_command_key, "创建命令键失败: {}"));
    TRY_VOID(steps.set_text(verb_command_key, "", open_command_value(exe), "写入命令失败: {}"));
    return install_desktop_entry(platform, exe);
}

Result<void> disable(platform::Platform& platform)
{
    RegistrySteps steps(platform.registry);
    TRY_VOID(steps.open_classes());
    TRY_VOID(steps.open(md_class_key, "打开 .md 键失败: {}"));
    TRY_VOID(steps.open(shell_key, "打开 shell 键失败: {}"));
    TRY_VOID(steps.remove_tree(context_menu_key, "取消右键菜单失败: {}"));
    // While ".md" opens with this program the desktop's default names the entry: it stays
    // until the association is turned off.
    if (is_file_associated(platform))
        return {};
    return remove_desktop_entry(platform);
}

}  // namespace

Result<void> register_context_menu(platform::Platform& platform, bool enabled)
{
    return enabled ? enable(platform) : disable(platform);
}

bool is_context_menu_enabled(platform::Registry& registry)
{
    // Goes from the outermost key inwards; the first one that does not open settles the answer as
    // false.
    for (auto key : {classes_key, md_class_key, shell_key, context_menu_key}) {
        if (!registry.open_key(Hive::CurrentUser, key))
            return false;
    }
    return true;
}

}  // namespace norva::desktop
