/*
 * Wraps one GTK window and its WebKit view, and keeps the view on the address the app asked for.
 * The constructor builds the widgets, connects the signals with a plain pointer to this object,
 * then loads and shows. load and reload store the expected address, on_decide_policy checks
 * navigations against it, and the load's commit clears it. Closing runs from on_delete through
 * close, which asks the page, to destroy, whose "destroy" signal reaches on_destroy and ends the
 * object's life there.
 */
#include "framework/gtk/web_window.hpp"

#include <algorithm>

#include "framework/gtk/gtk_app.hpp"
#include "framework/gtk/resize_border.hpp"
#include "framework/startup_log.hpp"

namespace norva::fw::gtk {

namespace {

// Any value not listed, WEBKIT_LOAD_FINISHED among them, is logged as "finished".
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
    // One limit is enough to set the hints; the other then stays 0, which sets no minimum in that
    // direction.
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

    // This reference belongs to the window object and is released in the destructor, after the
    // view has taken its own.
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
    // The context, the content manager and the automation flag can be given only at construction,
    // hence g_object_new with properties and no setters afterwards.
    m_view = WEBKIT_WEB_VIEW(g_object_new(WEBKIT_TYPE_WEB_VIEW, "web-context", app.web_context(), "user-content-manager",
                                          m_content, "settings", settings, "is-controlled-by-automation",
                                          app.options().automation ? TRUE : FALSE, nullptr));
    g_object_unref(settings);
    // The callback in close reads this pointer back from the view, because the WebWindow may be
    // gone by the time the page answers.
    g_object_set_data(G_OBJECT(m_view), "norva-app", &app);
    // Needs m_content and m_label, and must come before the first load: the bridge script is
    // injected at document start, so a page already loading could miss it.
    install_bridge();

    m_box = GTK_BOX(gtk_box_new(GTK_ORIENTATION_VERTICAL, 0));
    gtk_box_pack_end(m_box, GTK_WIDGET(m_view), TRUE, TRUE, 0);

    // An undecorated window is resized from a thin border along its edges.
    if (!m_decorated && options.resizable)
        add_with_resize_border(m_window, GTK_WIDGET(m_box));
    else
        gtk_container_add(GTK_CONTAINER(m_window), GTK_WIDGET(m_box));

    g_signal_connect(m_window, "delete-event", G_CALLBACK(on_delete), this);
    g_signal_connect(m_window, "destroy", G_CALLBACK(on_destroy), this);
    g_signal_connect(m_window, "window-state-event", G_CALLBACK(on_window_state), this);
    g_signal_connect(m_view, "decide-policy", G_CALLBACK(on_decide_policy), this);
    // The mouse's back and forward buttons reach the page as a plain button 0 in the engine:
    // they are taken here and handed to the page as the event "mouse-side-button".
    g_signal_connect(m_view, "button-press-event", G_CALLBACK(on_side_button), this);
    g_signal_connect(m_view, "button-release-event", G_CALLBACK(on_side_button), this);
    // A page that closes itself goes straight to destroy, without the question that close puts to
    // the page.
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

