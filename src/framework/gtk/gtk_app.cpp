/*
 * Runs the application: it holds the web context, the windows by label, the custom URI schemes and
 * the main loop. The constructor prepares the context and the test hooks; run then makes the main
 * window, or leaves that to the automation driver, and loops until request_exit. Calls from pages
 * enter at handle_page_call, which checks their key and passes them to the framework's commands or
 * to the application's handler, while events go back to the pages as scripts through emit_to.
 * Window deletion and exit are queued with run_on_main, so neither happens in the middle of the
 * code that asked for it.
 */
#include "framework/gtk/gtk_app.hpp"

#include "framework/gerror.hpp"

#include <cstdio>
#include <memory>
#include <tuple>
#include <fmt/format.h>

#include "framework/assets.hpp"
#include "framework/font_stacks.hpp"
#include "framework/startup_log.hpp"
#include "framework/gtk/memory_pressure.hpp"
#include "framework/gtk/page_extension.hpp"
#include "framework/gtk/scripted_ime.hpp"
#include "framework/gtk/web_window.hpp"

namespace norva::fw::gtk {

// The response takes its own reference to the stream, so callers keep theirs and release it
// afterwards, as serve_bytes does. A null allow_origin leaves the cross-origin header out.
void serve_stream(WebKitURISchemeRequest* request, int status, const std::string& content_type, GInputStream* stream,
                  int64_t size, const char* allow_origin)
{
    WebKitURISchemeResponse* response = webkit_uri_scheme_response_new(stream, size);
    webkit_uri_scheme_response_set_status(response, status, nullptr);
    webkit_uri_scheme_response_set_content_type(response, content_type.c_str());
    SoupMessageHeaders* headers = soup_message_headers_new(SOUP_MESSAGE_HEADERS_RESPONSE);
    soup_message_headers_replace(headers, "Content-Type", content_type.c_str());
    if (allow_origin)
        soup_message_headers_replace(headers, "Access-Control-Allow-Origin", allow_origin);
    // The response takes over the headers, which is why they are not freed here.
    webkit_uri_scheme_response_set_http_headers(response, headers);
    webkit_uri_scheme_request_finish_with_response(request, response);
    g_object_unref(response);
}

void serve_bytes(WebKitURISchemeRequest* request, int status, const std::string& content_type, std::string bytes,
                 const char* allow_origin)
{
    // The bytes must outlive this call, since the engine reads them later. The string is moved to
    // the heap and owned by the GBytes, whose free function deletes it once the last reference is
    // gone; the stream holds such a reference, so ours can be dropped at once.
    auto* copy = new std::string(std::move(bytes));
    const auto size = static_cast<gint64>(copy->size());
    GBytes* data = g_bytes_new_with_free_func(copy->data(), copy->size(),
                                              +[](gpointer owner) { delete static_cast<std::string*>(owner); }, copy);
    GInputStream* stream = g_memory_input_stream_new_from_bytes(data);
    g_bytes_unref(data);
    serve_stream(request, status, content_type, stream, size, allow_origin);
    g_object_unref(stream);
}

// Order matters here: the dialogs need a default before the scripted ones are looked for, and the
// context must exist before schemes are registered or signals connected on it.
GtkApp::GtkApp(const Config& config, AppOptions options) : m_config(config), m_options(std::move(options))
{
    // Fontconfig is read beside the web context's and the window's making, off the main thread.
    m_font_probe = std::async(std::launch::async, [stacks = m_config.font_stacks] {
        FontStacks found = installed_font_stacks(stacks);
        mark_startup("font stacks probed");
        return found;
    });
    // Without dialogs from the caller, scripted ones answer, and the two dialog hooks below are
    // then added.
    if (!m_options.dialogs)
        m_options.dialogs = std::make_shared<ScriptedDialogs>();
    WebKitWebsiteDataManager* data = webkit_website_data_manager_new(
        "base-data-directory", m_options.data_dir.c_str(), "base-cache-directory", m_options.cache_dir.c_str(), nullptr);
    // The engine releases memory only once the machine's memory runs short (see memory_pressure.hpp).
    WebKitMemoryPressureSettings* pressure = memory_pressure_settings(machine_memory_mb());
    m_context = WEBKIT_WEB_CONTEXT(g_object_new(WEBKIT_TYPE_WEB_CONTEXT, "website-data-manager", data, "memory-pressure-settings", pressure, nullptr));
    webkit_memory_pressure_settings_free(pressure);
    g_object_unref(data);
    // This model gives up the engine's caching of resources for a smaller memory use.
    webkit_web_context_set_cache_model(m_context, WEBKIT_CACHE_MODEL_DOCUMENT_VIEWER);

    WebKitSecurityManager* security = webkit_web_context_get_security_manager(m_context);
    webkit_security_manager_register_uri_scheme_as_secure(security, app_scheme);
    webkit_security_manager_register_uri_scheme_as_cors_enabled(security, app_scheme);

    register_scheme(app_scheme, [](WebKitURISchemeRequest* request) {
        const char* path = webkit_uri_scheme_request_get_path(request);
        // The boot assets are asked first and load_asset only when they lack the path. A null path
        // counts as "/", and a path neither knows is answered with 404.
        auto asset = boot_assets().find(path ? path : "/");
        if (!asset)
            asset = load_asset(path ? path : "/");
        if (!asset) {
            serve_bytes(request, 404, "text/plain", "not found");
            return;
        }
        serve_bytes(request, 200, asset->content_type, std::move(asset->bytes));
    });

    // The hooks hold a plain pointer to the dialogs, which m_options keeps alive for as long as
    // the application.
    if (auto* scripted = dynamic_cast<ScriptedDialogs*>(m_options.dialogs.get())) {
        add_test_hook("push_dialog_answer", [scripted](const Json& args) -> Result<Json> {
            scripted->push_answer(args.value("answer", Json(nullptr)));
            return Json(nullptr);
        });
        add_test_hook("dialog_requests", [scripted](const Json&) -> Result<Json> {
            Json list = Json::array();
            for (const auto& request : scripted->requests()) {
                Json filters = Json::array();
                for (const auto& filter : request.filters)
                    filters.push_back({{"name", filter.name}, {"extensions", filter.extensions}});
                list.push_back({{"kind", static_cast<int>(request.kind)},
                                {"title", request.title},
                                {"defaultPath", request.default_path},
                                {"filters", filters}});
            }
            return list;
        });
    }

    // A step of the page's start, noted in the start-up log with the time it arrives.
    add_test_hook("startup_mark", [](const Json& args) -> Result<Json> {
        mark_startup("page " + args.value("step", std::string()));
        return Json(nullptr);
    });

    // A scripted composition of the input method into a window's view: preedit texts, then a commit.
    add_test_hook("ime_play", [this](const Json& args) -> Result<Json> {
        // The label defaults to "main". A label with no window gives null, which the cast passes
        // on, so a single check covers both.
        auto* window = dynamic_cast<WebWindow*>(this->window(args.value("label", "main")));
        if (!window)
            return fail("ime_play: no such window");
        ImeScript script;
        for (const auto& text : args.value("preedit", Json::array()))
            if (text.is_string())
                script.preedit.push_back(text.get<std::string>());
        script.commit = args.value("commit", "");
        play_input_method_script(window->web_view(), std::move(script));
        return Json(nullptr);
    });

    // A picture of a window as the screen shows it, written as PNG, for people to look at
    // after an automated run.
    add_test_hook("snapshot_window", [this](const Json& args) -> Result<Json> {
        auto* window = dynamic_cast<WebWindow*>(this->window(args.value("label", "main")));
        std::string path = args.value("path", "");
        if (!window || path.empty())
            return fail("snapshot: no such window or no path");
        // Null until the window is realised: only then does it have a surface to read the picture
        // from.
        GdkWindow* gdk = gtk_widget_get_window(GTK_WIDGET(window->gtk_window()));
        if (!gdk)
            return fail("snapshot: window not realised");
        GdkPixbuf* pixbuf = gdk_pixbuf_get_from_window(gdk, 0, 0, gdk_window_get_width(gdk), gdk_window_get_height(gdk));
        if (!pixbuf)
            return fail("snapshot: nothing to read");
        GError* error = nullptr;
        gboolean saved = gdk_pixbuf_save(pixbuf, path.c_str(), "png", &error, nullptr);
        g_object_unref(pixbuf);
        // On failure GLib has filled in the error, and take_error_message frees it while taking
        // its text.
        if (!saved)
            return fail("snapshot: " + take_error_message(error, "unknown"));
        return Json(path);
    });

    // Every web process loads the pages' extension from the process's private folder; it is
    // told whether this is an automated run (its test hook answers only then).
    if (!m_options.private_dir.empty()) {
        // A failed installation is reported on stderr and the application goes on without the
        // extension.
        auto folder = install_page_extension(m_options.private_dir);
        if (folder) {
            m_extensions_dir = folder->string();
            // The signal comes each time the context is about to start a web process, long after
            // this constructor, so the folder is kept in a member for the handler to read.
            g_signal_connect(m_context, "initialize-web-extensions",
                             G_CALLBACK(+[](WebKitWebContext* context, gpointer data) {
                                 auto* self = static_cast<GtkApp*>(data);
                                 mark_startup("web process starting");
                                 webkit_web_context_set_web_extensions_directory(context, self->m_extensions_dir.c_str());
                                 webkit_web_context_set_web_extensions_initialization_user_data(
                                     context, g_variant_new_boolean(self->m_options.automation));
                             }),
                             this);
        } else {
            std::fprintf(stderr, "norva: the pages' extension is not loaded: %s\n", folder.error().c_str());
        }
    }

    if (m_options.automation) {
        webkit_web_context_set_automation_allowed(m_context, TRUE);
        // Hooks that ask the extension in the web process of a window's page ("label", the main
        // window by default) and read its reply into the answer, null when the reply is not one:
        // a full garbage collection answered once it has run (what a check of the page's weak
        // references then finds reachable is really held), and the engine's heap after such a
        // collection (live objects per kind, heap size and capacity) for measurements of what
        // pages keep.
        using ReadReply = Json (*)(const std::string&);
        const std::tuple<const char*, const char*, ReadReply> page_hooks[] = {
            {"collect_garbage", "collect-garbage", [](const std::string& reply) { return reply == "collected" ? Json(true) : Json(); }},
            {"heap_statistics", "heap-statistics", [](const std::string& reply) {
                 // Parsing without exceptions: text that is not JSON gives a discarded value,
                 // which is not an object and so becomes null, the sign of a failed reply.
                 Json statistics = Json::parse(reply, nullptr, false);
                 return statistics.is_object() ? statistics : Json();
             }},
        };
        for (const auto& [hook, message, read] : page_hooks) {
            // The hook outlives this loop, so it keeps its own copies: the name as a string, the
            // message as a pointer to a literal, the reader as a function pointer.
            add_async_test_hook(hook, [this, hook = std::string(hook), message = message, read = read](const Json& args, std::shared_ptr<Responder> responder) {
                // The window is looked up at each call, not when the hook is added: no window
                // exists yet while the constructor runs.
                auto* window = dynamic_cast<WebWindow*>(this->window(args.value("label", "main")));
                if (!window) {
                    responder->reject(hook + ": no such window");
                    return;
                }
                ask_page_extension(window->web_view(), message, [responder, hook, read](Result<std::string> reply) {
                    // A failed request and a reply the reader does not accept both end as null.
                    // The rejection then carries the reply's own text if there was one, otherwise
                    // the error.
                    Json answer = reply ? read(*reply) : Json();
                    if (!answer.is_null())
                        responder->resolve(std::move(answer));
                    else
                        responder->reject(hook + ": " + (reply ? *reply : reply.error()));
                });
            });
        }
        // Two steps lead to a view: the context announces a session, and that session then asks
        // for each browsing context through "create-web-view", which on_automation_create_view
        // answers.
        g_signal_connect(m_context, "automation-started",
                         G_CALLBACK(+[](WebKitWebContext*, WebKitAutomationSession* session, gpointer data) {
                             auto* self = static_cast<GtkApp*>(data);
                             WebKitApplicationInfo* info = webkit_application_info_new();
                             webkit_application_info_set_name(info, self->m_config.product_name.c_str());
                             webkit_automation_session_set_application_info(session, info);
                             webkit_application_info_unref(info);
                             g_signal_connect(session, "create-web-view",
                                              G_CALLBACK(+[](WebKitAutomationSession*, gpointer app) -> WebKitWebView* {
                                                  return static_cast<GtkApp*>(app)->on_automation_create_view();
                                              }),
                                              self);
                         }),
                         this);
    }
}

GtkApp::~GtkApp()
{
    // A window reports its destruction back to the registry: take them out of it first.
    auto windows = std::move(m_windows);
    // A moved-from map is only known to be valid, not empty. Once it is cleared, window_destroyed
    // finds no label for a window deleted below and returns at once, so it neither deletes the
    // window twice nor queues work on an application that is going away.
    m_windows.clear();
    windows.clear();
    if (m_context)
        g_object_unref(m_context);
    if (m_loop)
        g_main_loop_unref(m_loop);
}

// Wraps a hook that returns its result into the asynchronous form, so that one table serves both
// kinds; the responder turns the result into an answer or a rejection.
void GtkApp::add_test_hook(const std::string& name, TestHook hook)
{
    add_async_test_hook(name, [hook = std::move(hook)](const Json& args, std::shared_ptr<Responder> responder) {
        responder->answer(hook(args));
    });
}

void GtkApp::register_scheme(const std::string& scheme, SchemeHandler handler)
{
    // The engine is given the address of the stored handler. Registering a scheme again replaces
    // the handler in that same place, so later requests reach the new one and the engine must not
    // be told a second time.
    auto [it, inserted] = m_schemes.insert_or_assign(scheme, std::move(handler));
    if (!inserted)
        return;
    webkit_web_context_register_uri_scheme(
        m_context, scheme.c_str(),
        +[](WebKitURISchemeRequest* request, gpointer data) { (*static_cast<SchemeHandler*>(data))(request); },
        &it->second, nullptr);
}

const FontStacks& GtkApp::page_font_stacks()
{
    // The first call waits for the probe started in the constructor if it is still running. A
    // future gives its value only once, so the result is kept for later calls.
    if (!m_font_stacks)
        m_font_stacks = m_font_probe.get();
    return *m_font_stacks;
}

// Full addresses and "about:" ones pass through unchanged; anything else is a path in the
// application. "settings" becomes "/settings", and a slash ending the development address is
// dropped first, so the two join with a single slash.
std::string GtkApp::resolve_url(const std::string& url) const
{
    if (url.find("://") != std::string::npos || url.rfind("about:", 0) == 0)
        return url;
    std::string path = url;
    if (path.empty() || path[0] != '/')
        path = "/" + path;
    if (m_options.dev_server) {
        std::string base = m_config.dev_url;
        if (!base.empty() && base.back() == '/')
            base.pop_back();
        return base + path;
    }
    return std::string(app_origin) + path;
}

bool GtkApp::is_app_page(const std::string& uri) const
{
    // The slash is part of the comparison, so an address whose host merely begins with the
    // application's origin does not match.
    std::string origin = std::string(app_origin) + "/";
    if (uri.rfind(origin, 0) == 0)
        return true;
    return m_options.dev_server && !m_config.dev_url.empty() && uri.rfind(m_config.dev_url, 0) == 0;
}

// Labels are unique, and a second window under a taken label is refused before anything is made.
// The registry owns the window; the returned pointer is only borrowed.
Result<WebWindow*> GtkApp::create_window(const WindowOptions& options)
{
    if (m_windows.contains(options.label))
        return fail(fmt::format("a window with label `{}` already exists", options.label));
    auto window = std::make_unique<WebWindow>(*this, options);
    WebWindow* raw = window.get();
    m_windows.emplace(options.label, std::move(window));
    // Hooks run after the window is registered, so they can already find it by its label or send
    // it events.
    for (const auto& hook : m_window_hooks)
        hook(*raw);
    return raw;
}

void GtkApp::create_main_window()
{
    auto main = create_window(m_config.main_window);
    if (!main) {
        std::fprintf(stderr, "error while running norva application: cannot create window \"main\": %s\n",
                     main.error().c_str());
        // Without a main window there is nothing to run, so the process ends here and callers may
        // count on the window existing afterwards.
        std::exit(101);
    }
    mark_startup("main window made");
    if (m_setup && !m_setup_done) {
        // Set before the setup runs: should the setup lead back here, it is not started twice.
        m_setup_done = true;
        auto setup = m_setup(*this);
        if (!setup) {
            std::fprintf(stderr, "error while running norva application: setup failed: %s\n", setup.error().c_str());
            std::exit(101);
        }
        mark_startup("setup done");
    }
}

WebKitWebView* GtkApp::on_automation_create_view()
{
    // The first browsing context the driver asks for is window "main".
    if (!m_windows.contains(m_config.main_window.label)) {
        // No null check is needed on the lookup below, because create_main_window ends the process
        // when it fails.
        create_main_window();
        return static_cast<WebWindow*>(window(m_config.main_window.label))->web_view();
    }
    WindowOptions options;
    options.label = fmt::format("automation-{}", m_windows.size());
    options.url = "about:blank";
    auto created = create_window(options);
    return created ? (*created)->web_view() : nullptr;
}

int GtkApp::run()
{
    m_loop = g_main_loop_new(nullptr, FALSE);
    // Under automation the driver asks for the first view; the window is made then.
    if (!m_options.automation)
        create_main_window();
    // An exit may already have been handled while the window was being made, if something ran the
    // main context then. Quitting a loop that is not running yet does not stop a later run, so the
    // flag is checked first.
    if (!m_exiting)
        g_main_loop_run(m_loop);
    return m_exit_code;
}

void GtkApp::request_exit(int code)
{
    // The code and the flag are written on the main thread, whichever thread asked, so run reads
    // them without a lock.
    run_on_main([this, code] {
        m_exit_code = code;
        m_exiting = true;
        if (m_loop)
            g_main_loop_quit(m_loop);
    });
}

void GtkApp::run_on_main(std::function<void()> work)
{
    // An idle source on the default context, never g_main_context_invoke: that one runs the
    // work at once when the caller owns the context (the main thread) or can take it (a
    // worker while the loop is between iterations), which would run main-thread work inline
    // or on the wrong thread.
    auto* heap = new std::function<void()>(std::move(work));
    GSource* source = g_idle_source_new();
    // Idle sources normally have a lower priority than events and redraws; at the default one the
    // work is not held back while the windows are busy.
    g_source_set_priority(source, G_PRIORITY_DEFAULT);
    g_source_set_callback(
        source,
        +[](gpointer data) -> gboolean {
            (*static_cast<std::function<void()>*>(data))();
            // The work runs once; removing the source then calls the destroy function, which
            // deletes the heap copy.
            return G_SOURCE_REMOVE;
        },
        heap, +[](gpointer data) { delete static_cast<std::function<void()>*>(data); });
    g_source_attach(source, nullptr);
    g_source_unref(source);
}

void GtkApp::emit(const std::string& event, const Json& payload)
{
    // Goes over a copy of the labels, so a window that disappears on the way does not upset the
    // loop; emit_to skips a label it no longer finds.
    for (const auto& label : window_labels())
        emit_to(label, event, payload);
}

void GtkApp::emit_to(const std::string& label, const std::string& event, const Json& payload)
{
    auto it = m_windows.find(label);
    if (it == m_windows.end())
        return;
    // The payload travels as JSON text (a string literal), parsed by the page's bridge.
    Json name = event;
    // Serialised twice: the payload {"n":1} first becomes text, and dumping that text gives the
    // quoted literal "{\"n\":1}" for the script. Bytes that are not valid UTF-8 are replaced,
    // where the default handling would throw.
    Json text = payload.dump(-1, ' ', false, Json::error_handler_t::replace);
    // The guard before the call makes the script do nothing on a page that has no bridge.
    std::string script = fmt::format("window.__NORVA_INTERNALS__ && window.__NORVA_INTERNALS__.dispatch({}, {})",
                                     name.dump(), text.dump());
    it->second->eval(script);
}

// The pointer is borrowed and can dangle once the window is destroyed, so queued work should keep
// the label and ask again, as "close" and "destroy" do.
Window* GtkApp::window(const std::string& label)
{
    auto it = m_windows.find(label);
    return it == m_windows.end() ? nullptr : it->second.get();
}

std::vector<std::string> GtkApp::window_labels() const
{
    std::vector<std::string> labels;
    for (const auto& [label, window] : m_windows)
        labels.push_back(label);
    return labels;
}

// Called by a window while its own destroy signal is still being handled. The label is free again
// as soon as this returns, though the object itself lives a little longer.
void GtkApp::window_destroyed(const std::string& label)
{
    auto it = m_windows.find(label);
    if (it == m_windows.end())
        return;
    // Closes what the page had open under this label, so that a later window with the same label
    // does not inherit it.
    m_resources.close_window(label);
    // The window object is deleted after the signal emission that reported the destroy.
    WebWindow* window = it->second.release();
    m_windows.erase(it);
    // Queued before the exit below, so the last window is deleted while the loop still runs.
    run_on_main([window] { delete window; });
    if (m_windows.empty())
        request_exit(0);
}

// Each refusal answers the page and stops, so nothing below runs for a call without a command name
// or with a key other than this run's.
void GtkApp::handle_page_call(WebWindow& window, const Json& message, std::shared_ptr<Responder> responder)
{
    if (!message.is_object() || !message.contains("cmd") || !message["cmd"].is_string()) {
        responder->reject("malformed call");
        return;
    }
    if (!message.contains("key") || !message["key"].is_string() || message["key"].get<std::string>() != m_options.invoke_key) {
        responder->reject("invalid invoke key");
        return;
    }
    std::string command = message["cmd"].get<std::string>();
    // A call without arguments gets an empty object, so commands can look members up without
    // checking first.
    Json args = message.contains("args") ? message["args"] : Json::object();
    // The page's bridge sends the arguments as JSON text, so that the members of a payload
    // it relays (an event's) keep their order.
    if (args.is_string())
        args = Json::parse(args.get<std::string>(), nullptr, false);
    // Text that cannot be parsed counts as no arguments; the call itself still goes ahead.
    if (args.is_discarded())
        args = Json::object();
    if (command.rfind("plugin:", 0) == 0) {
        if (!handle_framework_command(window, command, args, responder))
            responder->reject(fmt::format("Command {} not found", command));
        return;
    }
    // The request gets a copy of the responder, as the one here is still needed to reject the call
    // when the handler is missing or does not know the command.
    InvokeRequest request{command, std::move(args), window.label(), responder};
    if (!m_command_handler || !m_command_handler(std::move(request)))
        responder->reject(fmt::format("Command {} not found", command));
}

}  // namespace norva::fw::gtk
