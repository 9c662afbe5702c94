#include "core/test_hooks.hpp"

#include <unistd.h>

#include <chrono>
#include <fmt/format.h>

#include "core/drops.hpp"
#include "core/icons.hpp"
#include "export/export_host.hpp"
#include "export/print_preview.hpp"
#include "framework/gtk/gtk_app.hpp"
#include "framework/gtk/gtk_menu_view.hpp"
#include "framework/gtk/page_script.hpp"
#include "framework/gtk/web_window.hpp"

namespace norva::core {

namespace {

Json tray_menu_json(const fw::TrayMenu& menu)
{
    Json list = Json::array();
    for (const auto& entry : menu) {
        const char* kind = entry.kind == fw::TrayMenuEntry::Kind::Item      ? "item"
                           : entry.kind == fw::TrayMenuEntry::Kind::Submenu ? "submenu"
                                                                            : "separator";
        Json item = {{"kind", kind}, {"id", entry.id}, {"label", entry.label}, {"enabled", entry.enabled}};
        if (entry.kind == fw::TrayMenuEntry::Kind::Submenu)
            item["children"] = tray_menu_json(entry.children);
        list.push_back(std::move(item));
    }
    return list;
}

void menu_item_ids(const std::vector<fw::MenuItem>& items, Json& out)
{
    for (const auto& item : items) {
        if (item.kind == fw::MenuItem::Kind::Submenu)
            menu_item_ids(item.children, out);
        else if (item.kind != fw::MenuItem::Kind::Separator && !item.id.starts_with("recent_"))
            out.push_back(item.id);
    }
}

std::string icon_name(const fw::Image& image)
{
    for (auto [icon, name] : {std::pair{Icon::TrayLight, "light"}, std::pair{Icon::TrayDark, "dark"}}) {
        auto builtin = builtin_icon(icon);
        if (builtin && builtin->rgba == image.rgba)
            return name;
    }
    return "other";
}

// How long a script in a test's page may take before the hook reports it: as long as the
// driver lets a page script run. A page on a loaded machine answers late, not never; only a
// hung one reaches the limit.
constexpr std::chrono::milliseconds script_limit{300'000};

}  // namespace

void add_chrome_test_hooks(fw::gtk::GtkApp& app, Context& ctx)
{
    Chrome& chrome = ctx.chrome;
    // The desktop's menu view and the tray are made after the page's start; a hook that acts
    // on them has them made first, as any caller in the program does.
    auto menu_view = [&chrome] {
        chrome.desktop.ensure();
        return dynamic_cast<fw::gtk::GtkMenuView*>(chrome.menu_view.get());
    };

    // A click on an application-menu item, through the item's GTK action.
    app.add_test_hook("menu_click", [&chrome, menu_view](const Json& args) -> Result<Json> {
        auto* view = menu_view();
        const auto* item = chrome.menu.find(args.value("id", ""));
        if (!item || !view)
            return fail("no such menu item");
        return Json(view->activate(item->key));
    });
    // The ids of the application menu's items, depth first in menu order; the recent
    // submenu's items, which change at run time, are left out.
    app.add_test_hook("menu_ids", [&chrome](const Json&) -> Result<Json> {
        Json ids = Json::array();
        menu_item_ids(chrome.menu.bar(), ids);
        return ids;
    });
    app.add_test_hook("menu_state", [&chrome, menu_view](const Json& args) -> Result<Json> {
        auto* view = menu_view();
        Json state = {{"windows", view ? view->windows_state() : Json::array()}};
        if (args.contains("id")) {
            const auto* item = chrome.menu.find(args.value("id", ""));
            state["item"] = item && view ? view->action_state(item->key) : Json(nullptr);
        }
        return state;
    });

    if (auto* trays = dynamic_cast<fw::FakeTrayService*>(&chrome.trays)) {
        auto main_tray = [&chrome, trays] {
            chrome.desktop.ensure();
            return trays->fake(main_tray_id);
        };
        app.add_test_hook("tray_click", [main_tray](const Json& args) -> Result<Json> {
            auto* tray = main_tray();
            if (!tray)
                return fail("no tray");
            return Json(tray->click(args.value("id", "")));
        });
        app.add_test_hook("tray_icon_click", [main_tray](const Json& args) -> Result<Json> {
            auto* tray = main_tray();
            if (!tray)
                return fail("no tray");
            std::string button = args.value("button", "left");
            fw::TrayIconEvent event;
            event.button = button == "left" ? fw::MouseButton::Left
                           : button == "right" ? fw::MouseButton::Right
                                               : fw::MouseButton::Middle;
            if (tray->options.on_icon_event)
                tray->options.on_icon_event(event);
            return Json(nullptr);
        });
        app.add_test_hook("tray_state", [main_tray](const Json&) -> Result<Json> {
            auto* tray = main_tray();
            if (!tray)
                return Json(nullptr);
            return Json{{"menu", tray_menu_json(tray->menu)}, {"icon", icon_name(tray->icon)}};
        });
    }
    if (auto* notifier = dynamic_cast<fw::FakeNotifier*>(&chrome.notifier)) {
        app.add_test_hook("notifications", [notifier](const Json& args) -> Result<Json> {
            if (args.contains("failWith"))
                notifier->fail_with = args.value("failWith", "");
            Json shown = Json::array();
            for (const auto& item : notifier->shown)
                shown.push_back({{"title", item.title}, {"body", item.body}});
            return shown;
        });
    }
    if (auto* registration = dynamic_cast<desktop::RecordingRegistration*>(&chrome.registration)) {
        app.add_test_hook("registration_calls", [&chrome, registration](const Json&) -> Result<Json> {
            chrome.first_run.ensure();
            return Json(registration->calls);
        });
    }

    // The paths of a drop on a main window ("main" unless `label` says), at the point `x`, `y`,
    // handed to the same handler the view's drop signal uses.
    app.add_test_hook("drop_paths", [&app](const Json& args) -> Result<Json> {
        on_drag_drop(app, args.value("label", std::string("main")), args.value("paths", std::vector<std::string>{}),
                     args.value("x", 0.0), args.value("y", 0.0));
        return Json(nullptr);
    });

    // What a window shows: title, visibility, size, position, address and, when asked, the
    // result of a script run in its page.
    // What a window shows: title, visibility, size, position, address, the addresses its
    // navigation guard refused and, when asked, the result of a script run in its page. The
    // answer goes out when the page has answered (or the time limit passed).
    app.add_async_test_hook("window_info", [&app](const Json& args, std::shared_ptr<fw::Responder> responder) {
        const std::string label = args.value("label", "");
        auto* window = dynamic_cast<fw::gtk::WebWindow*>(app.window(label));
        if (!window) {
            responder->resolve(nullptr);
            return;
        }
        int x = 0, y = 0, width = 0, height = 0;
        gtk_window_get_position(window->gtk_window(), &x, &y);
        gtk_window_get_size(window->gtk_window(), &width, &height);
        const char* uri = webkit_web_view_get_uri(window->web_view());
        Json info = {{"title", window->title()}, {"visible", window->is_visible()}, {"uri", uri ? uri : ""},
                     {"width", width}, {"height", height}, {"x", x}, {"y", y},
                     {"decorated", static_cast<bool>(gtk_window_get_decorated(window->gtk_window()))},
                     {"refusedNavigations", window->refused_navigations()}};
        if (!args.contains("script")) {
            responder->resolve(std::move(info));
            return;
        }
        fw::gtk::evaluate_in_page(window->web_view(), args.value("script", ""), script_limit,
                                  [label, info = std::move(info), responder](Result<Json> result) mutable {
                                      if (!result) {
                                          responder->reject(fmt::format("window_info: the script in window \"{}\" failed: {}",
                                                                        label, result.error()));
                                          return;
                                      }
                                      info["script"] = std::move(*result);
                                      responder->resolve(std::move(info));
                                  });
    });
    // The open print preview: its title and, when asked, the result of a script in its page;
    // with "print" true its dialog is answered as "Print to File" first ("printedTo": the
    // file's address, null when no dialog was open). Null when no preview is open.
    app.add_async_test_hook("print_preview", [&ctx](const Json& args, std::shared_ptr<fw::Responder> responder) {
        auto* page = ctx.exporter ? ctx.exporter->find(fmt::format("print-preview-{}", static_cast<uint32_t>(::getpid())))
                                  : nullptr;
        if (!page) {
            responder->resolve(nullptr);
            return;
        }
        Json info = {{"title", gtk_window_get_title(page->window())}};
        if (args.value("print", false)) {
            auto printed = exporting::print_open_preview_to_file(*ctx.exporter);
            info["printedTo"] = printed ? Json(*printed) : Json(nullptr);
        }
        // With "close" true the window then closes, as its close control closes it.
        if (args.value("close", false)) {
            ctx.exporter->close(page->id());
            responder->resolve(std::move(info));
            return;
        }
        if (!args.contains("script")) {
            responder->resolve(std::move(info));
            return;
        }
        fw::gtk::evaluate_in_page(page->view(), args.value("script", ""), script_limit,
                                  [info = std::move(info), responder](Result<Json> result) mutable {
                                      if (!result) {
                                          responder->reject("print_preview: the script failed: " + result.error());
                                          return;
                                      }
                                      info["script"] = std::move(*result);
                                      responder->resolve(std::move(info));
                                  });
    });
    // How many prints have ended (a printed file is then whole, its rewrite done).
    app.add_test_hook("prints_ended", [&ctx](const Json&) -> Result<Json> {
        return Json(ctx.exporter ? ctx.exporter->prints_ended() : 0);
    });
    // What the engine does with a drop of a file nobody handles: it loads the file's address
    // in the view, as a navigation from outside the page.
    app.add_test_hook("load_uri", [&app](const Json& args) -> Result<Json> {
        auto* window = dynamic_cast<fw::gtk::WebWindow*>(app.window(args.value("label", "")));
        if (!window)
            return fail("no such window");
        webkit_web_view_load_uri(window->web_view(), args.value("uri", "").c_str());
        return Json(nullptr);
    });
    // A test's stand-in for a new start of the page: the app loads its page again.
    app.add_test_hook("reload_page", [&app](const Json& args) -> Result<Json> {
        auto* window = dynamic_cast<fw::gtk::WebWindow*>(app.window(args.value("label", "")));
        if (!window)
            return fail("no such window");
        window->reload();
        return Json(nullptr);
    });
    app.add_test_hook("window_labels", [&app](const Json&) -> Result<Json> { return Json(app.window_labels()); });
    app.add_test_hook("close_window", [&app](const Json& args) -> Result<Json> {
        if (fw::Window* window = app.window(args.value("label", "")))
            window->destroy();
        return Json(nullptr);
    });
}

}  // namespace norva::core
