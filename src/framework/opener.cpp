#include "framework/opener.hpp"

#include <gio/gio.h>

namespace norva::fw {

Result<void> GioOpener::open_path(const std::string& path)
{
    GError* error = nullptr;
    gchar* uri = g_filename_to_uri(path.c_str(), nullptr, &error);
    if (!uri) {
        std::string message = error->message;
        g_error_free(error);
        return fail(message);
    }
    Result<void> opened = open_url(uri);
    g_free(uri);
    return opened;
}

Result<void> GioOpener::open_url(const std::string& url)
{
    GError* error = nullptr;
    if (!g_app_info_launch_default_for_uri(url.c_str(), nullptr, &error)) {
        std::string message = error ? error->message : "no application for this address";
        if (error)
            g_error_free(error);
        return fail(message);
    }
    return {};
}

}  // namespace norva::fw
