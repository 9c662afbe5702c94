// The GTK 3 + WebKitGTK backend of the framework: one web context shared by every window,
// the app scheme, the command bridge, events and the main loop.
#pragma once

#include <gtk/gtk.h>
#include <webkit2/webkit2.h>

#include <functional>
#include <future>
#include <map>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "framework/app_handle.hpp"
#include "framework/config.hpp"
#include "framework/dialogs.hpp"
#include "framework/invoke.hpp"
#include "framework/opener.hpp"
#include "framework/plugin.hpp"
#include "framework/resources.hpp"
#include "framework/result.hpp"

namespace norva::fw::gtk {

class WebWindow;

struct AppOptions {
    std::string data_dir;   // persistent web storage lives below it
    std::string cache_dir;  // web cache
    std::string invoke_key; // every page call must carry it
    bool automation = false;
    bool dev_server = false;  // load the front end from the configured development address
    // The files named on the command line: window "main"'s page finds them in its bridge, so
    // that it can open them at once instead of asking for them after the page is up.
    std::vector<std::string> initial_files;
    std::shared_ptr<DialogService> dialogs;
    Opener* opener = nullptr;  // answers the pages' "plugin:opener|..." calls
    // A folder only this user can enter, removed when the process ends: the pages' web process
    // extension is written there at start. Empty: no extension is loaded.
    std::string private_dir;
};

// The app's own origin: pages loaded from here get the bridge.
inline constexpr const char* app_scheme = "app";
inline constexpr const char* app_origin = "app://localhost";

// Answers a scheme request with the bytes, the content type (also as a header, so fetch sees
// it) and, when given, the Access-Control-Allow-Origin header.
void serve_bytes(WebKitURISchemeRequest* request, int status, const std::string& content_type, std::string bytes,
                 const char* allow_origin = nullptr);
// The same with the body read from `stream` as the engine asks for it (`size` bytes).
void serve_stream(WebKitURISchemeRequest* request, int status, const std::string& content_type, GInputStream* stream,
                  int64_t size, const char* allow_origin = nullptr);

class GtkApp final : public AppHandle {
public:
    using SetupHook = std::function<Result<void>(GtkApp&)>;
    using SchemeHandler = std::function<void(WebKitURISchemeRequest*)>;

    GtkApp(const Config& config, AppOptions options);
    ~GtkApp() override;

    void set_command_handler(CommandHandler handler) { m_command_handler = std::move(handler); }
    void set_setup(SetupHook hook) { m_setup = std::move(hook); }
    // Automated runs only (--automation): a hook the test driver can call from the page as
    // "plugin:test|{name}" to act like the desktop (click a tray item, answer a dialog, ...).
    using TestHook = std::function<Result<Json>(const Json& args)>;
    void add_test_hook(const std::string& name, TestHook hook);
    // A hook that answers later through its responder (e.g. once a page has answered); it
    // never waits inside the call.
    using AsyncTestHook = std::function<void(const Json& args, std::shared_ptr<Responder> responder)>;
    void add_async_test_hook(const std::string& name, AsyncTestHook hook) { m_test_hooks[name] = std::move(hook); }

    // A framework service of its own area ("plugin:{area}|{operation}"), e.g. the updater.
    void add_plugin(const std::string& area, Plugin plugin) { m_plugins[area] = std::move(plugin); }
    // The pages' per-window resources; a window's are freed when it goes away.
    ResourceTable& resources() { return m_resources; }

    // Called for every window create_window builds, right after it exists.
    using WindowHook = std::function<void(WebWindow&)>;
    void add_window_hook(WindowHook hook) { m_window_hooks.push_back(std::move(hook)); }

    // Registers another URI scheme on the shared web context (before run()).
    void register_scheme(const std::string& scheme, SchemeHandler handler);

    // Creates window "main", runs the setup pass, then the main loop. Returns the exit code.
    int run();

    // AppHandle
    void request_exit(int code) override;
    void emit(const std::string& event, const Json& payload) override;
    void emit_to(const std::string& label, const std::string& event, const Json& payload) override;
    void run_on_main(std::function<void()> work) override;
    Window* window(const std::string& label) override;
    std::vector<std::string> window_labels() const override;

    Result<WebWindow*> create_window(const WindowOptions& options);

    const Config& config() const { return m_config; }
    const AppOptions& options() const { return m_options; }
    // The configuration's default font stacks without the families this system lacks: probed
    // once per run, from the app's making (a font installed later counts from the next start).
    const FontStacks& page_font_stacks();
    WebKitWebContext* web_context() const { return m_context; }
    DialogService& dialogs() { return *m_options.dialogs; }

    // The address a window label's page is loaded from ("index.html", "/?openFile=...").
    std::string resolve_url(const std::string& url) const;
    // Whether a page at this address belongs to the app (and so gets the bridge).
    bool is_app_page(const std::string& uri) const;

    // Bridge entry point, called by windows for every page message.
    void handle_page_call(WebWindow& window, const Json& message, std::shared_ptr<Responder> responder);

    // A window went away (destroyed, not hidden).
    void window_destroyed(const std::string& label);

private:
    void create_main_window();
    WebKitWebView* on_automation_create_view();
    bool handle_framework_command(WebWindow& window, const std::string& command, const Json& args,
                                  const std::shared_ptr<Responder>& responder);

    const Config& m_config;
    AppOptions m_options;
    WebKitWebContext* m_context = nullptr;
    std::string m_extensions_dir;
    GMainLoop* m_loop = nullptr;
    int m_exit_code = 0;
    bool m_exiting = false;
    bool m_setup_done = false;
    CommandHandler m_command_handler;
    SetupHook m_setup;
    std::map<std::string, std::unique_ptr<WebWindow>> m_windows;
    std::map<std::string, SchemeHandler> m_schemes;
    std::map<std::string, AsyncTestHook> m_test_hooks;
    std::map<std::string, Plugin> m_plugins;
    ResourceTable m_resources;
    std::vector<WindowHook> m_window_hooks;
    std::future<FontStacks> m_font_probe;
    std::optional<FontStacks> m_font_stacks;
};

}  // namespace norva::fw::gtk
