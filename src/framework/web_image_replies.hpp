// The replies of the web-image scheme by image source, so that an image is fetched once
// however often the engine asks for it. The engine asks twice for most images (a parsed image
// moved into the page starts its load once on adoption and again on insertion) and keeps no
// cache of its own in this app (the document-viewer cache model), so every other view of the
// same document (the split preview, an export's page, the image viewer's copy) would fetch
// again. A request for a source whose fetch is under way waits for that fetch; the latest
// replies of web addresses are kept, bounded in number and in bytes, for the requests that come
// later. A failed download is not kept (the next request tries again), nor is the reply of a
// data address, which is decoded where it is and whose text can be as large as its image.
#pragma once

#include <cstddef>
#include <functional>
#include <list>
#include <string>
#include <unordered_map>
#include <vector>

#include "framework/web_image.hpp"

namespace norva::fw {

// How many replies are kept, and how many bytes (bodies and sources) they hold together.
inline constexpr size_t web_image_kept_replies = 64;
inline constexpr size_t web_image_kept_bytes = 32 * 1024 * 1024;

class WebImageReplies {
public:
    // An answer is given the source it asked for and the reply.
    using Answer = std::function<void(const std::string& source, const WebImageReply&)>;

    explicit WebImageReplies(size_t max_kept = web_image_kept_replies, size_t max_bytes = web_image_kept_bytes);

    // Answers at once from a kept reply, or has the answer wait for the fetch of the source
    // under way; true when there is neither: the caller fetches the source and hands the reply
    // to `arrived`.
    bool ask(const std::string& source, Answer answer);

    // Answers every request that waits for the source and keeps the reply when it may.
    void arrived(const std::string& source, const WebImageReply& reply);

private:
    struct Kept {
        WebImageReply reply;
        std::list<std::string>::iterator place;  // in m_recent
    };

    void keep(const std::string& source, const WebImageReply& reply);
    void forget_oldest();
    static size_t weight(const std::string& source, const WebImageReply& reply);

    size_t m_max_kept;
    size_t m_max_bytes;
    size_t m_bytes = 0;
    std::unordered_map<std::string, std::vector<Answer>> m_waiting;
    std::unordered_map<std::string, Kept> m_kept;
    std::list<std::string> m_recent;  // the kept sources, the most recently used first
};

}  // namespace norva::fw
