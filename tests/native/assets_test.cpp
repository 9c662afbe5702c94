// The embedded front end: served by path, decompressed, with its content type.
#include <gtest/gtest.h>

#include <filesystem>
#include <fstream>
#include <iterator>

#include "framework/assets.hpp"

using namespace norva;

TEST(EmbeddedAssets, ServeTheBuiltFrontEnd)
{
    auto index = fw::load_asset("/index.html");
    ASSERT_TRUE(index);
    EXPECT_EQ(index->content_type, "text/html");
    std::ifstream built(std::string(NORVA_SOURCE_DIR) + "/build/index.html", std::ios::binary);
    std::string expected((std::istreambuf_iterator<char>(built)), std::istreambuf_iterator<char>());
    EXPECT_EQ(index->bytes, expected);

    // "/" and client routes without an extension load the page; unknown files do not.
    EXPECT_EQ(fw::load_asset("/")->bytes, expected);
    EXPECT_EQ(fw::load_asset("/settings")->bytes, expected);
    EXPECT_FALSE(fw::load_asset("/missing.js"));

    auto version = fw::load_asset("/_app/version.json");
    ASSERT_TRUE(version);
    EXPECT_EQ(version->content_type, "application/json");
    for (const auto& asset : fw::embedded_assets())
        EXPECT_EQ(asset.path.front(), '/');
}

TEST(EmbeddedAssets, ContentTypes)
{
    EXPECT_EQ(fw::content_type_for("/a/b.JS"), "text/javascript");
    EXPECT_EQ(fw::content_type_for("/fonts/KaTeX_Main-Regular.woff2"), "font/woff2");
    EXPECT_EQ(fw::content_type_for("/dir.d/file"), "application/octet-stream");
}
