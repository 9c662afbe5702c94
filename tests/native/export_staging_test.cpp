// Staging of export pages: the host's additions to the page, the staging folder and the
// files a staged view may read.
#include <set>
#include <gtest/gtest.h>

#include <unistd.h>

#include <cerrno>
#include <filesystem>
#include <fstream>
#include <sstream>

#include "export/staging.hpp"
#include "platform/system_error.hpp"

namespace fs = std::filesystem;
namespace ex = norva::exporting;

namespace {

TEST(ExportStaging, AddsTheScriptsBeforeTheLastClosingBodyTagOrAtTheEnd)
{
    const std::string added = std::string(ex::loaded_script) + std::string(ex::preview_close_block);
    struct Case {
        std::string page;
        std::string expected;
    } cases[] = {
        {"<html><body><p>x</p></body>\n</html>", "<html><body><p>x</p>" + added + "</body>\n</html>"},
        // A closing tag inside the content is not the page's end.
        {"<body><pre></body></pre></body>", "<body><pre></body></pre>" + added + "</body>"},
        {"<p>no closing tag</p>", "<p>no closing tag</p>" + added},
        {"<BODY>upper</BODY>", "<BODY>upper</BODY>" + added},
    };
    for (auto& c : cases) {
        std::string page = c.page;
        ex::insert_before_body_end(page, ex::loaded_script);
        ex::insert_before_body_end(page, ex::preview_close_block);
        EXPECT_EQ(page, c.expected) << c.page;
    }
    // The texts the staged page relies on, as long as they are meant to be.
    EXPECT_EQ(ex::loaded_script.size(), 180u);
    EXPECT_EQ(ex::preview_close_block.size(), 729u);
    EXPECT_EQ(std::count(ex::preview_close_block.begin(), ex::preview_close_block.end(), '\n'), 8);
    // The close control is the preview window's, never part of what it prints.
    EXPECT_NE(ex::preview_close_block.find("@media print{#norva-print-close{display:none}}"), std::string_view::npos);
}

TEST(ExportStaging, WritesThePageIntoAFolderOfItsOwn)
{
    const fs::path temp = fs::temp_directory_path() / ("norva-staging-test-" + std::to_string(::getpid()));
    fs::remove_all(temp);
    auto folder = ex::stage_page("<html><body>中文</body></html>", false, temp);
    ASSERT_TRUE(folder) << folder.error();
    const std::string prefix = "norva-export-" + std::to_string(::getpid()) + "-";
    EXPECT_EQ(folder->parent_path(), temp);
    EXPECT_EQ(folder->filename().string().rfind(prefix, 0), 0u) << *folder;
    std::ifstream in(*folder / "export.html", std::ios::binary);
    std::stringstream text;
    text << in.rdbuf();
    EXPECT_EQ(text.str(), "<html><body>中文" + std::string(ex::loaded_script) + "</body></html>");
    EXPECT_EQ(std::distance(fs::directory_iterator(*folder), fs::directory_iterator()), 1);
    ex::remove_staging(*folder);
    EXPECT_FALSE(fs::exists(*folder));

    // A temporary-files folder that is a file cannot hold a staging folder.
    std::ofstream(temp / "file") << "x";
    auto refused = ex::stage_page("<p>x</p>", true, temp / "file");
    ASSERT_FALSE(refused);
    EXPECT_EQ(refused.error().rfind("准备导出临时文件失败: ", 0), 0u) << refused.error();
    fs::remove_all(temp);

    EXPECT_EQ(ex::staging_folder_name(512, 0), "norva-export-512-0");
    EXPECT_EQ(ex::staging_folder_name(4294967295u, 1734170000123), "norva-export-4294967295-1734170000123");
}

TEST(ExportStaging, PagesStagedInTheSameMillisecondKeepFoldersOfTheirOwn)
{
    const fs::path temp = fs::temp_directory_path() / ("norva-stage-burst-" + std::to_string(::getpid()));
    fs::remove_all(temp);
    // Many pages staged at once share a clock reading; each must still get its own folder
    // holding its own page, and removing one must leave the others.
    std::vector<fs::path> folders;
    for (int n = 0; n < 40; ++n) {
        auto folder = ex::stage_page("<p>page " + std::to_string(n) + "</p>", false, temp);
        ASSERT_TRUE(folder) << folder.error();
        folders.push_back(*folder);
    }
    EXPECT_EQ(std::set<fs::path>(folders.begin(), folders.end()).size(), folders.size());
    ex::remove_staging(folders.front());
    for (size_t n = 1; n < folders.size(); ++n) {
        std::ifstream in(folders[n] / "export.html");
        std::stringstream text;
        text << in.rdbuf();
        EXPECT_NE(text.str().find("<p>page " + std::to_string(n) + "</p>"), std::string::npos) << folders[n];
    }
    fs::remove_all(temp);
}

TEST(ExportStaging, SizesThePreviewFromThePrimaryMonitor)
{
    struct Case {
        std::optional<std::pair<double, double>> pixels;
        double scale;
        double width, height;
    } cases[] = {
        {std::pair{1920.0, 1080.0}, 1.0, 980, 900},
        {std::pair{800.0, 600.0}, 1.0, 740, 500},
        {std::pair{1280.0, 720.0}, 1.5, 1280 / 1.5 - 60, 480},
        {std::pair{0.0, 0.0}, 1.0, 640, 480},
        {std::nullopt, 1.0, 980, 900},
    };
    for (const auto& c : cases) {
        auto size = ex::preview_size(c.pixels, c.scale);
        EXPECT_DOUBLE_EQ(size.width, c.width);
        EXPECT_DOUBLE_EQ(size.height, c.height);
    }
}

TEST(ExportStaging, ServesOnlyFilesInsideTheStagingFolder)
{
    const fs::path root = fs::temp_directory_path() / ("norva-serve-test-" + std::to_string(::getpid()));
    fs::remove_all(root);
    fs::create_directories(root / "staging" / "img");
    std::ofstream(root / "staging" / "export.html") << "page";
    std::ofstream(root / "staging" / "img" / "a b.png") << "png";
    std::ofstream(root / "secret.txt") << "secret";
    const fs::path staging = root / "staging";

    EXPECT_EQ(ex::staged_file(staging, "/export.html"), staging / "export.html");
    EXPECT_EQ(ex::staged_file(staging, "/img/a%20b.png"), staging / "img" / "a b.png");
    for (const char* escape : {"/../secret.txt", "/img/../../secret.txt", "/%2e%2e/secret.txt", "/%2E%2E/secret.txt",
                               "/..%2fsecret.txt", "/img/%2e%2e/%2e%2e/secret.txt"})
        EXPECT_EQ(ex::staged_file(staging, escape), std::nullopt) << escape;
    // Folders and missing files are not served (they fall through to the app's assets).
    EXPECT_EQ(ex::staged_file(staging, "/img"), std::nullopt);
    EXPECT_EQ(ex::staged_file(staging, "/"), std::nullopt);
    EXPECT_EQ(ex::staged_file(staging, "/_app/missing.css"), std::nullopt);
    fs::remove_all(root);
}

// A file that passed the check but cannot be read when its reply is made (removed meanwhile,
// or a folder put in its place) is answered with an error, never with an empty page.
TEST(ExportStaging, RepliesWithTheFileOrWithAnErrorWhenItCannotBeRead)
{
    const fs::path root = fs::temp_directory_path() / ("norva-reply-test-" + std::to_string(::getpid()));
    fs::remove_all(root);
    fs::create_directories(root / "export.css");
    std::ofstream(root / "export.html") << "<p>page</p>";

    const auto page = ex::staged_reply(root / "export.html");
    EXPECT_EQ(page.status, 200);
    EXPECT_EQ(page.content_type.substr(0, 9), "text/html");
    EXPECT_EQ(page.body, "<p>page</p>");

    const auto gone = ex::staged_reply(root / "gone.png");
    EXPECT_EQ(gone.status, 404);
    EXPECT_EQ(gone.body, "not found");

    const auto folder = ex::staged_reply(root / "export.css");
    EXPECT_EQ(folder.status, 500);
    EXPECT_EQ(folder.body, norva::platform::system_error_text(EISDIR));
    fs::remove_all(root);
}

}  // namespace
