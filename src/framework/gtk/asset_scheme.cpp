#include "framework/gtk/asset_scheme.hpp"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <memory>
#include <optional>

#include "framework/asset_url.hpp"

namespace norva::fw::gtk {

namespace {

// The whole content of a regular file; none for anything else. The open never waits for a
// pipe's writer or a device, so a document naming a named pipe as its image cannot hang.
std::optional<std::string> read_regular_file(const std::string& path)
{
    const int fd = ::open(path.c_str(), O_RDONLY | O_CLOEXEC | O_NONBLOCK);
    if (fd < 0)
        return std::nullopt;
    struct stat st {};
    std::optional<std::string> content;
    if (::fstat(fd, &st) == 0 && S_ISREG(st.st_mode)) {
        content.emplace();
        content->reserve(static_cast<size_t>(st.st_size));
        char chunk[65536];
        for (;;) {
            const ssize_t n = ::read(fd, chunk, sizeof chunk);
            if (n < 0 && errno == EINTR)
                continue;
            if (n < 0) {
                content.reset();
                break;
            }
            if (n == 0)
                break;
            content->append(chunk, static_cast<size_t>(n));
        }
    }
    ::close(fd);
    return content;
}

void read_in_thread(GTask* task, gpointer, gpointer task_data, GCancellable*)
{
    auto content = read_regular_file(*static_cast<std::string*>(task_data));
    if (!content) {
        g_task_return_pointer(task, nullptr, nullptr);
        return;
    }
    g_task_return_pointer(task, new std::string(std::move(*content)),
                          +[](gpointer bytes) { delete static_cast<std::string*>(bytes); });
}

// Back on the main thread: answers the request with what the worker read.
void finish_read(GObject*, GAsyncResult* result, gpointer data)
{
    auto* request = static_cast<WebKitURISchemeRequest*>(data);
    GTask* task = G_TASK(result);
    const std::string path = *static_cast<std::string*>(g_task_get_task_data(task));
    std::unique_ptr<std::string> bytes(static_cast<std::string*>(g_task_propagate_pointer(task, nullptr)));
    if (bytes)
        serve_bytes(request, 200, std::string(asset_content_type(path)), std::move(*bytes), app_origin);
    else
        serve_bytes(request, 404, "text/plain", "not found", app_origin);
    g_object_unref(request);
}

}  // namespace

void register_asset_scheme(GtkApp& app, const AssetScope& scope)
{
    WebKitSecurityManager* security = webkit_web_context_get_security_manager(app.web_context());
    webkit_security_manager_register_uri_scheme_as_secure(security, asset_scheme);
    webkit_security_manager_register_uri_scheme_as_cors_enabled(security, asset_scheme);

    app.register_scheme(asset_scheme, [&scope](WebKitURISchemeRequest* request) {
        const char* uri = webkit_uri_scheme_request_get_uri(request);
        const auto path = asset_url_path(uri ? uri : "");
        // Only files a command admitted are served; the check is here, not in CORS.
        if (!path || !scope.is_allowed(*path)) {
            serve_bytes(request, 403, "text/plain", "forbidden", app_origin);
            return;
        }
        // The file is read on a worker thread: a slow disk never stops the windows.
        GTask* task = g_task_new(nullptr, nullptr, finish_read, g_object_ref(request));
        g_task_set_task_data(task, new std::string(*path), +[](gpointer p) { delete static_cast<std::string*>(p); });
        g_task_run_in_thread(task, read_in_thread);
        g_object_unref(task);
    });
}

}  // namespace norva::fw::gtk
