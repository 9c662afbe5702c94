// The application's single managed state. The recent list is what the tray shows; it is
// replaced whole by sync_recent_files and read by the tray's recent items.
#pragma once

#include <mutex>
#include <string>
#include <vector>

namespace norva::core {

class AppState {
public:
    static constexpr size_t max_recent_files = 5;

    std::vector<std::string> recent_files() const
    {
        std::lock_guard lock(m_mutex);
        return m_recent_files;
    }
    void set_recent_files(std::vector<std::string> paths)
    {
        if (paths.size() > max_recent_files)
            paths.resize(max_recent_files);
        std::lock_guard lock(m_mutex);
        m_recent_files = std::move(paths);
    }

private:
    mutable std::mutex m_mutex;
    std::vector<std::string> m_recent_files;
};

}  // namespace norva::core
