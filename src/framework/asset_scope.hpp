// The set of local files the pages may load through the local-file scheme. Empty at start;
// a command that hands the page a local image or script path admits that one file, and one
// that hands it a large document to load by address admits the document (which the scheme
// serves whatever its size; every other file is bounded like an image).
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
    void allow_document(const std::string& path)
    {
        std::lock_guard lock(m_mutex);
        m_files.insert(path);
        m_documents.insert(path);
    }
    bool is_allowed(const std::string& path) const
    {
        std::lock_guard lock(m_mutex);
        return m_files.contains(path);
    }
    bool is_document(const std::string& path) const
    {
        std::lock_guard lock(m_mutex);
        return m_documents.contains(path);
    }

private:
    mutable std::mutex m_mutex;
    std::set<std::string> m_files;
    std::set<std::string> m_documents;
};

}  // namespace norva::fw
