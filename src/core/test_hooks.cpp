#include "core/test_hooks.hpp"

#include "core/drops.hpp"
#include "core/icons.hpp"
#include "framework/gtk/gtk_app.hpp"
#include "framework/gtk/gtk_menu_view.hpp"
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

// Runs a script in a window's page and waits for its JSON-able result.
Result<Json> evaluate(fw::gtk::WebWindow& window, const std::string& script)
{
    struct Wait {
        bool done = false;
        std::string json;
        std::string error;
    } wait;
    std::string wrapped = "JSON.stringify((() => { " + script + " })())";
    webkit_web_view_evaluate_javascript(
        window.web_view(), wrapped.c_str(), -1, nullptr, nullptr, nullptr,
        +[](GObject* object, GAsyncResult* result, gpointer data) {
            auto* wait = static_cast<Wait*>(data);
            GError* error = nullptr;
            JSCValue* value = webkit_web_view_evaluate_javascript_finish(WEBKIT_WEB_VIEW(object), result, &error);
            if (value) {
                char* text = jsc_value_to_string(value);
                wait->json = text ? text : "null";
                g_free(text);
                g_object_unref(value);
            } else {
                wait->error = error ? error->message : "evaluation failed";
            }
            if (error)
                g_error_free(error);
            wait->done = true;
        },
        &wait);
    while (!wait.done)
        g_main_context_iteration(nullptr, TRUE);
    if (!wait.error.empty())
        return fail(wait.error);
    return Json::parse(wait.json, nullptr, false);
}

}  // namespace

void add_chrome_test_hooks(fw::gtk::GtkApp& app, Context& ctx)
{
    Chrome& chrome = ctx.chrome;
    auto* view = dynamic_cast<fw::gtk::GtkMenuView*>(chrome.menu_view.get());

    // A click on an application-menu item, through the item's GTK action.
    app.add_test_hook("menu_click", [&chrome, view](const Json& args) -> Result<Json> {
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
    app.add_test_hook("menu_state", [&chrome, view](const Json& args) -> Result<Json> {
        Json state = {{"windows", view ? view->windows_state() : Json::array()}};
        if (args.contains("id")) {
            const auto* item = chrome.menu.find(args.value("id", ""));
            state["item"] = item && view ? view->action_state(item->key) : Json(nullptr);
        }
        return state;
    });

    if (auto* trays = dynamic_cast<fw::FakeTrayService*>(&chrome.trays)) {
        app.add_test_hook("tray_click", [trays](const Json& args) -> Result<Json> {
            auto* tray = trays->fake(main_tray_id);
            if (!tray)
                return fail("no tray");
            return Json(tray->click(args.value("id", "")));
        });
        app.add_test_hook("tray_icon_click", [trays](const Json& args) -> Result<Json> {
            auto* tray = trays->fake(main_tray_id);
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
        app.add_test_hook("tray_state", [trays](const Json&) -> Result<Json> {
            auto* tray = trays->fake(main_tray_id);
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
    if (auto* registration = dynamic_cast<shell::RecordingRegistration*>(&chrome.registration)) {
        app.add_test_hook("registration_calls",
                          [registration](const Json&) -> Result<Json> { return Json(registration->calls); });
    }

    // The paths of a drop on "main", handed to the same handler the view's drop signal uses.
    app.add_test_hook("drop_paths", [&app](const Json& args) -> Result<Json> {
        on_drag_drop(app, args.value("paths", std::vector<std::string>{}));
        return Json(nullptr);
    });

    // What a window shows: title, visibility, size, position, address and, when asked, the
    // result of a script run in its page.
    app.add_test_hook("window_info", [&app](const Json& args) -> Result<Json> {
        auto* window = dynamic_cast<fw::gtk::WebWindow*>(app.window(args.value("label", "")));
        if (!window)
            return Json(nullptr);
        int x = 0, y = 0, width = 0, height = 0;
        gtk_window_get_position(window->gtk_window(), &x, &y);
        gtk_window_get_size(window->gtk_window(), &width, &height);
        const char* uri = webkit_web_view_get_uri(window->web_view());
        Json info = {{"title", window->title()}, {"visible", window->is_visible()}, {"uri", uri ? uri : ""},
                     {"width", width}, {"height", height}, {"x", x}, {"y", y},
                     {"decorated", static_cast<bool>(gtk_window_get_decorated(window->gtk_window()))}};
        if (args.contains("script")) {
            auto result = evaluate(*window, args.value("script", ""));
            info["script"] = result ? *result : Json(result.error());
        }
        return info;
    });
    app.add_test_hook("window_labels", [&app](const Json&) -> Result<Json> { return Json(app.window_labels()); });
    app.add_test_hook("close_window", [&app](const Json& args) -> Result<Json> {
        if (fw::Window* window = app.window(args.value("label", "")))
            window->destroy();
        return Json(nullptr);
    });
}

}  // namespace norva::core
