// The application's single managed state. The recent list is what the tray shows; it is
// replaced whole by sync_recent_files and read by the tray's recent items. The written files
// are those this run's file and export commands wrote: the only files the program opens with
// the system's default application. The piece writes are the files the pages are writing a
// piece at a time.
#pragma once

#include <mutex>
#include <set>
#include <string>
#include <vector>

#include "files/piece_writes.hpp"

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

    void note_written(const std::string& path)
    {
        std::lock_guard lock(m_mutex);
        m_written.insert(path);
    }
    bool was_written(const std::string& path) const
    {
        std::lock_guard lock(m_mutex);
        return m_written.contains(path);
    }

    files::PieceWrites piece_writes;

private:
    mutable std::mutex m_mutex;
    std::vector<std::string> m_recent_files;
    std::set<std::string> m_written;
};

}  // namespace norva::core
