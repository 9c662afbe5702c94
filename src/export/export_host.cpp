#include "export/export_host.hpp"

#include <glib.h>

#include "export/staging.hpp"
#include "framework/assets.hpp"
#include "framework/gtk/gtk_app.hpp"

namespace norva::exporting {

namespace fs = std::filesystem;

namespace {

constexpr const char* message_handler = "norvaHost";

// Gives the page the message call the staged scripts use; it forwards what it is given to
// the host, which reads strings only.
constexpr const char* message_call_script =
    "(function(){var h=window.webkit&&window.webkit.messageHandlers&&window.webkit.messageHandlers.norvaHost;"
    "if(!h)return;window.chrome=window.chrome||{};"
    "window.chrome.webview={postMessage:function(m){h.postMessage(m)}};})();";

// WebKit lays a document out for print at its own width (a quarter wider than the paper in
// points) unless the content is wider: the page is held at the 793 px A4 width it was laid out
// for on screen, so each 1123 px page is exactly one sheet. Content wider than that is clipped
// rather than shrinking every page, and a body fixed to the window's height (the app's own
// style) grows again so that every page prints.
constexpr const char* print_width_style =
    "@media print{html,body{height:auto!important}html{overflow:hidden!important}"
    "body{position:relative!important;width:793px!important;overflow:hidden!important}}";

}  // namespace

std::chrono::milliseconds wait_for_page(std::chrono::milliseconds base, std::chrono::milliseconds per_mb, size_t page_bytes)
{
    constexpr int64_t mb = 1024 * 1024;
    const int64_t bytes = static_cast<int64_t>(page_bytes);
    // Whole MB and the rest apart, so that no page size overflows the product.
    return base + per_mb * (bytes / mb) + per_mb * (bytes % mb) / mb;
}

std::chrono::milliseconds export_wait_for(const Limits& limits, size_t html_bytes)
{
    return wait_for_page(limits.export_wait, page_wait_per_mb, html_bytes);
}

// ---- StagedPage ------------------------------------------------------------------------

StagedPage::StagedPage(ExportHost& host, uint64_t id, std::string label, fs::path folder)
    : m_host(host), m_id(id), m_label(std::move(label)), m_folder(std::move(folder))
{
}

StagedPage::~StagedPage()
{
    for (guint timer : m_timers)
        g_source_remove(timer);
    if (m_content)
        g_signal_handlers_disconnect_by_data(m_content, this);
    if (m_window) {
        g_signal_handlers_disconnect_by_data(m_window, this);
        gtk_widget_destroy(GTK_WIDGET(m_window));
    }
    if (m_content)
        g_object_unref(m_content);
}

void StagedPage::build(GtkWindow* window, GtkWidget* view_parent)
{
    m_window = window;
    m_content = webkit_user_content_manager_new();
    webkit_user_content_manager_register_script_message_handler(m_content, message_handler);
    g_signal_connect(m_content, "script-message-received::norvaHost", G_CALLBACK(on_script_message), this);
    WebKitUserScript* script =
        webkit_user_script_new(message_call_script, WEBKIT_USER_CONTENT_INJECT_TOP_FRAME,
                               WEBKIT_USER_SCRIPT_INJECT_AT_DOCUMENT_START, nullptr, nullptr);
    webkit_user_content_manager_add_script(m_content, script);
    webkit_user_script_unref(script);
    WebKitUserStyleSheet* style = webkit_user_style_sheet_new(print_width_style, WEBKIT_USER_CONTENT_INJECT_TOP_FRAME,
                                                              WEBKIT_USER_STYLE_LEVEL_USER, nullptr, nullptr);
    webkit_user_content_manager_add_style_sheet(m_content, style);
    webkit_user_style_sheet_unref(style);

    WebKitSettings* settings = webkit_settings_new();
    webkit_settings_set_print_backgrounds(settings, TRUE);
    m_view = WEBKIT_WEB_VIEW(g_object_new(WEBKIT_TYPE_WEB_VIEW, "web-context", m_host.app().web_context(),
                                          "user-content-manager", m_content, "settings", settings, nullptr));
    g_object_unref(settings);
    gtk_container_add(GTK_CONTAINER(view_parent), GTK_WIDGET(m_view));
}

void StagedPage::load() { webkit_web_view_load_uri(m_view, staged_page_address); }

void StagedPage::after(std::chrono::milliseconds delay, std::function<void()> work)
{
    struct Timer {
        StagedPage* page;
        std::function<void()> work;
        guint id = 0;
    };
    auto* timer = new Timer{this, std::move(work)};
    timer->id = g_timeout_add_full(
        G_PRIORITY_DEFAULT, static_cast<guint>(delay.count()),
        +[](gpointer data) -> gboolean {
            auto* timer = static_cast<Timer*>(data);
            std::erase(timer->page->m_timers, timer->id);
            timer->work();
            return G_SOURCE_REMOVE;
        },
        timer, +[](gpointer data) { delete static_cast<Timer*>(data); });
    m_timers.push_back(timer->id);
}

void StagedPage::on_script_message(WebKitUserContentManager*, WebKitJavascriptResult* result, gpointer self)
{
    G_GNUC_BEGIN_IGNORE_DEPRECATIONS
    JSCValue* value = webkit_javascript_result_get_js_value(result);
    G_GNUC_END_IGNORE_DEPRECATIONS
    // Only strings are messages; objects and numbers are ignored whatever they hold.
    if (!value || !jsc_value_is_string(value))
        return;
    gchar* text = jsc_value_to_string(value);
    std::string message = text ? text : "";
    g_free(text);
    static_cast<StagedPage*>(self)->on_page_message(message);
}

// ---- ExportHost ------------------------------------------------------------------------

ExportHost::ExportHost(fw::gtk::GtkApp& app, Limits limits) : m_app(app), m_limits(limits) {}

ExportHost::~ExportHost() { m_pages.clear(); }

void ExportHost::install()
{
    WebKitSecurityManager* security = webkit_web_context_get_security_manager(m_app.web_context());
    webkit_security_manager_register_uri_scheme_as_secure(security, staging_scheme);
    m_app.register_scheme(staging_scheme, [this](WebKitURISchemeRequest* request) { serve(request); });
}

fs::path ExportHost::temp_dir() const { return g_get_tmp_dir(); }

void ExportHost::post(std::function<void()> work) { m_app.run_on_main(std::move(work)); }

void ExportHost::serve(WebKitURISchemeRequest* request)
{
    // Each view reads its own staging folder and nothing else; views that are not staged
    // pages get nothing from this scheme.
    WebKitWebView* view = webkit_uri_scheme_request_get_web_view(request);
    const StagedPage* owner = nullptr;
    for (const auto& [id, page] : m_pages) {
        if (page->view() == view)
            owner = page.get();
    }
    const char* path = webkit_uri_scheme_request_get_path(request);
    std::string request_path = path ? path : "/";
    if (!owner) {
        fw::gtk::serve_bytes(request, 404, "text/plain", "not found");
        return;
    }
    if (auto file = staged_file(owner->folder(), request_path)) {
        auto reply = staged_reply(*file);
        fw::gtk::serve_bytes(request, reply.status, reply.content_type, std::move(reply.body));
        return;
    }
    // Anything else comes from the front end's embedded assets (the fonts and style sheets
    // that an exported page refers to).
    if (auto asset = fw::load_asset(request_path)) {
        fw::gtk::serve_bytes(request, 200, asset->content_type, std::move(asset->bytes));
        return;
    }
    fw::gtk::serve_bytes(request, 404, "text/plain", "not found");
}

StagedPage& ExportHost::adopt(std::unique_ptr<StagedPage> page)
{
    for (const auto& [id, older] : m_pages) {
        if (older->label() == page->label())
            close(id);
    }
    StagedPage& adopted = *page;
    m_pages.emplace(page->id(), std::move(page));
    return adopted;
}

StagedPage* ExportHost::find(const std::string& label)
{
    StagedPage* newest = nullptr;
    for (const auto& [id, page] : m_pages) {
        if (page->label() == label && !m_close_pending.contains(id))
            newest = page.get();
    }
    return newest;
}

StagedPage* ExportHost::find(uint64_t id)
{
    auto it = m_pages.find(id);
    return it == m_pages.end() ? nullptr : it->second.get();
}

void ExportHost::close(uint64_t id)
{
    StagedPage* page = find(id);
    if (!page || m_close_pending.contains(id))
        return;
    m_close_pending[id] = true;
    if (page->busy()) {
        page->cut_short();
        return;
    }
    destroy_later(id);
}

void ExportHost::busy_ended(uint64_t id)
{
    if (m_close_pending.contains(id))
        destroy_later(id);
}

void ExportHost::remove_staging_folders() const
{
    for (const auto& [id, page] : m_pages)
        remove_staging(page->folder());
}

void ExportHost::destroy_later(uint64_t id)
{
    // Never inside a signal of the page's own view: the page goes on the next turn of the loop.
    post([this, id] {
        auto it = m_pages.find(id);
        if (it == m_pages.end() || it->second->busy())
            return;
        auto page = std::move(it->second);
        m_pages.erase(it);
        m_close_pending.erase(id);
    });
}

}  // namespace norva::exporting
