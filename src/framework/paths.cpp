/*
 * Picks each per-user folder from its environment override, else from GLib's base folder plus the
 * identifier; an override set to an empty string counts as unset.
 */
#include "framework/paths.hpp"

#include <glib.h>

namespace norva::fw {

std::filesystem::path app_data_dir(const std::string& identifier)
{
    if (const char* dir = g_getenv("NORVA_DATA_DIR"); dir && *dir)
        return dir;
    return std::filesystem::path(g_get_user_data_dir()) / identifier;
}

std::filesystem::path app_cache_dir(const std::string& identifier)
{
    if (const char* dir = g_getenv("NORVA_CACHE_DIR"); dir && *dir)
        return dir;
    return std::filesystem::path(g_get_user_cache_dir()) / identifier;
}

}  // namespace norva::fw
