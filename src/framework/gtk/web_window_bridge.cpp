// A window's half of the page bridge: the bridge script (with the window's label, the invoke
// key and the page's configuration) given only to the app's own pages, the calls that arrive
// from it handed to the app, and their replies sent back to the page.
#include <cstring>
#include <filesystem>

#include "framework/gtk/gtk_app.hpp"
#include "framework/gtk/web_window.hpp"

namespace norva::fw::gtk {

extern const char* const bridge_script_source;

namespace {

std::string replace_all(std::string text, std::string_view from, std::string_view to)
{
    for (size_t at = text.find(from); at != std::string::npos; at = text.find(from, at + to.size()))
        text.replace(at, from.size(), to);
    return text;
}

// The running executable's file name ("norva"), which the page names in its instructions.
std::string program_file_name()
{
    std::error_code ec;
    auto exe = std::filesystem::read_symlink("/proc/self/exe", ec);
    return ec ? std::string("norva") : exe.filename().string();
}

// Replies travel as the JSON text of {ok: value} or {err: message}; the page's bridge parses
// it (so members keep their order) and turns the latter into a rejection with the message
// text. A text value (a document read whole) goes as itself behind "S": no escaping here and
// no parsing in the page, which for megabytes of text were most of the reply's time.
JSCValue* reply_value(JSCContext* context, const Result<Json>& outcome)
{
    if (outcome.ok() && outcome.value().is_string()) {
        const auto& text = outcome.value().get_ref<const std::string&>();
        if (g_utf8_validate_len(text.data(), text.size(), nullptr)) {
            auto* marked = static_cast<char*>(g_malloc(text.size() + 1));
            marked[0] = 'S';
            std::memcpy(marked + 1, text.data(), text.size());
            GBytes* bytes = g_bytes_new_take(marked, text.size() + 1);
            JSCValue* value = jsc_value_new_string_from_bytes(context, bytes);
            g_bytes_unref(bytes);
            return value;
        }
    }
    Json envelope = outcome.ok() ? Json{{"ok", outcome.value()}} : Json{{"err", outcome.error()}};
    std::string text = envelope.dump(-1, ' ', false, Json::error_handler_t::replace);
    return jsc_value_new_string(context, text.c_str());
}

}  // namespace

void WebWindow::install_bridge()
{
    Json config = {
        {"label", m_label},
        {"invokeKey", m_app.options().invoke_key},
        {"automation", m_app.options().automation},
        {"programName", program_file_name()},
        {"initialFiles", m_label == "main" ? Json(m_app.options().initial_files) : Json::array()},
        {"fontStacks", {{"sans", m_app.page_font_stacks().sans}, {"mono", m_app.page_font_stacks().mono}}},
        {"sites",
         {{"maker", m_app.config().maker_site},
          {"feedback", m_app.config().feedback_site},
          {"mermaidMirrors", m_app.config().mermaid_mirrors},
          {"mermaidVersion", m_app.config().mermaid_version}}},
    };
    std::string source = replace_all(bridge_script_source, "__NORVA_CONFIG__",
                                     config.dump(-1, ' ', false, Json::error_handler_t::replace));
    // Only the app's own origin (or the development server) gets the bridge and the key.
    std::string app_pattern = std::string(app_origin) + "/*";
    std::string dev_pattern = m_app.config().dev_url + "*";
    const char* allow[] = {app_pattern.c_str(), m_app.options().dev_server ? dev_pattern.c_str() : nullptr, nullptr};
    WebKitUserScript* script = webkit_user_script_new(source.c_str(), WEBKIT_USER_CONTENT_INJECT_TOP_FRAME,
                                                      WEBKIT_USER_SCRIPT_INJECT_AT_DOCUMENT_START, allow, nullptr);
    webkit_user_content_manager_add_script(m_content, script);
    webkit_user_script_unref(script);

    webkit_user_content_manager_register_script_message_handler_with_reply(m_content, "norva", nullptr);
    g_signal_connect(m_content, "script-message-with-reply-received::norva", G_CALLBACK(on_message), this);
}

gboolean WebWindow::on_message(WebKitUserContentManager*, JSCValue* value, WebKitScriptMessageReply* reply,
                               gpointer data)
{
    auto* self = static_cast<WebWindow*>(data);
    const char* uri = webkit_web_view_get_uri(self->m_view);
    if (!uri || !self->m_app.is_app_page(uri)) {
        JSCValue* refusal = jsc_value_new_string(jsc_value_get_context(value),
                                                 R"({"err":"calls are accepted only from the app's own pages"})");
        webkit_script_message_reply_return_value(reply, refusal);
        g_object_unref(refusal);
        return TRUE;
    }
    Json message;
    if (char* text = jsc_value_to_json(value, 0)) {
        message = Json::parse(text, nullptr, false);
        g_free(text);
    }
    JSCContext* context = jsc_value_get_context(value);
    g_object_ref(context);
    webkit_script_message_reply_ref(reply);
    GtkApp* app = &self->m_app;
    auto responder = std::make_shared<Responder>([app, context, reply](Result<Json> outcome) {
        app->run_on_main([context, reply, outcome = std::move(outcome)]() {
            JSCValue* result = reply_value(context, outcome);
            webkit_script_message_reply_return_value(reply, result);
            g_object_unref(result);
            webkit_script_message_reply_unref(reply);
            g_object_unref(context);
        });
    });
    self->m_app.handle_page_call(*self, message, std::move(responder));
    return TRUE;
}

}  // namespace norva::fw::gtk
