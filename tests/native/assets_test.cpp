// The embedded front end: served by path, decompressed, with its content type.
#include <brotli/encode.h>
#include <gtest/gtest.h>

#include <filesystem>
#include <fstream>
#include <iterator>
#include <string>
#include <utility>
#include <vector>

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

namespace {

// A table of assets compressed as the build embeds them.
struct FixtureTable {
    std::vector<std::vector<uint8_t>> compressed;
    std::vector<fw::EmbeddedAsset> table;
    std::vector<std::string> paths;

    explicit FixtureTable(const std::vector<std::pair<std::string, std::string>>& files)
    {
        compressed.reserve(files.size());
        paths.reserve(files.size());
        for (const auto& [path, text] : files) {
            std::vector<uint8_t> out(BrotliEncoderMaxCompressedSize(text.size()) + 16);
            size_t size = out.size();
            EXPECT_TRUE(BrotliEncoderCompress(BROTLI_DEFAULT_QUALITY, BROTLI_DEFAULT_WINDOW, BROTLI_MODE_GENERIC, text.size(),
                                              reinterpret_cast<const uint8_t*>(text.data()), &size, out.data()));
            out.resize(size);
            compressed.push_back(std::move(out));
            paths.push_back(path);
        }
        for (size_t i = 0; i < files.size(); ++i)
            table.push_back({paths[i], compressed[i], files[i].second.size()});
    }
};

}  // namespace

TEST(EmbeddedAssets, BootAssetsAreTheOnesThePageNames)
{
    std::string page = R"(<script>import("/_app/a.js"); for (const s of ["/_app/s.css", "/_app/gone.js"]) x(s); "/_app/a.js"</script>)";
    FixtureTable files({{"/index.html", page},
                        {"/_app/a.js", "export const a = 1;"},
                        {"/_app/s.css", "body { margin: 0 }"},
                        {"/_app/later.js", "export const later = 2;"}});
    fw::BootAssets boot;
    EXPECT_FALSE(boot.find("/index.html"));  // not started: nothing held
    boot.start(files.table);
    boot.wait();

    // Held as the scheme would serve them: the same bytes and type as a decode on request.
    for (const char* path : {"/index.html", "/_app/a.js", "/_app/s.css"}) {
        auto held = boot.find(path);
        auto direct = fw::load_asset(path, files.table);
        ASSERT_TRUE(held) << path;
        EXPECT_EQ(held->bytes, direct->bytes) << path;
        EXPECT_EQ(held->content_type, direct->content_type) << path;
    }
    EXPECT_EQ(boot.find("/")->bytes, page);
    // An asset the page does not name is decoded when asked for, and a name the table lacks is skipped.
    EXPECT_FALSE(boot.find("/_app/later.js"));
    EXPECT_FALSE(boot.find("/_app/gone.js"));
}

TEST(EmbeddedAssets, BootAssetsOfTheBuiltFrontEnd)
{
    // Every module and sheet the built page's boot asks for is held, decoded as on request.
    fw::BootAssets boot;
    boot.start();
    boot.wait();
    auto index = fw::load_asset("/index.html");
    ASSERT_TRUE(index);
    int named = 0;
    for (const auto& asset : fw::embedded_assets()) {
        if (index->bytes.find('"' + std::string(asset.path) + '"') == std::string::npos)
            continue;
        ++named;
        auto held = boot.find(asset.path);
        ASSERT_TRUE(held) << asset.path;
        EXPECT_EQ(held->bytes, fw::load_asset(asset.path)->bytes) << asset.path;
    }
    EXPECT_GT(named, 3);
}
