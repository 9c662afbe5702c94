// The set of local files the pages may load through the local-file scheme. Empty at start;
// a command that hands the page a local image or script path admits that one file.
#pragma once

#include <mutex>
#include <set>
#include <string>

namespace norva::fw {

class AssetScope {
public:
    void allow_file(const std::string& path)
    {
        std::lock_guard lock(m_mutex);
        m_files.insert(path);
    }
    bool is_allowed(const std::string& path) const
    {
        std::lock_guard lock(m_mutex);
        return m_files.contains(path);
    }

private:
    mutable std::mutex m_mutex;
    std::set<std::string> m_files;
};

}  // namespace norva::fw
