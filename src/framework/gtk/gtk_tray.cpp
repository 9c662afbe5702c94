/*
 * Puts tray icons on the desktop, each an indicator or, without a session bus, a status icon. The
 * service starts a tray and stores it under its id only once that succeeded, so a tray found by id
 * has one of the two icon objects to work on. Starting writes the icon file, creates the icon
 * object and then installs the menu; later changes branch on which object exists. Menu clicks come
 * back through the handler in the tray's options.
 */
#include "framework/gtk/gtk_tray.hpp"

#include "framework/gerror.hpp"

#include <gdk/gdkx.h>
#include <gtk/gtk.h>
#include <libayatana-appindicator/app-indicator.h>
#include <X11/Xlib.h>

#include <filesystem>
#include <fmt/format.h>

namespace norva::fw::gtk {

bool session_bus_reachable(const char* bus_address, const std::string& runtime_dir)
{
    if (bus_address && *bus_address)
        return true;
    // The error_code overload keeps exists() from throwing; a path that cannot be examined counts
    // as no bus.
    std::error_code error;
    return !runtime_dir.empty() && std::filesystem::exists(std::filesystem::path(runtime_dir) / "bus", error);
}

bool session_bus_reachable()
{
    return session_bus_reachable(g_getenv("DBUS_SESSION_BUS_ADDRESS"), g_get_user_runtime_dir());
}

bool system_tray_present()
{
    // The selection is an X notion, so a missing display or one that is not X11 answers false
    // before any X call.
    GdkDisplay* display = gdk_display_get_default();
    if (!display || !GDK_IS_X11_DISPLAY(display))
        return false;
    GdkScreen* screen = gdk_display_get_default_screen(display);
    // A tray manager announces itself by owning this selection: for screen 0 the name is
    // "_NET_SYSTEM_TRAY_S0", and no owner means no tray.
    const std::string selection = fmt::format("_NET_SYSTEM_TRAY_S{}", gdk_x11_screen_get_screen_number(screen));
    Display* xdisplay = gdk_x11_display_get_xdisplay(display);
    return XGetSelectionOwner(xdisplay, gdk_x11_get_xatom_by_name_for_display(display, selection.c_str())) != None;
}

class AppIndicatorTrayService::IndicatorTray final : public Tray {
public:
    IndicatorTray(TrayOptions options, std::string icon_dir) : m_options(std::move(options)), m_icon_dir(std::move(icon_dir)) {}
    ~IndicatorTray() override
    {
        if (m_indicator)
            g_object_unref(m_indicator);
        if (m_status_icon)
            g_object_unref(m_status_icon);
        if (m_menu) {
            gtk_widget_destroy(m_menu);
            g_object_unref(m_menu);
        }
    }

    Result<void> start(bool session_bus)
    {
        // Comes first because both kinds of icon are created from a file path, and a failed write
        // leaves nothing to undo.
        auto icon = write_icon(m_options.icon);
        if (!icon)
            return std::move(icon).take_error();
        if (!session_bus) {
            G_GNUC_BEGIN_IGNORE_DEPRECATIONS
            m_status_icon = gtk_status_icon_new_from_file(icon->c_str());
            gtk_status_icon_set_name(m_status_icon, m_options.id.c_str());
            gtk_status_icon_set_visible(m_status_icon, TRUE);
            G_GNUC_END_IGNORE_DEPRECATIONS
            // A click and the context-menu request both open the menu.
            g_signal_connect_swapped(m_status_icon, "activate", G_CALLBACK(open_menu), this);
            g_signal_connect_swapped(m_status_icon, "popup-menu", G_CALLBACK(open_menu), this);
            return set_menu(m_options.menu);
        }
        m_indicator = app_indicator_new(m_options.id.c_str(), icon->c_str(), APP_INDICATOR_CATEGORY_APPLICATION_STATUS);
        if (!m_indicator)
            return fail("cannot create the tray indicator");
        app_indicator_set_status(m_indicator, APP_INDICATOR_STATUS_ACTIVE);
        // m_connected stays false until this signal reports a host; until then shown() rests on
        // the X tray check alone.
        g_signal_connect(m_indicator, APP_INDICATOR_SIGNAL_CONNECTION_CHANGED,
                         G_CALLBACK(+[](AppIndicator*, gboolean connected, gpointer self) {
                             static_cast<IndicatorTray*>(self)->m_connected = connected;
                         }),
                         this);
        return set_menu(m_options.menu);
    }

    Result<void> set_menu(const TrayMenu& menu) override
    {
        GtkWidget* widget = build(menu);
        gtk_widget_show_all(widget);
        if (m_indicator) {
            app_indicator_set_menu(m_indicator, GTK_MENU(widget));
            return {};
        }
        if (m_menu) {
            gtk_widget_destroy(m_menu);
            g_object_unref(m_menu);
        }
        // Turns the floating reference into one this object owns; the destructor or the next
        // set_menu() gives it back.
        m_menu = GTK_WIDGET(g_object_ref_sink(widget));
        return {};
    }

