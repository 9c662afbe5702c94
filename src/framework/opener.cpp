#include "framework/opener.hpp"

#include "framework/gerror.hpp"

#include <gio/gio.h>

namespace norva::fw {

Result<void> GioOpener::open_path(const std::string& path)
{
    GError* error = nullptr;
    gchar* uri = g_filename_to_uri(path.c_str(), nullptr, &error);
    if (!uri)
        return take_error(error, "not a file path");
    Result<void> opened = open_url(uri);
    g_free(uri);
    return opened;
}

Result<void> GioOpener::open_url(const std::string& url)
{
    GError* error = nullptr;
    if (!g_app_info_launch_default_for_uri(url.c_str(), nullptr, &error))
        return take_error(error, "no application for this address");
    return {};
}

}  // namespace norva::fw
