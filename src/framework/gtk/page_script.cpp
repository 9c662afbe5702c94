/*
 * Starts a script in a page together with a timer, and passes the first outcome to the callback.
 * Timer and engine each hold the same PendingScript through a shared reference of their own, so
 * the state lasts until the timer source is gone and the engine has completed. A completion that
 * comes after the time-out finds it answered and is dropped.
 */
#include "framework/gtk/page_script.hpp"

#include <fmt/format.h>
#include <memory>

#include "framework/gerror.hpp"

namespace norva::fw::gtk {

namespace {

// Shared by the engine's completion and the time limit; whichever comes first answers.
struct PendingScript {
    std::function<void(Result<Json>)> done;
    GCancellable* cancellable = g_cancellable_new();
    guint timer = 0;
    long long limit_ms = 0;
    bool answered = false;

    ~PendingScript() { g_object_unref(cancellable); }

    void answer(Result<Json> outcome)
    {
        if (answered)
            return;
        answered = true;
        // Removing the source also frees the timer's reference; the caller's own one keeps this
        // object alive meanwhile.
        if (timer) {
            g_source_remove(timer);
            timer = 0;
        }
        // Moved out first, so whatever the callback captured is released when this returns, not
        // with the last reference.
        auto callback = std::move(done);
        callback(std::move(outcome));
    }
};

using PendingRef = std::shared_ptr<PendingScript>;

}  // namespace

void evaluate_in_page(WebKitWebView* view, const std::string& body, std::chrono::milliseconds limit,
                      std::function<void(Result<Json>)> done)
{
    auto pending = std::make_shared<PendingScript>();
    pending->done = std::move(done);
    pending->limit_ms = static_cast<long long>(limit.count());

    pending->timer = g_timeout_add_full(
        G_PRIORITY_DEFAULT, static_cast<guint>(limit.count()),
        +[](gpointer data) -> gboolean {
            auto& pending = *static_cast<PendingRef*>(data);
            pending->timer = 0;  // this source ends when the callback returns
            g_cancellable_cancel(pending->cancellable);
            pending->answer(fail(fmt::format("the page gave no answer within {} ms", pending->limit_ms)));
            return G_SOURCE_REMOVE;
        },
        new PendingRef(pending), +[](gpointer data) { delete static_cast<PendingRef*>(data); });

    // The body runs inside an arrow function so that it can use return, and the result crosses as
    // text: "return {a: 1}" comes back as {"a":1}. A promise is not awaited.
    std::string wrapped = "JSON.stringify((() => { " + body + " })())";
    webkit_web_view_evaluate_javascript(
        view, wrapped.c_str(), -1, nullptr, nullptr, pending->cancellable,
        +[](GObject* object, GAsyncResult* result, gpointer data) {
            std::unique_ptr<PendingRef> keep(static_cast<PendingRef*>(data));
            GError* error = nullptr;
            JSCValue* value = webkit_web_view_evaluate_javascript_finish(WEBKIT_WEB_VIEW(object), result, &error);
            if (!value) {
                (*keep)->answer(fail(take_error_message(error, "evaluation failed")));
                return;
            }
            char* text = jsc_value_to_string(value);
            // Parsing without exceptions marks unreadable text as discarded rather than throwing
            // into GLib's C code.
            Json parsed = Json::parse(text ? text : "null", nullptr, false);
            g_free(text);
            g_object_unref(value);
            // A script that returns nothing ("undefined") answers null.
            (*keep)->answer(parsed.is_discarded() ? Json(nullptr) : std::move(parsed));
        },
        new PendingRef(pending));
}

}  // namespace norva::fw::gtk
