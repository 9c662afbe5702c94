/*
 * Turns image sources into web-image addresses and back, and produces the reply for such a source.
 * web_image_reply decodes a data address itself or gets a web address through the fetch function
 * it is given, for which fetch_web_bytes is the network version. Both paths end in checked, which
 * runs the image check and picks the served type. Failures become replies made by refused, whose
 * status separates a failed download from an image that was turned down.
 */
#include "framework/web_image.hpp"

#include <algorithm>
#include <cctype>
#include <chrono>

#include <fmt/format.h>

#include "framework/address_text.hpp"
#include "framework/asset_url.hpp"
#include "framework/http.hpp"
#include "framework/image_check.hpp"

namespace norva::fw {

namespace {

constexpr std::string_view image_prefix = "webimage://image/";
constexpr std::string_view refusal_prefix = "webimage://refusal/";

// The type an image is served with: an SVG image's, or the raster format the bytes hold (the
// engine picks a raster decoder from the content in any case); what is neither keeps the
// type it came with.
std::string served_type(ImageBytes& bytes, bool svg, std::string_view given)
{
    if (svg)
        return "image/svg+xml";
    switch (raster_format(bytes)) {
    case ImageFormat::png: return "image/png";
    case ImageFormat::jpeg: return "image/jpeg";
    case ImageFormat::gif: return "image/gif";
    case ImageFormat::webp: return "image/webp";
    case ImageFormat::bmp: return "image/bmp";
    case ImageFormat::ico: return "image/x-icon";
    case ImageFormat::avif: return "image/avif";
    case ImageFormat::none: break;
    }
    return given.empty() ? "application/octet-stream" : std::string(given);
}

// The reason goes in twice: as the body, and as the refusal text that marks the reply as refused.
WebImageReply refused(int status, std::string reason)
{
    return {status, "text/plain; charset=utf-8", reason, reason};
}

// The checked reply for the bytes of an image.
WebImageReply checked(std::string bytes, bool svg, std::string_view given_type)
{
    MemoryImageBytes view(bytes);
    if (auto refusal = image_refusal(view, svg))
        return refused(413, std::move(*refusal));
    // The check and the type both read view, which was built from bytes, so bytes is moved into
    // the reply only afterwards.
    auto type = served_type(view, svg, given_type);
    return {200, std::move(type), std::move(bytes), {}};
}

}  // namespace

std::string web_image_address(std::string_view source, WebImageRequest request)
{
    std::string address(request == WebImageRequest::image ? image_prefix : refusal_prefix);
    // Worst case: every byte becomes three characters.
    address.reserve(address.size() + source.size() * 3);
    // Escaping all but the unreserved characters keeps a "?", "#" or "/" of the source from acting
    // as part of the outer address: "a/b" becomes "a%2Fb". As unsigned char, a byte above 127
    // still gives two hex digits.
    for (unsigned char c : source) {
        if (std::isalnum(c) || c == '-' || c == '_' || c == '.' || c == '~')
            address += static_cast<char>(c);
        else
            address += fmt::format("%{:02X}", c);
    }
    return address;
}

std::optional<WebImageAddress> parse_web_image_address(std::string_view address)
{
    WebImageAddress parsed;
    if (starts_with_ascii_case(address, image_prefix)) {
        address.remove_prefix(image_prefix.size());
    } else if (starts_with_ascii_case(address, refusal_prefix)) {
        address.remove_prefix(refusal_prefix.size());
        parsed.request = WebImageRequest::refusal;
    } else {
        return std::nullopt;
    }
    auto source = percent_decoded(address);
    if (!source)
        return std::nullopt;
    parsed.source = std::move(*source);
    return parsed;
}

WebFetchResult fetch_web_bytes(const std::string& url, uint64_t max_bytes)
{
    WebFetchResult result;
    HttpGetOptions options;
    options.timeout = std::chrono::milliseconds(web_image_timeout_ms);
    options.redirect_allowed = [](const std::string& target) {
        return starts_with_ascii_case(target, "http://") || starts_with_ascii_case(target, "https://");
    };
    HttpStreamHandlers handlers;
    handlers.on_content_type = [&](std::string_view type) { result.content_type = std::string(type); };
    // An announced length over the limit makes the first chunk be refused, before anything is
    // stored. Without a length, the count in on_chunk sets the bound; exactly max_bytes still
    // passes.
    handlers.on_start = [&](std::optional<uint64_t> length) { result.too_large = length && *length > max_bytes; };
    handlers.on_chunk = [&](std::string_view chunk) {
        if (result.too_large || result.body.size() + chunk.size() > max_bytes) {
            result.too_large = true;
            return false;
        }
        result.body += chunk;
        return true;
    };
    // Refusing a chunk can itself end the stream with a failure. It is not recorded then, so the
    // caller sees too_large alone.
    if (auto failure = http_stream(url, options, handlers); failure && !result.too_large)
        result.failure = failure->text;
    if (result.too_large)
        result.body.clear();
    return result;
}

WebImageReply web_image_reply(std::string_view source, const WebFetch& fetch)
{
    std::string_view trimmed = source;
    // Skips leading spaces and control characters. Without the cast, bytes above 127 could be
    // negative and be skipped as well.
    while (!trimmed.empty() && static_cast<unsigned char>(trimmed.front()) <= ' ')
        trimmed.remove_prefix(1);
    if (starts_with_ascii_case(trimmed, "data:")) {
        auto image = data_image(trimmed);
        if (!image)
            return refused(413, "图片地址无法解码");
        // The limit applies to the decoded bytes, not to the length of the address.
        if (image->bytes.size() > image_size_limit)
            return refused(413, image_too_large_text(image->bytes.size()));
        return checked(std::move(image->bytes), image->svg, image->type);
    }
    if (!starts_with_ascii_case(trimmed, "http://") && !starts_with_ascii_case(trimmed, "https://"))
        return refused(403, "图片地址不受支持");
    auto fetched = fetch(std::string(trimmed), image_size_limit);
    if (fetched.too_large)
        return refused(413, fmt::format("网络图片超过 {} MB，无法显示", image_size_limit / 1048576));
    if (fetched.failure)
        return refused(web_image_download_failed, "网络图片下载失败: " + *fetched.failure);
    // Parameters, case and trailing spaces are removed so that the SVG comparison works:
    // "Image/SVG+XML ; charset=utf-8" becomes "image/svg+xml".
    std::string type = fetched.content_type.substr(0, fetched.content_type.find(';'));
    std::transform(type.begin(), type.end(), type.begin(), [](unsigned char c) { return std::tolower(c); });
    while (!type.empty() && type.back() == ' ')
        type.pop_back();
    return checked(std::move(fetched.body), type == "image/svg+xml", type);
}

}  // namespace norva::fw
