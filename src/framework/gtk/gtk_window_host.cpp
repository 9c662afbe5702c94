#include "framework/gtk/gtk_window_host.hpp"

#include <fmt/format.h>

#include "framework/gtk/gtk_app.hpp"
#include "framework/gtk/web_window.hpp"

namespace norva::fw::gtk {

Result<void> GtkWindowHost::create_window(const WindowOptions& options)
{
    TRY(m_app.create_window(options));
    return {};
}

Result<void> GtkWindowHost::set_window_icon(const std::string& label, const Image& icon)
{
    auto* window = dynamic_cast<WebWindow*>(m_app.window(label));
    if (!window || !window->gtk_window())
        return fail(fmt::format("window `{}` not found", label));
    if (icon.width <= 0 || icon.height <= 0 || icon.rgba.size() != static_cast<size_t>(icon.width) * icon.height * 4)
        return fail("invalid icon image");
    GBytes* bytes = g_bytes_new(icon.rgba.data(), icon.rgba.size());
    GdkPixbuf* pixbuf =
        gdk_pixbuf_new_from_bytes(bytes, GDK_COLORSPACE_RGB, TRUE, 8, icon.width, icon.height, icon.width * 4);
    g_bytes_unref(bytes);
    gtk_window_set_icon(window->gtk_window(), pixbuf);
    g_object_unref(pixbuf);
    return {};
}

void GtkWindowHost::strip_system_menu(const std::string& label)
{
    // On X11 the window menu belongs to the window manager's frame: ask it to draw every
    // decoration but the menu button. A frameless window has no frame to change.
    auto* window = dynamic_cast<WebWindow*>(m_app.window(label));
    if (!window || !window->gtk_window() || !gtk_window_get_decorated(window->gtk_window()))
        return;
    GtkWidget* widget = GTK_WIDGET(window->gtk_window());
    gtk_widget_realize(widget);
    if (GdkWindow* gdk = gtk_widget_get_window(widget))
        gdk_window_set_decorations(gdk, GdkWMDecoration(GDK_DECOR_ALL | GDK_DECOR_MENU));
}

}  // namespace norva::fw::gtk
