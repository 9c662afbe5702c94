#include "composition/run.hpp"

#include <gtk/gtk.h>
#include <pthread.h>
#include <sys/random.h>
#include <unistd.h>

#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <memory>
#include <optional>
#include <string>
#include <thread>
#include <vector>

#include "core/app_state.hpp"
#include "core/context.hpp"
#include "core/dispatcher.hpp"
#include "core/setup.hpp"
#include "core/startup.hpp"
#include "export/export_host.hpp"
#include "files/atomic_write.hpp"
#include "framework/assets.hpp"
#include "framework/config.hpp"
#include "framework/gtk/asset_scheme.hpp"
#include "framework/gtk/web_image_scheme.hpp"
#include "framework/gtk/gtk_app.hpp"
#include "framework/gtk/gtk_dialogs.hpp"
#include "framework/gtk/gtk_notifier.hpp"
#include "framework/gtk/gtk_tray.hpp"
#include "framework/gtk/gtk_window_host.hpp"
#include "framework/opener.hpp"
#include "framework/paths.hpp"
#include "framework/runtime.hpp"
#include "framework/single_instance.hpp"
#include "framework/startup_log.hpp"
#include "framework/updater.hpp"
#include "platform/file_registry.hpp"
#include "platform/platform.hpp"
#include "desktop/registration.hpp"

