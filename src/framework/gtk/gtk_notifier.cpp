/*
 * Shows a desktop notification through libnotify, connecting to the service on first use and
 * handing a failure back as an error.
 */
#include "framework/gtk/gtk_notifier.hpp"

#include "framework/gerror.hpp"

#include <libnotify/notify.h>

namespace norva::fw::gtk {

Result<void> LibnotifyNotifier::show(const std::string& title, const std::string& body)
{
    if (!notify_is_initted() && !notify_init(m_app_name.c_str()))
        return fail("cannot connect to the notification service");
    NotifyNotification* notification = notify_notification_new(title.c_str(), body.c_str(), nullptr);
    GError* error = nullptr;
    bool shown = notify_notification_show(notification, &error);
    // Drops only the local handle; a notification already shown stays up.
    g_object_unref(notification);
    if (!shown)
        return take_error(error, "the notification was not shown");
    return {};
}

}  // namespace norva::fw::gtk