    Result<void> set_icon(const Image& icon) override
    {
        // Written before anything is touched, so a failure leaves the present icon in place.
        auto path = write_icon(icon);
        if (!path)
            return std::move(path).take_error();
        if (m_indicator) {
            app_indicator_set_icon_full(m_indicator, path->c_str(), "");
        } else {
            G_GNUC_BEGIN_IGNORE_DEPRECATIONS
            gtk_status_icon_set_from_file(m_status_icon, path->c_str());
            G_GNUC_END_IGNORE_DEPRECATIONS
        }
        return {};
    }

    // A host of status notifier items shows the indicator; without one, AppIndicator falls
    // back to an icon in the X system tray, as the status icon is, which needs a tray manager.
    bool shown() override { return (m_indicator && m_connected) || system_tray_present(); }

private:
    static void open_menu(IndicatorTray* self)
    {
        // With no event given, GTK places the menu by the current one; before the first set_menu()
        // there is nothing to open.
        if (self->m_menu)
            gtk_menu_popup_at_pointer(GTK_MENU(self->m_menu), nullptr);
    }

    // Calls itself for submenus, so nesting goes as deep as the entries do. The menu returned is
    // not yet owned: set_menu() or the parent item takes it.
    GtkWidget* build(const TrayMenu& entries)
    {
        GtkWidget* menu = gtk_menu_new();
        for (const auto& entry : entries) {
            GtkWidget* widget = nullptr;
            switch (entry.kind) {
            case TrayMenuEntry::Kind::Separator:
                widget = gtk_separator_menu_item_new();
                break;
            case TrayMenuEntry::Kind::Submenu:
                widget = gtk_menu_item_new_with_label(entry.label.c_str());
                gtk_menu_item_set_submenu(GTK_MENU_ITEM(widget), build(entry.children));
                break;
            case TrayMenuEntry::Kind::Item:
                widget = gtk_menu_item_new_with_label(entry.label.c_str());
                // The widget keeps its own copy of the id and frees it with itself, so a click
                // needs nothing from the entries, which may be gone by then.
                g_object_set_data_full(G_OBJECT(widget), "norva-id", g_strdup(entry.id.c_str()), g_free);
                g_signal_connect(widget, "activate", G_CALLBACK(+[](GtkMenuItem* item, gpointer self) {
                                     auto* tray = static_cast<IndicatorTray*>(self);
                                     const char* id = static_cast<const char*>(g_object_get_data(G_OBJECT(item), "norva-id"));
                                     if (id && tray->m_options.on_menu_click)
                                         tray->m_options.on_menu_click(id);
                                 }),
                                 this);
                break;
            }
            gtk_widget_set_sensitive(widget, entry.enabled);
            gtk_menu_shell_append(GTK_MENU_SHELL(menu), widget);
        }
        return menu;
    }

    // The indicator host loads icons by file name and caches them by name, so every
    // change gets a new file.
    Result<std::string> write_icon(const Image& icon)
    {
        std::error_code error;
        std::filesystem::create_directories(m_icon_dir, error);
        // The serial goes up with each write: a tray "main" gets main-0.png from start() and
        // main-1.png from the first set_icon().
        std::string path = fmt::format("{}/{}-{}.png", m_icon_dir, m_options.id, m_icon_serial++);
        // The pixbuf borrows the pixels without copying them, so it must be released before the
        // image goes away. Rows are packed RGBA: an icon 32 pixels wide has a stride of 32 * 4 =
        // 128 bytes.
        GdkPixbuf* pixbuf = gdk_pixbuf_new_from_data(icon.rgba.data(), GDK_COLORSPACE_RGB, TRUE, 8, icon.width, icon.height,
                                                     icon.width * 4, nullptr, nullptr);
        GError* failure = nullptr;
        bool saved = gdk_pixbuf_save(pixbuf, path.c_str(), "png", &failure, nullptr);
        g_object_unref(pixbuf);
        if (!saved)
            return take_error(failure, "cannot write the tray icon");
        return path;
    }

    TrayOptions m_options;
    std::string m_icon_dir;
    AppIndicator* m_indicator = nullptr;
    bool m_connected = false;  // a status notifier host has taken the indicator
    // start() sets either this or m_indicator, never both.
    GtkStatusIcon* m_status_icon = nullptr;
    GtkWidget* m_menu = nullptr;  // the status icon's menu
    unsigned m_icon_serial = 0;
};

AppIndicatorTrayService::AppIndicatorTrayService(std::string icon_dir, bool session_bus)
    : m_icon_dir(std::move(icon_dir)), m_session_bus(session_bus)
{
}

AppIndicatorTrayService::~AppIndicatorTrayService() = default;

Result<void> AppIndicatorTrayService::create(TrayOptions options)
{
    if (m_trays.contains(options.id))
        return fail(fmt::format("a tray with id `{}` already exists", options.id));
    // Copied first, because the options are moved into the tray and the map still needs the key.
    std::string id = options.id;
    auto tray = std::make_unique<IndicatorTray>(std::move(options), m_icon_dir);
    // A failed start returns here and destroys the tray, leaving the id free for another try.
    TRY_VOID(tray->start(m_session_bus));
    m_trays.emplace(id, std::move(tray));
    return {};
}

Tray* AppIndicatorTrayService::tray_by_id(const std::string& id)
{
    auto it = m_trays.find(id);
    return it == m_trays.end() ? nullptr : it->second.get();
}

}  // namespace norva::fw::gtk
