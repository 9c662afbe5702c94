// Folder search: the walk, line splitting, matching modes, the 500-hit limit and the
// command's checks.
#include <gtest/gtest.h>

#include <dirent.h>
#include <sys/stat.h>

#include <filesystem>
#include <set>
#include <system_error>
#include <thread>

#include <fmt/format.h>

#include "core/dispatcher.hpp"
#include "fakes.hpp"
#include "files/file_buffer.hpp"
#include "files/folder_search.hpp"
#include "files/markdown_walk.hpp"
#include "temp_dir.hpp"

namespace norva::files {
namespace {

using test::TempDir;

// Runs a search that is expected to succeed. On an error it records the failure and returns empty
// results, so callers can go on comparing without dereferencing a failed result.
SearchResults content(const std::string& dir, const std::string& keyword, bool case_sensitive = false, bool regex = false)
{
    auto results = run_content_search({dir, keyword, case_sensitive, regex});
    EXPECT_TRUE(results) << results.error();
    return results ? *results : SearchResults{};
}

// Gives each hit as "line:text", for example "1:Hello World". The file is left out, so this suits
// folders holding a single document.
std::vector<std::string> texts(const SearchResults& results)
{
    std::vector<std::string> out;
    for (const auto& m : results.matches)
        out.push_back(std::to_string(m.line) + ":" + m.text);
    return out;
}

// Subfolder names of a folder in the order the system lists them.
std::vector<std::string> listing(const std::string& dir)
{
    std::vector<std::string> names;
    DIR* d = ::opendir(dir.c_str());
    // Names starting with a dot are left out, which drops "." and ".." but also hidden folders
    // such as ".github".
    while (dirent* e = ::readdir(d))
        if (e->d_name[0] != '.')
            names.push_back(e->d_name);
    ::closedir(d);
    return names;
}

TEST(FolderSearch, LinesAreSplitAndReportedUntouched)
{
    TempDir dir;
    dir.write("a.md", "Alpha key\r\nno\n  key at start\nlast key");
    dir.write("b.md", "key\n\n");
    dir.write("bad.md", "key \xFF");  // not UTF-8: skipped
    const auto a = content(dir.path(), "key");
    std::vector<std::string> a_lines, b_lines;
    // The order of the two files depends on how the system lists the folder, so hits are sorted by
    // file before comparing. A hit from bad.md would land in b_lines and fail there.
    for (const auto& m : a.matches)
        (m.file == dir / "a.md" ? a_lines : b_lines).push_back(std::to_string(m.line) + ":" + m.text);
    EXPECT_EQ(a_lines, (std::vector<std::string>{"1:Alpha key", "3:  key at start", "4:last key"}));
    EXPECT_EQ(b_lines, (std::vector<std::string>{"1:key"}));
    EXPECT_FALSE(a.truncated);

    // A leading blank is part of the keyword; regex mode sees the line without its "\r".
    EXPECT_EQ(content(dir.path(), " key", true).matches.size(), 3u);
    // Three lines end in "key": two in a.md and one in b.md. "Alpha key" is among them only
    // because its "\r" is gone before the pattern is tried. The three hits for " key" above are
    // all in a.md, since the line in b.md has nothing before the word.
    EXPECT_EQ(content(dir.path(), "key$", true, true).matches.size(), 3u);
}

TEST(FolderSearch, FilesThatAreNotUtf8StayOutOfEveryKindOfSearch)
{
    TempDir dir;
    dir.write("good.md", "key \xD0\xBA\xD0\xBB\xD1\x8E\xD1\x87\n");                // "key ключ"
    dir.write("bad.md", "key \xD0\xBA\xD0\xBB\xD1\x8E\xD1\x87 \xFF\n");          // a stray byte after it
    dir.write("cut.md", "\xD0\xBA\xD0\xBB\xD1\x8E\xD1\x87 key \xD0");             // a sequence cut at the end
    // All three files contain both words, so nothing but the UTF-8 check separates them. The
    // keywords differ in how they are matched, and each way has to apply that check.
    struct Case {
        std::string keyword;
        bool case_sensitive, regex;
    } const cases[] = {
        {"KEY", false, false},                                  // found by its bytes, letters folded
        {"key", true, false},                                   // found by its bytes
        {"k.y", false, true},                                   // a pattern
        {"\xD0\x9A\xD0\x9B\xD0\xAE\xD0\xA7", false, false},  // "КЛЮЧ": lower-cased text
    };
    for (const auto& c : cases) {
        std::vector<std::string> files;
        // Cuts off the folder and the slash after it, leaving the bare file name.
        for (const auto& m : content(dir.path(), c.keyword, c.case_sensitive, c.regex).matches)
            files.push_back(m.file.substr(dir.path().size() + 1));
        EXPECT_EQ(files, std::vector<std::string>{"good.md"}) << c.keyword;
    }
}

TEST(FolderSearch, MatchingModes)
{
    TempDir dir;
    // Some literals are split because a hex escape takes every hex digit that follows: in "\x9Fe"
    // the "e" would become part of the escape. "\xB0stanbul" needs no split, as "s" is not a hex
    // digit.
    dir.write("m.md", "Hello World\nSTRASSE\nstra\xC3\x9F" "e\n\xE2\x84\xAA" "elvin\n\xC4\xB0stanbul\n\xE4\xB8\xAD\xE6\x96\x87 Word\n");
    struct Case {
        std::string keyword;
        bool case_sensitive, regex;
        std::vector<std::string> lines;
    };
    const Case cases[] = {
        {"world", false, false, {"1:Hello World"}},
        {"world", true, false, {}},
        {"WOR", false, false, {"1:Hello World", "6:\xE4\xB8\xAD\xE6\x96\x87 Word"}},
        {"stra\xC3\x9F" "e", false, false, {"3:stra\xC3\x9F" "e"}},  // ß is not folded to "ss"
        {"kelvin", false, false, {"4:\xE2\x84\xAA" "elvin"}},          // the Kelvin sign lower-cases to k
        {"kelvin", true, false, {}},
        {"i\xCC\x87st", false, false, {"5:\xC4\xB0stanbul"}},
        {"\xE4\xB8\xAD\xE6\x96\x87", false, false, {"6:\xE4\xB8\xAD\xE6\x96\x87 Word"}},
        {"^hel+o", false, true, {"1:Hello World"}},
        {"^hel+o", true, true, {}},
        {"w.r", false, true, {"1:Hello World", "6:\xE4\xB8\xAD\xE6\x96\x87 Word"}},
    };
    for (const auto& c : cases)
        EXPECT_EQ(texts(content(dir.path(), c.keyword, c.case_sensitive, c.regex)), c.lines) << c.keyword;

    auto invalid = run_content_search({dir.path(), "(abc", true, true});
    // A pattern that does not compile fails the whole search instead of giving no hits. Only the
    // start of the message is checked, as the rest describes the particular error.
    ASSERT_FALSE(invalid);
    EXPECT_TRUE(invalid.error().starts_with("正则表达式无效: ")) << invalid.error();
    EXPECT_TRUE(run_file_name_search({dir.path(), "[", false, true}).error().starts_with("正则表达式无效: "));
}

TEST(FolderSearch, WalkOrderFilesAndSkippedFolders)
{
    TempDir dir;
    // Extensions match in any case, and a name must end in one: "notes.md.bak" does not count.
    // Skipped folders match by exact spelling, so "node_modules" is left out while "Node_Modules"
    // is entered.
    dir.write("README.MD", "hit");
    dir.write("notes.Markdown", "hit");
    dir.write("x.mdown", "hit");
    dir.write("notes.txt", "hit");
    dir.write("notes.md.bak", "hit");
    dir.write("node_modules/n.md", "hit");
    dir.write("dist/d.md", "hit");
    dir.write("Node_Modules/entered.md", "hit");
    dir.write(".github/entered.md", "hit");
    dir.write("sub/deeper/deep.md", "hit");
    dir.write("sub/s.md", "hit");

    const auto results = content(dir.path(), "hit");
    std::vector<std::string> found;
    for (const auto& m : results.matches)
        found.push_back(m.file.substr(dir.path().size() + 1));
    // Files of the root first, in listing order; then its subfolders in reverse listing
    // order, each completely (its own files before its subfolders).
    std::vector<std::string> expected;
    // In this tree a name with a dot that listing() returns is a file, so the test for a dot
    // removes the folders. What remains after dropping .txt and .bak is the root's documents.
    for (const auto& name : listing(dir.path()))
        if (name.find('.') != std::string::npos && !name.ends_with(".txt") && !name.ends_with(".bak"))
            expected.push_back(name);
    // The folders are read separately because listing() hides ".github". Both readings count on
    // the system giving an unchanged folder in the same order each time.
    std::vector<std::string> real;
    DIR* d = ::opendir(dir.path().c_str());
    while (dirent* e = ::readdir(d)) {
        const std::string n = e->d_name;
        if (n == "Node_Modules" || n == ".github" || n == "sub")
            real.push_back(n);
    }
    ::closedir(d);
    for (auto it = real.rbegin(); it != real.rend(); ++it) {
        if (*it == "sub") {
            expected.push_back("sub/s.md");
            expected.push_back("sub/deeper/deep.md");
        } else {
            expected.push_back(*it + "/entered.md");
        }
    }
    EXPECT_EQ(found, expected);
}

// Files held past the number of folders the walk keeps open come with their folder closed
// and open by their whole paths; every file still reads its own bytes.
TEST(FolderSearch, FilesHeldPastTheKeptFoldersOpenByTheirPaths)
{
    TempDir dir;
    // Twelve folders more than the walk keeps open, so twelve files must arrive with their folder
    // already closed.
    const size_t folders = walk_kept_folders + 12;
    for (size_t i = 0; i < folders; ++i)
        dir.write("f" + std::to_string(i) + "/doc.md", "file " + std::to_string(i));
    std::vector<MarkdownFile> held;
    // Every file is held until the walk is over, so its folder stays in use and the limit is
    // really reached. The two callbacks let the walk run to its end.
    walk_markdown_files(
        dir.path(), [&](MarkdownFile file, std::string) { held.push_back(std::move(file)); return true; }, [] { return false; });
    ASSERT_EQ(held.size(), folders);
    size_t kept = 0;
    std::set<std::string> contents;
    FileBuffer buffer;
    for (const auto& file : held) {
        // A descriptor of zero or more marks a folder that is still open.
        kept += file.folder->fd >= 0;
        EXPECT_TRUE(file.regular);
        const auto bytes = buffer.read(file.open());
        ASSERT_TRUE(bytes) << file.path();
        // Cuts the number out of the path. For folder 12 the part after the root is "/f12/doc.md",
        // 11 characters; without the 2 of "/f" and the 7 of "/doc.md", 2 are left: "12".
        EXPECT_EQ("file " + file.path().substr(dir.path().size() + 2, file.path().size() - dir.path().size() - 9), *bytes);
        contents.emplace(*bytes);
    }
    EXPECT_EQ(kept, walk_kept_folders);
    // Each file has its own text, so a file read in place of another would make the set smaller.
    EXPECT_EQ(contents.size(), folders);
}

// A file larger than a reader's first buffer is read whole: the hit on its last line counts
// every line before it.
TEST(FolderSearch, FilesLargerThanTheBufferAreReadWhole)
{
    // Each filler line is 20 bytes, so 20000 of them make 400000 bytes before the one line that
    // matches.
    TempDir dir;
    std::string text;
    for (int i = 0; i < 20000; ++i)
        text += "line of plain words\n";
    dir.write("big.md", text + "the hit at the end\n");
    const auto results = content(dir.path(), "hit");
    ASSERT_EQ(results.matches.size(), 1u);
    EXPECT_EQ(results.matches[0].line, 20001u);
    EXPECT_EQ(results.matches[0].text, "the hit at the end");
}

TEST(FolderSearch, FiveHundredHitsTruncateInWalkOrder)
{
    TempDir dir;
    // Builds n lines "hit 0", "hit 1" and so on. The number lets the comparison below notice a
    // lost or reordered hit.
    auto lines = [](int n) {
        std::string text;
        for (int i = 0; i < n; ++i)
            text += "hit " + std::to_string(i) + "\n";
        return text;
    };
    struct Case {
        int count;
        size_t matches;
        bool truncated;
    };
    // Reaching the limit already counts as truncated: exactly 500 hits give true although there is
    // no further one.
    for (const Case& c : {Case{499, 499, false}, Case{500, 500, true}, Case{501, 500, true}}) {
        TempDir one;
        one.write("a.md", lines(c.count));
        const auto results = content(one.path(), "HIT");
        EXPECT_EQ(results.matches.size(), c.matches) << c.count;
        EXPECT_EQ(results.truncated, c.truncated) << c.count;
    }

    // Many files read in parallel: the reply is the first 500 hits of the sequential walk.
    for (int f = 0; f < 300; ++f)
        dir.write("f" + std::to_string(f % 7) + "/g" + std::to_string(f % 3) + "/" + std::to_string(f) + ".md",
                  "x\n" + lines(f % 5) + "y\n");
    // The name search supplies the order of the walk without looking at contents. Its 300 files
    // stay under 500, so this reference list is complete.
    const auto names = run_file_name_search({dir.path(), ".md", false, false});
    ASSERT_TRUE(names);
    std::vector<std::string> expected;
    for (const auto& file : names->files) {
        // stoi stops at the dot, so "123.md" gives 123, the number the file was built from.
        const int f = std::stoi(file.name);
        for (int i = 0; i < f % 5; ++i)
            expected.push_back(file.file + "|" + std::to_string(i + 2) + "|hit " + std::to_string(i));
    }
    // Every five files bring 0+1+2+3+4 = 10 hits, so 300 files bring 600. The check guards the
    // test itself: with 500 or fewer there would be nothing to cut.
    ASSERT_GT(expected.size(), 500u);
    expected.resize(500);
    const auto results = content(dir.path(), "hit");
    std::vector<std::string> got;
    for (const auto& m : results.matches)
        got.push_back(m.file + "|" + std::to_string(m.line) + "|" + m.text);
    EXPECT_EQ(got, expected);
    EXPECT_TRUE(results.truncated);
}

TEST(FolderSearch, FolderLinksThatLoopEnd)
{
    TempDir dir;
    dir.write("a/doc.md", "hit");
    // "up" leads back to the root and "self" to its own folder. Following them without remembering
    // visited folders would find the document again under ever longer paths.
    std::filesystem::create_directory_symlink(dir.path(), dir / "a/up");
    std::filesystem::create_directory_symlink(dir / "a", dir / "a/self");
    const auto results = content(dir.path(), "hit");
    ASSERT_EQ(results.matches.size(), 1u);
    EXPECT_EQ(results.matches[0].file, dir / "a/doc.md");
}

TEST(FolderSearch, PipesAndDevicesNamedLikeDocumentsAreSkipped)
{
    TempDir dir;
    dir.write("doc.md", "hit");
    // Opening a pipe for reading normally waits for a writer, and /dev/zero never ends, so
    // treating either as a document could hang the search. The second is reached through a link,
    // so the type of the target has to decide.
    ASSERT_EQ(::mkfifo((dir / "pipe.md").c_str(), 0600), 0);
    std::filesystem::create_symlink("/dev/zero", dir / "zero.md");
    const auto results = content(dir.path(), "hit");
    ASSERT_EQ(results.matches.size(), 1u);
    EXPECT_EQ(results.matches[0].file, dir / "doc.md");
}

TEST(FileNameSearch, MatchesTheNameOnly)
{
    TempDir dir;
    // The keyword is in the folder's name and in the contents, and neither may count. keyword.txt
    // has the right name but is not a Markdown file.
    dir.write("keyword-folder/other.md", "keyword");
    dir.write("deep/My-Keyword.md", "");
    dir.write("keyword.txt", "");
    auto results = run_file_name_search({dir.path(), "KEYWORD", false, false});
    ASSERT_TRUE(results);
    ASSERT_EQ(results->files.size(), 1u);
    EXPECT_EQ(results->files[0].file, dir / "deep/My-Keyword.md");
    EXPECT_EQ(results->files[0].name, "My-Keyword.md");
    // With case respected, "KEYWORD" matches no name, as the file is spelled "My-Keyword.md".
    EXPECT_TRUE(run_file_name_search({dir.path(), "KEYWORD", true, false})->files.empty());
}

TEST(SearchCommands, FolderCheckBlankKeywordAndReplies)
{
    test::TestContext t;
    TempDir dir;
    dir.write("a.md", "one\r\ntwo");
    // Commands are looked up by name and run with JSON arguments, so decoding and the reply's
    // format are tested along with the search.
    auto run = [&](std::string_view name, const Json& payload) {
        return core::Dispatcher::run_body(*core::find_command(name), t.context, payload);
    };
    auto args = [&](const std::string& d, const std::string& keyword) {
        return Json{{"dir", d}, {"keyword", keyword}, {"caseSensitive", false}, {"useRegex", false}};
    };
    EXPECT_EQ(run("search_directory", args(dir.path(), "TWO"))->dump(),
              Json({{"matches", {{{"file", dir / "a.md"}, {"line", 2}, {"text", "two"}}}}, {"truncated", false}}).dump());
    EXPECT_EQ(run("search_files_by_name", args(dir.path(), "A"))->dump(),
              Json({{"files", {{{"file", dir / "a.md"}, {"name", "a.md"}}}}, {"truncated", false}}).dump());
    // A keyword of blanks alone is answered with an empty reply, not with an error and not with
    // every line that holds a blank.
    EXPECT_EQ(run("search_directory", args(dir.path(), " \t"))->dump(), R"({"matches":[],"truncated":false})");
    EXPECT_EQ(run("search_files_by_name", args(dir.path(), "  "))->dump(), R"({"files":[],"truncated":false})");
    // The first command gets a blank keyword and still reports the folder, so the folder check
    // comes before the blank check. An existing path that is a file is refused with the same
    // message as a missing one.
    for (const auto& bad : {dir / "missing", dir / "a.md"}) {
        EXPECT_EQ(run("search_directory", args(bad, " ")).error(), "目录不存在或不可访问");
        EXPECT_EQ(run("search_files_by_name", args(bad, "a")).error(), "目录不存在或不可访问");
    }
    EXPECT_EQ(run("search_directory", Json{{"dir", dir.path()}, {"keyword", "x"}, {"caseSensitive", true}}).error(),
              "invalid args `useRegex` for command `search_directory`: command search_directory missing required key "
              "useRegex");
    // On the blocking pool: a long walk holds none of the task threads other commands need.
    EXPECT_EQ(core::find_command("search_directory")->runs, core::Runs::Blocking);
    EXPECT_EQ(core::find_command("search_files_by_name")->runs, core::Runs::Blocking);
}

// Reader threads that cannot start: the search goes on with those that did, or, with none,
// answers with an error; either way it ends with every started thread joined.
TEST(FolderSearch, ReadersThatCannotStartEndTheSearchCleanly)
{
    // 40 files over five folders with one hit each, well below the 500-hit limit, so the complete
    // reply can be compared.
    TempDir dir;
    for (int i = 0; i < 40; ++i)
        dir.write(fmt::format("d{}/f{}.md", i % 5, i), fmt::format("line\nneedle {}\n", i));
    const SearchQuery query{dir.path(), "needle", false, false};
    // The reference comes from the same search with its default way of starting threads.
    const auto expected = run_content_search(query);
    ASSERT_TRUE(expected);
    ASSERT_EQ(expected->matches.size(), 40u);

    for (const int may_start : {0, 1, 2}) {
        int started = 0;
        const ThreadStarter starter = [&](std::function<void()> work) {
            // The first may_start threads start and every later attempt throws, because the
            // counter no longer grows. The exception is the one std::thread raises when the system
            // has no resources for another thread.
            if (started == may_start)
                throw std::system_error(std::make_error_code(std::errc::resource_unavailable_try_again));
            ++started;
            return std::thread(std::move(work));
        };
        const auto results = run_content_search(query, starter);
        if (may_start == 0) {
            ASSERT_FALSE(results);
            EXPECT_TRUE(results.error().starts_with("搜索任务失败: ")) << results.error();
            continue;
        }
        ASSERT_TRUE(results) << results.error();
        // The comparison covers the order of hits too, so one or two readers must give the same
        // reply as the full number.
        EXPECT_EQ(to_json(*results), to_json(*expected)) << may_start << " readers";
    }
}

}  // namespace
}  // namespace norva::files
