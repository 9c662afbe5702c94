#include "core/setup.hpp"

#include <cstdio>
#include <cstdlib>
#include <fstream>
#include <memory>
#include <thread>

#include "core/drops.hpp"
#include "core/icons.hpp"
#include "core/test_hooks.hpp"
#include "core/tray.hpp"
#include "desktop/association.hpp"
#include "framework/gtk/drop_target.hpp"
#include "framework/gtk/gtk_app.hpp"
#include "framework/gtk/gtk_menu_view.hpp"
#include "framework/gtk/web_window.hpp"

namespace norva::core {

namespace {

// Application-wide menu listener: every click reaches the pages as "menu_event".
void emit_menu_event(fw::AppHandle& app, const std::string& id) { app.emit("menu_event", Json(id)); }

// Held work goes to the GLib main loop: a low-priority idle, so that events and page calls
// already waiting go first, or a plain time-out.
class MainLoopScheduler final : public Deferred::Scheduler {
public:
    void when_idle(Deferred::Work work) override
    {
        g_idle_add_full(G_PRIORITY_LOW, run, new Deferred::Work(std::move(work)), drop);
    }
    void after(std::chrono::milliseconds delay, Deferred::Work work) override
    {
        g_timeout_add_full(G_PRIORITY_DEFAULT, static_cast<guint>(delay.count()), run,
                           new Deferred::Work(std::move(work)), drop);
    }

private:
    static gboolean run(gpointer work)
    {
        (*static_cast<Deferred::Work*>(work))();
        return G_SOURCE_REMOVE;
    }
    static void drop(gpointer work) { delete static_cast<Deferred::Work*>(work); }
};

// How long the tray's quit waits for window "main" to end the program itself.
constexpr std::chrono::milliseconds tray_quit_fallback{5000};

}  // namespace

Result<void> setup_menus(Context& ctx)
{
    Chrome& chrome = ctx.chrome;
    TRY_VOID(chrome.menu.build());
    if (ctx.app.window("main"))
        chrome.windows.strip_system_menu("main");
    chrome.add_menu_listener([&ctx](const std::string& id) { on_tray_menu_event(ctx, id); });
    chrome.add_menu_listener([&ctx](const std::string& id) { emit_menu_event(ctx.app, id); });
    return {};
}

Result<void> setup_desktop(Context& ctx, std::unique_ptr<fw::MenuView> view)
{
    Chrome& chrome = ctx.chrome;
    fw::TrayOptions tray;
    tray.id = main_tray_id;
    tray.icon = TRY(builtin_icon(chrome.dark_tray_icon ? Icon::TrayDark : Icon::TrayLight));
    tray.menu = build_tray_menu(ctx.state.recent_files());
    tray.menu_on_left_click = false;
    tray.on_menu_click = [&chrome](const std::string& id) { chrome.menu_clicked(id); };
    tray.on_icon_event = [&ctx](const fw::TrayIconEvent& event) { on_tray_icon_event(ctx, event); };
    TRY_VOID(chrome.trays.create(std::move(tray)));

    chrome.menu_view = std::move(view);
    chrome.menu.attach(chrome.menu_view.get());
    chrome.menu.hide_bars();
    return {};
}

void run_first_time_setup(const std::filesystem::path& app_data_dir, desktop::Registration& registration)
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
    TRY_VOID(setup_menus(ctx));
    static MainLoopScheduler scheduler;
    // The tray's quit waits for window "main" to keep the unsaved text as drafts and quit; a
    // page that never answers does not keep the program running.
    ctx.chrome.add_menu_listener([&ctx](const std::string& id) {
        if (id == "tray-quit" && ctx.app.window("main"))
            scheduler.after(tray_quit_fallback, [&ctx] { ctx.app.request_exit(0); });
    });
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

    Chrome& chrome = ctx.chrome;
    // The first-run registration saves the registry stand-in once per value it writes, each
    // save synced to disk: it runs on a thread of its own from now, and whatever needs its
    // outcome waits for it there. A program running from the project's build output registers
    // nothing and leaves the first run to come for a copy that is installed.
    auto registering = std::make_shared<std::thread>([&ctx] {
        if (desktop::may_register_running_program(ctx.platform))
            run_first_time_setup(ctx.app_data_dir, ctx.chrome.registration);
    });
    chrome.first_run.hold([registering] { registering->join(); });
    chrome.desktop.hold([&app, &ctx] {
        auto made = setup_desktop(ctx, std::make_unique<fw::gtk::GtkMenuView>(app));
        if (!made) {
            std::fprintf(stderr, "error while running norva application: setup failed: %s\n", made.error().c_str());
            std::exit(101);
        }
        ctx.chrome.first_run.ensure();
    });
    chrome.desktop.schedule(scheduler, held_setup_fallback);
    // The task pool's threads start while the page loads: the start's first file read is a
    // task, and making the threads then held it and the page calls queued behind it.
    scheduler.when_idle([&ctx] { ctx.runtime.start_tasks(); });
    if (app.options().automation)
        add_chrome_test_hooks(app, ctx);
    return {};
}

}  // namespace norva::core
