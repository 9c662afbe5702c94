// The framework's own commands ("plugin:{area}|{operation}"): window operations, events,
// application information and dialogs. Each is checked against the capability table by
// the calling window's label before it runs.
#include <algorithm>
#include <fmt/format.h>
#include <map>
#include <vector>

#include "framework/gtk/gtk_app.hpp"
#include "framework/gtk/page_extension.hpp"
#include "framework/gtk/web_window.hpp"

namespace norva::fw::gtk {

namespace {

// "plugin:window|start_dragging" -> area "window", operation "start_dragging".
bool split_command(const std::string& command, std::string& area, std::string& operation)
{
    // The 7 skips "plugin:", which handle_page_call has already found at the start, so the bar can
    // only stand at 7 or later. For "plugin:app|name" the bar is at 10, giving the 3 characters
    // "app" and the rest, "name". An empty half, as in "plugin:|name", makes the split fail.
    auto bar = command.find('|');
    if (bar == std::string::npos)
        return false;
    area = command.substr(7, bar - 7);
    operation = command.substr(bar + 1);
    return !area.empty() && !operation.empty();
}

// Permissions are written with hyphens where operations have underscores: area "window" and
// operation "set_title" give "window:set-title". The operation is taken by value because it is
// edited in place.
std::string permission_for(const std::string& area, std::string operation)
{
    for (char& c : operation) {
        if (c == '_')
            c = '-';
    }
    return area + ":" + operation;
}

Json size_json(Size size) { return {{"width", size.width}, {"height", size.height}}; }

int int_arg(const Json& args, const char* key)
{
    auto it = args.find(key);
    if (it == args.end())
        return 0;
    if (it->is_number())
        return it->get<int>();
    // {"Physical": {"width": ...}} or {"width": ...} forms.
    return 0;
}

// An absent key or a value that is not an array gives an empty list, and items that are not
// strings are skipped, so the get below cannot throw.
std::vector<std::string> text_list(const Json& args, const char* key)
{
    std::vector<std::string> list;
    auto it = args.find(key);
    if (it != args.end() && it->is_array()) {
        for (const auto& item : *it) {
            if (item.is_string())
                list.push_back(item.get<std::string>());
        }
    }
    return list;
}

}  // namespace

// Returns false when there is no such command, and the caller then rejects the call as not found.
// True means the responder has been answered or has been handed to something that answers later,
// so the caller must not touch it again. The order matters: the command is looked up first, then
// the permission is checked, and only then does anything run.
bool GtkApp::handle_framework_command(WebWindow& window, const std::string& command, const Json& args,
                                      const std::shared_ptr<Responder>& responder)
{
    std::string area, operation;
    if (!split_command(command, area, operation))
        return false;

    // Operations the program knows; anything else is "not found" before permissions.
    static const std::map<std::string, std::vector<std::string>> known = {
        {"window",
         {"title", "set_title", "minimize", "maximize", "unmaximize", "is_maximized", "is_minimized", "is_visible",
          "is_focused", "is_decorated", "is_always_on_top", "internal_toggle_maximize", "start_dragging", "close",
          "destroy", "inner_size", "outer_size", "outer_position", "inner_position", "set_size", "set_position",
          "scale_factor", "show", "hide", "set_focus", "unminimize", "set_always_on_top", "center"}},
        {"event", {"listen", "unlisten", "emit", "emit_to"}},
        {"app", {"version", "name", "identifier", "framework_version"}},
        {"dialog", {"open", "save", "message", "ask", "confirm"}},
        {"process", {"exit", "restart"}},
        {"opener", {"open_url", "open_path", "reveal_item_in_dir"}},
        {"resources", {"close"}},
        {"webview", {"release_memory"}},
    };
    // Hooks are looked up by name alone and skip the capability check, so the automation option is
    // what keeps them shut: without it the page gets the same "not found" as for a misspelt
    // command.
    if (area == "test") {
        // Test hooks exist only in automated runs.
        auto hook = m_test_hooks.find(operation);
        if (!m_options.automation || hook == m_test_hooks.end())
            return false;
        // The hook answers through the responder itself, at once or later.
        hook->second(args, responder);
        return true;
    }

    // A registered plugin comes before the built-in table: one named like a built-in area replaces
    // that area's whole list of operations, and its handler gets the calls.
    const std::vector<std::string>* operations = nullptr;
    auto plugin = m_plugins.find(area);
    if (plugin != m_plugins.end())
        operations = &plugin->second.operations;
    else if (auto area_it = known.find(area); area_it != known.end())
        operations = &area_it->second;
    if (!operations || std::find(operations->begin(), operations->end(), operation) == operations->end())
        return false;

    // Checked for plugins and built-in areas alike, by the label of the window that made the call.
    // A refusal still returns true, because the rejection here is the answer and false would have
    // the caller reject the call a second time.
    std::string permission = permission_for(area, operation);
    if (!m_config.permits(window.label(), permission)) {
        responder->reject(fmt::format("{} not allowed on window \"{}\"", permission, window.label()));
        return true;
    }

    if (plugin != m_plugins.end()) {
        plugin->second.handle(PluginCall{window.label(), operation, args, responder});
        return true;
    }

    if (area == "resources") {
        auto rid = args.find("rid");
        // Only a non-negative whole number is taken as an id; with anything else nothing is
        // closed, and the call still succeeds. The window's label goes along with the id.
        if (rid != args.end() && rid->is_number_unsigned())
            m_resources.close(window.label(), rid->get<uint32_t>());
        responder->resolve(nullptr);
        return true;
    }

    if (area == "webview") {
        // The page let go of much and is quiet: its web process has the engine collect in full
        // and give malloc's free pages back once it is idle. Answered ("released") once that
        // has run.
        ask_page_extension(window.web_view(), "release-memory", [responder](Result<std::string> reply) {
            if (reply)
                responder->resolve(reply.value());
            else
                responder->reject("release_memory: " + reply.error());
        });
        return true;
    }

    if (area == "app") {
        if (operation == "version")
            responder->resolve(m_config.version);
        else if (operation == "name")
            responder->resolve(m_config.product_name);
        else if (operation == "identifier")
            responder->resolve(m_config.identifier);
        else
            responder->resolve("0.1.0");
        return true;
    }

    // "listen" and "unlisten" change nothing on this side and are simply answered. The two emits
    // become scripts run in the windows, and an emit to a label with no window is dropped without
    // an error, so the page sees success either way.
    if (area == "event") {
        if (operation == "emit") {
            emit(args.value("event", ""), args.value("payload", Json(nullptr)));
        } else if (operation == "emit_to") {
            emit_to(args.value("target", ""), args.value("event", ""), args.value("payload", Json(nullptr)));
        }
        responder->resolve(nullptr);
        return true;
    }

    // The result starts as a failure, which is what the page gets when the application was given
    // no opener. The last branch can only be "reveal_item_in_dir", since the table above let no
    // fourth operation through.
    if (area == "opener") {
        // Web addresses open in the system's browser, paths with their default application;
        // reveal shows files in the file manager.
        Result<void> done = fail("opener is not available");
        if (m_options.opener) {
            if (operation == "open_url")
                done = m_options.opener->open_url(args.value("url", std::string()));
            else if (operation == "open_path")
                done = m_options.opener->open_path(args.value("path", std::string()));
            else
                done = m_options.opener->reveal(text_list(args, "paths"));
        }
        if (done)
            responder->resolve(nullptr);
        else
            responder->reject(done.error());
        return true;
    }

    if (area == "dialog") {
        // "message", "ask" and "confirm" share one kind, so what sets them apart has to come from
        // the arguments.
        DialogRequest::Kind kind = operation == "open"   ? DialogRequest::Kind::Open
                                   : operation == "save" ? DialogRequest::Kind::Save
                                                         : DialogRequest::Kind::Message;
        DialogRequest request = parse_dialog_request(kind, args);
        auto keep = responder;
        // The answer may come long after this method has returned; the callback's copy of the
        // responder keeps it alive until then.
        dialogs().show(window.gtk_window(), request, [keep](Json answer) { keep->resolve(std::move(answer)); });
        return true;
    }

    // Window operations act on the calling window.
    Window& w = window;
    if (operation == "title")
        responder->resolve(w.title());
    else if (operation == "set_title") {
        // The title is looked for under "value" first, then under "title"; with neither the window
        // gets an empty one.
        w.set_title(args.value("value", args.value("title", "")));
        responder->resolve(nullptr);
    } else if (operation == "minimize") {
        w.minimize();
        responder->resolve(nullptr);
    } else if (operation == "maximize") {
        w.maximize();
        responder->resolve(nullptr);
    } else if (operation == "unmaximize") {
        w.unmaximize();
        responder->resolve(nullptr);
    } else if (operation == "internal_toggle_maximize") {
        w.is_maximized() ? w.unmaximize() : w.maximize();
        responder->resolve(nullptr);
    } else if (operation == "is_maximized")
        responder->resolve(w.is_maximized());
    else if (operation == "is_minimized")
        responder->resolve(w.is_minimized());
    else if (operation == "is_visible")
        responder->resolve(w.is_visible());
    else if (operation == "is_focused")
        responder->resolve(w.is_focused());
    else if (operation == "is_always_on_top")
        responder->resolve(w.is_always_on_top());
    else if (operation == "is_decorated")
        responder->resolve(gtk_window_get_decorated(window.gtk_window()) != FALSE);
    else if (operation == "start_dragging") {
        w.start_dragging();
        responder->resolve(nullptr);
    } else if (operation == "close") {
        // The page is answered before its window goes, as there may be no page left to receive a
        // reply afterwards. The close itself is queued, so it does not run inside the call the
        // page is still making.
        responder->resolve(nullptr);
        // The queued work keeps the label, not the window: if the window is gone by then, the
        // lookup gives null and nothing happens.
        std::string label = w.label();
        run_on_main([this, label] {
            if (Window* target = this->window(label))
                target->close();
        });
    } else if (operation == "destroy") {
        // The same order as for "close": answer first, then destroy from the main loop, finding
        // the window again by its label.
        responder->resolve(nullptr);
        std::string label = w.label();
        run_on_main([this, label] {
            if (Window* target = this->window(label))
                target->destroy();
        });
    } else if (operation == "inner_size")
        responder->resolve(size_json(w.inner_size()));
    else if (operation == "outer_size")
        responder->resolve(size_json(w.outer_size()));
    else if (operation == "outer_position" || operation == "inner_position") {
        Position p = w.outer_position();
        responder->resolve({{"x", p.x}, {"y", p.y}});
    } else if (operation == "set_size") {
        w.set_size({int_arg(args, "width"), int_arg(args, "height")});
        responder->resolve(nullptr);
    } else if (operation == "set_position") {
        w.set_position({int_arg(args, "x"), int_arg(args, "y")});
        responder->resolve(nullptr);
    } else if (operation == "scale_factor")
        responder->resolve(w.scale_factor());
    else
        responder->reject(fmt::format("{} is not available", permission));
    return true;
}

}  // namespace norva::fw::gtk
