// The file commands: listing, times, images as data URLs, base64 writes, safe saving,
// annotation sidecars, stored images and the image-path containment rule.
#include <gtest/gtest.h>

#include <dirent.h>
#include <fcntl.h>
#include <signal.h>
#include <sys/resource.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <atomic>
#include <chrono>
#include <filesystem>
#include <functional>
#include <set>
#include <thread>

#include <fmt/format.h>

#include "core/dispatcher.hpp"
#include "fakes.hpp"
#include "files/base64.hpp"
#include "files/file_commands.hpp"
#include "files/piece_writes.hpp"
#include "files/sidecars.hpp"
#include "platform/system_error.hpp"
#include "temp_dir.hpp"

namespace norva::files {
namespace {

using test::read_all;
using test::TempDir;
using test::with_small_file_limit;

// Drops the path and the folder flag, so a listing's order can be compared with one vector of
// names.
std::vector<std::string> names(const std::vector<FolderEntry>& entries)
{
    std::vector<std::string> out;
    for (const auto& e : entries)
        out.push_back(e.name);
    return out;
}

// node_modules, .git and .hidden must be missing from the result. Here dist is a plain file, and
// it has to stay in the list.
TEST(ListDir, FoldersFirstThenFilesSortedWithoutHiddenOrSkippedFolders)
{
    TempDir dir;
    for (auto name : {"b.md", "A.md", "dist", ".hidden"})
        dir.write(name, "x");
    dir.mkdir("node_modules");
    dir.mkdir("Docs");
    dir.mkdir(".git");
    std::filesystem::create_directory_symlink(dir / "Docs", dir / "link");
    // The trailing slash is deliberate: the entry paths must still have a single separator, which
    // the check on the first entry's path proves.
    auto entries = list_dir(dir.path() + "/");
    ASSERT_TRUE(entries) << entries.error();
    EXPECT_EQ(names(*entries), (std::vector<std::string>{"Docs", "link", "A.md", "b.md", "dist"}));
    EXPECT_EQ((*entries)[0].path, dir / "Docs");  // no second separator
    EXPECT_TRUE((*entries)[1].is_dir);            // a link to a folder counts as a folder
    EXPECT_FALSE((*entries)[4].is_dir);

    const auto missing = dir / "nope";
    EXPECT_EQ(list_dir(missing).error(), "读取目录失败: " + missing + " (No such file or directory (os error 2))");
}

// The file system decides in which order it hands out Readme.md and README.md, so the expected
// order is read with readdir instead of being written down. The test needs a file system that
// keeps two names differing only in case apart.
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
    // These two have no equal once lower-cased, so their places are fixed after the two readme
    // files: r sorts before z, and z before ä.
    enumerated.push_back("z.md");
    enumerated.push_back("\xC3\x84.md");
    EXPECT_EQ(names(*list_dir(dir.path())), enumerated);
}

TEST(FileMtime, WholeMillisecondsSinceTheEpoch)
{
    TempDir dir;
    const auto path = dir.write("a.md", "x");
    // UTIME_OMIT leaves the access time alone. The 987654321 nanoseconds give 987 whole
    // milliseconds, so the result is 1700000000 * 1000 + 987; rounding would have given 988.
    const timespec times[2] = {{0, UTIME_OMIT}, {1700000000, 987654321}};
    ASSERT_EQ(::utimensat(AT_FDCWD, path.c_str(), times, 0), 0);
    EXPECT_EQ(*get_file_mtime(path), 1700000000987);
    // Five seconds before the epoch must come back as an error, not as a negative number.
    const timespec early[2] = {{0, UTIME_OMIT}, {-5, 0}};
    ASSERT_EQ(::utimensat(AT_FDCWD, path.c_str(), early, 0), 0);
    EXPECT_TRUE(get_file_mtime(path).error().starts_with("时间转换失败: "));
    EXPECT_EQ(get_file_mtime(dir / "gone").error(), "获取文件信息失败: No such file or directory (os error 2)");
}

TEST(ReadFileBase64, TypeByExtensionOnly)
{
    TempDir dir;
    // The four letters are no JPEG, yet the file is served as one: the extension alone picks the
    // type, and its case does not matter.
    EXPECT_EQ(*read_file_base64(dir.write("photo.JPG", "abcd")), "data:image/jpeg;base64,YWJjZA==");
    EXPECT_EQ(*read_file_base64(dir.write("d.svg", "<svg/>")), "data:image/svg+xml;base64,PHN2Zy8+");
    // None of these has an image extension: .png is only a name with a leading dot, png has no dot
    // at all, and the last extension of x.png.bak is bak.
    for (auto name : {"notes.txt", ".png", "png", "x.png.bak"})
        EXPECT_EQ(read_file_base64(dir.write(name, "x")).error(), "不支持的图片格式") << name;
    // The extension is accepted here, so the error comes from opening the file and not from the
    // type check.
    EXPECT_EQ(read_file_base64(dir / "missing.gif").error(), "读取图片失败: No such file or directory (os error 2)");
}

TEST(SaveFileBase64, StrictDecoding)
{
    TempDir dir;
    const auto path = dir / "out.bin";
    // A data URL's prefix is optional and white space around the text is dropped, but inside it
    // the decoder accepts no line break, no missing padding and no other alphabet. Empty input is
    // valid and writes an empty file.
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
        // Each case starts without the file. Otherwise the output of an earlier good case would
        // still be there when a bad one checks that nothing was written.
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
    // A mode that new files do not usually get, so finding it after the save shows that it was
    // carried over.
    ASSERT_EQ(::chmod(target.c_str(), 0640), 0);
    const auto link = dir / "link.md";
    std::filesystem::create_symlink("doc.md", link);

    // The save goes through the link: the link has to remain a link, and the file it points to
    // gets the new text, with its line ending and non-ASCII bytes unchanged.
    ASSERT_TRUE(save_file(link, "new \xE4\xB8\xAD\r\n"));
    EXPECT_TRUE(std::filesystem::is_symlink(link));
    EXPECT_EQ(read_all(target), "new \xE4\xB8\xAD\r\n");
    struct stat st {};
    ASSERT_EQ(::stat(target.c_str(), &st), 0);
    EXPECT_EQ(st.st_mode & 07777, 0640u);

    ASSERT_TRUE(save_file(dir / "fresh.md", ""));
    EXPECT_EQ(read_all(dir / "fresh.md"), "");
    // The three entries are doc.md, link.md and fresh.md.
    EXPECT_EQ(std::distance(std::filesystem::directory_iterator(dir.path()), {}), 3);  // no temporary left

    dir.mkdir("folder.md");
    EXPECT_TRUE(save_file(dir / "folder.md", "x").error().starts_with("保存失败: Is a directory"));
    EXPECT_EQ(save_file(dir / "missing/doc.md", "x").error(), "保存失败: No such file or directory (os error 2)");
}

// A save that makes a new file gives it the mode the process's mask allows, and never changes
// the mask, not even for a moment: a file another thread makes meanwhile gets its usual mode.
TEST(SaveFile, ANewFileTakesTheMaskWithoutTheMaskEverChanging)
{
    TempDir dir;
    // With this mask a file opened with mode 0666 gets 0600. The old mask is kept because it
    // belongs to the whole process and has to be put back.
    const mode_t old_mask = ::umask(077);
    std::atomic<bool> saving{true};
    std::atomic<int> checked{0};
    std::atomic<int> wrong{0};
    std::thread other([&] {
        const std::string path = dir / "other";
        // Runs for as long as the saves do, and beyond them if needed until 200 files were
        // checked, so a thread that started late still gives a result worth judging.
        while (saving.load() || checked.load() < 200) {
            // O_EXCL makes sure the mode comes from this very creation. If the mask were cleared
            // for a moment during a save, a file made then would show 0666 instead of 0600.
            const int fd = ::open(path.c_str(), O_CREAT | O_EXCL | O_WRONLY | O_CLOEXEC, 0666);
            if (fd < 0)
                continue;
            struct stat st {};
            if (::fstat(fd, &st) == 0 && (st.st_mode & 0777) != 0600)
                ++wrong;
            ++checked;
            ::close(fd);
            ::unlink(path.c_str());
        }
    });
    int new_files = 0;
    for (int i = 0; i < 2000; ++i) {
        const std::string path = dir / fmt::format("new-{}.md", i);
        // Failures are only left uncounted here and judged after the join. An ASSERT would leave
        // the function with the thread still running, which ends the program, and with the mask
        // not restored.
        if (!save_file(path, "x"))
            continue;
        struct stat st {};
        if (::stat(path.c_str(), &st) == 0 && (st.st_mode & 0777) == 0600)
            ++new_files;
    }
    saving = false;
    other.join();
    // umask() returns the value it replaces, so this one call restores the old mask and also tells
    // what the mask was after the saves.
    const mode_t mask_after = ::umask(old_mask);
    EXPECT_EQ(new_files, 2000);
    EXPECT_EQ(mask_after, 077u);
    EXPECT_GE(checked.load(), 200);
    EXPECT_EQ(wrong.load(), 0) << "files made by another thread during saves got another mode";
}

TEST(SaveFile, AFailedWriteLeavesTheOldContent)
{
    TempDir dir;
    const auto target = dir.write("doc.md", "the document");
    // Declared outside the lambda, so that the results are judged once with_small_file_limit has
    // returned. Each text is 1000 bytes long, which has to be more than the helper's limit allows.
    Result<void> saved, annotations;
    with_small_file_limit([&] {
        saved = save_file(target, std::string(1000, 'x'));
        annotations = save_annotations(target, std::string(1000, 'y'));
    });

    ASSERT_FALSE(saved);
    EXPECT_TRUE(saved.error().starts_with("保存失败: File too large")) << saved.error();
    EXPECT_EQ(read_all(target), "the document");
    ASSERT_FALSE(annotations);
    EXPECT_TRUE(annotations.error().starts_with("保存批注失败: " + target + ".norva.json (File too large"));
    // Only doc.md is left: the failed save removed its temporary file, and the failed annotations
    // left neither a temporary nor a sidecar.
    EXPECT_EQ(std::distance(std::filesystem::directory_iterator(dir.path()), {}), 1);
}

// Write calls that fail the way a full disk or a read-only file does for a user who is not root.
int no_temporary(std::string&)
{
    errno = ENOSPC;
    return -1;
}
int no_temporary_in_folder(std::string&)
{
    errno = EACCES;
    return -1;
}
bool read_only(const std::string&)
{
    // Used with a temporary file that can be made, so that only the check of the existing file's
    // write permission fails.
    errno = EACCES;
    return false;
}
bool writable(const std::string&) { return true; }
// Passes on to the system's own call, so a case can replace the write permission check and still
// make a real temporary file, whose removal can then be checked.
int real_temporary(std::string& pattern) { return system_write_calls().make_temporary(pattern); }

TEST(SaveFile, NothingBesideTheFileMeansTheOldFileStaysByteForByte)
{
    TempDir dir;
    // A long text with a repeating alphabet: a truncated or partly overwritten file cannot compare
    // equal to it.
    std::string old_text(40960, '\0');
    for (size_t i = 0; i < old_text.size(); ++i)
        old_text[i] = static_cast<char>('a' + i % 26);
    struct Case {
        WriteCalls calls;
        std::string error;
    };
    const Case cases[] = {
        {{no_temporary, writable}, "No space left on device (os error 28)"},
        {{no_temporary_in_folder, writable}, "Permission denied (os error 13)"},
        {{real_temporary, read_only}, "Permission denied (os error 13)"},
    };
    for (const auto& c : cases) {
        const auto target = dir.write("doc.md", old_text);
        ASSERT_EQ(::chmod(target.c_str(), 0444), 0);
        const auto link = dir / "link.md";
        // The link of the round before is still there, though its target was removed, and creating
        // a link over an existing name would throw.
        std::filesystem::remove(link);
        std::filesystem::create_symlink("doc.md", link);

        // Saving directly and saving through the link must fail with the same text, which ends by
        // saying that the original file was not changed.
        for (const auto& path : {target, link}) {
            auto saved = save_file(path, "the new text", c.calls);
            ASSERT_FALSE(saved) << c.error;
            EXPECT_EQ(saved.error(), "保存失败: " + c.error + "，原文件未改动");
        }
        const auto sidecar = dir.write("doc.md.norva.json", "[{\"id\":\"old\"}]");
        auto annotations = save_annotations(target, "[]", c.calls);
        ASSERT_FALSE(annotations);
        EXPECT_EQ(annotations.error(), "保存批注失败: " + sidecar + " (" + c.error + "，原文件未改动)");
        EXPECT_EQ(read_all(sidecar), "[{\"id\":\"old\"}]");
        EXPECT_EQ(read_all(target), old_text);
        struct stat st {};
        ASSERT_EQ(::stat(target.c_str(), &st), 0);
        EXPECT_EQ(st.st_mode & 07777, 0444u);
        // The three are doc.md, link.md and the sidecar.
        EXPECT_EQ(std::distance(std::filesystem::directory_iterator(dir.path()), {}), 3);  // no temporary left
        // The file is read-only by now. Removing it lets the next round create a new one instead
        // of opening this one for writing.
        std::filesystem::remove(target);
        std::filesystem::remove(sidecar);
    }
    // A new file has no old content to keep, and the error does not pretend otherwise.
    EXPECT_EQ(save_file(dir / "new.md", "x", {no_temporary, writable}).error(),
              "保存失败: No space left on device (os error 28)");
    // For a new file the message also lacks the remark about the original, and the name must not
    // exist afterwards, not even as an empty file.
    EXPECT_FALSE(std::filesystem::exists(dir / "new.md"));
}

// The names in a folder, hidden ones included: a temporary file left behind shows here.
std::set<std::string> entries(const TempDir& dir)
{
    // A set gives tests an exact comparison of a folder's content that does not depend on the
    // order of enumeration.
    std::set<std::string> out;
    for (const auto& e : std::filesystem::directory_iterator(dir.path()))
        out.insert(e.path().filename().string());
    return out;
}

// A child process begins a save of target, writes a piece and dies by a signal; whether it did.
bool kill_a_save_half_way(const std::string& target)
{
    const pid_t child = ::fork();
    if (child < 0)
        return false;
    // SIGKILL cannot be caught, so no destructor runs and the temporary file stays, as after a
    // real kill. If the save cannot begin or append, the child leaves through _exit instead,
    // without running the parent's exit handlers or a second round of tests.
    if (child == 0) {
        auto killed = PieceWrite::begin(target);
        if (killed && killed->append("half of the new text"))
            ::kill(::getpid(), SIGKILL);
        ::_exit(1);
    }
    int status = 0;
    // Only death by a signal counts. A child that left through _exit(1) never got half-way, and
    // the caller's ASSERT then stops the test.
    return ::waitpid(child, &status, 0) == child && WIFSIGNALED(status);
}

TEST(SaveFile, AKilledSavesTemporaryFileGoesAtTheNextSaveOfThatFile)
{
    TempDir dir;
    const auto target = dir.write("a.md", "old");
    dir.write("b.md", "other");
    // A save killed half-way.
    ASSERT_TRUE(kill_a_save_half_way(target));
    const auto left = entries(dir);
    // a.md, b.md and the temporary file of the killed save.
    ASSERT_EQ(left.size(), 3u);
    // Look-alikes that no save of a.md made stay: another file's, a folder, a longer name.
    auto other = PieceWrite::begin(dir / "b.md");
    ASSERT_TRUE(other) << other.error();
    // Both names begin like a temporary of a.md. The word folder is as long as a real ending but
    // names a directory, and 1234567 is one character too long, so neither may be removed.
    dir.mkdir(".a.md.norva-tmp-folder");
    dir.write(".a.md.norva-tmp-1234567", "x");
    // A save of a.md running now keeps its file while another save of a.md goes through.
    auto running = PieceWrite::begin(target);
    ASSERT_TRUE(running) << running.error();
    ASSERT_TRUE(running->append("running"));
    // This save has to tell two temporaries of the same target apart: the one of the killed
    // process goes, while the one that running still writes to stays.
    ASSERT_TRUE(write_file_replacing(target, "new"));
    EXPECT_EQ(read_all(target), "new");
    // The older save is still able to finish, and its text replaces the newer one, because the
    // last commit wins.
    ASSERT_TRUE(running->commit());
    EXPECT_EQ(read_all(target), "running");
    ASSERT_TRUE(other->commit());
    // Both commits have moved their temporaries over the targets, so besides the documents only
    // the two look-alikes remain.
    EXPECT_EQ(entries(dir), (std::set<std::string>{"a.md", "b.md", ".a.md.norva-tmp-folder", ".a.md.norva-tmp-1234567"}));
}

TEST(SaveFile, AKilledSavesTemporaryFileGoesAtTheNextStart)
{
    TempDir dir;
    // The notes live in a folder of their own, so entries(dir) counts documents and temporaries
    // only.
    TempDir data;
    const std::string notes = data / "saves";
    const auto target = dir.write("a.md", "old");
    const auto other = dir.write("b.md", "other");
    // Must come before the fork: the child inherits the setting, and its save leaves a note that
    // tells a later start where to look for the temporary.
    files::keep_save_notes_in(notes);
    // A save killed half-way in an earlier run.
    ASSERT_TRUE(kill_a_save_half_way(target));
    // a.md, b.md and the temporary of the killed save of a.md.
    ASSERT_EQ(entries(dir).size(), 3u);
    // A save running now, and notes that are not a save's: a folder, a longer name, a note
    // naming a file without temporaries.
    auto running = PieceWrite::begin(other);
    ASSERT_TRUE(running) << running.error();
    ASSERT_TRUE(running->append("running"));
    std::filesystem::create_directories(notes + "/save-folder");
    std::ofstream(notes + "/save-1234567") << target;
    // This name has the form of a real note, so it is treated as one and removed, although c.md
    // does not exist and has no temporaries.
    std::ofstream(notes + "/save-abcdef") << (dir / "c.md");

    // Stands for the next start of the program. It runs while the save of b.md is still open,
    // whose temporary and note must both survive.
    files::remove_temporaries_of_killed_saves(notes);
    std::set<std::string> left = entries(dir);
    // The two documents and the temporary of the save of b.md that is still running; the one
    // beside a.md is gone.
    EXPECT_EQ(left.size(), 3u);
    EXPECT_TRUE(left.contains("a.md") && left.contains("b.md"));
    EXPECT_EQ(read_all(target), "old");
    std::set<std::string> noted;
    for (const auto& entry : std::filesystem::directory_iterator(notes))
        noted.insert(entry.path().filename().string());
    // The running save's note stays until it ends, with the look-alikes; the dead ones go.
    EXPECT_EQ(noted.size(), 3u);
    // The third name is the note of the running save. Its ending differs from run to run, so it is
    // only counted.
    EXPECT_TRUE(noted.contains("save-folder") && noted.contains("save-1234567"));
    ASSERT_TRUE(running->commit());
    EXPECT_EQ(read_all(other), "running");
    EXPECT_EQ(entries(dir), (std::set<std::string>{"a.md", "b.md"}));
    // Emptied first, because inserting alone would keep the running save's note from the first
    // pass.
    noted.clear();
    for (const auto& entry : std::filesystem::directory_iterator(notes))
        noted.insert(entry.path().filename().string());
    EXPECT_EQ(noted, (std::set<std::string>{"save-folder", "save-1234567"}));
    // The setting belongs to the process, not to this test, so it must not go on pointing into
    // this test's folder when later tests save files.
    files::keep_save_notes_in("");
}

TEST(PieceWrites, PiecesInOrderReplaceTheTargetOnlyWhenFinished)
{
    TempDir dir;
    const auto target = dir.write("out.png", "old picture");
    ASSERT_EQ(::chmod(target.c_str(), 0640), 0);
    std::filesystem::create_symlink("out.png", dir / "link.png");
    PieceWrites writes;
    // An existing file, a link to it and a new name take the same path: begin() gives an id,
    // append() adds pieces at growing offsets, and finish() puts the result in place.
    for (const auto& path : {target, dir / "link.png", dir / "new.png"}) {
        auto id = writes.begin(path);
        ASSERT_TRUE(id) << id.error();
        // Offsets count decoded bytes, not base64 characters: these four characters hold three
        // bytes, so the next piece starts at 3 and the whole text ends at 7.
        ASSERT_TRUE(writes.append(*id, 0, "YWJj"));      // "abc"
        ASSERT_TRUE(writes.append(*id, 3, ""));          // an empty piece changes nothing
        ASSERT_TRUE(writes.append(*id, 3, "ZGVmZw=="));  // "defg"
        EXPECT_EQ(read_all(target), "old picture");
        EXPECT_FALSE(std::filesystem::exists(dir / "new.png"));
        // Out.png, link.png and the temporary in each round. In the third round new.png itself
        // does not exist yet.
        EXPECT_EQ(entries(dir).size(), 3u);  // the new file beside the target
        auto finished = writes.finish(*id);
        ASSERT_TRUE(finished) << finished.error();
        // The path comes back as it was given to begin(), so for the link it is the link's own
        // path and not that of out.png.
        EXPECT_EQ(*finished, path);
        EXPECT_EQ(read_all(path), "abcdefg");
        // Finishing uses up the id, and a second finish is refused by naming it.
        EXPECT_EQ(writes.finish(*id).error(), fmt::format("保存失败: 写入 {} 不存在或已结束", *id));
        // Puts the old content back for the next round by writing into the same file, which keeps
        // its mode, so the check for 0640 after the loop still means something.
        std::filesystem::resize_file(target, 0);
        std::ofstream(target) << "old picture";
    }
    EXPECT_TRUE(std::filesystem::is_symlink(dir / "link.png"));
    struct stat st {};
    ASSERT_EQ(::stat(target.c_str(), &st), 0);
    EXPECT_EQ(st.st_mode & 07777, 0640u);
    EXPECT_EQ(entries(dir), (std::set<std::string>{"out.png", "link.png", "new.png"}));
}

TEST(PieceWrites, AWriteThatEndsBeforeItsFinishLeavesNothing)
{
    TempDir dir;
    const auto old_file = dir.write("old.png", "old picture");
    dir.mkdir("folder.png");
    // The folder as it was before any write; each case must bring it back to exactly this.
    const std::set<std::string> before = entries(dir);
    PieceWrites writes;
    struct Case {
        std::string name;
        std::string target;
        // How the write is brought to its end in this case. It is called after three bytes were
        // accepted, so 3 is the only offset that would be in order.
        std::function<Result<void>(uint64_t id)> end;
        std::string error;  // of the call that ends the write; empty: a cancel
    };
    // A wrong offset ends the write whether it lies inside the accepted bytes (2) or repeats the
    // start (0). The bad base64 comes at the right offset, so there only the missing padding can
    // be the reason.
    const Case cases[] = {
        {"cancel of a new file", dir / "new.png", [&](uint64_t id) { writes.cancel(id); return Result<void>(); }, ""},
        {"cancel over an old file", old_file, [&](uint64_t id) { writes.cancel(id); return Result<void>(); }, ""},
        {"piece out of order", old_file, [&](uint64_t id) { return writes.append(id, 2, "YQ=="); },
         "保存失败: 写入顺序错误（应从第 3 字节起，收到第 2 字节起）"},
        {"piece repeated", dir / "new.png", [&](uint64_t id) { return writes.append(id, 0, "YWJj"); },
         "保存失败: 写入顺序错误（应从第 3 字节起，收到第 0 字节起）"},
        {"bad base64", dir / "new.png", [&](uint64_t id) { return writes.append(id, 3, "YQ"); }, "base64 解码失败: "},
        {"the program ends", dir / "new.png", [&](uint64_t) { writes.cancel_all(); return Result<void>(); }, ""},
    };
    for (const auto& c : cases) {
        auto id = writes.begin(c.target);
        ASSERT_TRUE(id) << c.name << ": " << id.error();
        ASSERT_TRUE(writes.append(*id, 0, "YWJj")) << c.name;
        auto ended = c.end(*id);
        if (c.error.empty()) {
            EXPECT_TRUE(ended) << c.name;
        } else {
            ASSERT_FALSE(ended) << c.name;
            EXPECT_TRUE(ended.error().starts_with(c.error)) << c.name << ": " << ended.error();
        }
        // The write is over: later pieces and the finish are refused, and nothing was written.
        EXPECT_FALSE(writes.append(*id, 3, "YQ==")) << c.name;
        EXPECT_FALSE(writes.finish(*id)) << c.name;
        // Cancelling a write that has already ended must have no effect, so callers may cancel
        // without knowing how it ended.
        writes.cancel(*id);
        EXPECT_EQ(entries(dir), before) << c.name;
        EXPECT_EQ(read_all(old_file), "old picture") << c.name;
    }
    // Targets that cannot be written fail at the begin with the save's own reason.
    EXPECT_EQ(writes.begin(dir / "missing/x.png").error(), "保存失败: No such file or directory (os error 2)");
    // The second begin() only supplies text for a failure message. It fails like the first and so
    // leaves nothing open.
    EXPECT_TRUE(writes.begin(dir / "folder.png").error().starts_with("保存失败: Is a directory")) << writes.begin(dir / "folder.png").error();
    EXPECT_EQ(writes.begin(old_file, {no_temporary, writable}).error(), "保存失败: No space left on device (os error 28)，原文件未改动");
    // An id that was never given out gets the same answer as one whose write has ended.
    EXPECT_EQ(writes.append(999, 0, "YQ==").error(), "保存失败: 写入 999 不存在或已结束");
    EXPECT_EQ(entries(dir), before);
}

TEST(PieceWrites, AFailedPieceKeepsTheOldFile)
{
    TempDir dir;
    const auto target = dir.write("out.png", "old picture");
    PieceWrites writes;
    auto id = writes.begin(target);
    ASSERT_TRUE(id);
    // Pieces of 80 bytes before encoding. The test depends on the helper's limit letting the first
    // one through and stopping the second before it reaches 160 bytes.
    const std::string piece = base64_encode(std::string(80, 'x'));
    Result<void> first, second;
    with_small_file_limit([&] {
        first = writes.append(*id, 0, piece);
        second = writes.append(*id, 80, piece);
    });

    EXPECT_TRUE(first);
    ASSERT_FALSE(second);
    EXPECT_TRUE(second.error().starts_with("保存失败: File too large")) << second.error();
    EXPECT_TRUE(second.error().ends_with("，原文件未改动")) << second.error();
    // The failed piece has ended the write, so finishing cannot put the first 80 bytes in place of
    // the old picture.
    EXPECT_FALSE(writes.finish(*id));
    EXPECT_EQ(read_all(target), "old picture");
    EXPECT_EQ(entries(dir), std::set<std::string>{"out.png"});
}

TEST(PieceWrites, ThroughTheCommandTableAFinishedFileMayBeOpened)
{
    test::TestContext t;
    TempDir dir;
    auto run = [&](std::string_view name, const Json& payload) {
        // Runs the command's body directly on the test's context. The lookup is dereferenced
        // without a check, so each name used here must be in the command table.
        return core::Dispatcher::run_body(*core::find_command(name), t.context, payload);
    };
    const auto path = dir / "long.png";
    auto id = run("begin_file_write", {{"path", path}});
    ASSERT_TRUE(id) << id.error();
    // iVBO decodes to the three bytes 0x89, P and N, which the finished file is compared with
    // below.
    EXPECT_EQ(*run("append_file_write", {{"id", *id}, {"offset", 0}, {"dataBase64", "iVBO"}}), Json(nullptr));
    // A negative offset is turned away while the arguments are read, before it reaches the write.
    // The write therefore stays open and can still be finished below.
    EXPECT_EQ(run("append_file_write", {{"id", *id}, {"offset", -1}, {"dataBase64", "iVBO"}}).error(),
              "invalid args `offset` for command `append_file_write`: invalid type: integer `-1`, expected u64");
    // Not written until finished: the system may not open it yet.
    EXPECT_FALSE(run("open_file_with_default_app", {{"path", path}}));
    // Finishing is what marks the path as written by the program; the same open command that was
    // refused before succeeds after it.
    EXPECT_EQ(*run("finish_file_write", {{"id", *id}}), Json(nullptr));
    EXPECT_EQ(read_all(path), "\x89PN");
    EXPECT_TRUE(run("open_file_with_default_app", {{"path", path}}));

    auto cancelled = run("begin_file_write", {{"path", dir / "other.png"}});
    ASSERT_TRUE(cancelled);
    EXPECT_EQ(*run("cancel_file_write", {{"id", *cancelled}}), Json(nullptr));
    // Cancelling twice gives the same reply, null, and no error.
    EXPECT_EQ(*run("cancel_file_write", {{"id", *cancelled}}), Json(nullptr));
    // A cancelled write must not count as written, or the file could later be opened on the
    // strength of it.
    EXPECT_FALSE(t.state.was_written(dir / "other.png"));
    EXPECT_EQ(entries(dir), std::set<std::string>{"long.png"});
}

TEST(SaveTarget, CheckedBeforeTheWorkWithTheReasonASaveWouldGive)
{
    TempDir dir;
    dir.write("plain-file", "x");
    dir.mkdir("folder.png");
    const auto existing = dir.write("old.png", "old");
    struct Case {
        std::string path;
        // Given per case, so that a full disk and a file without write permission can be tested on
        // any machine and under any user.
        WriteCalls calls;
        std::string error;  // empty: the save could be made
    };
    const WriteCalls system = system_write_calls();
    const Case cases[] = {
        {dir / "new.png", system, ""},
        {existing, system, ""},
        {dir / "missing/x.png", system, "No such file or directory (os error 2)"},
        {dir / "plain-file/x.png", system, "Not a directory (os error 20)"},
        {dir / "folder.png", system, "Is a directory (os error 21)"},
        {existing, {real_temporary, read_only}, "Permission denied (os error 13)"},
        {dir / "new.png", {no_temporary, writable}, "No space left on device (os error 28)"},
    };
    for (const auto& c : cases) {
        auto checked = check_save_target(c.path, c.calls);
        // error() may be read only when there is one, so the comparison below puts a fixed text in
        // its place if the check unexpectedly succeeds.
        if (c.error.empty())
            EXPECT_TRUE(checked) << c.path << ": " << checked.error();
        else
            EXPECT_EQ(checked ? std::string("(no error)") : checked.error(), c.error) << c.path;
    }
    // The check leaves nothing behind and changes nothing.
    EXPECT_EQ(read_all(existing), "old");
    // plain-file, folder.png and old.png: checking new.png created neither that file nor a lasting
    // temporary.
    EXPECT_EQ(std::distance(std::filesystem::directory_iterator(dir.path()), {}), 3);
}

// Runs body while a watchdog stands by to open the pipe from the other end after a few
// seconds, so that a body waiting on the pipe ends the test instead of hanging it. Returns
// whether the watchdog had to step in.
bool waits_on_pipe(const std::string& fifo, int other_end, const std::function<void()>& body)
{
    std::atomic<bool> done{false};
    std::atomic<bool> rescued{false};
    std::thread watchdog([&] {
        // Fifty steps of 100 ms make five seconds. Looking at done in each step lets the watchdog
        // end soon after a body that does not wait.
        for (int i = 0; i < 50 && !done; ++i)
            std::this_thread::sleep_for(std::chrono::milliseconds(100));
        if (done)
            return;
        rescued = true;
        // Without O_NONBLOCK the watchdog could itself hang on a pipe whose other end nobody has
        // open.
        const int fd = ::open(fifo.c_str(), other_end | O_NONBLOCK);
        // Keeps the end open for a moment, so that a body blocked in its own open() gets through
        // before it is closed again.
        std::this_thread::sleep_for(std::chrono::milliseconds(200));
        if (fd >= 0)
            ::close(fd);
    });
    body();
    done = true;
    watchdog.join();
    return rescued;
}

TEST(FileReads, ANamedPipeIsRefusedWithoutWaiting)
{
    TempDir dir;
    const auto fifo = dir / "pic.png";
    // Each kind of reader meets a pipe: pic.png for images, doc.md for the Markdown and text
    // readers, and the sidecar of a.md for annotations.
    ASSERT_EQ(::mkfifo(fifo.c_str(), 0644), 0);
    ASSERT_EQ(::mkfifo((dir / "doc.md").c_str(), 0644), 0);
    ASSERT_EQ(::mkfifo((dir / "a.md.norva.json").c_str(), 0644), 0);
    std::vector<std::string> errors;
    // The body reads, so the watchdog offers the writing end; for the save below it is the other
    // way round.
    const bool waited = waits_on_pipe(fifo, O_WRONLY, [&] {
        errors.push_back(read_file_base64(fifo).error());
        errors.push_back(read_markdown_file(dir / "doc.md").error());
        errors.push_back(read_text_file(dir / "doc.md").error());
        errors.push_back(load_annotations(dir / "a.md").error());
    });
    EXPECT_FALSE(waited);
    EXPECT_EQ(errors, (std::vector<std::string>{
                          "读取图片失败: 不是普通文件",
                          "读取文件失败: " + dir / "doc.md" + " (不是普通文件)",
                          "读取文件失败: " + dir / "doc.md" + " (不是普通文件)",
                          "读取批注失败: " + dir / "a.md.norva.json" + " (批注文件不是普通文件)",
                      }));

    // A save to a pipe nobody reads fails at once instead of waiting for a reader.
    const bool save_waited = waits_on_pipe(fifo, O_RDONLY, [&] {
        // ENXIO is what a non-blocking open for writing reports when no reader has the pipe open.
        EXPECT_EQ(save_file(fifo, "x").error(), "保存失败: " + platform::system_error_text(ENXIO));
    });
    EXPECT_FALSE(save_waited);
}

TEST(Annotations, ALinkedSidecarIsNeitherReadNorWrittenThrough)
{
    TempDir dir;
    const auto outside = dir.write("home/.bashrc", "export PATH=/bin\n");
    const auto list = dir.write("home/list.json", "[{\"id\":\"x\"}]");
    const auto doc = dir.write("docs/text.md", "# text");
    const auto sidecar = doc + ".norva.json";
    // Three targets: a file that is no annotation list, one that is a valid list, and one that
    // does not exist. The same refusal for all shows that the link itself is the reason, not what
    // it leads to.
    for (const auto& target : {outside, list, dir / "home/missing.json"}) {
        // Removes only the link of the round before, never its target.
        std::filesystem::remove(sidecar);
        std::filesystem::create_symlink(target, sidecar);
        EXPECT_EQ(load_annotations(doc).error(), "读取批注失败: " + sidecar + " (批注文件不是普通文件)");
        EXPECT_EQ(save_annotations(doc, "[{\"id\":\"ann-1\"}]").error(),
                  "保存批注失败: " + sidecar + " (批注文件不是普通文件)");
        EXPECT_TRUE(std::filesystem::is_symlink(sidecar));
    }
    EXPECT_EQ(read_all(outside), "export PATH=/bin\n");
    EXPECT_EQ(read_all(list), "[{\"id\":\"x\"}]");
    EXPECT_FALSE(std::filesystem::exists(dir / "home/missing.json"));
    // Still .bashrc and list.json only; saving through the link to missing.json would have created
    // a third file.
    EXPECT_EQ(std::distance(std::filesystem::directory_iterator(dir / "home"), {}), 2);
    EXPECT_EQ(std::distance(std::filesystem::directory_iterator(dir / "docs"), {}), 2);
}

TEST(Annotations, ABackupIsAlwaysANewRegularFile)
{
    TempDir dir;
    const auto doc = dir.write("a.md", "");
    // The stamp becomes the end of the file name, and the text is stored as it is, even though it
    // is not valid JSON.
    auto made = save_annotations_backup(doc, "1700000000000", "{\"broken\": ");
    ASSERT_TRUE(made) << made.error();
    EXPECT_EQ(*made, doc + ".norva.json.bak-1700000000000");
    EXPECT_EQ(read_all(*made), "{\"broken\": ");

    // A name already taken, a link planted under the next name, a stamp that is no number.
    const auto victim = dir.write("victim.txt", "keep");
    std::filesystem::create_symlink(victim, doc + ".norva.json.bak-2");
    EXPECT_TRUE(save_annotations_backup(doc, "1700000000000", "x").error().ends_with("(File exists (os error 17))"));
    // The name is taken by a link, and the backup is refused just as for a regular file, so
    // nothing is written to the file the link points to.
    EXPECT_TRUE(save_annotations_backup(doc, "2", "x").error().ends_with("(File exists (os error 17))"));
    // A stamp has to be a plain number: empty text, path parts, a sign and 21 digits, more than 64
    // bits can hold, are all refused.
    for (auto stamp : {"", "1/../../x", "-1", "123456789012345678901"})
        EXPECT_TRUE(save_annotations_backup(doc, stamp, "x").error().starts_with("保存批注备份失败: ")) << stamp;
    EXPECT_EQ(read_all(victim), "keep");
    EXPECT_EQ(read_all(*made), "{\"broken\": ");
}

TEST(Annotations, SidecarBesideTheDocument)
{
    TempDir dir;
    const auto doc = dir / "a.md";
    // No sidecar means no annotations, given as an empty list. An existing but empty sidecar,
    // checked next, is returned as empty text and not turned into a list.
    EXPECT_EQ(*load_annotations(doc), "[]");
    ASSERT_TRUE(save_annotations(doc, ""));
    EXPECT_EQ(read_all(doc + ".norva.json"), "");
    EXPECT_EQ(*load_annotations(doc), "");
    ASSERT_TRUE(save_annotations(doc, "[{\"id\":\"ann-1\"}]"));
    EXPECT_EQ(*load_annotations(doc), "[{\"id\":\"ann-1\"}]");

    // The byte 0xFF cannot occur in UTF-8, so loading must fail instead of returning changed text.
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
    // Counting starts at 2 and goes before the extension: image-1.png and image-1-2.png are taken,
    // so the third name is image-1-3.png.
    EXPECT_EQ(*save_image(scope, doc, "image-1.png", {1, 2, 3}), "assets/image-1-3.png");
    EXPECT_EQ(read_all(dir / "assets/image-1-3.png"), "\x01\x02\x03");
    EXPECT_EQ(read_all(dir / "assets/image-1.png"), "one");
    // Storing an image also admits that file to the asset scope, without a separate step by the
    // caller.
    EXPECT_TRUE(scope.is_allowed(dir / "assets/image-1-3.png"));

    // Past 999 taken candidates the count goes on instead of reusing the name.
    dir.write("assets/p.gif", "");
    // Together with p.gif this takes 999 names, p-2 up to p-999, so the first free one is
    // p-1000.gif.
    for (int n = 2; n <= 999; ++n)
        dir.write("assets/p-" + std::to_string(n) + ".gif", "");
    EXPECT_EQ(unique_asset_name(dir / "assets", "p.gif"), "p-1000.gif");
    EXPECT_EQ(*save_image(scope, doc, "p.gif", {9}), "assets/p-1000.gif");
    EXPECT_EQ(read_all(dir / "assets/p.gif"), "");

    dir.write("assets/noext", "");
    // Without an extension the number goes at the very end; a free name, as in the next check, is
    // returned unchanged.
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
    // Backslash and colon are refused along with the slash. The name .. contains none of them, so
    // it fails as an unsupported format instead. An extension in capitals is accepted and the name
    // is stored as given.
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
    // The one case that stores a file must stay last: it creates the notes folder, whose absence
    // the failing cases before it check.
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
    // A plain file stands where a folder is needed, so creating the assets folder below it must
    // fail.
    dir.write("file", "");
    EXPECT_TRUE(save_image(scope, dir / "file/sub/doc.md", "x.png", {1}).error().starts_with("创建 assets 目录失败: "));
}

TEST(Images, ImportCopiesAndAMissingSourceOutranksEverything)
{
    TempDir dir;
    fw::AssetScope scope;
    // The source's own extension is no image type, yet the import below works, because only the
    // new name is checked.
    const auto src = dir.write("shot.dat", "PNGDATA");
    const auto doc = dir / "doc.md";
    // The document path and the new name are unusable as well, so this shows that the missing
    // source is reported first.
    EXPECT_EQ(import_image(scope, "/", dir / "gone.png", "").error(), "源图片不存在");
    EXPECT_EQ(import_image(scope, doc, dir.path(), "x.png").error(), "源图片不存在");  // a folder
    EXPECT_EQ(import_image(scope, doc, src, "a/b.png").error(), "文件名不合法");
    EXPECT_EQ(import_image(scope, doc, src, "b.txt").error(), "不支持的图片格式");
    EXPECT_EQ(*import_image(scope, doc, src, "b.png"), "assets/b.png");
    // The second import of the same name takes the next free one instead of replacing the first
    // copy.
    EXPECT_EQ(*import_image(scope, doc, src, "b.png"), "assets/b-2.png");
    EXPECT_EQ(read_all(dir / "assets/b-2.png"), "PNGDATA");
    EXPECT_TRUE(scope.is_allowed(dir / "assets/b-2.png"));
}

TEST(ResolveImagePath, OnlyImagesInsideTheDocumentFolder)
{
    TempDir dir;
    fw::AssetScope scope;
    // Results are canonical paths, and the temporary folder may itself be reached through a link,
    // so the expected paths start from its canonical form.
    const std::string root = std::filesystem::canonical(dir.path()).string();
    const auto doc = dir / "notes/doc.md";
    dir.write("notes/assets/a.png", "a");
    // The name begins with a blank. It is a file of its own beside a.png, so a lookup that trimmed
    // the path would miss it.
    dir.write("notes/ a.png", "blank");
    dir.write("other/a.png", "o");
    // notes2 begins with the same letters as notes, so comparing paths as plain text, without
    // regard to the separator, would wrongly accept it.
    dir.write("notes2/a.png", "look-alike");
    // Both links lie inside the document's folder but lead out of it, so they are caught only if
    // links are followed before the folders are compared.
    std::filesystem::create_symlink(dir / "other/a.png", dir / "notes/escape.png");
    std::filesystem::create_directory_symlink(dir / "other", dir / "notes/out");

    EXPECT_EQ(*resolve_image_path(scope, doc, "assets/a.png"), root + "/notes/assets/a.png");
    EXPECT_TRUE(scope.is_allowed(root + "/notes/assets/a.png"));
    // Leaving a folder and coming back is fine, since only the resolved path counts; an absolute
    // path inside the folder is accepted too.
    EXPECT_EQ(*resolve_image_path(scope, doc, "./assets/../assets/a.png"), root + "/notes/assets/a.png");
    EXPECT_EQ(*resolve_image_path(scope, doc, root + "/notes/assets/a.png"), root + "/notes/assets/a.png");
    EXPECT_EQ(*resolve_image_path(scope, doc, " a.png"), root + "/notes/ a.png");

    for (const std::string& outside :
         std::vector<std::string>{"../other/a.png", "escape.png", "out/a.png", root + "/notes2/a.png", root + "/other/a.png"}) {
        EXPECT_EQ(resolve_image_path(scope, doc, outside).error(), "图片路径超出允许范围") << outside;
    }
    // A refused image must not be admitted to the scope as a side effect of the attempt.
    EXPECT_FALSE(scope.is_allowed(root + "/other/a.png"));
    // Text made of white space only counts as empty, although a leading blank in a real name is
    // kept.
    EXPECT_EQ(resolve_image_path(scope, doc, " \t ").error(), "图片路径为空");
    EXPECT_EQ(resolve_image_path(scope, doc, "assets/none.png").error(),
              "图片路径解析失败: No such file or directory (os error 2)");
    EXPECT_EQ(resolve_image_path(scope, "/", "a.png").error(), "无法确定 Markdown 文件所在目录");
    // A document path without a folder part has the empty folder, which has no canonical
    // form: nothing is compared with it, even an image beside the document.
    const auto cwd = std::filesystem::current_path();
    // The working folder belongs to the whole process, so it is changed for this one call and put
    // back before the result is judged.
    std::filesystem::current_path(dir / "notes");
    auto relative = resolve_image_path(scope, "doc.md", "assets/a.png");
    std::filesystem::current_path(cwd);
    EXPECT_EQ(relative.error(), "图片路径超出允许范围");
    // The image exists, but the document's folder does not, so there is nothing it could lie
    // inside.
    EXPECT_EQ(resolve_image_path(scope, dir / "gone/doc.md", root + "/notes/assets/a.png").error(), "图片路径超出允许范围");
}

TEST(FileCommands, RepliesThroughTheCommandTable)
{
    test::TestContext t;
    TempDir dir;
    // The two bytes are 中 in GB18030 and not valid UTF-8, so the reply must carry the decoded text
    // together with the name of the encoding.
    dir.write("a.txt", "\xD6\xD0");
    dir.mkdir("sub");
    auto run = [&](std::string_view name, const Json& payload) {
        const auto* spec = core::find_command(name);
        // EXPECT and not ASSERT, because a failing ASSERT returns without a value, which a lambda
        // that returns a result cannot do.
        EXPECT_NE(spec, nullptr) << name;
        return core::Dispatcher::run_body(*spec, t.context, payload);
    };
    EXPECT_EQ(run("read_text_file", {{"path", dir / "a.txt"}})->dump(), R"({"text":"中","encoding":"GB18030"})");
    EXPECT_EQ(run("list_dir", {{"path", dir.path()}})->dump(),
              Json::array({{{"name", "sub"}, {"path", dir / "sub"}, {"is_dir", true}},
                           {{"name", "a.txt"}, {"path", dir / "a.txt"}, {"is_dir", false}}})
                  .dump());
    EXPECT_EQ(*run("save_file", {{"path", dir / "b.md"}, {"content", "x"}}), Json(nullptr));
    // The missing argument is reported before the command does its work, so no empty c.md appears.
    EXPECT_EQ(run("save_file", {{"path", dir / "c.md"}}).error(),
              "invalid args `content` for command `save_file`: command save_file missing required key content");
    EXPECT_FALSE(std::filesystem::exists(dir / "c.md"));
    // The reply is the annotation text as a JSON string, not a parsed array.
    EXPECT_EQ(*run("load_annotations", {{"path", dir / "b.md"}}), Json("[]"));
    t.platform.process.exe = "/opt/Norva/norva";
    EXPECT_EQ(*run("get_exe_dir", Json::object()), Json("/opt/Norva"));
    // Without a known program path the command still succeeds and replies null, so callers have to
    // expect that.
    t.platform.process.exe.reset();
    EXPECT_EQ(*run("get_exe_dir", Json::object()), Json(nullptr));
    // The image bytes arrive as an array of numbers, and the reply is the path relative to the
    // document's folder.
    EXPECT_EQ(*run("save_image", {{"mdPath", dir / "b.md"}, {"fileName", "i.png"}, {"data", {137, 80}}}),
              Json("assets/i.png"));
    EXPECT_TRUE(t.assets.is_allowed(dir / "assets/i.png"));
}

}  // namespace
}  // namespace norva::files
