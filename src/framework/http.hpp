// HTTP(S) GET through libcurl, a fresh client per call: the whole body into memory, or
// streamed chunk by chunk to a callback. Redirects are followed by hand, so every address
// on the way can be checked before it is requested.
#pragma once

#include <chrono>
#include <cstdint>
#include <functional>
#include <optional>
#include <string>
#include <string_view>
#include <variant>

namespace norva::fw {

struct HttpGetOptions {
    // Limit for the whole request: connecting, redirects and reading the body.
    std::chrono::milliseconds timeout{10'000};
    // Follow redirects only to https addresses (at most 5 are followed in any case).
    bool https_redirects_only = false;
    // When set, a redirect is followed only to an address it accepts.
    std::function<bool(const std::string& url)> redirect_allowed;
    // When set, a body longer than this many bytes ends the transfer (announced or not) and
    // the request fails at its body stage: nothing larger is ever held in memory.
    std::optional<uint64_t> max_bytes;
};

// The failure text of a body past HttpGetOptions::max_bytes.
std::string body_too_large_text(uint64_t max_bytes);

struct HttpFailure {
    // Request: no reply, a time-out before the reply, a refused redirect or a reply status of
    // 400 or more. Body: the reply arrived with a success status but its body could not be
    // read whole. Aborted: the chunk callback asked to stop.
    enum class Stage { Request, Body, Aborted } stage = Stage::Request;
    std::string text;  // the client's description
    long status = 0;   // the reply's status, 0 when none arrived
};

using HttpResult = std::variant<std::string, HttpFailure>;

HttpResult http_get(const std::string& url, const HttpGetOptions& options);

// Streaming form. `on_start` runs once, before the first chunk (or at the end for an empty
// body), with the announced length when the server gave one; `on_chunk` runs for every
// piece of the body and returns false to stop the transfer. Replies nothing on success.
struct HttpStreamHandlers {
    std::function<void(std::optional<uint64_t> content_length)> on_start;
    // When set, runs just before `on_start` with the reply's Content-Type (empty when none).
    std::function<void(std::string_view content_type)> on_content_type;
    std::function<bool(std::string_view chunk)> on_chunk;
};
std::optional<HttpFailure> http_stream(const std::string& url, const HttpGetOptions& options,
                                       const HttpStreamHandlers& handlers);

// Whether an address may be requested: https always; plain http only when
// `allow_loopback_http` is set and the host is a loopback name or address.
bool url_permitted(const std::string& url, bool allow_loopback_http);

}  // namespace norva::fw
