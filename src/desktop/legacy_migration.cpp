/*
 * Removes an older copy in two stages. Per-user leftovers are deleted directly; machine-wide ones
 * are put into lists, written into a script in the temporary folder and handed to an elevated
 * PowerShell run. That run reports back only through a verdict file, which is polled and then
 * judged together with the launcher's output. RemovalGuard filters every file and folder before it
 * is deleted or listed. The stages run in a fixed order, and a failure in one returns before the
 * next begins, so no elevation is asked for while per-user leftovers remain.
 */
#include "desktop/legacy_migration.hpp"

#include <fcntl.h>
#include <unistd.h>

#include <filesystem>
#include <vector>

#include <fmt/format.h>

#include "files/atomic_write.hpp"
#include "files/file_read.hpp"
#include "files/path_names.hpp"
#include "files/unicode_text.hpp"
#include "files/text_decode.hpp"
#include "desktop/cleanup_script.hpp"
#include "desktop/legacy_install.hpp"

namespace norva::desktop {

namespace {

namespace fs = std::filesystem;
using platform::Hive;

constexpr std::string_view user_keys[] = {"Software\\Microsoft\\Windows\\CurrentVersion\\Uninstall\\Norva",
                                          "Software\\Norva"};
// Serves only the existence test through the registry interface; the script receives the drive-key
// constants stored in Lists::keys instead.
constexpr std::string_view machine_keys[] = {"SOFTWARE\\Microsoft\\Windows\\CurrentVersion\\Uninstall\\Norva",
                                             "SOFTWARE\\Norva"};
constexpr std::string_view uac_policy_key = "SOFTWARE\\Microsoft\\Windows\\CurrentVersion\\Policies\\System";

constexpr std::string_view leftovers_failed = "清理失败（残留项）：{}，可稍后重试";
constexpr std::string_view silent_elevation =
    "当前系统对管理员静默提升（不弹授权框），请右键以管理员身份运行 Norva 后重试";
constexpr std::string_view prompt_refused =
    "清理未完成：管理员授权窗口被关闭或拒绝，请重新点击「立即清理」并在弹窗中点击「是」";
constexpr std::string_view script_not_run = "清理未完成：清理脚本未能运行（可能被安全软件拦截或提权失败），可稍后重试";

std::string joined(const std::vector<std::string>& items, std::string_view separator)
{
    std::string out;
    for (size_t i = 0; i < items.size(); ++i) {
        if (i > 0)
            out += separator;
        out += items[i];
    }
    return out;
}

// Removes the per-user copy: the two shortcuts, the program folder and the two keys. Every
// leftover is tried; the entries name the ones that stayed.
std::vector<std::string> remove_per_user(platform::Platform& platform, const RemovalGuard& guard,
                                         const PathProfile& profile)
{
    const InstallPaths user = per_user_install_paths(platform.env, profile);
    std::vector<std::string> failures;
    for (const auto& link : {user.start_menu_link, user.desktop_link}) {
        std::error_code ec;
        if (is_leftover(link, guard) && !fs::remove(*link, ec))
            failures.push_back(files::path_text(*link));
    }
    if (is_leftover(user.program_dir, guard)) {
        std::error_code ec;
        // remove_all may delete part of the tree before it fails, so the error code decides
        // whether the folder is reported, not the number of entries removed.
        fs::remove_all(*user.program_dir, ec);
        if (ec)
            failures.push_back(files::path_text(*user.program_dir));
    }
    for (auto key : user_keys) {
        // A key that cannot be opened is passed over and not counted as a failure, so a machine
        // that never had the per-user copy goes through without an entry.
        if (!platform.registry.open_key(Hive::CurrentUser, key))
            continue;
        if (auto removed = platform.registry.delete_tree(Hive::CurrentUser, key); !removed)
            failures.push_back(fmt::format("{} ({})", key, removed.error().text()));
    }
    return failures;
}

uint32_t policy_value(platform::Registry& registry, std::string_view name, uint32_t fallback)
{
    auto value = registry.get_value(Hive::LocalMachine, uac_policy_key, name);
    if (!value)
        return fallback;
    // The fallback stands in both for a missing value and for one that does not hold a number.
    return value->as_number().value_or(fallback);
}

// The machine's policy elevates administrators without asking, so no prompt would show.
bool elevates_silently(platform::Registry& registry)
{
    if (!registry.open_key(Hive::LocalMachine, uac_policy_key))
        return false;
    // Both conditions are needed: EnableLUA at 1 and the consent behaviour at 0. With both values
    // missing the fallbacks 1 and 5 apply, and the answer is false.
    return policy_value(registry, "EnableLUA", 1) == 1 && policy_value(registry, "ConsentPromptBehaviorAdmin", 5) == 0;
}

// Whole-file write, created or truncated; the system error on failure.
platform::SysResult<void> write_whole_file(const fs::path& path, std::string_view bytes)
{
    int fd = ::open(path.c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, 0600);
    if (fd < 0)
        return platform::last_system_error();
    bool written = files::write_all(fd, bytes);
    // Taken before close, which could overwrite errno; the value is meaningful only when the write
    // failed, and is dropped otherwise.
    platform::SystemError error = platform::last_system_error();
    ::close(fd);
    if (!written)
        return error;
    return {};
}

// Reads the verdict file until it holds a non-blank UTF-8 text or the wait runs out.
std::string wait_for_verdict(platform::Clock& clock, const fs::path& verdict_path)
{
    // With a wait of 60 s and a pause of 300 ms this makes at most about 200 reads. On timeout the
    // empty text is returned, which judge_verdict reports as a script that did not run.
    const auto deadline = clock.now() + verdict_wait;
    while (clock.now() < deadline) {
        auto text = files::read_file(verdict_path.string());
        // A file that is missing, still empty or cut in the middle of a character is read again
        // after the pause instead of being judged too early.
        if (text && files::is_valid_utf8(*text) && !files::trim_space(*text).empty())
            return *text;
        clock.sleep_for(verdict_poll);
    }
    return {};
}

struct Lists {
    std::vector<std::string> files, folders, keys;
};

// Whether anything the elevated run would remove exists now.
bool anything_listed_exists(platform::Registry& registry, const Lists& lists)
{
    for (const auto& path : lists.files) {
        if (is_present(path))
            return true;
    }
    for (const auto& path : lists.folders) {
        if (is_present(path))
            return true;
    }
    // The entries of lists.keys are not looked up themselves; a filled list only says that keys
    // are to be removed, and machine_keys names them in the form the registry interface takes.
    if (!lists.keys.empty()) {
        for (auto key : machine_keys) {
            if (registry.open_key(Hive::LocalMachine, key))
                return true;
        }
    }
    return false;
}

}  // namespace

bool is_cancelled(std::string_view launcher_output)
{
    // The English words are searched in lower-cased text so that "Canceled" matches too, in both
    // spellings; the Chinese word has no case and is searched in the text as it came.
    const std::string lowered = files::lower_text(launcher_output);
    return lowered.find("canceled") != std::string::npos || lowered.find("cancelled") != std::string::npos ||
           launcher_output.find("取消") != std::string_view::npos;
}

std::optional<std::string> judge_verdict(std::string_view verdict, bool cancelled)
{
    std::string_view text = verdict;
    // The byte order mark takes three bytes in UTF-8. Left in place, it would keep a fail marker
    // on the first line from being seen at the start of that line.
    while (text.starts_with("\uFEFF"))
        text.remove_prefix(3);
    for (std::string_view rest = text;;) {
        const size_t end = rest.find('\n');
        std::string_view line = rest.substr(0, end);
        if (line.ends_with('\r'))
            line.remove_suffix(1);
        // The first line starting with the fail marker decides, even if the success marker stands
        // elsewhere in the text. Repeated markers are dropped so that only the list of leftovers
        // reaches the message.
        if (line.starts_with(verdict_fail_marker)) {
            while (line.starts_with(verdict_fail_marker))
                line.remove_prefix(verdict_fail_marker.size());
            return fmt::format(fmt::runtime(leftovers_failed), files::trim_space(line));
        }
        if (end == std::string_view::npos)
            break;
        rest.remove_prefix(end + 1);
    }
    if (text.find(verdict_ok_marker) != std::string_view::npos)
        return std::nullopt;
    // Reached when neither marker was found, an empty verdict included. The cancel flag then
    // chooses between telling the user to accept the prompt and telling them that the script did
    // not run.
    return std::string(cancelled ? prompt_refused : script_not_run);
}

Result<void> migrate_legacy_install(platform::Platform& platform, const PathProfile& profile)
{
    const RemovalGuard guard(platform.env, platform.process, profile);

    // Per-user leftovers, in this process.
    if (auto failures = remove_per_user(platform, guard, profile); !failures.empty())
        return fail(fmt::format(fmt::runtime(leftovers_failed), joined(failures, "；")));

    // A process that is already elevated needs no prompt, so the policy matters only to one that
    // is not.
    if (!platform.elevation.is_elevated() && elevates_silently(platform.registry))
        return fail(std::string(silent_elevation));

    // Machine-wide targets.
    const InstallPaths all_users = all_users_install_paths(platform.env, profile);
    const MachineTargets machine = machine_targets(platform, all_users, guard, profile);
    Lists lists;
    lists.folders = machine.folders;
    // When the running program is the machine-wide copy, the all-users shortcuts and the keys
    // belong to it, so only folders of other copies are listed.
    if (!machine.running_copy) {
        for (const auto& link : {all_users.start_menu_link, all_users.desktop_link}) {
            if (link && guard.allows(*link))
                lists.files.push_back(files::path_text(*link));
        }
        lists.keys = {std::string(machine_uninstall_drive_key), std::string(machine_program_drive_key)};
    }
    // Nothing machine-wide exists: no elevation prompt for nothing.
    if (!anything_listed_exists(platform.registry, lists))
        return {};

    // The script.
    auto temp = platform.process.temp_dir();
    if (!temp)
        return fail(fmt::format("写入迁移脚本失败: {}", temp.error().text()));
    const uint32_t pid = platform.process.pid();
    const fs::path verdict_path = *temp / verdict_file_name(pid);
    const fs::path script_path = *temp / script_file_name(pid);
    const fs::path log_path = *temp / diagnostic_log_name(pid);
    std::error_code ignored;
    // The name depends only on the process id, which the system reuses. An old file of that name
    // would otherwise be read as the verdict of this run.
    fs::remove(verdict_path, ignored);
    const std::string verdict_text_path = files::path_text(verdict_path.native());
    const std::string script_text_path = files::path_text(script_path.native());
    const std::string script = build_cleanup_script(lists.files, lists.folders, lists.keys, verdict_text_path);
    if (auto written = write_whole_file(script_path, script_file_bytes(script)); !written)
        return fail(fmt::format("写入迁移脚本失败: {}", written.error().text()));

    // The launcher, which asks for the elevated run and waits for it.
    std::string output;
    auto launched = platform.children.run(
        "powershell", {"-NoProfile", "-NonInteractive", "-Command", build_elevated_launcher(script_text_path)});
    // Both streams are kept, since the cancel text is searched in either and the whole output goes
    // into the diagnostic log.
    if (launched)
        output = files::decode_utf8(launched->out) + files::decode_utf8(launched->err);
    else
        output = fmt::format("父进程启动 powershell 失败: {}", launched.error().text());

    // A launcher that never started cannot have started the script either: no verdict will come.
    const bool cancelled = is_cancelled(output);
    // After a refused prompt or a failed start the wait is skipped, which spares the user a
    // minute's delay; the empty verdict still leads judge_verdict to a failure message.
    const std::string verdict =
        cancelled || !launched ? std::string() : wait_for_verdict(platform.clock, verdict_path);
    // Only now, after the wait, is the script deleted; removing it earlier could take it away from
    // an elevated run still starting.
    fs::remove(script_path, ignored);
    fs::remove(verdict_path, ignored);

    auto message = judge_verdict(verdict, cancelled);
    if (!message)
        return {};
    const std::string log = diagnostic_log_text(script_text_path, verdict_text_path, verdict, output);
    // The log is an extra: if it cannot be written, the message is returned without the path, and
    // the outcome stays a failure.
    if (write_whole_file(log_path, log))
        return fail(fmt::format("{}（诊断日志：{}）", *message, files::path_text(log_path.native())));
    return fail(*message);
}

}  // namespace norva::desktop
