/*
 * Builds the tray menu, turns the ids of clicked entries back into actions, and keeps the menu and
 * icon in step with the rest of the program. The two halves meet in the ids: a recent entry
 * carries its position in the list, and the click handler looks that position up in the list held
 * by ctx.state. The tray may not exist yet, so hide_to_tray has it made through tray_shown, while
 * set_theme_icon can leave the choice in ctx.chrome for later. Opening a file is left to the page,
 * which is told by an emitted event.
 */
#include "core/tray.hpp"

#include <filesystem>
#include <fmt/format.h>
#include <limits>

#include "core/icons.hpp"
#include "core/startup.hpp"
#include "core/windows.hpp"
#include "framework/single_instance.hpp"

namespace norva::core {

namespace {

constexpr std::string_view recent_prefix = "tray-recent-";

// The file name of a path, or the whole path when it has none (a root, or a path ending
// in "..").
std::string recent_label(const std::string& path)
{
    std::string name = std::filesystem::path(path).filename().string();
    if (name.empty() || name == "." || name == "..")
        name = path;
    // File names on Linux are plain bytes and need not be valid UTF-8, while a label is text.
    return fw::sanitize_utf8(name);
}

fw::TrayMenuEntry item(std::string id, std::string label, bool enabled = true)
{
    return {fw::TrayMenuEntry::Kind::Item, std::move(id), std::move(label), enabled, {}};
}

void bring_main_to_front(Context& ctx)
{
    if (fw::Window* main = ctx.app.window("main"))
        bring_window_to_front(*main);
}

}  // namespace

fw::TrayMenu build_tray_menu(const std::vector<std::string>& recent_paths)
{
    fw::TrayMenuEntry recent{fw::TrayMenuEntry::Kind::Submenu, "tray-recent", "最近文件", true, {}};
    // The number in the id is the position in the list: "tray-recent-2" means recent_paths[2].
    // Menu and stored list must therefore change together, as sync_recent_files does.
    for (size_t i = 0; i < recent_paths.size() && i < AppState::max_recent_files; ++i)
        recent.children.push_back(item(fmt::format("tray-recent-{}", i), recent_label(recent_paths[i])));
    // The disabled placeholder's id also begins with the recent prefix. Were it to reach the
    // handler, "empty" would read as index 0, which is out of range for an empty list and does
    // nothing.
    if (recent.children.empty())
        recent.children.push_back(item("tray-recent-empty", "(无最近文件)", false));

    const fw::TrayMenuEntry separator{fw::TrayMenuEntry::Kind::Separator, {}, {}, true, {}};
    return {
        item("tray-open", "打开文件…"),
        std::move(recent),
        item("tray-new-window", "新窗口"),
        separator,
        item("tray-show", "显示主窗口"),
        separator,
        item("tray-quit", "退出"),
    };
}

size_t parse_recent_index(std::string_view text)
{
    // One sign at most is dropped: "+3" gives 3, while "++3" meets a non-digit below and gives 0.
    if (!text.empty() && text.front() == '+')
        text.remove_prefix(1);
    if (text.empty())
        return 0;
    uint64_t value = 0;
    for (char c : text) {
        if (c < '0' || c > '9')
            return 0;
        uint64_t digit = static_cast<uint64_t>(c - '0');
        // Tests for overflow before multiplying. With value 1844674407370955161, digit 5 still
        // fits and gives exactly the 64-bit maximum; digit 6 lowers the bound to
        // 1844674407370955160, so the text reads as 0.
        if (value > (std::numeric_limits<uint64_t>::max() - digit) / 10)
            return 0;
        value = value * 10 + digit;
    }
    return static_cast<size_t>(value);
}

void on_tray_menu_event(Context& ctx, const std::string& id)
{
    if (id == "tray-open") {
        if (fw::Window* main = ctx.app.window("main")) {
            bring_window_to_front(*main);
            ctx.app.emit("tray-open-file", Json(nullptr));
        }
    } else if (id == "tray-show") {
        bring_main_to_front(ctx);
    } else if (id == "tray-quit") {
        // The quit asks nothing, and loses nothing typed: window "main" flushes the editors,
        // keeps every window's unsaved text as drafts and then quits.
        if (ctx.app.window("main")) {
            ctx.app.emit_to("main", std::string(quit_keeping_drafts_event), Json(nullptr));
        } else {
            // Without "main" there is no page to save drafts and answer the event, so the exit is
            // requested directly.
            ctx.app.request_exit(0);
        }
    } else if (id == "tray-new-window") {
        // Spawned as a task because create_main_window blocks until the main thread has built the
        // window, and so must not run on that thread.
        ctx.runtime.spawn([&ctx] { new_window_task(ctx); });
    } else if (id.size() >= recent_prefix.size() && id.starts_with(recent_prefix)) {
        size_t index = parse_recent_index(std::string_view(id).substr(recent_prefix.size()));
        // The list is read at the time of the click and may be shorter than when the menu was
        // built, hence the range check.
        auto paths = ctx.state.recent_files();
        if (index >= paths.size())
            return;
        if (fw::Window* main = ctx.app.window("main")) {
            bring_window_to_front(*main);
            ctx.app.emit("tray-open-recent", Json(paths[index]));
        }
    }
}

void on_tray_icon_event(Context& ctx, const fw::TrayIconEvent& event)
{
    if (event.kind == fw::TrayIconEvent::Kind::Click && event.button == fw::MouseButton::Left && event.released)
        bring_main_to_front(ctx);
}

bool tray_shown(Context& ctx)
{
    ctx.chrome.desktop.ensure();
    fw::Tray* tray = ctx.chrome.trays.tray_by_id(main_tray_id);
    return tray && tray->shown();
}

Result<void> hide_to_tray(Context& ctx)
{
    fw::Window* main = ctx.app.window("main");
    // No "main" means nothing to hide, which counts as success and sends no event.
    if (!main)
        return {};
    // Never hide the window without a tray icon to bring it back.
    if (!tray_shown(ctx))
        return fail("托盘图标未显示，窗口未隐藏");
    main->hide();
    ctx.app.emit("window-hidden", Json(nullptr));
    return {};
}

void sync_recent_files(Context& ctx, std::vector<std::string> paths)
{
    ctx.state.set_recent_files(std::move(paths));
    // Built from the stored list, since `paths` has been moved from and clicks are resolved
    // against that same list. Without a tray only the state changes.
    fw::TrayMenu menu = build_tray_menu(ctx.state.recent_files());
    if (fw::Tray* tray = ctx.chrome.trays.tray_by_id(main_tray_id))
        (void)tray->set_menu(menu);
}

Result<void> show_tray_notification(Context& ctx, const std::string& title, const std::string& body)
{
    auto shown = ctx.chrome.notifier.show(title, body);
    if (!shown)
        return fail(fmt::format("显示通知失败: {}", shown.error()));
    return {};
}

Result<void> set_theme_icon(Context& ctx, bool dark)
{
    auto window_icon = builtin_icon(dark ? Icon::WindowDark : Icon::WindowLight);
    if (!window_icon)
        return fail(fmt::format("切换窗口图标失败: {}", window_icon.error()));
    // The first window that fails ends the call: windows before it keep the new icon, and the
    // remembered tray choice stays as it was.
    for (const auto& label : ctx.app.window_labels()) {
        auto set = ctx.chrome.windows.set_window_icon(label, *window_icon);
        if (!set)
            return fail(fmt::format("切换窗口图标失败: {}", set.error()));
    }
    // Set before the tray is looked up, so the choice survives the early return. A missing tray is
    // an error only when the desktop step is no longer pending.
    ctx.chrome.dark_tray_icon = dark;
    fw::Tray* tray = ctx.chrome.trays.tray_by_id(main_tray_id);
    if (!tray && ctx.chrome.desktop.pending())
        return {};  // the tray, made later, takes the remembered icon
    if (!tray)
        return fail("找不到托盘");
    auto tray_icon = builtin_icon(dark ? Icon::TrayDark : Icon::TrayLight);
    if (!tray_icon)
        return fail(fmt::format("切换托盘图标失败: {}", tray_icon.error()));
    auto set = tray->set_icon(*tray_icon);
    if (!set)
        return fail(fmt::format("切换托盘图标失败: {}", set.error()));
    return {};
}

}  // namespace norva::core
