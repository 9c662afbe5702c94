/*
 * Shares one fetch among all who ask for the same image source and keeps recent replies within a
 * count and a byte limit. ask answers from the kept replies or queues the answer; true tells the
 * caller to fetch and then call arrived, which serves the queue.
 */
#include "framework/web_image_replies.hpp"

#include <utility>

#include "framework/address_text.hpp"

namespace norva::fw {

namespace {

bool is_web_address(const std::string& source)
{
    std::string_view text = source;
    while (!text.empty() && static_cast<unsigned char>(text.front()) <= ' ')
        text.remove_prefix(1);
    return starts_with_ascii_case(text, "http://") || starts_with_ascii_case(text, "https://");
}

}  // namespace

WebImageReplies::WebImageReplies(size_t max_kept, size_t max_bytes) : m_max_kept(max_kept), m_max_bytes(max_bytes) {}

size_t WebImageReplies::weight(const std::string& source, const WebImageReply& reply)
{
    return source.size() + reply.body.size() + reply.content_type.size() + reply.refusal.size();
}

bool WebImageReplies::ask(const std::string& source, Answer answer)
{
    if (auto kept = m_kept.find(source); kept != m_kept.end()) {
        // splice moves the node without invalidating the stored iterator.
        m_recent.splice(m_recent.begin(), m_recent, kept->second.place);
        answer(source, kept->second.reply);
        return false;
    }
    auto [waiting, first] = m_waiting.try_emplace(source);
    waiting->second.push_back(std::move(answer));
    return first;
}

void WebImageReplies::arrived(const std::string& source, const WebImageReply& reply)
{
    // Taken out before any answer runs, so an answer that asks again cannot change the list being
    // walked.
    auto waiting = m_waiting.extract(source);
    if (reply.status != web_image_download_failed && is_web_address(source))
        keep(source, reply);
    if (waiting.empty())
        return;
    for (auto& answer : waiting.mapped())
        answer(source, reply);
}

void WebImageReplies::keep(const std::string& source, const WebImageReply& reply)
{
    const size_t size = weight(source, reply);
    // A reply larger than the whole limit is skipped, as evicting everything would not make it
    // fit.
    if (m_max_kept == 0 || size > m_max_bytes || m_kept.count(source))
        return;
    while (!m_recent.empty() && (m_kept.size() >= m_max_kept || m_bytes + size > m_max_bytes))
        forget_oldest();
    m_recent.push_front(source);
    m_kept.emplace(source, Kept{reply, m_recent.begin()});
    m_bytes += size;
}

void WebImageReplies::forget_oldest()
{
    auto oldest = m_kept.find(m_recent.back());
    // Subtracted before the erase, which destroys the entry being weighed.
    m_bytes -= weight(oldest->first, oldest->second.reply);
    m_kept.erase(oldest);
    m_recent.pop_back();
}

}  // namespace norva::fw
