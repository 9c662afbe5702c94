// The web process extension of every window's page. The app writes it into the process's
// private folder at start and the web context loads it from there.
//
// "release-memory": the page let go of much (tabs closed, large articles emptied) and has been
// quiet since. Once the web process has nothing else to do, the engine collects in full and
// sweeps what it found dead, then malloc's free pages go back to the system. The engine's own
// collections run only as the page allocates again, so a quiet page would keep its garbage.
// The engine's release under memory pressure (emptying its caches and compiled code) is not
// called from here: run on the page's thread while the engine's compiler threads were at work,
// it crashed the web process now and then (entering split editing after tabs were closed).
//
// "collect-garbage" (automated runs only): the same collection at once, answered once it has
// ended, so that a test's check of what the page still reaches follows a collection that has
// run instead of one the engine may put off.
//
// Images of web and data addresses: every such request of a page is pointed at the app's
// web-image scheme, which fetches (or decodes) the image natively, bounded in bytes, and
// checks its size before the engine decodes it (see framework/web_image.hpp). A web request
// is an image's when it accepts images first (as the engine asks for `<img>`, `srcset`, CSS
// images); a data address carries no such header, so every data address a page loads goes
// through the scheme, which serves what is no image as it came.
//
// "heap-statistics" (automated runs only): after that collection, the engine's count of live
// objects per kind and the size of its heap, as JSON text in the reply's parameter, so that a
// measurement can tell what the page still holds after tabs were closed.

#include <dlfcn.h>
#include <malloc.h>
#include <string.h>

#include <string>
#include <JavaScriptCore/JavaScript.h>
#include <webkit2/webkit-web-extension.h>

