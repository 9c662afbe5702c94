#include "framework/gtk/web_window.hpp"

#include <algorithm>
#include <cstring>
#include <filesystem>
#include <optional>

#include "framework/gtk/gtk_app.hpp"
#include "framework/startup_log.hpp"

namespace norva::fw::gtk {

extern const char* const bridge_script_source;

namespace {

constexpr int resize_border = 5;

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

std::optional<GdkWindowEdge> edge_at(GtkWidget* widget, double x, double y)
{
    int width = gtk_widget_get_allocated_width(widget);
    int height = gtk_widget_get_allocated_height(widget);
    bool left = x < resize_border, right = x >= width - resize_border;
    bool top = y < resize_border, bottom = y >= height - resize_border;
    if (top && left)
        return GDK_WINDOW_EDGE_NORTH_WEST;
    if (top && right)
        return GDK_WINDOW_EDGE_NORTH_EAST;
    if (bottom && left)
        return GDK_WINDOW_EDGE_SOUTH_WEST;
    if (bottom && right)
        return GDK_WINDOW_EDGE_SOUTH_EAST;
    if (top)
        return GDK_WINDOW_EDGE_NORTH;
    if (bottom)
        return GDK_WINDOW_EDGE_SOUTH;
    if (left)
        return GDK_WINDOW_EDGE_WEST;
    if (right)
        return GDK_WINDOW_EDGE_EAST;
    return std::nullopt;
}

const char* cursor_for(GdkWindowEdge edge)
{
    switch (edge) {
    case GDK_WINDOW_EDGE_NORTH_WEST:
        return "nw-resize";
    case GDK_WINDOW_EDGE_NORTH_EAST:
        return "ne-resize";
    case GDK_WINDOW_EDGE_SOUTH_WEST:
        return "sw-resize";
    case GDK_WINDOW_EDGE_SOUTH_EAST:
        return "se-resize";
    case GDK_WINDOW_EDGE_NORTH:
        return "n-resize";
    case GDK_WINDOW_EDGE_SOUTH:
        return "s-resize";
    case GDK_WINDOW_EDGE_WEST:
        return "w-resize";
    default:
        return "e-resize";
    }
}

const char* load_event_name(WebKitLoadEvent event)
{
    switch (event) {
    case WEBKIT_LOAD_STARTED:
        return "started";
    case WEBKIT_LOAD_REDIRECTED:
        return "redirected";
    case WEBKIT_LOAD_COMMITTED:
        return "committed";
    default:
        return "finished";
    }
}

}  // namespace

WebWindow::WebWindow(GtkApp& app, const WindowOptions& options) : m_app(app), m_label(options.label)
{
    m_window = GTK_WINDOW(gtk_window_new(GTK_WINDOW_TOPLEVEL));
    gtk_window_set_title(m_window, options.title.c_str());
    gtk_window_set_default_size(m_window, options.width, options.height);
    if (options.min_width || options.min_height) {
        GdkGeometry hints{};
        hints.min_width = options.min_width;
        hints.min_height = options.min_height;
        gtk_window_set_geometry_hints(m_window, nullptr, &hints, GDK_HINT_MIN_SIZE);
    }
    gtk_window_set_resizable(m_window, options.resizable);
    m_decorated = options.decorations;
    gtk_window_set_decorated(m_window, options.decorations);
    if (options.center)
        gtk_window_set_position(m_window, GTK_WIN_POS_CENTER);
    if (options.has_position)
        gtk_window_move(m_window, options.x, options.y);

    m_content = webkit_user_content_manager_new();
    WebKitSettings* settings = webkit_settings_new();
    webkit_settings_set_enable_developer_extras(settings, TRUE);
    webkit_settings_set_javascript_can_access_clipboard(settings, TRUE);
    webkit_settings_set_enable_back_forward_navigation_gestures(settings, FALSE);
    // Pages are drawn without accelerated compositing. With it, this engine's layers paint
    // their tiles at different times while a long document arrives, and a window that shows
    // a document's first screen showed it later and kept redrawing it (measured on a 1 MB
    // document: the first screen stable from the window's first frame, against some seconds).
    webkit_settings_set_hardware_acceleration_policy(settings, WEBKIT_HARDWARE_ACCELERATION_POLICY_NEVER);
    m_view = WEBKIT_WEB_VIEW(g_object_new(WEBKIT_TYPE_WEB_VIEW, "web-context", app.web_context(), "user-content-manager",
                                          m_content, "settings", settings, "is-controlled-by-automation",
                                          app.options().automation ? TRUE : FALSE, nullptr));
    g_object_unref(settings);
    g_object_set_data(G_OBJECT(m_view), "norva-app", &app);
    install_bridge();

    m_box = GTK_BOX(gtk_box_new(GTK_ORIENTATION_VERTICAL, 0));
    gtk_box_pack_end(m_box, GTK_WIDGET(m_view), TRUE, TRUE, 0);

    if (!m_decorated && options.resizable) {
        // Thin strips along the undecorated window's edges take resize drags. They take input
        // only and draw nothing: the page shows beneath them up to the window's edge, in the
        // page's own colours.
        GtkWidget* overlay = gtk_overlay_new();
        gtk_container_add(GTK_CONTAINER(overlay), GTK_WIDGET(m_box));
        const struct {
            GtkAlign h, v;
            int width, height;
        } strips[] = {{GTK_ALIGN_FILL, GTK_ALIGN_START, -1, resize_border},
                      {GTK_ALIGN_FILL, GTK_ALIGN_END, -1, resize_border},
                      {GTK_ALIGN_START, GTK_ALIGN_FILL, resize_border, -1},
                      {GTK_ALIGN_END, GTK_ALIGN_FILL, resize_border, -1}};
        for (const auto& place : strips) {
            GtkWidget* strip = gtk_event_box_new();
            gtk_event_box_set_visible_window(GTK_EVENT_BOX(strip), FALSE);
            gtk_widget_set_halign(strip, place.h);
            gtk_widget_set_valign(strip, place.v);
            gtk_widget_set_size_request(strip, place.width, place.height);
            gtk_widget_add_events(strip, GDK_POINTER_MOTION_MASK | GDK_BUTTON_PRESS_MASK);
            g_signal_connect(strip, "motion-notify-event", G_CALLBACK(on_border_motion), this);
            g_signal_connect(strip, "button-press-event", G_CALLBACK(on_border_press), this);
            gtk_overlay_add_overlay(GTK_OVERLAY(overlay), strip);
        }
        gtk_container_add(GTK_CONTAINER(m_window), overlay);
        gtk_widget_show_all(overlay);
    } else {
        gtk_container_add(GTK_CONTAINER(m_window), GTK_WIDGET(m_box));
    }

    g_signal_connect(m_window, "delete-event", G_CALLBACK(on_delete), this);
    g_signal_connect(m_window, "destroy", G_CALLBACK(on_destroy), this);
    g_signal_connect(m_window, "window-state-event", G_CALLBACK(on_window_state), this);
    g_signal_connect(m_view, "decide-policy", G_CALLBACK(on_decide_policy), this);
    // The mouse's back and forward buttons reach the page as a plain button 0 in the engine:
    // they are taken here and handed to the page as the event "mouse-side-button".
    g_signal_connect(m_view, "button-press-event", G_CALLBACK(on_side_button), this);
    g_signal_connect(m_view, "button-release-event", G_CALLBACK(on_side_button), this);
    g_signal_connect(m_view, "close", G_CALLBACK(+[](WebKitWebView*, gpointer self) {
                         static_cast<WebWindow*>(self)->destroy();
                     }),
                     this);

    // The window's showing and its page's load, as steps of a start in the start-up log.
    g_signal_connect(m_window, "map-event", G_CALLBACK(+[](GtkWidget*, GdkEvent*, gpointer self) -> gboolean {
                         mark_startup(static_cast<WebWindow*>(self)->m_label + " window mapped");
                         return FALSE;
                     }),
                     this);
    g_signal_connect(m_view, "load-changed", G_CALLBACK(+[](WebKitWebView*, WebKitLoadEvent event, gpointer data) {
                         auto* self = static_cast<WebWindow*>(data);
                         // The load the app started has begun: nothing else loads in its place.
                         if (event == WEBKIT_LOAD_COMMITTED)
                             self->m_expected.clear();
                         mark_startup(self->m_label + " page load " + load_event_name(event));
                     }),
                     this);

    gtk_widget_show_all(GTK_WIDGET(m_box));
    if (!options.url.empty())
        load(options.url);
    if (options.visible)
        gtk_widget_show(GTK_WIDGET(m_window));
    if (options.visible && options.focused)
        gtk_window_present(m_window);
}

WebWindow::~WebWindow()
{
    if (!m_destroyed && m_window)
        gtk_widget_destroy(GTK_WIDGET(m_window));
    if (m_content)
        g_object_unref(m_content);
}

void WebWindow::install_bridge()
{
    Json config = {
        {"label", m_label},
        {"invokeKey", m_app.options().invoke_key},
        {"automation", m_app.options().automation},
        {"programName", program_file_name()},
        {"initialFiles", m_label == "main" ? Json(m_app.options().initial_files) : Json::array()},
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

void WebWindow::load(const std::string& url)
{
    m_expected = m_app.resolve_url(url);
    webkit_web_view_load_uri(m_view, m_expected.c_str());
}

void WebWindow::reload()
{
    const char* uri = webkit_web_view_get_uri(m_view);
    if (!uri)
        return;
    m_expected = uri;
    webkit_web_view_reload(m_view);
}

namespace {

NavigationKind kind_of(WebKitNavigationType type)
{
    switch (type) {
    case WEBKIT_NAVIGATION_TYPE_LINK_CLICKED:
        return NavigationKind::Link;
    case WEBKIT_NAVIGATION_TYPE_FORM_SUBMITTED:
        return NavigationKind::FormSubmission;
    case WEBKIT_NAVIGATION_TYPE_BACK_FORWARD:
        return NavigationKind::BackForward;
    case WEBKIT_NAVIGATION_TYPE_RELOAD:
        return NavigationKind::Reload;
    case WEBKIT_NAVIGATION_TYPE_FORM_RESUBMITTED:
        return NavigationKind::FormResubmission;
    default:
        return NavigationKind::Other;
    }
}

}  // namespace

namespace {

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

gboolean WebWindow::on_decide_policy(WebKitWebView*, WebKitPolicyDecision* decision, WebKitPolicyDecisionType type,
                                     gpointer data)
{
    auto* self = static_cast<WebWindow*>(data);
    if (type != WEBKIT_POLICY_DECISION_TYPE_NAVIGATION_ACTION && type != WEBKIT_POLICY_DECISION_TYPE_NEW_WINDOW_ACTION)
        return FALSE;
    auto* action = webkit_navigation_policy_decision_get_navigation_action(WEBKIT_NAVIGATION_POLICY_DECISION(decision));
    WebKitURIRequest* request = webkit_navigation_action_get_request(action);
    const char* uri = webkit_uri_request_get_uri(request);
    NavigationContext context{self->m_expected,
                              [self](std::string_view address) { return self->m_app.is_app_page(std::string(address)); },
                              self->m_app.options().dev_server};
    NavigationRequest asked{uri ? uri : "", kind_of(webkit_navigation_action_get_navigation_type(action)),
                            type == WEBKIT_POLICY_DECISION_TYPE_NEW_WINDOW_ACTION};
    // App windows stay on the app's page: a dropped file, a link, a document's form never
    // replace or reload it.
    if (allows_navigation(context, asked))
        return FALSE;
    if (self->m_app.options().automation)
        self->m_refused.emplace_back(uri ? uri : "");
    webkit_policy_decision_ignore(decision);
    return TRUE;
}

gboolean WebWindow::on_delete(GtkWidget*, GdkEvent*, gpointer data)
{
    static_cast<WebWindow*>(data)->close();
    return TRUE;
}

void WebWindow::on_destroy(GtkWidget*, gpointer data)
{
    auto* self = static_cast<WebWindow*>(data);
    if (self->m_destroyed)
        return;
    self->m_destroyed = true;
    self->m_window = nullptr;
    self->m_app.window_destroyed(self->m_label);  // deletes self
}

gboolean WebWindow::on_window_state(GtkWidget*, GdkEventWindowState* event, gpointer data)
{
    static_cast<WebWindow*>(data)->m_state = event->new_window_state;
    return FALSE;
}

// Where a pointer event on an edge strip lies in the window: the edge it names, if any.
std::optional<GdkWindowEdge> WebWindow::strip_edge(GtkWidget* strip, double x, double y) const
{
    int wx = 0, wy = 0;
    if (!gtk_widget_translate_coordinates(strip, GTK_WIDGET(m_window), static_cast<int>(x), static_cast<int>(y), &wx, &wy))
        return std::nullopt;
    return edge_at(GTK_WIDGET(m_window), wx, wy);
}

gboolean WebWindow::on_border_motion(GtkWidget* widget, GdkEventMotion* event, gpointer data)
{
    GdkWindow* window = event->window;
    auto edge = static_cast<WebWindow*>(data)->strip_edge(widget, event->x, event->y);
    GdkCursor* cursor =
        edge ? gdk_cursor_new_from_name(gdk_window_get_display(window), cursor_for(*edge)) : nullptr;
    gdk_window_set_cursor(window, cursor);
    if (cursor)
        g_object_unref(cursor);
    return TRUE;
}

gboolean WebWindow::on_side_button(GtkWidget*, GdkEventButton* event, gpointer data)
{
    // X buttons 8 and 9 are the back and forward side buttons.
    if (event->button != 8 && event->button != 9)
        return FALSE;
    if (event->type == GDK_BUTTON_RELEASE) {
        auto* self = static_cast<WebWindow*>(data);
        self->m_app.emit_to(self->m_label, "mouse-side-button",
                            Json{{"button", event->button == 8 ? "back" : "forward"}, {"x", event->x}, {"y", event->y}});
    }
    return TRUE;
}

gboolean WebWindow::on_border_press(GtkWidget* widget, GdkEventButton* event, gpointer data)
{
    auto* self = static_cast<WebWindow*>(data);
    auto edge = event->button == 1 ? self->strip_edge(widget, event->x, event->y) : std::nullopt;
    if (!edge)
        return FALSE;
    gtk_window_begin_resize_drag(self->m_window, *edge, 1, static_cast<int>(event->x_root),
                                 static_cast<int>(event->y_root), event->time);
    return TRUE;
}

void WebWindow::set_title(const std::string& title)
{
    gtk_window_set_title(m_window, title.c_str());
    mark_startup(m_label + " titled " + title);
}
std::string WebWindow::title() const
{
    const char* title = gtk_window_get_title(m_window);
    return title ? title : "";
}
void WebWindow::show()
{
    gtk_widget_show(GTK_WIDGET(m_window));
}
void WebWindow::hide() { gtk_widget_hide(GTK_WIDGET(m_window)); }
bool WebWindow::is_visible() const { return gtk_widget_get_visible(GTK_WIDGET(m_window)); }
void WebWindow::minimize() { gtk_window_iconify(m_window); }
void WebWindow::unminimize() { gtk_window_deiconify(m_window); }
bool WebWindow::is_minimized() const { return m_state & GDK_WINDOW_STATE_ICONIFIED; }
void WebWindow::maximize() { gtk_window_maximize(m_window); }
void WebWindow::unmaximize() { gtk_window_unmaximize(m_window); }
bool WebWindow::is_maximized() const { return gtk_window_is_maximized(m_window); }
void WebWindow::set_focus() { gtk_window_present(m_window); }
bool WebWindow::is_focused() const { return gtk_window_is_active(m_window); }
void WebWindow::set_always_on_top(bool on)
{
    m_above = on;
    gtk_window_set_keep_above(m_window, on);
}
bool WebWindow::is_always_on_top() const { return m_above; }

void WebWindow::start_dragging()
{
    // Only while button 1 is still down: after a quick click the drag would stick to the
    // pointer.
    GdkDisplay* display = gtk_widget_get_display(GTK_WIDGET(m_window));
    GdkSeat* seat = gdk_display_get_default_seat(display);
    GdkDevice* pointer = gdk_seat_get_pointer(seat);
    GdkWindow* root = gdk_screen_get_root_window(gtk_window_get_screen(m_window));
    GdkModifierType mask{};
    double axes[8] = {};
    gdk_device_get_state(pointer, root, axes, &mask);
    if (!(mask & GDK_BUTTON1_MASK))
        return;
    int x = 0, y = 0;
    gdk_device_get_position(pointer, nullptr, &x, &y);
    gtk_window_begin_move_drag(m_window, 1, x, y, GDK_CURRENT_TIME);
}

Size WebWindow::inner_size() const
{
    GtkAllocation allocation{};
    gtk_widget_get_allocation(GTK_WIDGET(m_view), &allocation);
    double scale = scale_factor();
    return {static_cast<int>(allocation.width * scale), static_cast<int>(allocation.height * scale)};
}
Size WebWindow::outer_size() const
{
    int width = 0, height = 0;
    gtk_window_get_size(m_window, &width, &height);
    double scale = scale_factor();
    return {static_cast<int>(width * scale), static_cast<int>(height * scale)};
}
Position WebWindow::outer_position() const
{
    int x = 0, y = 0;
    gtk_window_get_position(m_window, &x, &y);
    double scale = scale_factor();
    return {static_cast<int>(x * scale), static_cast<int>(y * scale)};
}
void WebWindow::set_size(Size size) { gtk_window_resize(m_window, std::max(1, size.width), std::max(1, size.height)); }
void WebWindow::set_position(Position position) { gtk_window_move(m_window, position.x, position.y); }
double WebWindow::scale_factor() const { return gtk_widget_get_scale_factor(GTK_WIDGET(m_window)); }

void WebWindow::close()
{
    // The page may prevent closing through its close-request hook; a page without a hook
    // (or one that cannot answer) is closed at once.
    webkit_web_view_evaluate_javascript(
        m_view, "window.__NORVA_INTERNALS__ ? window.__NORVA_INTERNALS__.requestClose() : false", -1, nullptr, nullptr,
        nullptr,
        +[](GObject* object, GAsyncResult* result, gpointer data) {
            auto* label = static_cast<std::string*>(data);
            GError* error = nullptr;
            JSCValue* value = webkit_web_view_evaluate_javascript_finish(WEBKIT_WEB_VIEW(object), result, &error);
            bool handled = value && jsc_value_is_boolean(value) && jsc_value_to_boolean(value);
            if (value)
                g_object_unref(value);
            if (error)
                g_error_free(error);
            auto* app = static_cast<GtkApp*>(g_object_get_data(object, "norva-app"));
            if (!handled && app) {
                if (Window* window = app->window(*label))
                    window->destroy();
            }
            delete label;
        },
        new std::string(m_label));
}

void WebWindow::destroy()
{
    if (m_destroyed || !m_window)
        return;
    gtk_widget_destroy(GTK_WIDGET(m_window));
}

void WebWindow::eval(const std::string& script)
{
    webkit_web_view_evaluate_javascript(m_view, script.c_str(), -1, nullptr, nullptr, nullptr, nullptr, nullptr);
}

}  // namespace norva::fw::gtk
