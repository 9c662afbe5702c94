/*
 * Starts desktop programs through GIO and asks the file manager over the session bus to show
 * files. A path becomes a file URI and then takes the same route as an address, so both launches
 * use a context with the withheld variables removed. Revealing files does not use that context.
 */
#include "framework/opener.hpp"

#include "framework/gerror.hpp"

#include <gio/gio.h>

namespace norva::fw {

namespace {

// The launch context of the programs an opener starts: this process's environment, less the
// withheld variables.
GAppLaunchContext* launch_context(const std::vector<std::string>& withheld)
{
    // The caller owns the returned context and must unref it. Unsetting a variable changes only
    // the context, not this process's own environment.
    GAppLaunchContext* context = g_app_launch_context_new();
    for (const auto& name : withheld)
        g_app_launch_context_unsetenv(context, name.c_str());
    return context;
}

}  // namespace

Result<void> GioOpener::open_path(const std::string& path)
{
    GError* error = nullptr;
    // GLib accepts only absolute paths here, so a relative one ends in an error.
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
    GAppLaunchContext* context = launch_context(m_withheld);
    const bool launched = g_app_info_launch_default_for_uri(url.c_str(), context, &error);
    g_object_unref(context);
    if (!launched)
        return take_error(error, "no application for this address");
    return {};
}

std::vector<std::string> GioOpener::launch_environment() const
{
    GAppLaunchContext* context = launch_context(m_withheld);
    gchar** entries = g_app_launch_context_get_environment(context);
    std::vector<std::string> environment;
    for (gchar** entry = entries; entry && *entry; ++entry)
        environment.emplace_back(*entry);
    g_strfreev(entries);
    g_object_unref(context);
    return environment;
}

Result<void> GioOpener::reveal(const std::vector<std::string>& paths)
{
    if (paths.empty())
        return fail("nothing to reveal");
    GError* error = nullptr;
    GDBusConnection* bus = g_bus_get_sync(G_BUS_TYPE_SESSION, nullptr, &error);
    if (!bus)
        return take_error(error, "no session bus");
    GVariantBuilder uris;
    g_variant_builder_init(&uris, G_VARIANT_TYPE("as"));
    for (const auto& path : paths) {
        gchar* uri = g_filename_to_uri(path.c_str(), nullptr, nullptr);
        // A path that cannot be turned into a URI is left out, and the others are still sent.
        if (uri) {
            g_variant_builder_add(&uris, "s", uri);
            g_free(uri);
        }
    }
    // Blocks the calling thread for up to 5000 ms. Building the tuple consumes the builder, and
    // the call takes the floating tuple, so neither is freed here.
    GVariant* reply = g_dbus_connection_call_sync(
        bus, "org.freedesktop.FileManager1", "/org/freedesktop/FileManager1", "org.freedesktop.FileManager1",
        "ShowItems", g_variant_new("(ass)", &uris, ""), nullptr, G_DBUS_CALL_FLAGS_NONE, 5000, nullptr, &error);
    g_object_unref(bus);
    if (!reply)
        return take_error(error, "no file manager");
    g_variant_unref(reply);
    return {};
}

}  // namespace norva::fw
