// Small services through which the pages reach the system: the installed font names,
// opening files and the maker's pages with the desktop, preference backups, the folder
// picker and the device identity.
#pragma once

#include <cstdint>
#include <filesystem>
#include <functional>
#include <mutex>
#include <string>
#include <string_view>
#include <vector>

#include "framework/app_handle.hpp"
#include "framework/dialogs.hpp"
#include "framework/json.hpp"
#include "framework/opener.hpp"
#include "framework/result.hpp"
#include "platform/services.hpp"

namespace norva::files {

// Font names from registered font entries: each trimmed, cut before its first "(" (unless
// that leaves nothing), empty ones dropped; sorted by their UTF-8 bytes without duplicates.
std::vector<std::string> font_names_from_entries(const std::vector<std::string>& entries);
// The family names of the fonts installed on this system (fontconfig), as above.
std::vector<std::string> list_system_fonts();

// Waits (up to 5 seconds on `clock`) until `path` is a non-empty regular file whose size
// held still between two polls 100 ms apart, then opens it with the default application.
Result<void> open_file_with_default_app(const std::string& path, fw::Opener& opener, platform::Clock& clock);

// Opens an address of the maker's site (it must begin with `maker_prefix`) in the browser.
Result<void> open_external_url(const std::string& url, const std::string& maker_prefix, fw::Opener& opener);

// Writes `content` as the file `file_name` in "backups" of the application-data folder.
// The name must be one plain file name.
Result<void> write_config_backup(const std::filesystem::path& app_data_dir, const std::string& file_name,
                                 const std::string& content);

// Shows the folder picker on the main thread and calls `done` with the chosen folder's
// path, null when cancelled, or the failure when the dialog service dropped the request.
void pick_directory(fw::AppHandle& app, fw::DialogService& dialogs, std::function<void(Result<Json>)> done);
// The same, waiting on the calling (worker) thread for the answer.
Result<Json> open_directory_dialog(fw::AppHandle& app, fw::DialogService& dialogs);

// ---- device identity -----------------------------------------------------------------

// The identity for a seed: SHA-256 over the salt and the seed, in UUID form (version 4,
// RFC 4122 variant).
std::string format_device_id(std::string_view seed);

// The seed: the installation identifier, else the volume serial, else (no application-data
// folder) a value for this run only, else the content of "device.id", else a new seed that is
// written there.
std::string device_id_seed(platform::MachineIdentity& machine, const std::filesystem::path& app_data_dir,
                           uint32_t pid, platform::Clock& clock);

// Computed once, then the same text for the life of the object.
class DeviceIdentity {
public:
    const std::string& get(const std::function<std::string()>& compute)
    {
        std::call_once(m_once, [&] { m_id = compute(); });
        return m_id;
    }

private:
    std::once_flag m_once;
    std::string m_id;
};

// The process-wide identity.
DeviceIdentity& process_device_identity();

}  // namespace norva::files
