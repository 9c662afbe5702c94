// Per-user folders of the application, named by its identifier.
#pragma once

#include <filesystem>
#include <string>

namespace norva::fw {

// The user data folder ($XDG_DATA_HOME, else ~/.local/share) joined with the identifier;
// NORVA_DATA_DIR replaces the whole path (tests run against their own folder).
std::filesystem::path app_data_dir(const std::string& identifier);
// The user cache folder joined with the identifier; NORVA_CACHE_DIR replaces it.
std::filesystem::path app_cache_dir(const std::string& identifier);

}  // namespace norva::fw
