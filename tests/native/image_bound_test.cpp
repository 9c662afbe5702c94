// Images are read up to a bound: a document naming a huge (here sparse) file as its image
// gets a refusal that says so, from every read, instead of the whole file in memory.
#include <gtest/gtest.h>

#include <sys/stat.h>
#include <unistd.h>

#include <cstdio>
#include <fstream>
#include <string>

#include "files/file_commands.hpp"
#include "files/sidecars.hpp"
#include "framework/asset_url.hpp"
#include "framework/gtk/asset_scheme.hpp"
#include "temp_dir.hpp"

namespace norva {
namespace {

using test::TempDir;

// A sparse file of `size` bytes: no disk, but a size that a whole read would hold in memory.
std::string sparse(const TempDir& dir, const std::string& name, uint64_t size)
{
    const auto path = dir.write(name, "");
    EXPECT_EQ(::truncate(path.c_str(), static_cast<off_t>(size)), 0);
    return path;
}

constexpr uint64_t limit = fw::image_size_limit;

// What the scheme serves for a reply: its body, or all its stream gives (read as the engine
// reads it, a piece at a time).
std::string served(fw::gtk::AssetReply& reply)
{
    if (!reply.stream)
        return reply.body;
    EXPECT_TRUE(reply.body.empty());
    std::string out;
    char piece[65536];
    for (;;) {
        GError* error = nullptr;
        const gssize n = g_input_stream_read(reply.stream.get(), piece, sizeof piece, nullptr, &error);
        EXPECT_GE(n, 0) << (error ? error->message : "");
        g_clear_error(&error);
        if (n <= 0)
            return out;
        out.append(piece, static_cast<size_t>(n));
    }
}

TEST(ImageBound, TextNamesTheSizeAndTheBound)
{
    EXPECT_EQ(fw::image_too_large_text(2ull << 30), "图片过大（2048.0 MB），当前仅支持 64 MB 以内的图片");
    EXPECT_EQ(fw::image_too_large_text(limit + 1), "图片过大（64.0 MB），当前仅支持 64 MB 以内的图片");
}

TEST(ImageBound, DataUrlReadsAreRefusedAboveTheBound)
{
    TempDir dir;
    EXPECT_EQ(files::read_file_base64(sparse(dir, "huge.png", 2ull << 30)).error(), "图片过大（2048.0 MB），当前仅支持 64 MB 以内的图片");
    EXPECT_EQ(files::read_file_base64(sparse(dir, "over.jpg", limit + 1)).error(), fw::image_too_large_text(limit + 1));
    auto small = files::read_file_base64(sparse(dir, "small.gif", 3));
    ASSERT_TRUE(small) << small.error();
    EXPECT_EQ(*small, "data:image/gif;base64,AAAA");
}

TEST(ImageBound, ResolvingAHugeImageRefusesItWithoutAdmittingIt)
{
    TempDir dir;
    const auto doc = dir.write("notes/doc.md", "![](big.png)");
    const auto big = sparse(dir, "notes/big.png", 3ull << 30);
    fw::AssetScope scope;
    EXPECT_EQ(files::resolve_image_path(scope, doc, "big.png").error(), "图片过大（3072.0 MB），当前仅支持 64 MB 以内的图片");
    EXPECT_FALSE(scope.is_allowed(big));
    sparse(dir, "notes/ok.png", limit);
    EXPECT_TRUE(files::resolve_image_path(scope, doc, "ok.png"));
}

TEST(ImageBound, TheLocalFileSchemeBoundsEverythingButDocuments)
{
    TempDir dir;
    const auto huge = sparse(dir, "huge.bin", 2ull << 30);
    const auto refused = fw::gtk::read_asset(huge, limit);
    EXPECT_EQ(refused.status, 413);
    EXPECT_EQ(refused.body, "图片过大（2048.0 MB），当前仅支持 64 MB 以内的图片");
    auto small = fw::gtk::read_asset(dir.write("a.png", "PNG"), limit);
    EXPECT_EQ(small.status, 200);
    EXPECT_EQ(small.content_type, "image/png");
    EXPECT_EQ(served(small), "PNG");
    EXPECT_EQ(fw::gtk::read_asset(dir.mkdir("folder.png"), limit).status, 404);
    EXPECT_EQ(fw::gtk::read_asset(dir / "missing.png", limit).status, 404);
    // A document loaded by address has no image bound.
    const auto document = fw::gtk::read_asset(sparse(dir, "long.md", limit + 1), std::nullopt);
    EXPECT_EQ(document.status, 200);
    EXPECT_EQ(document.body.size(), limit + 1);
}

TEST(ImageBound, TheLocalFileSchemeStreamsImagesAsTheyWereChecked)
{
    TempDir dir;
    std::string photo_bytes(6u << 20, '\0');
    for (size_t i = 0; i < photo_bytes.size(); ++i)
        photo_bytes[i] = static_cast<char>(i * 131 + (i >> 9));
    const auto photo = dir.write("photo.jpg", photo_bytes);
    auto reply = fw::gtk::read_asset(photo, limit);
    EXPECT_EQ(reply.status, 200);
    EXPECT_EQ(reply.content_type, "image/jpeg");
    // The file is not read to answer: the engine reads it from the stream.
    ASSERT_TRUE(reply.stream);
    EXPECT_TRUE(reply.body.empty());
    EXPECT_EQ(reply.size, photo_bytes.size());
    // What is added after the check is not served: the image is the one that was checked.
    std::ofstream(photo, std::ios::binary | std::ios::app) << std::string(1u << 20, 'x');
    EXPECT_EQ(served(reply), photo_bytes);
    // A small image is answered whole, with no descriptor left open.
    const std::string icon_bytes(fw::gtk::streamed_asset_bytes, 'i');
    auto icon = fw::gtk::read_asset(dir.write("icon.png", icon_bytes), limit);
    EXPECT_FALSE(icon.stream);
    EXPECT_EQ(icon.body, icon_bytes);

    // An SVG image is checked on its whole text, and a document loaded by address is read whole.
    auto svg = fw::gtk::read_asset(dir.write("pic.svg", "<svg xmlns='http://www.w3.org/2000/svg'/>"), limit);
    EXPECT_EQ(svg.status, 200);
    EXPECT_FALSE(svg.stream);
    EXPECT_EQ(svg.body, "<svg xmlns='http://www.w3.org/2000/svg'/>");
    auto document = fw::gtk::read_asset(photo, std::nullopt);
    EXPECT_FALSE(document.stream);
    EXPECT_EQ(document.body.size(), photo_bytes.size() + (1u << 20));
}

}  // namespace
}  // namespace norva
