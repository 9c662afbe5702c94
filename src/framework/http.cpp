/*
 * Runs HTTP GETs through libcurl, following redirects in its own loop: http_stream performs one
 * transfer per address on a single handle, then fails, moves on to the redirect's target, or
 * finishes. During a transfer libcurl calls on_body, which drops redirect bodies and passes other
 * pieces to the caller's handlers once start_once has announced the reply. http_get adds handlers
 * that gather the body under a size bound. url_permitted only parses an address and sends nothing.
 */
#include "framework/http.hpp"

#include <arpa/inet.h>
#include <curl/curl.h>

#include <mutex>

namespace norva::fw {

namespace {

constexpr int max_redirects = 5;

struct Transfer {
    CURL* curl = nullptr;
    const HttpStreamHandlers* handlers = nullptr;
    bool started = false;
    bool aborted = false;
    bool redirecting = false;  // a 3xx reply: its body is not the content
};

// Called by on_body before each piece and by http_stream after a success, so an empty body is
// announced too; the flag makes repeats do nothing.
void start_once(Transfer& t)
{
    if (t.started)
        return;
    t.started = true;
    if (t.handlers->on_content_type) {
        char* type = nullptr;
        curl_easy_getinfo(t.curl, CURLINFO_CONTENT_TYPE, &type);
        t.handlers->on_content_type(type ? type : "");
    }
    if (!t.handlers->on_start)
        return;
    curl_off_t length = -1;
    curl_easy_getinfo(t.curl, CURLINFO_CONTENT_LENGTH_DOWNLOAD_T, &length);
    t.handlers->on_start(length >= 0 ? std::optional<uint64_t>(static_cast<uint64_t>(length)) : std::nullopt);
}

size_t on_body(char* data, size_t size, size_t count, void* user)
{
    auto& t = *static_cast<Transfer*>(user);
    size_t bytes = size * count;
    long status = 0;
    curl_easy_getinfo(t.curl, CURLINFO_RESPONSE_CODE, &status);
    if (status >= 300 && status < 400) {
        t.redirecting = true;
        // Reported as consumed, since any other count would make libcurl fail the transfer before
        // the redirect's target is read.
        return bytes;
    }
    start_once(t);
    if (t.handlers->on_chunk && !t.handlers->on_chunk(std::string_view(data, bytes))) {
        t.aborted = true;
        return CURL_WRITEFUNC_ERROR;
    }
    return bytes;
}

void global_init()
{
    static std::once_flag once;
    std::call_once(once, [] { curl_global_init(CURL_GLOBAL_DEFAULT); });
}

bool is_https(const std::string& url)
{
    return url.size() >= 8 && curl_strnequal(url.c_str(), "https://", 8);
}

bool is_loopback_v4(const std::string& host)
{
    in_addr address{};
    // The top byte in host order decides: 0x7F000001 >> 24 is 127, so the whole 127 block passes.
    // inet_pton rejects names, even ones that begin with 127.
    return inet_pton(AF_INET, host.c_str(), &address) == 1 && (ntohl(address.s_addr) >> 24) == 127;
}

}  // namespace

bool url_permitted(const std::string& url, bool allow_loopback_http)
{
    global_init();
    CURLU* parsed = curl_url();
    bool permitted = false;
    // With no flags, an address without a scheme does not parse and so is not permitted.
    if (curl_url_set(parsed, CURLUPART_URL, url.c_str(), 0) == CURLUE_OK) {
        char* scheme = nullptr;
        char* host = nullptr;
        curl_url_get(parsed, CURLUPART_SCHEME, &scheme, 0);
        curl_url_get(parsed, CURLUPART_HOST, &host, 0);
        std::string s = scheme ? scheme : "";
        std::string h = host ? host : "";
        curl_free(scheme);
        curl_free(host);
        if (s == "https")
            permitted = !h.empty();
        else if (s == "http" && allow_loopback_http)
            permitted = h == "localhost" || h == "[::1]" || is_loopback_v4(h);
    }
    curl_url_cleanup(parsed);
    return permitted;
}

std::optional<HttpFailure> http_stream(const std::string& url, const HttpGetOptions& options,
                                       const HttpStreamHandlers& handlers)
{
    global_init();
    CURL* curl = curl_easy_init();
    if (!curl)
        return HttpFailure{HttpFailure::Stage::Request, "cannot create an HTTP client"};
    const auto deadline = std::chrono::steady_clock::now() + options.timeout;

    std::string current = url;
    for (int hop = 0;; ++hop) {
        Transfer transfer{curl, &handlers};
        char error[CURL_ERROR_SIZE] = {};
        // Drops the previous hop's options, which point at its error buffer and Transfer; they are
        // set again below.
        curl_easy_reset(curl);
        auto left = std::chrono::duration_cast<std::chrono::milliseconds>(deadline - std::chrono::steady_clock::now());
        // All hops share one deadline: with 10 s allowed and 4 s spent, the next gets 6000 ms.
        // Zero must stop here because libcurl takes a timeout of 0 as no limit.
        if (left.count() <= 0) {
            curl_easy_cleanup(curl);
            return HttpFailure{HttpFailure::Stage::Request, "Operation timed out"};
        }
        curl_easy_setopt(curl, CURLOPT_URL, current.c_str());
        curl_easy_setopt(curl, CURLOPT_PROTOCOLS_STR, "http,https");
        curl_easy_setopt(curl, CURLOPT_FOLLOWLOCATION, 0L);
        curl_easy_setopt(curl, CURLOPT_TIMEOUT_MS, static_cast<long>(left.count()));
        curl_easy_setopt(curl, CURLOPT_NOSIGNAL, 1L);
        curl_easy_setopt(curl, CURLOPT_FAILONERROR, 1L);
        curl_easy_setopt(curl, CURLOPT_ERRORBUFFER, error);
        curl_easy_setopt(curl, CURLOPT_WRITEFUNCTION, on_body);
        curl_easy_setopt(curl, CURLOPT_WRITEDATA, &transfer);

        CURLcode code = curl_easy_perform(curl);
        long status = 0;
        curl_easy_getinfo(curl, CURLINFO_RESPONSE_CODE, &status);
        if (code != CURLE_OK) {
            HttpFailure failure;
            failure.status = status;
            failure.text = error[0] ? error : curl_easy_strerror(code);
            // Aborted is tested first, as a stopped transfer can carry a 2xx status too. A
            // connection lost after a 200 is Body; a 404, failed by CURLOPT_FAILONERROR, or a
            // time-out with status 0 stays Request.
            if (transfer.aborted)
                failure.stage = HttpFailure::Stage::Aborted;
            else if (status >= 200 && status < 300 && code != CURLE_HTTP_RETURNED_ERROR)
                failure.stage = HttpFailure::Stage::Body;
            curl_easy_cleanup(curl);
            return failure;
        }
        if (status >= 300 && status < 400) {
            char* next = nullptr;
            // libcurl resolves a relative Location into a full address. The string belongs to the
            // handle, so it is copied before the next reset.
            curl_easy_getinfo(curl, CURLINFO_REDIRECT_URL, &next);
            std::string target = next ? next : "";
            // The first rule that matches gives the text, and redirect_allowed is asked last. Hops
            // 0 to 4 may move on; a redirect from the sixth request (hop 5) is refused.
            std::string refusal;
            if (target.empty())
                refusal = "redirect without a target";
            else if (hop >= max_redirects)
                refusal = "Maximum (5) redirects followed";
            else if (options.https_redirects_only && !is_https(target))
                refusal = "Protocol \"" + target.substr(0, target.find(':')) + "\" not supported or disabled in libcurl";
            else if (options.redirect_allowed && !options.redirect_allowed(target))
                refusal = "redirect refused: " + target;
            if (!refusal.empty()) {
                curl_easy_cleanup(curl);
                return HttpFailure{HttpFailure::Stage::Request, refusal, status};
            }
            current = target;
            continue;
        }
        start_once(transfer);
        curl_easy_cleanup(curl);
        return std::nullopt;
    }
}

std::string body_too_large_text(uint64_t max_bytes)
{
    return "the answer is larger than " + std::to_string(max_bytes) + " bytes";
}

HttpResult http_get(const std::string& url, const HttpGetOptions& options)
{
    std::string body;
    bool too_large = false;
    HttpStreamHandlers handlers;
    handlers.on_start = [&](std::optional<uint64_t> length) {
        // on_start cannot stop a transfer, so an announced excess is only noted here and the first
        // chunk is then refused.
        too_large = options.max_bytes && length && *length > *options.max_bytes;
    };
    handlers.on_chunk = [&](std::string_view chunk) {
        // Checked before appending: with a bound of 10 and 8 bytes held, a chunk of 2 fits and one
        // of 3 stops the transfer.
        if (too_large || (options.max_bytes && body.size() + chunk.size() > *options.max_bytes)) {
            too_large = true;
            return false;
        }
        body.append(chunk);
        return true;
    };
    if (auto failure = http_stream(url, options, handlers)) {
        // A refused chunk comes back from http_stream as Aborted; the flag turns that into a Body
        // failure with the size text.
        if (too_large)
            return HttpFailure{HttpFailure::Stage::Body, body_too_large_text(*options.max_bytes), failure->status};
        return *failure;
    }
    if (too_large)  // an announced length past the bound with an empty body
        return HttpFailure{HttpFailure::Stage::Body, body_too_large_text(*options.max_bytes)};
    return body;
}

}  // namespace norva::fw