namespace {

bool automation = false;

// The web-image scheme's address of an image (framework/web_image.hpp writes the same form).
constexpr const char* web_image_prefix = "webimage://image/";

// A full collection that has finished, swept, when the call returns. JavaScriptCore exports it
// for tools and tests without declaring it in its public headers, so it is looked up by name:
// where it is missing, releases fall back to the public JSGarbageCollect, which only brings
// the engine's next full collection forward, and the test hook says it has no collector.
using SynchronousCollect = void (*)(JSContextRef);
SynchronousCollect synchronous_collect = nullptr;

// The engine's statistics of its heap (object counts per kind, heap size and capacity), also
// exported for tools only.
using MemoryStatistics = JSObjectRef (*)(JSContextRef);
MemoryStatistics memory_statistics = nullptr;

// The engine's allocator gives its free pages back on a timer of its own and keeps those it
// expects to reuse soon; after a release the page has been quiet and expects nothing, so they
// go back at once. This is the allocator's scavenging only: it touches no compiled code. Looked
// up by its exported name; where it is missing, the allocator's timer gives them back later.
using ReleaseFreeMemory = void (*)();
ReleaseFreeMemory release_allocator_free_memory = nullptr;

JSGlobalContextRef page_context(WebKitWebPage* page)
{
    G_GNUC_BEGIN_IGNORE_DEPRECATIONS
    return webkit_frame_get_javascript_global_context(webkit_web_page_get_main_frame(page));
    G_GNUC_END_IGNORE_DEPRECATIONS
}

// The release requests that wait for the page's next release (a GPtrArray of messages).
constexpr const char* release_pending_key = "norva-release-pending";

gboolean release_when_idle(gpointer data)
{
    auto* page = static_cast<WebKitWebPage*>(data);
    auto* waiting = static_cast<GPtrArray*>(g_object_steal_data(G_OBJECT(page), release_pending_key));
    JSGlobalContextRef context = page_context(page);
    if (context && synchronous_collect)
        synchronous_collect(context);
    else if (context)
        JSGarbageCollect(context);
    if (release_allocator_free_memory)
        release_allocator_free_memory();
    malloc_trim(0);
    // Each request is answered once its release has run.
    for (guint i = 0; waiting && i < waiting->len; i++) {
        auto* message = static_cast<WebKitUserMessage*>(g_ptr_array_index(waiting, i));
        webkit_user_message_send_reply(message, webkit_user_message_new("released", nullptr));
    }
    if (waiting)
        g_ptr_array_unref(waiting);
    return G_SOURCE_REMOVE;
}

// One release waits at a time per page: requests that come while one waits join it.
void request_release(WebKitWebPage* page, WebKitUserMessage* message)
{
    auto* waiting = static_cast<GPtrArray*>(g_object_get_data(G_OBJECT(page), release_pending_key));
    if (!waiting) {
        waiting = g_ptr_array_new_with_free_func(g_object_unref);
        g_object_set_data_full(G_OBJECT(page), release_pending_key, waiting, reinterpret_cast<GDestroyNotify>(g_ptr_array_unref));
        g_idle_add_full(G_PRIORITY_LOW, release_when_idle, g_object_ref(page), g_object_unref);
    }
    g_ptr_array_add(waiting, g_object_ref(message));
}

// The statistics as JSON text, or null where the engine has none to give.
gchar* heap_statistics_json(JSGlobalContextRef context)
{
    if (!memory_statistics || !context)
        return nullptr;
    JSStringRef text = JSValueCreateJSONString(context, memory_statistics(context), 0, nullptr);
    if (!text)
        return nullptr;
    gsize size = JSStringGetMaximumUTF8CStringSize(text);
    auto* json = static_cast<gchar*>(g_malloc(size));
    JSStringGetUTF8CString(text, json, size);
    JSStringRelease(text);
    return json;
}

void answer_heap_statistics(WebKitWebPage* page, WebKitUserMessage* message)
{
    JSGlobalContextRef context = page_context(page);
    if (context && synchronous_collect)
        synchronous_collect(context);
    gchar* json = heap_statistics_json(context);
    if (!json) {
        webkit_user_message_send_reply(message, webkit_user_message_new("no-statistics", nullptr));
        return;
    }
    webkit_user_message_send_reply(message, webkit_user_message_new("statistics", g_variant_new_take_string(json)));
}

gboolean on_user_message(WebKitWebPage* page, WebKitUserMessage* message, gpointer)
{
    const char* name = webkit_user_message_get_name(message);
    if (g_strcmp0(name, "release-memory") == 0) {
        request_release(page, message);
        return TRUE;
    }
    if (automation && g_strcmp0(name, "heap-statistics") == 0) {
        answer_heap_statistics(page, message);
        return TRUE;
    }
    if (!automation || g_strcmp0(name, "collect-garbage") != 0)
        return FALSE;
    JSGlobalContextRef context = page_context(page);
    const char* answer = !synchronous_collect ? "no-collector" : !context ? "no-context" : "collected";
    if (synchronous_collect && context)
        synchronous_collect(context);
    webkit_user_message_send_reply(message, webkit_user_message_new(answer, nullptr));
    return TRUE;
}

bool has_scheme(const char* uri, const char* scheme)
{
    return g_ascii_strncasecmp(uri, scheme, strlen(scheme)) == 0;
}

// The scheme, host and port of an address ("http://127.0.0.1:1420"), or empty.
std::string origin_of(const char* uri)
{
    const char* rest = uri ? strstr(uri, "://") : nullptr;
    if (!rest)
        return {};
    const char* end = rest + 3;
    while (*end && *end != '/' && *end != '?' && *end != '#')
        ++end;
    return std::string(uri, end);
}

gboolean on_send_request(WebKitWebPage* page, WebKitURIRequest* request, WebKitURIResponse*, gpointer)
{
    const char* uri = webkit_uri_request_get_uri(request);
    if (!uri)
        return FALSE;
    if (!has_scheme(uri, "data:")) {
        if (!has_scheme(uri, "http:") && !has_scheme(uri, "https:"))
            return FALSE;
        SoupMessageHeaders* headers = webkit_uri_request_get_http_headers(request);
        const char* accept = headers ? soup_message_headers_get_one(headers, "Accept") : nullptr;
        if (!accept || !has_scheme(accept, "image/"))
            return FALSE;
        // A page served over http (a development build's server) loads its own images itself.
        const std::string own = origin_of(webkit_web_page_get_uri(page));
        if (!own.empty() && g_ascii_strcasecmp(origin_of(uri).c_str(), own.c_str()) == 0)
            return FALSE;
    }
    gchar* escaped = g_uri_escape_string(uri, nullptr, FALSE);
    std::string checked = std::string(web_image_prefix) + escaped;
    g_free(escaped);
    webkit_uri_request_set_uri(request, checked.c_str());
    return FALSE;
}

void on_page_created(WebKitWebExtension*, WebKitWebPage* page, gpointer)
{
    g_signal_connect(page, "send-request", G_CALLBACK(on_send_request), nullptr);
    g_signal_connect(page, "user-message-received", G_CALLBACK(on_user_message), nullptr);
}

}  // namespace

// The app passes whether it runs under automation.
extern "C" G_MODULE_EXPORT void webkit_web_extension_initialize_with_user_data(WebKitWebExtension* extension,
                                                                                const GVariant* data)
{
    auto* variant = const_cast<GVariant*>(data);
    automation = variant && g_variant_is_of_type(variant, G_VARIANT_TYPE_BOOLEAN) && g_variant_get_boolean(variant);
    synchronous_collect = reinterpret_cast<SynchronousCollect>(dlsym(RTLD_DEFAULT, "JSSynchronousGarbageCollectForDebugging"));
    memory_statistics = reinterpret_cast<MemoryStatistics>(dlsym(RTLD_DEFAULT, "JSGetMemoryUsageStatistics"));
    // WTF::releaseFastMallocFreeMemory().
    release_allocator_free_memory = reinterpret_cast<ReleaseFreeMemory>(dlsym(RTLD_DEFAULT, "_ZN3WTF27releaseFastMallocFreeMemoryEv"));
    g_signal_connect(extension, "page-created", G_CALLBACK(on_page_created), nullptr);
}
