#include "framework/gtk/asset_scheme.hpp"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <memory>
#include <optional>

#include "framework/asset_url.hpp"
#include "framework/image_check.hpp"
#include "platform/whole_file.hpp"

namespace norva::fw::gtk {

namespace {

AssetReply not_found() { return {404, "text/plain", "not found"}; }

// The open never waits for a pipe's writer or a device, so a document naming a named pipe as
// its image cannot hang.
constexpr int open_flags = O_RDONLY | O_CLOEXEC | O_NONBLOCK;

// A file shown as a raster image (whatever is not served as SVG) read with a bound: checked
// by its header through a second descriptor, then served from the first, `size` bytes.
AssetReply raster_reply(const std::string& path, uint64_t limit)
{
    const int fd = ::open(path.c_str(), open_flags);
    if (fd < 0)
        return not_found();
    struct stat st {};
    const bool regular = ::fstat(fd, &st) == 0 && S_ISREG(st.st_mode);
    const auto size = regular ? static_cast<uint64_t>(st.st_size) : 0;
    StreamPtr stream = file_stream(fd, size);
    if (!regular)
        return not_found();
    if (size > limit)
        return {413, "text/plain; charset=utf-8", image_too_large_text(size)};
    const int check_fd = ::fcntl(fd, F_DUPFD_CLOEXEC, 0);
    if (check_fd < 0)
        return not_found();
    FileImageBytes bytes(check_fd, size);
    if (auto refusal = image_refusal(bytes, false))
        return {413, "text/plain; charset=utf-8", std::move(*refusal)};
    AssetReply reply{200, std::string(asset_content_type(path)), {}};
    if (size > streamed_asset_bytes) {
        reply.stream = std::move(stream);
        reply.size = size;
        return reply;
    }
    // A small file is answered from memory and its descriptor closed at once: a document of
    // thousands of small images never holds a descriptor for each.
    reply.body.resize(size);
    gsize got = 0;
    if (!g_input_stream_read_all(stream.get(), reply.body.data(), size, &got, nullptr, nullptr))
        return not_found();
    reply.body.resize(got);
    return reply;
}

}  // namespace

AssetReply read_asset(const std::string& path, std::optional<uint64_t> limit)
{
    // Every image the pages show from a file comes through here: one the engine could not
    // draw at a bounded cost is refused with the reason.
    if (limit && !is_svg_path(path))
        return raster_reply(path, *limit);
    // An SVG image is checked on its whole text; a document loaded by address is read whole.
    // The read never waits for a pipe's writer or a device either.
    auto content = platform::read_whole_file(path, limit.value_or(UINT64_MAX));
    if (content && limit) {
        MemoryImageBytes bytes(*content);
        if (auto refusal = image_refusal(bytes, true))
            return {413, "text/plain; charset=utf-8", std::move(*refusal)};
    }
    if (content)
        return {200, std::string(asset_content_type(path)), std::move(content).value()};
    if (content.error().code == EFBIG)
        return {413, "text/plain; charset=utf-8", image_too_large_text(content.error().size_seen)};
    return not_found();
}

namespace {

// What a worker reads: the path and its bound.
struct AssetRead {
    std::string path;
    std::optional<uint64_t> limit;
};

void read_in_thread(GTask* task, gpointer, gpointer task_data, GCancellable*)
{
    const auto* read = static_cast<AssetRead*>(task_data);
    g_task_return_pointer(task, new AssetReply(read_asset(read->path, read->limit)),
                          +[](gpointer reply) { delete static_cast<AssetReply*>(reply); });
}

// Back on the main thread: answers the request with what the worker read.
void finish_read(GObject*, GAsyncResult* result, gpointer data)
{
    auto* request = static_cast<WebKitURISchemeRequest*>(data);
    std::unique_ptr<AssetReply> reply(static_cast<AssetReply*>(g_task_propagate_pointer(G_TASK(result), nullptr)));
    if (reply && reply->stream)
        serve_stream(request, reply->status, reply->content_type, reply->stream.get(), static_cast<int64_t>(reply->size), app_origin);
    else if (reply)
        serve_bytes(request, reply->status, reply->content_type, std::move(reply->body), app_origin);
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
        // The file is read on a worker thread: a slow disk never stops the windows. Anything
        // but a document loaded by address is bounded like an image (a document may name any
        // file as its image).
        GTask* task = g_task_new(nullptr, nullptr, finish_read, g_object_ref(request));
        auto* read = new AssetRead{*path, scope.is_document(*path) ? std::nullopt : std::optional<uint64_t>(image_size_limit)};
        g_task_set_task_data(task, read, +[](gpointer p) { delete static_cast<AssetRead*>(p); });
        g_task_run_in_thread(task, read_in_thread);
        g_object_unref(task);
    });
}

}  // namespace norva::fw::gtk
