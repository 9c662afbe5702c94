// The file commands: listing, times, images as data URLs, base64 writes, safe saving,
// annotation sidecars, stored images and the image-path containment rule.
#include <gtest/gtest.h>

#include <dirent.h>
#include <fcntl.h>
#include <signal.h>
#include <sys/resource.h>
#include <sys/stat.h>
#include <unistd.h>

#include <filesystem>

#include "core/dispatcher.hpp"
#include "fakes.hpp"
#include "files/file_commands.hpp"
#include "files/sidecars.hpp"
#include "temp_dir.hpp"

namespace norva::files {
namespace {

using test::read_all;
using test::TempDir;

std::vector<std::string> names(const std::vector<FolderEntry>& entries)
{
    std::vector<std::string> out;
    for (const auto& e : entries)
        out.push_back(e.name);
    return out;
}

TEST(ListDir, FoldersFirstThenFilesSortedWithoutHiddenOrSkippedFolders)
{
    TempDir dir;
    for (auto name : {"b.md", "A.md", "dist", ".hidden"})
        dir.write(name, "x");
    dir.mkdir("node_modules");
    dir.mkdir("Docs");
    dir.mkdir(".git");
    std::filesystem::create_directory_symlink(dir / "Docs", dir / "link");
    auto entries = list_dir(dir.path() + "/");
    ASSERT_TRUE(entries) << entries.error();
    EXPECT_EQ(names(*entries), (std::vector<std::string>{"Docs", "link", "A.md", "b.md", "dist"}));
    EXPECT_EQ((*entries)[0].path, dir / "Docs");  // no second separator
    EXPECT_TRUE((*entries)[1].is_dir);            // a link to a folder counts as a folder
    EXPECT_FALSE((*entries)[4].is_dir);

    const auto missing = dir / "nope";
    EXPECT_EQ(list_dir(missing).error(), "读取目录失败: " + missing + " (No such file or directory (os error 2))");
}

TEST(ListDir, NamesEqualAfterLowerCasingKeepTheEnumerationOrder)
{
    TempDir dir;
    dir.write("Readme.md", "");
    dir.write("README.md", "");
    dir.write("\xC3\x84.md", "");  // Ä sorts after every ASCII name once lower-cased to ä
    dir.write("z.md", "");
    std::vector<std::string> enumerated;
    DIR* d = ::opendir(dir.path().c_str());
    while (dirent* e = ::readdir(d))
        if (e->d_name[0] == 'R')
            enumerated.push_back(e->d_name);
    ::closedir(d);
    enumerated.push_back("z.md");
    enumerated.push_back("\xC3\x84.md");
    EXPECT_EQ(names(*list_dir(dir.path())), enumerated);
}

TEST(FileMtime, WholeMillisecondsSinceTheEpoch)
{
    TempDir dir;
    const auto path = dir.write("a.md", "x");
    const timespec times[2] = {{0, UTIME_OMIT}, {1700000000, 987654321}};
    ASSERT_EQ(::utimensat(AT_FDCWD, path.c_str(), times, 0), 0);
    EXPECT_EQ(*get_file_mtime(path), 1700000000987);
    const timespec early[2] = {{0, UTIME_OMIT}, {-5, 0}};
    ASSERT_EQ(::utimensat(AT_FDCWD, path.c_str(), early, 0), 0);
    EXPECT_TRUE(get_file_mtime(path).error().starts_with("时间转换失败: "));
    EXPECT_EQ(get_file_mtime(dir / "gone").error(), "获取文件信息失败: No such file or directory (os error 2)");
}

TEST(ReadFileBase64, TypeByExtensionOnly)
{
    TempDir dir;
    EXPECT_EQ(*read_file_base64(dir.write("photo.JPG", "abcd")), "data:image/jpeg;base64,YWJjZA==");
    EXPECT_EQ(*read_file_base64(dir.write("d.svg", "<svg/>")), "data:image/svg+xml;base64,PHN2Zy8+");
    for (auto name : {"notes.txt", ".png", "png", "x.png.bak"})
        EXPECT_EQ(read_file_base64(dir.write(name, "x")).error(), "不支持的图片格式") << name;
    EXPECT_EQ(read_file_base64(dir / "missing.gif").error(), "读取图片失败: No such file or directory (os error 2)");
}

TEST(SaveFileBase64, StrictDecoding)
{
    TempDir dir;
    const auto path = dir / "out.bin";
    struct Case {
        const char* input;
        const char* written;  // nullptr: decoding fails
    };
    const Case cases[] = {
        {"data:image/png;base64,YWJjZA==", "abcd"},
        {"YWJjZA==", "abcd"},
        {"  YWJj\n", "abc"},
        {"", ""},
        {"YWJjZA", nullptr},       // padding missing
        {"YWJj\nZA==", nullptr},   // line break inside
        {"YWJjZB==", nullptr},     // unused bits not zero
        {"YW=jZA==", nullptr},     // padding in the middle
        {"YWJjZA-_", nullptr},     // URL-safe alphabet
    };
    for (const auto& c : cases) {
        std::filesystem::remove(path);
        auto saved = save_file_base64(path, c.input);
        if (c.written) {
            ASSERT_TRUE(saved) << c.input << ": " << saved.error();
            EXPECT_EQ(read_all(path), c.written);
        } else {
            ASSERT_FALSE(saved) << c.input;
            EXPECT_TRUE(saved.error().starts_with("base64 解码失败: ")) << saved.error();
            EXPECT_FALSE(std::filesystem::exists(path));
        }
    }
    EXPECT_EQ(save_file_base64(dir / "no/such/x.bin", "YQ==").error(), "保存失败: No such file or directory (os error 2)");
}

TEST(SaveFile, ReplacesTheContentKeepingModeAndLinks)
{
    TempDir dir;
    const auto target = dir.write("doc.md", "old");
    ASSERT_EQ(::chmod(target.c_str(), 0640), 0);
    const auto link = dir / "link.md";
    std::filesystem::create_symlink("doc.md", link);

    ASSERT_TRUE(save_file(link, "new \xE4\xB8\xAD\r\n"));
    EXPECT_TRUE(std::filesystem::is_symlink(link));
    EXPECT_EQ(read_all(target), "new \xE4\xB8\xAD\r\n");
    struct stat st {};
    ASSERT_EQ(::stat(target.c_str(), &st), 0);
    EXPECT_EQ(st.st_mode & 07777, 0640u);

    ASSERT_TRUE(save_file(dir / "fresh.md", ""));
    EXPECT_EQ(read_all(dir / "fresh.md"), "");
    EXPECT_EQ(std::distance(std::filesystem::directory_iterator(dir.path()), {}), 3);  // no temporary left

    dir.mkdir("folder.md");
    EXPECT_TRUE(save_file(dir / "folder.md", "x").error().starts_with("保存失败: Is a directory"));
    EXPECT_EQ(save_file(dir / "missing/doc.md", "x").error(), "保存失败: No such file or directory (os error 2)");
}

TEST(SaveFile, AFailedWriteLeavesTheOldContent)
{
    TempDir dir;
    const auto target = dir.write("doc.md", "the document");
    // The file-size limit makes every write beyond 100 bytes fail, as a full disk would.
    rlimit old{};
    ::getrlimit(RLIMIT_FSIZE, &old);
    auto old_handler = ::signal(SIGXFSZ, SIG_IGN);
    rlimit small = old;
    small.rlim_cur = 100;
    ASSERT_EQ(::setrlimit(RLIMIT_FSIZE, &small), 0);
    auto saved = save_file(target, std::string(1000, 'x'));
    auto annotations = save_annotations(target, std::string(1000, 'y'));
    ::setrlimit(RLIMIT_FSIZE, &old);
    ::signal(SIGXFSZ, old_handler);

    ASSERT_FALSE(saved);
    EXPECT_TRUE(saved.error().starts_with("保存失败: File too large")) << saved.error();
    EXPECT_EQ(read_all(target), "the document");
    ASSERT_FALSE(annotations);
    EXPECT_TRUE(annotations.error().starts_with("保存批注失败: " + target + ".norva.json (File too large"));
    EXPECT_EQ(std::distance(std::filesystem::directory_iterator(dir.path()), {}), 1);
}

TEST(Annotations, SidecarBesideTheDocument)
{
    TempDir dir;
    const auto doc = dir / "a.md";
    EXPECT_EQ(*load_annotations(doc), "[]");
    ASSERT_TRUE(save_annotations(doc, ""));
    EXPECT_EQ(read_all(doc + ".norva.json"), "");
    EXPECT_EQ(*load_annotations(doc), "");
    ASSERT_TRUE(save_annotations(doc, "[{\"id\":\"ann-1\"}]"));
    EXPECT_EQ(*load_annotations(doc), "[{\"id\":\"ann-1\"}]");

    dir.write("bad.md.norva.json", "\xFF");
    EXPECT_EQ(load_annotations(dir / "bad.md").error(),
              "读取批注失败: " + dir / "bad.md.norva.json" + " (stream did not contain valid UTF-8)");
    dir.mkdir("dir.md.norva.json");
    EXPECT_EQ(load_annotations(dir / "dir.md").error(),
              "读取批注失败: " + dir / "dir.md.norva.json" + " (Is a directory (os error 21))");
}

TEST(Images, FreeNamesAreCountedOnAndNeverReplaceAFile)
{
    TempDir dir;
    fw::AssetScope scope;
    const auto doc = dir / "doc.md";
    dir.write("assets/image-1.png", "one");
    dir.write("assets/image-1-2.png", "two");
    EXPECT_EQ(*save_image(scope, doc, "image-1.png", {1, 2, 3}), "assets/image-1-3.png");
    EXPECT_EQ(read_all(dir / "assets/image-1-3.png"), "\x01\x02\x03");
    EXPECT_EQ(read_all(dir / "assets/image-1.png"), "one");
    EXPECT_TRUE(scope.is_allowed(dir / "assets/image-1-3.png"));

    // Past 999 taken candidates the count goes on instead of reusing the name.
    dir.write("assets/p.gif", "");
    for (int n = 2; n <= 999; ++n)
        dir.write("assets/p-" + std::to_string(n) + ".gif", "");
    EXPECT_EQ(unique_asset_name(dir / "assets", "p.gif"), "p-1000.gif");
    EXPECT_EQ(*save_image(scope, doc, "p.gif", {9}), "assets/p-1000.gif");
    EXPECT_EQ(read_all(dir / "assets/p.gif"), "");

    dir.write("assets/noext", "");
    EXPECT_EQ(unique_asset_name(dir / "assets", "noext"), "noext-2");
    EXPECT_EQ(unique_asset_name(dir / "assets", "free.png"), "free.png");
}

TEST(Images, ArgumentChecksInOrder)
{
    TempDir dir;
    fw::AssetScope scope;
    const auto doc = dir / "notes/doc.md";
    struct Case {
        std::string file_name;
        std::vector<uint8_t> data;
        std::string error;  // empty: stored
    };
    const Case cases[] = {
        {"x.png", {}, "图片数据为空"},
        {"sub/x.png", {1}, "文件名不合法"},
        {"..\\x.png", {1}, "文件名不合法"},
        {"", {1}, "文件名不合法"},
        {"C:x.png", {1}, "文件名不合法"},
        {"..", {1}, "不支持的图片格式"},
        {"noext", {1}, "不支持的图片格式"},
        {"x.svg", {1}, "不支持的图片格式"},
        {"x.PNG", {1}, ""},
    };
    for (const auto& c : cases) {
        auto saved = save_image(scope, doc, c.file_name, c.data);
        if (c.error.empty()) {
            EXPECT_EQ(*saved, "assets/" + c.file_name);
        } else {
            EXPECT_EQ(saved.error(), c.error) << c.file_name;
            EXPECT_FALSE(std::filesystem::exists(dir / "notes")) << "no folder before the checks pass";
        }
    }
    EXPECT_EQ(save_image(scope, "/", "x.png", {1}).error(), "无法确定 Markdown 文件所在目录");
    dir.write("file", "");
    EXPECT_TRUE(save_image(scope, dir / "file/sub/doc.md", "x.png", {1}).error().starts_with("创建 assets 目录失败: "));
}

TEST(Images, ImportCopiesAndAMissingSourceOutranksEverything)
{
    TempDir dir;
    fw::AssetScope scope;
    const auto src = dir.write("shot.dat", "PNGDATA");
    const auto doc = dir / "doc.md";
    EXPECT_EQ(import_image(scope, "/", dir / "gone.png", "").error(), "源图片不存在");
    EXPECT_EQ(import_image(scope, doc, dir.path(), "x.png").error(), "源图片不存在");  // a folder
    EXPECT_EQ(import_image(scope, doc, src, "a/b.png").error(), "文件名不合法");
    EXPECT_EQ(import_image(scope, doc, src, "b.txt").error(), "不支持的图片格式");
    EXPECT_EQ(*import_image(scope, doc, src, "b.png"), "assets/b.png");
    EXPECT_EQ(*import_image(scope, doc, src, "b.png"), "assets/b-2.png");
    EXPECT_EQ(read_all(dir / "assets/b-2.png"), "PNGDATA");
    EXPECT_TRUE(scope.is_allowed(dir / "assets/b-2.png"));
}

TEST(ResolveImagePath, OnlyImagesInsideTheDocumentFolder)
{
    TempDir dir;
    fw::AssetScope scope;
    const std::string root = std::filesystem::canonical(dir.path()).string();
    const auto doc = dir / "notes/doc.md";
    dir.write("notes/assets/a.png", "a");
    dir.write("notes/ a.png", "blank");
    dir.write("other/a.png", "o");
    dir.write("notes2/a.png", "look-alike");
    std::filesystem::create_symlink(dir / "other/a.png", dir / "notes/escape.png");
    std::filesystem::create_directory_symlink(dir / "other", dir / "notes/out");

    EXPECT_EQ(*resolve_image_path(scope, doc, "assets/a.png"), root + "/notes/assets/a.png");
    EXPECT_TRUE(scope.is_allowed(root + "/notes/assets/a.png"));
    EXPECT_EQ(*resolve_image_path(scope, doc, "./assets/../assets/a.png"), root + "/notes/assets/a.png");
    EXPECT_EQ(*resolve_image_path(scope, doc, root + "/notes/assets/a.png"), root + "/notes/assets/a.png");
    EXPECT_EQ(*resolve_image_path(scope, doc, " a.png"), root + "/notes/ a.png");

    for (const std::string& outside :
         std::vector<std::string>{"../other/a.png", "escape.png", "out/a.png", root + "/notes2/a.png", root + "/other/a.png"}) {
        EXPECT_EQ(resolve_image_path(scope, doc, outside).error(), "图片路径超出允许范围") << outside;
    }
    EXPECT_FALSE(scope.is_allowed(root + "/other/a.png"));
    EXPECT_EQ(resolve_image_path(scope, doc, " \t ").error(), "图片路径为空");
    EXPECT_EQ(resolve_image_path(scope, doc, "assets/none.png").error(),
              "图片路径解析失败: No such file or directory (os error 2)");
    EXPECT_EQ(resolve_image_path(scope, "/", "a.png").error(), "无法确定 Markdown 文件所在目录");
    // A document path without a folder part has the empty folder, which has no canonical
    // form: nothing is compared with it, even an image beside the document.
    const auto cwd = std::filesystem::current_path();
    std::filesystem::current_path(dir / "notes");
    auto relative = resolve_image_path(scope, "doc.md", "assets/a.png");
    std::filesystem::current_path(cwd);
    EXPECT_EQ(relative.error(), "图片路径超出允许范围");
    EXPECT_EQ(resolve_image_path(scope, dir / "gone/doc.md", root + "/notes/assets/a.png").error(), "图片路径超出允许范围");
}

TEST(FileCommands, RepliesThroughTheCommandTable)
{
    test::TestContext t;
    TempDir dir;
    dir.write("a.txt", "\xD6\xD0");
    dir.mkdir("sub");
    auto run = [&](std::string_view name, const Json& payload) {
        const auto* spec = core::find_command(name);
        EXPECT_NE(spec, nullptr) << name;
        return core::Dispatcher::run_body(*spec, t.context, payload);
    };
    EXPECT_EQ(run("read_text_file", {{"path", dir / "a.txt"}})->dump(), R"({"text":"中","encoding":"GB18030"})");
    EXPECT_EQ(run("list_dir", {{"path", dir.path()}})->dump(),
              Json::array({{{"name", "sub"}, {"path", dir / "sub"}, {"is_dir", true}},
                           {{"name", "a.txt"}, {"path", dir / "a.txt"}, {"is_dir", false}}})
                  .dump());
    EXPECT_EQ(*run("save_file", {{"path", dir / "b.md"}, {"content", "x"}}), Json(nullptr));
    EXPECT_EQ(run("save_file", {{"path", dir / "c.md"}}).error(),
              "invalid args `content` for command `save_file`: command save_file missing required key content");
    EXPECT_FALSE(std::filesystem::exists(dir / "c.md"));
    EXPECT_EQ(*run("load_annotations", {{"path", dir / "b.md"}}), Json("[]"));
    t.platform.process.exe = "/opt/Norva/norva";
    EXPECT_EQ(*run("get_exe_dir", Json::object()), Json("/opt/Norva"));
    t.platform.process.exe.reset();
    EXPECT_EQ(*run("get_exe_dir", Json::object()), Json(nullptr));
    EXPECT_EQ(*run("save_image", {{"mdPath", dir / "b.md"}, {"fileName", "i.png"}, {"data", {137, 80}}}),
              Json("assets/i.png"));
    EXPECT_TRUE(t.assets.is_allowed(dir / "assets/i.png"));
}

}  // namespace
}  // namespace norva::files
