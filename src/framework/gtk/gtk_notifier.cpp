#include "framework/gtk/gtk_notifier.hpp"

#include <libnotify/notify.h>

namespace norva::fw::gtk {

Result<void> LibnotifyNotifier::show(const std::string& title, const std::string& body)
{
    if (!notify_is_initted() && !notify_init(m_app_name.c_str()))
        return fail("cannot connect to the notification service");
    NotifyNotification* notification = notify_notification_new(title.c_str(), body.c_str(), nullptr);
    GError* error = nullptr;
    bool shown = notify_notification_show(notification, &error);
    g_object_unref(notification);
    if (!shown) {
        std::string message = error ? error->message : "the notification was not shown";
        if (error)
            g_error_free(error);
        return fail(message);
    }
    return {};
}

}  // namespace norva::fw::gtk