    // Shows the box and what is in it but not the window, so a window created with visible off
    // stays hidden until show is called.
    gtk_widget_show_all(GTK_WIDGET(m_box));
    if (!options.url.empty())
        load(options.url);
    if (options.visible)
        gtk_widget_show(GTK_WIDGET(m_window));
    // gtk_window_present also shows a hidden window, so focused counts only together with visible.
    if (options.visible && options.focused)
        gtk_window_present(m_window);
}

// When the widget was destroyed first, on_destroy has already set m_destroyed and cleared
// m_window, and only the content manager is left to release.
WebWindow::~WebWindow()
{
    if (!m_destroyed && m_window)
        gtk_widget_destroy(GTK_WIDGET(m_window));
    if (m_content)
        g_object_unref(m_content);
}

void WebWindow::load(const std::string& url)
{
    // Set before the load is started, since on_decide_policy compares the coming navigation with
    // it. It holds the resolved address, not the one passed in.
    m_expected = m_app.resolve_url(url);
    webkit_web_view_load_uri(m_view, m_expected.c_str());
}

void WebWindow::reload()
{
    // Null until something has been loaded; there is then nothing to reload.
    const char* uri = webkit_web_view_get_uri(m_view);
    if (!uri)
        return;
    // A reload passes the same navigation check as a load, and the previous commit emptied
    // m_expected, so the address has to be set again.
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

// FALSE leaves the decision to WebKit's default handling; TRUE says it was settled here, which is
// why the refusal calls webkit_policy_decision_ignore first.
gboolean WebWindow::on_decide_policy(WebKitWebView*, WebKitPolicyDecision* decision, WebKitPolicyDecisionType type,
                                     gpointer data)
{
    auto* self = static_cast<WebWindow*>(data);
    // Only these two types carry a navigation action, so the cast below is valid for them alone.
    // Response decisions go to the default handling.
    if (type != WEBKIT_POLICY_DECISION_TYPE_NAVIGATION_ACTION && type != WEBKIT_POLICY_DECISION_TYPE_NEW_WINDOW_ACTION)
        return FALSE;
    auto* action = webkit_navigation_policy_decision_get_navigation_action(WEBKIT_NAVIGATION_POLICY_DECISION(decision));
    WebKitURIRequest* request = webkit_navigation_action_get_request(action);
    const char* uri = webkit_uri_request_get_uri(request);
    NavigationContext context{self->m_expected,
                              [self](std::string_view address) { return self->m_app.is_app_page(std::string(address)); },
                              self->m_app.options().dev_server};
    // The last field tells a request for a new window from one in this view. A missing address is
    // passed as an empty string.
    NavigationRequest asked{uri ? uri : "", kind_of(webkit_navigation_action_get_navigation_type(action)),
                            type == WEBKIT_POLICY_DECISION_TYPE_NEW_WINDOW_ACTION};
    // App windows stay on the app's page: a dropped file, a link, a document's form never
    // replace or reload it.
    if (allows_navigation(context, asked))
        return FALSE;
    // Kept only in automated runs, where refused_navigations is read; otherwise the list would
    // grow for as long as the window lives.
    if (self->m_app.options().automation)
        self->m_refused.emplace_back(uri ? uri : "");
    webkit_policy_decision_ignore(decision);
    return TRUE;
}

// TRUE stops GTK from destroying the window by itself. close asks the page first and destroys the
// window later, if the page does not take over.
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
    // Both fields are updated before the app is told, so a destroy call or the destructor running
    // inside window_destroyed does not destroy the widget again. After that call self must not be
    // touched.
    self->m_destroyed = true;
    self->m_window = nullptr;
    self->m_app.window_destroyed(self->m_label);  // deletes self
}

// Stores the state for is_minimized, which has no GTK 3 getter to ask. It is therefore only as
// fresh as the last event.
gboolean WebWindow::on_window_state(GtkWidget*, GdkEventWindowState* event, gpointer data)
{
    static_cast<WebWindow*>(data)->m_state = event->new_window_state;
    return FALSE;
}

gboolean WebWindow::on_side_button(GtkWidget*, GdkEventButton* event, gpointer data)
{
    // X buttons 8 and 9 are the back and forward side buttons.
    if (event->button != 8 && event->button != 9)
        return FALSE;
    // The page is told once per click, on release: button 8 gives "back" and button 9 "forward".
    // The press is still swallowed by the TRUE below, so the engine sees neither half.
    if (event->type == GDK_BUTTON_RELEASE) {
        auto* self = static_cast<WebWindow*>(data);
        self->m_app.emit_to(self->m_label, "mouse-side-button",
                            Json{{"button", event->button == 8 ? "back" : "forward"}, {"x", event->x}, {"y", event->y}});
    }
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
// Presenting also shows a hidden window and restores a minimized one; it does more than move the
// focus.
void WebWindow::set_focus() { gtk_window_present(m_window); }
bool WebWindow::is_focused() const { return gtk_window_is_active(m_window); }
void WebWindow::set_always_on_top(bool on)
{
    // The request is remembered here because GTK 3 offers no getter for it. is_always_on_top thus
    // reports what was asked for, even if the window manager ignored it.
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
    // Asks for the button state at this moment. The page's request arrives some time after the
    // press, so the button may be up again by now.
    gdk_device_get_state(pointer, root, axes, &mask);
    if (!(mask & GDK_BUTTON1_MASK))
        return;
    int x = 0, y = 0;
    // Root window coordinates, which gtk_window_begin_move_drag expects, not ones relative to this
    // window.
    gdk_device_get_position(pointer, nullptr, &x, &y);
    gtk_window_begin_move_drag(m_window, 1, x, y, GDK_CURRENT_TIME);
}

// Measures the web view alone, so a menu bar packed into the box is not counted. GTK's logical
// size is turned into device pixels: 800 by 600 at scale 2 gives 1600 by 1200. GTK 3 scale factors
// are whole numbers, so the casts cut nothing off.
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
// GTK accepts only sizes above zero, so 0 or a negative value becomes 1.
void WebWindow::set_size(Size size) { gtk_window_resize(m_window, std::max(1, size.width), std::max(1, size.height)); }
void WebWindow::set_position(Position position) { gtk_window_move(m_window, position.x, position.y); }
double WebWindow::scale_factor() const { return gtk_widget_get_scale_factor(GTK_WIDGET(m_window)); }

// Returns before the page has answered; the window is destroyed, if at all, in the callback. The
// callback gets a copy of the label and not this, since the window may be destroyed in between,
// and looks the window up again through the app.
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
            // Only a boolean true keeps the window open. A script error gives a null value, and
            // any other type counts as not handled, so a broken page cannot block closing.
            bool handled = value && jsc_value_is_boolean(value) && jsc_value_to_boolean(value);
            if (value)
                g_object_unref(value);
            if (error)
                g_error_free(error);
            auto* app = static_cast<GtkApp*>(g_object_get_data(object, "norva-app"));
            if (!handled && app) {
                // No window under that label means it went away while the page was being asked,
                // and nothing is left to do.
                if (Window* window = app->window(*label))
                    window->destroy();
            }
            // Frees the string allocated for this call, on every path through the callback.
            delete label;
        },
        new std::string(m_label));
}

void WebWindow::destroy()
{
    // Makes a second call harmless while the object still exists.
    if (m_destroyed || !m_window)
        return;
    // Emits "destroy", which runs on_destroy and through it deletes this object, so no member may
    // be used after this line.
    gtk_widget_destroy(GTK_WIDGET(m_window));
}

// Runs without a callback: the script's result and any error it throws are dropped, and the call
// does not wait for it.
void WebWindow::eval(const std::string& script)
{
    webkit_web_view_evaluate_javascript(m_view, script.c_str(), -1, nullptr, nullptr, nullptr, nullptr, nullptr);
}

}  // namespace norva::fw::gtk
