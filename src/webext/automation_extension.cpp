// A web process extension loaded in automated runs only (--automation): it lets a test ask the
// page's JavaScript engine for a full, synchronous garbage collection, so that a check of what
// the page still reaches follows a collection that has run instead of one the engine may put
// off. The app sends the page a "collect-garbage" message; the collection runs from the web
// process's main loop, with no script on the stack, and the reply is sent once it has ended.

#include <webkit2/webkit-web-extension.h>

// Exported by JavaScriptCore for tools and tests but not in its public headers: a full
// collection that has finished when the call returns (the public JSGarbageCollect only asks
// for one later).
extern "C" JS_EXPORT void JSSynchronousGarbageCollectForDebugging(JSContextRef context);

namespace {

gboolean on_user_message(WebKitWebPage* page, WebKitUserMessage* message, gpointer)
{
    if (g_strcmp0(webkit_user_message_get_name(message), "collect-garbage") != 0)
        return FALSE;
    G_GNUC_BEGIN_IGNORE_DEPRECATIONS
    JSGlobalContextRef context = webkit_frame_get_javascript_global_context(webkit_web_page_get_main_frame(page));
    G_GNUC_END_IGNORE_DEPRECATIONS
    if (context)
        JSSynchronousGarbageCollectForDebugging(context);
    webkit_user_message_send_reply(message, webkit_user_message_new(context ? "collected" : "no-context", nullptr));
    return TRUE;
}

void on_page_created(WebKitWebExtension*, WebKitWebPage* page, gpointer)
{
    g_signal_connect(page, "user-message-received", G_CALLBACK(on_user_message), nullptr);
}

}  // namespace

extern "C" G_MODULE_EXPORT void webkit_web_extension_initialize(WebKitWebExtension* extension)
{
    g_signal_connect(extension, "page-created", G_CALLBACK(on_page_created), nullptr);
}
