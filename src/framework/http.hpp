// Plain HTTP(S) GET of a whole body into memory, through libcurl. A fresh client per call.
#pragma once

#include <chrono>
#include <string>
#include <variant>

namespace norva::fw {

struct HttpGetOptions {
    // Limit for the whole request: connecting, redirects and reading the body.
    std::chrono::milliseconds timeout{10'000};
    // Follow redirects only to https addresses (at most 5 are followed in any case).
    bool https_redirects_only = false;
};

struct HttpFailure {
    // Request: no reply, a time-out before the reply, or a reply status of 400 or more.
    // Body: the reply arrived with a success status but its body could not be read whole.
    enum class Stage { Request, Body } stage = Stage::Request;
    std::string text;  // the client's description
};

using HttpResult = std::variant<std::string, HttpFailure>;

HttpResult http_get(const std::string& url, const HttpGetOptions& options);

}  // namespace norva::fw
