// Addresses of the local-file scheme as the page's convertFileSrc writes them.
#include <gtest/gtest.h>

#include "framework/asset_url.hpp"

namespace norva::fw {
namespace {

// The path is the percent-decoded rest after the host: "%2Fa%23b%3Fc.png" gives "/a#b?c.png",
// while a bare ? or # ends it. Scheme case and host name do not matter. A cut or non-hex escape,
// an encoded NUL, an empty path or another scheme gives nullopt.
TEST(AssetUrl, PathOfAnAddress)
{
    struct Case {
        const char* uri;
        std::optional<std::string> path;
    };
    const Case cases[] = {
        {"asset://localhost/%2Ftmp%2Fa%20b%2F%E6%96%87.png", "/tmp/a b/\xE6\x96\x87.png"},
        {"ASSET://other/%2Fx.PNG", "/x.PNG"},
        {"asset://localhost/%2Fa%23b%3Fc.png", "/a#b?c.png"},
        {"asset://localhost/%2Fa.png?v=1#top", "/a.png"},
        {"asset://localhost/%2Fa%2", std::nullopt},
        {"asset://localhost/%2Fa%zz", std::nullopt},
        {"asset://localhost/%2Fa%00b", std::nullopt},
        {"asset://localhost", std::nullopt},
        {"asset://localhost/", std::nullopt},
        {"app://localhost/%2Ftmp%2Fa.png", std::nullopt},
        {"https://asset.localhost/%2Ftmp", std::nullopt},
    };
    for (const auto& c : cases)
        EXPECT_EQ(asset_url_path(c.uri), c.path) << c.uri;
}

// The last component alone decides, ignoring case: the dot in "/a.dir/noext" belongs to a
// directory, and ".svg" is a name without an extension.
TEST(AssetUrl, ContentTypeByExtension)
{
    EXPECT_EQ(asset_content_type("/a/b.PNG"), "image/png");
    EXPECT_EQ(asset_content_type("/a/mermaid.min.js"), "text/javascript");
    EXPECT_EQ(asset_content_type("/a.dir/noext"), "application/octet-stream");
    EXPECT_EQ(asset_content_type("/a/.svg"), "application/octet-stream");
}

}  // namespace
}  // namespace norva::fw