namespace norva {

namespace {

std::string new_invoke_key()
{
    unsigned char bytes[16] = {};
    size_t got = 0;
    while (got < sizeof bytes) {
        ssize_t n = getrandom(bytes + got, sizeof bytes - got, 0);
        if (n <= 0)
            break;
        got += static_cast<size_t>(n);
    }
    static const char hex[] = "0123456789abcdef";
    std::string key;
    for (unsigned char b : bytes) {
        key += hex[b >> 4];
        key += hex[b & 15];
    }
    return key;
}

[[noreturn]] void fatal(const std::string& message)
{
    std::fprintf(stderr, "%s\n", message.c_str());
    std::fflush(stderr);
    std::_Exit(101);
}

// Builds the application context (the configuration with its permissions and the embedded
// front end) on a thread with an 8 MiB stack, so the main thread's stack is not used for it.
const fw::Config* build_context_on_thread()
{
    struct Job {
        const fw::Config* config = nullptr;
    } job;
    pthread_attr_t attr;
    pthread_attr_init(&attr);
    pthread_attr_setstacksize(&attr, 8 * 1024 * 1024);
    pthread_t thread;
    int rc = pthread_create(
        &thread, &attr,
        +[](void* data) -> void* {
            pthread_setname_np(pthread_self(), "norva-context");
            static_cast<Job*>(data)->config = &fw::builtin_config();
            return nullptr;
        },
        &job);
    pthread_attr_destroy(&attr);
    if (rc != 0)
        fatal(std::string("unable to create thread with 8MiB stack: ") + std::strerror(rc));
    if (pthread_join(thread, nullptr) != 0 || !job.config) {
        std::fprintf(stderr, "the generated context failed during creation\n");
        std::fflush(stderr);
        std::_Exit(101);
    }
    return job.config;
}

// The export and preview time limits; automated runs may shorten them
// (NORVA_EXPORT_TIMEOUT_MS, NORVA_PRINT_TIMEOUT_MS) to reach the time-out paths quickly.
exporting::Limits export_limits(bool automation)
{
    exporting::Limits limits;
    if (!automation)
        return limits;
    auto read = [](const char* name, std::chrono::milliseconds& into) {
        if (const char* value = g_getenv(name)) {
            char* end = nullptr;
            long long millis = std::strtoll(value, &end, 10);
            if (end != value && *end == '\0' && millis > 0)
                into = std::chrono::milliseconds(millis);
        }
    };
    read("NORVA_EXPORT_TIMEOUT_MS", limits.export_wait);
    read("NORVA_PRINT_TIMEOUT_MS", limits.preview_wait);
    return limits;
}

// A document's video and audio are fetched and decoded by the engine's media framework
// (GStreamer, in the web processes, which inherit this environment), which no check of the
// app's sees. A picture is no video: the framework's picture decoders are ranked out of media
// playback, so that a picture named as a video's source (a PNG of 20,000 × 20,000 pixels,
// 390 KB, decoded to 3 GB when played) fails as a format the player does not support. Names
// the framework does not have are ignored; the user's own rankings come first.
// Returns whether the variable is the app's own (the user had set none).
bool keep_pictures_out_of_media()
{
    constexpr const char* pictures = "pngdec:NONE,gdkpixbufdec:NONE,webpdec:NONE,pnmdec:NONE,rsvgdec:NONE,avdec_png:NONE,avdec_gif:NONE,avdec_bmp:NONE,avdec_tiff:NONE";
    const char* own = g_getenv("GST_PLUGIN_FEATURE_RANK");
    const bool users = own && *own;
    const std::string ranks = users ? std::string(pictures) + "," + own : std::string(pictures);
    g_setenv("GST_PLUGIN_FEATURE_RANK", ranks.c_str(), TRUE);
    return !users;
}

}  // namespace

int run(int argc, char** argv)
{
    // The variables the app sets for itself; programs the app opens do not inherit them.
    std::vector<std::string> own_variables;
    // Window positions, off-screen views and raising windows need X11.
    if (!g_getenv("GDK_BACKEND")) {
        g_setenv("GDK_BACKEND", "x11", TRUE);
        own_variables.emplace_back("GDK_BACKEND");
    }
    if (keep_pictures_out_of_media())
        own_variables.emplace_back("GST_PLUGIN_FEATURE_RANK");
    // Pages are drawn without accelerated compositing (every window's view asks for that). Said
    // to the whole engine, it also skips the OpenGL display the engine otherwise sets up while
    // the web context is made (60-110 ms of every start, measured under Xvfb).
    if (!g_getenv("WEBKIT_DISABLE_COMPOSITING_MODE")) {
        g_setenv("WEBKIT_DISABLE_COMPOSITING_MODE", "1", TRUE);
        own_variables.emplace_back("WEBKIT_DISABLE_COMPOSITING_MODE");
    }

    bool automation = false;
    std::vector<std::string> argv_list;  // program path first, flags removed
    for (int i = 0; i < argc; ++i) {
        if (i > 0 && std::strcmp(argv[i], "--automation") == 0) {
            automation = true;
            continue;
        }
        // Arguments reach the pages as text; bytes that are not UTF-8 are replaced.
        argv_list.push_back(fw::sanitize_utf8(argv[i]));
    }

    // Single instance, before anything else is set up: a second copy forwards its command
    // line and ends, having done nothing more than the loader's work.
    char cwd_text[4096];
    const std::string cwd = getcwd(cwd_text, sizeof cwd_text) ? std::string(cwd_text) : std::string();
    auto single = std::make_unique<fw::SingleInstance>(fw::app_identifier);
    if (single->acquire_or_forward(fw::SecondLaunch{cwd, argv_list}) == fw::SingleInstance::Outcome::Forwarded)
        return 0;

    // Automated runs may write the times of the start's steps to a file (NORVA_STARTUP_LOG).
    if (automation) {
        if (const char* log = g_getenv("NORVA_STARTUP_LOG"); log && *log)
            fw::open_startup_log(log);
    }
    fw::mark_startup("run entered");

    // Automated runs may point the web addresses at loopback test servers.
    fw::Config effective_config = *build_context_on_thread();
    if (automation) {
        if (auto applied = fw::apply_site_overrides(effective_config, [](const char* name) { return g_getenv(name); });
            !applied)
            fatal(applied.error());
    }
    const fw::Config& config = effective_config;

    fw::mark_startup("single instance held");

    // The page's start-up assets are decompressed while the display and the view are set up.
    fw::boot_assets().start();
    if (!gtk_init_check(&argc, &argv))
        fatal("error while running norva application: cannot open display");
    fw::mark_startup("display opened");
    // The page handles every key, F10 included.
    g_object_set(gtk_settings_get_default(), "gtk-menu-bar-accel", nullptr, nullptr);

    auto data_dir = fw::app_data_dir(config.identifier);
    auto cache_dir = fw::app_cache_dir(config.identifier);
    // Saves note what they write beside the application data; what saves killed in an earlier
    // run left beside their files goes now, off the thread that shows the window.
    const std::string save_notes = (data_dir / "saves").string();
    files::keep_save_notes_in(save_notes);
    std::thread([save_notes] { files::remove_temporaries_of_killed_saves(save_notes); }).detach();

    // Framework services, in the order they are set up: opener, dialogs, notifications,
    // process, updater, single instance.
    // Automated runs may record what would be opened instead of starting other programs.
    fw::GioOpener desktop_opener(own_variables);
    fw::RecordingOpener recording_opener;
    const bool record_opener = automation && g_getenv("NORVA_RECORD_OPENER");
    fw::Opener& opener = record_opener ? static_cast<fw::Opener&>(recording_opener) : desktop_opener;
    platform::LinuxProcessInfo process;
    fw::gtk::AppOptions options;
    options.opener = &opener;
    if (auto private_dir = process.temp_dir())
        options.private_dir = private_dir->string();
    options.data_dir = (data_dir / "webview").string();
    options.cache_dir = (cache_dir / "webview").string();
    options.invoke_key = new_invoke_key();
    options.automation = automation;
    options.dev_server = g_getenv("NORVA_DEV_SERVER") != nullptr;
    const std::vector<std::string> args(argv_list.begin() + (argv_list.empty() ? 0 : 1), argv_list.end());
    const std::vector<std::string> initial_files = core::initial_files(args, cwd);
    options.initial_files = initial_files;
    if (automation && g_getenv("NORVA_SCRIPTED_DIALOGS"))
        options.dialogs = std::make_shared<fw::ScriptedDialogs>();
    else
        options.dialogs = std::make_shared<fw::gtk::GtkDialogs>();

    fw::gtk::GtkApp app(config, options);
    fw::mark_startup("web context made");
    if (record_opener) {
        app.add_test_hook("opener_calls", [&recording_opener](const Json& args) -> Result<Json> {
            if (args.contains("failWith"))
                recording_opener.failure = args["failWith"].is_string() ? std::optional(args["failWith"].get<std::string>())
                                                                        : std::nullopt;
            return Json(recording_opener.opened);
        });
    }
    single->listen([&app](fw::SecondLaunch launch) { core::on_second_instance(app, launch.args, launch.cwd); });

    // Operating-system facilities; the registry stand-in lives beside the application data.
    platform::FileRegistry registry(platform::registry_dir(data_dir, automation));
    platform::CountingShellNotifier shell_notifier;
    platform::LinuxEnvironment environment;
    platform::LinuxElevation elevation;
    platform::LinuxChildProcesses children;
    platform::SystemClock clock;
    platform::LinuxMachineIdentity machine;
    platform::Platform platform{registry, shell_notifier, process, environment, elevation, children, clock, machine};
    // Automated runs that check the desktop registration of the program they run from the
    // build output have it count as installed (NORVA_AS_INSTALLED=1).
    platform.build_output_counts_as_installed = automation && g_strcmp0(g_getenv("NORVA_AS_INSTALLED"), "1") == 0;
    desktop::SystemRegistration system_registration(platform);

    // Automated runs (CI has no tray host or notification daemon) use the fake tray and
    // notifier, and record the first-run registration calls.
    fw::gtk::GtkWindowHost window_host(app);
    std::unique_ptr<fw::TrayService> trays;
    std::unique_ptr<fw::Notifier> notifier;
    std::unique_ptr<desktop::Registration> registration;
    // NORVA_DESKTOP_TRAY=1 has an automated run use the desktop's tray (to see what it does
    // where no tray host runs).
    const bool desktop_tray = automation && g_strcmp0(g_getenv("NORVA_DESKTOP_TRAY"), "1") == 0;
    if (desktop_tray)
        trays = std::make_unique<fw::gtk::AppIndicatorTrayService>((cache_dir / "tray").string());
    if (automation) {
        if (!desktop_tray)
            trays = std::make_unique<fw::FakeTrayService>();
        notifier = std::make_unique<fw::FakeNotifier>();
        registration = std::make_unique<desktop::RecordingRegistration>(&system_registration);
    } else {
        trays = std::make_unique<fw::gtk::AppIndicatorTrayService>((cache_dir / "tray").string());
        notifier = std::make_unique<fw::gtk::LibnotifyNotifier>(config.product_name);
    }
    core::Chrome chrome(window_host, *trays, *notifier, registration ? *registration : system_registration);
    // The PDF export and print preview views, with the scheme that serves their staged pages.
    exporting::ExportHost exporter(app, export_limits(automation));
    exporter.install();

    core::AppState state;
    fw::Runtime runtime;
    fw::AssetScope assets;
    fw::gtk::register_asset_scheme(app, assets);
    fw::gtk::register_web_image_scheme(app);
    core::Context context{app, runtime, state, config, initial_files, data_dir, assets, opener, app.dialogs(), platform, chrome, &exporter};
    fw::UpdaterService updater(fw::updater_settings(config), app, runtime, app.resources(), children, g_get_tmp_dir());
    app.add_plugin("updater", updater.plugin());
    core::Dispatcher dispatcher(context);
    app.set_command_handler([&dispatcher](fw::InvokeRequest&& request) { return dispatcher.invoke(std::move(request)); });
    app.set_setup([&context](fw::gtk::GtkApp& built) { return core::setup(built, context); });

    fw::mark_startup("services made");
    int code = app.run();
    // A print preview still open keeps its staging folder until its window goes, which it
    // never does when the process ends here.
    exporter.remove_staging_folders();
    // Files being written a piece at a time are never finished now: their new files go.
    state.piece_writes.cancel_all();
    std::fflush(stdout);
    std::fflush(stderr);
    // Ending here is ending the process: no clean-up beyond what tasks and windows did, and
    // the process's own temporary folder.
    process.remove_temp_dir();
    std::_Exit(code);
}

}  // namespace norva
