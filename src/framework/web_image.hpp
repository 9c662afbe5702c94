// Images a page shows from a web address or a data address, checked before the page gets
// them. The pages' web process extension points every image request of such an address at
// the web-image scheme instead ("webimage://image/<the address, percent-encoded>"); the
// scheme fetches it here with a bound on its bytes, runs the image check on what came and
// serves it, or refuses it with the reason. "webimage://refusal/<...>" gives the reason a
// refused image had (empty when it had none), for the page's placeholder.
#pragma once

#include <cstdint>
#include <functional>
#include <optional>
#include <string>
#include <string_view>

namespace norva::fw {

inline constexpr const char* web_image_scheme = "webimage";

// How long a web image may take to arrive, connecting and redirects included.
inline constexpr int web_image_timeout_ms = 60'000;

// The status of an image whose download failed: the network may give it another time.
inline constexpr int web_image_download_failed = 502;

enum class WebImageRequest { image, refusal };

struct WebImageAddress {
    WebImageRequest request = WebImageRequest::image;
    std::string source;  // the web or data address the page named
};

// The web-image address of an image source, and its inverse (none for another address or a
// bad escape).
std::string web_image_address(std::string_view source, WebImageRequest request = WebImageRequest::image);
std::optional<WebImageAddress> parse_web_image_address(std::string_view address);

// What a fetch of a web address gave: the body (never more than `max_bytes`) and its type,
// or a failure text; `too_large` when the body was past `max_bytes`.
struct WebFetchResult {
    std::optional<std::string> failure;
    bool too_large = false;
    std::string content_type;
    std::string body;
};
using WebFetch = std::function<WebFetchResult(const std::string& url, uint64_t max_bytes)>;

// The network fetch: http and https only (redirects too, at most five), bounded in bytes and
// in time (web_image_timeout_ms).
WebFetchResult fetch_web_bytes(const std::string& url, uint64_t max_bytes);

// The scheme's answer for an image source.
struct WebImageReply {
    int status = 200;
    std::string content_type;
    std::string body;
    // Why the image is refused (the body of a refusal); empty when it is served.
    std::string refusal;
};

// Fetches (a web address) or decodes (a data address) the image, at most image_size_limit
// bytes, and checks it as the local-file scheme checks a file: 200 with the bytes, or 413 /
// 502 with the reason. An address of another scheme is refused (403).
WebImageReply web_image_reply(std::string_view source, const WebFetch& fetch);

}  // namespace norva::fw
