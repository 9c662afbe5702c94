#include "framework/gtk/web_image_scheme.hpp"

#include <deque>
#include <functional>
#include <memory>
#include <string>
#include <unordered_map>

#include "framework/web_image.hpp"
#include "framework/web_image_replies.hpp"

namespace norva::fw::gtk {

namespace {

// The reasons of the latest refusals, by their source's hash (a data address may be long),
// for the page's placeholder. Kept on the main thread only.
class Refusals {
public:
    void note(const std::string& source, std::string reason)
    {
        const auto key = std::hash<std::string>{}(source);
        if (m_reasons.find(key) == m_reasons.end()) {
            m_order.push_back(key);
            if (m_order.size() > limit) {
                m_reasons.erase(m_order.front());
                m_order.pop_front();
            }
        }
        m_reasons[key] = std::move(reason);
    }
    std::string reason(const std::string& source) const
    {
        auto found = m_reasons.find(std::hash<std::string>{}(source));
        return found == m_reasons.end() ? std::string{} : found->second;
    }

private:
    static constexpr size_t limit = 1024;
    std::unordered_map<size_t, std::string> m_reasons;
    std::deque<size_t> m_order;
};

Refusals& refusals()
{
    static Refusals kept;
    return kept;
}

// The replies by source: each source is fetched once for every request that comes for it
// while it is under way, and a kept reply answers later ones. Kept on the main thread only.
WebImageReplies& replies()
{
    static WebImageReplies kept;
    return kept;
}

// One image fetched on a worker: its source and, once fetched, the reply.
struct WebImageJob {
    std::string source;
    WebImageReply reply;
};

gboolean answer_on_main(gpointer data)
{
    std::unique_ptr<WebImageJob> job(static_cast<WebImageJob*>(data));
    replies().arrived(job->source, job->reply);
    return G_SOURCE_REMOVE;
}

void fetch_on_worker(gpointer data, gpointer)
{
    auto* job = static_cast<WebImageJob*>(data);
    job->reply = web_image_reply(job->source, fetch_web_bytes);
    g_idle_add(answer_on_main, job);
}

GThreadPool* worker_pool()
{
    static GThreadPool* pool = g_thread_pool_new(fetch_on_worker, nullptr, web_image_workers, FALSE, nullptr);
    return pool;
}

}  // namespace

void register_web_image_scheme(GtkApp& app)
{
    WebKitSecurityManager* security = webkit_web_context_get_security_manager(app.web_context());
    webkit_security_manager_register_uri_scheme_as_secure(security, web_image_scheme);
    webkit_security_manager_register_uri_scheme_as_cors_enabled(security, web_image_scheme);

    app.register_scheme(web_image_scheme, [](WebKitURISchemeRequest* request) {
        const char* uri = webkit_uri_scheme_request_get_uri(request);
        auto address = parse_web_image_address(uri ? uri : "");
        if (!address) {
            serve_bytes(request, 404, "text/plain", "not found", app_origin);
            return;
        }
        if (address->request == WebImageRequest::refusal) {
            serve_bytes(request, 200, "text/plain; charset=utf-8", refusals().reason(address->source), app_origin);
            return;
        }
        auto* held = WEBKIT_URI_SCHEME_REQUEST(g_object_ref(request));
        auto answer = [held](const std::string& source, const WebImageReply& reply) {
            if (!reply.refusal.empty())
                refusals().note(source, reply.refusal);
            serve_bytes(held, reply.status, reply.content_type, reply.body, app_origin);
            g_object_unref(held);
        };
        if (replies().ask(address->source, std::move(answer)))
            g_thread_pool_push(worker_pool(), new WebImageJob{std::move(address->source), {}}, nullptr);
    });
}

}  // namespace norva::fw::gtk
