#include "core/setup.hpp"

#include <fstream>

#include "core/drops.hpp"
#include "core/icons.hpp"
#include "core/test_hooks.hpp"
#include "core/tray.hpp"
#include "framework/gtk/drop_target.hpp"
#include "framework/gtk/gtk_app.hpp"
#include "framework/gtk/gtk_menu_view.hpp"
#include "framework/gtk/web_window.hpp"

namespace norva::core {

namespace {

// Application-wide menu listener: every click reaches the pages as "menu_event".
void emit_menu_event(fw::AppHandle& app, const std::string& id) { app.emit("menu_event", Json(id)); }

}  // namespace

Result<void> setup_chrome(Context& ctx, std::unique_ptr<fw::MenuView> view)
{
    Chrome& chrome = ctx.chrome;
    auto recent = ctx.state.recent_files();
    fw::TrayMenu tray_menu = build_tray_menu(recent);

    fw::TrayOptions tray;
    tray.id = main_tray_id;
    tray.icon = TRY(builtin_icon(Icon::TrayLight));
    tray.menu = std::move(tray_menu);
    tray.menu_on_left_click = false;
    tray.on_menu_click = [&chrome](const std::string& id) { chrome.menu_clicked(id); };
    tray.on_icon_event = [&ctx](const fw::TrayIconEvent& event) { on_tray_icon_event(ctx, event); };
    TRY_VOID(chrome.trays.create(std::move(tray)));
    chrome.add_menu_listener([&ctx](const std::string& id) { on_tray_menu_event(ctx, id); });

    TRY_VOID(chrome.menu.build());
    chrome.menu_view = std::move(view);
    chrome.menu.attach(chrome.menu_view.get());
    chrome.menu.hide_bars();

    if (ctx.app.window("main"))
        chrome.windows.strip_system_menu("main");
    chrome.add_menu_listener([&ctx](const std::string& id) { emit_menu_event(ctx.app, id); });
    return {};
}

void run_first_time_setup(const std::filesystem::path& app_data_dir, shell::Registration& registration)
{
    if (app_data_dir.empty())
        return;
    const auto marker = app_data_dir / first_run_marker;
    std::error_code error;
    auto status = std::filesystem::status(marker, error);
    if (!error && std::filesystem::exists(status))
        return;
    std::filesystem::create_directories(app_data_dir, error);
    (void)registration.register_file_association(true);
    (void)registration.register_context_menu(true);
    std::ofstream(marker, std::ios::binary | std::ios::trunc);
}

Result<void> setup(fw::gtk::GtkApp& app, Context& ctx)
{
    TRY_VOID(setup_chrome(ctx, std::make_unique<fw::gtk::GtkMenuView>(app)));
    // Every main window takes file drops; further ones are built later.
    auto install = [&app](fw::gtk::WebWindow& window) {
        const std::string label = window.label();
        if (label != "main" && !label.starts_with("main-"))
            return;
        fw::gtk::install_drop_handler(window, [&app, label](const std::vector<std::string>& paths, double x, double y) {
            on_drag_drop(app, label, paths, x, y);
        });
    };
    if (auto* main = dynamic_cast<fw::gtk::WebWindow*>(app.window("main")))
        install(*main);
    app.add_window_hook(install);
    run_first_time_setup(ctx.app_data_dir, ctx.chrome.registration);
    if (app.options().automation)
        add_chrome_test_hooks(app, ctx);
    return {};
}

}  // namespace norva::core
