// Per-window resources: native objects a page holds by number ("rid"), such as an offered
// update or a verified package. A page sees only its own window's resources; they are freed
// when the page closes them or when the window goes away. Safe from any thread.
#pragma once

#include <cstdint>
#include <map>
#include <memory>
#include <mutex>
#include <string>
#include <utility>

namespace norva::fw {

class Resource {
public:
    virtual ~Resource() = default;
};

class ResourceTable {
public:
    uint32_t add(const std::string& window, std::shared_ptr<Resource> resource)
    {
        std::lock_guard lock(m_mutex);
        uint32_t rid = m_next++;
        m_entries[{window, rid}] = std::move(resource);
        return rid;
    }

    // The resource of this window with this rid when it is of type T.
    template <class T>
    std::shared_ptr<T> get(const std::string& window, uint32_t rid) const
    {
        std::lock_guard lock(m_mutex);
        auto it = m_entries.find({window, rid});
        return it == m_entries.end() ? nullptr : std::dynamic_pointer_cast<T>(it->second);
    }

    bool close(const std::string& window, uint32_t rid)
    {
        std::lock_guard lock(m_mutex);
        return m_entries.erase({window, rid}) > 0;
    }

    void close_window(const std::string& window)
    {
        std::lock_guard lock(m_mutex);
        for (auto it = m_entries.begin(); it != m_entries.end();)
            it = it->first.first == window ? m_entries.erase(it) : std::next(it);
    }

    size_t count(const std::string& window) const
    {
        std::lock_guard lock(m_mutex);
        size_t n = 0;
        for (const auto& [key, value] : m_entries)
            n += key.first == window;
        return n;
    }

private:
    mutable std::mutex m_mutex;
    uint32_t m_next = 1;
    std::map<std::pair<std::string, uint32_t>, std::shared_ptr<Resource>> m_entries;
};

}  // namespace norva::fw
