// Fonts, opening with the desktop, preference backups, the folder picker and the device
// identity, with the desktop and the clock faked.
#include <gmock/gmock.h>
#include <gtest/gtest.h>
#include <unistd.h>

#include <atomic>
#include <condition_variable>
#include <filesystem>
#include <fstream>
#include <mutex>
#include <thread>

#include "core/dispatcher.hpp"
#include "fakes.hpp"
#include "files/system_services.hpp"

namespace fs = std::filesystem;
using namespace norva;
using namespace std::chrono_literals;
using ::testing::StartsWith;

namespace {

// Names each folder after the process id and a running number, so two test programs running side
// by side, or two folders within one test, do not share a path.
class TempFolder {
public:
    TempFolder()
    {
        path = fs::temp_directory_path() / ("norva-system-" + std::to_string(::getpid()) + "-" + std::to_string(counter++));
        // A crashed earlier run with the same process id may have left this path behind. Without
        // the removal, checks that a file does not exist could meet its old files.
        fs::remove_all(path);
        fs::create_directories(path);
    }
    ~TempFolder() { fs::remove_all(path); }
    fs::path path;

private:
    // Shared by all instances and raised without a lock, so the folders are to be made from one
    // thread, as the tests here do.
    static inline int counter = 0;
};

std::string read_all(const fs::path& file)
{
    std::ifstream in(file, std::ios::binary);
    return std::string(std::istreambuf_iterator<char>(in), {});
}

TEST(SystemFonts, EntryNamesAreTrimmedCutAtTheParenthesisSortedAndUnique)
{
    // The first two entries both come down to "Arial Bold" and give one name. "(Odd) name" has
    // nothing before its parenthesis and stays whole, and blank entries are dropped. The order is
    // that of the bytes: "(" comes before capitals, capitals before "arial", and the Chinese name,
    // whose first byte is above 0x7F, comes last.
    auto names = files::font_names_from_entries({"Arial Bold (TrueType)", "  Arial Bold  ", "(Odd) name", "   ", "",
                                                 "arial", "微软雅黑 & Microsoft YaHei UI (TrueType)", "Zapf"});
    EXPECT_EQ(names, (std::vector<std::string>{"(Odd) name", "Arial Bold", "Zapf", "arial",
                                               "微软雅黑 & Microsoft YaHei UI"}));
}

TEST(SystemFonts, InstalledFamiliesAreListedSortedAndUnique)
{
    // Asks the real system, so the machine running the test needs at least one installed font.
    auto fonts = files::list_system_fonts();
    ASSERT_FALSE(fonts.empty());
    EXPECT_TRUE(std::is_sorted(fonts.begin(), fonts.end()));
    // adjacent_find sees equal neighbours only. It proves that names are unique because the line
    // above has shown the list to be sorted.
    EXPECT_EQ(std::adjacent_find(fonts.begin(), fonts.end()), fonts.end());
}

TEST(OpenWithDefaultApp, OpensAFinishedFileOnTheSecondPoll)
{
    TempFolder dir;
    fs::path file = dir.path / "out.pdf";
    // The unnamed stream closes at the end of the statement, so the bytes are in the file before
    // the first poll.
    std::ofstream(file) << "%PDF-1.7";
    test::FakeClock clock;
    auto start = clock.now();
    test::RecordingOpener opener;
    ASSERT_TRUE(files::open_file_with_default_app(file.string(), opener, clock));
    // One pause of 100 ms lies between two polls: a single look at the size cannot tell a finished
    // file from one still being written.
    EXPECT_EQ(clock.now() - start, 100ms);
    EXPECT_EQ(opener.opened, std::vector<std::string>{"path:" + file.string()});

    // The file is still ready here, so the error comes from the opener, and its text follows the
    // prefix unchanged.
    opener.failure = "no handler";
    auto failed = files::open_file_with_default_app(file.string(), opener, clock);
    ASSERT_FALSE(failed);
    EXPECT_EQ(failed.error(), "打开文件失败: no handler");
}

TEST(OpenWithDefaultApp, GivesUpAfterFiveSecondsOnFilesThatAreNotReady)
{
    TempFolder dir;
    fs::path growing = dir.path / "growing.pdf";
    fs::path empty = dir.path / "empty.pdf";
    std::ofstream(growing) << "x";
    std::ofstream{empty};
    // Four ways of not being ready: a file whose size keeps changing, one that stays empty, one
    // that is missing, and a path that is a folder.
    for (const fs::path& path : {growing, empty, dir.path / "missing.pdf", dir.path}) {
        test::FakeClock clock;
        // Appends four bytes at each pause, so no two polls of growing.pdf see the same size. With
        // a file left alone, the wait would end at the second poll.
        clock.on_sleep = [&] { std::ofstream(growing, std::ios::app) << "more"; };
        auto start = clock.now();
        test::RecordingOpener opener;
        auto failed = files::open_file_with_default_app(path.string(), opener, clock);
        ASSERT_FALSE(failed) << path;
        EXPECT_EQ(failed.error(), "导出文件未就绪：" + path.string());
        EXPECT_GE(clock.now() - start, 5s);
        // Leaves room for a last pause that runs past the five seconds, but not for a wait that
        // goes on much longer.
        EXPECT_LT(clock.now() - start, 5s + 200ms);
        EXPECT_TRUE(opener.opened.empty());
    }
}

TEST(OpenExternalUrl, OpensOnlyTheMakersAddresses)
{
    const std::string maker = "https://norva.example.org/";
    test::RecordingOpener opener;
    ASSERT_TRUE(files::open_external_url(maker + "privacy.html", maker, opener));
    EXPECT_EQ(opener.opened, std::vector<std::string>{"url:" + maker + "privacy.html"});

    // The address must begin with the maker's prefix exactly. Upper case fails, since letters are
    // compared as they are. A host that merely starts with the maker's host fails at the prefix's
    // closing slash, and so does the bare host without that slash.
    for (const std::string& url : {std::string("HTTPS://NORVA.EXAMPLE.ORG/privacy.html"),
                                   std::string("https://norva.example.org.evil.test/"), std::string("https://norva.example.org")}) {
        auto refused = files::open_external_url(url, maker, opener);
        ASSERT_FALSE(refused) << url;
        EXPECT_EQ(refused.error(), "不允许打开的链接：" + url);
    }
    opener.failure = "no browser";
    EXPECT_EQ(files::open_external_url(maker, maker, opener).error(), "打开链接失败: no browser");
    // Still the one address from the start of the test: refused addresses did not reach the
    // opener's list, and a failed opening adds nothing to it.
    EXPECT_EQ(opener.opened.size(), 1u);
}

TEST(ConfigBackup, WritesIntoTheBackupsFolderAndRefusesNamesThatLeaveIt)
{
    TempFolder dir;
    // Not created here, so the first write has to make this folder as well as the "backups" folder
    // inside it.
    fs::path app_data = dir.path / "data";
    ::testing::internal::CaptureStderr();
    ASSERT_TRUE(files::write_config_backup(app_data, "norva-config-0.7.21-20261214.json", "{\"a\":1}"));
    // The same name again, with shorter text. Reading back exactly "{}" shows that the old content
    // is replaced, with no tail of it left.
    ASSERT_TRUE(files::write_config_backup(app_data, "norva-config-0.7.21-20261214.json", "{}"));
    std::string log = ::testing::internal::GetCapturedStderr();
    fs::path written = app_data / "backups" / "norva-config-0.7.21-20261214.json";
    EXPECT_EQ(read_all(written), "{}");
    // Both writes fall within the captured output, so only its beginning is compared.
    EXPECT_THAT(log, StartsWith("[norva] 配置备份已写入: " + written.string() + "\n"));

    // A backslash is refused too, although Linux takes it as an ordinary character in a file name.
    // The last name is built with its length of 3, because a plain literal would end at the NUL
    // and become the valid name "a".
    for (const std::string& name : {std::string(""), std::string("."), std::string(".."), std::string("../escape.json"),
                                    std::string("sub/x.json"), std::string("..\\escape.json"),
                                    (dir.path / "abs.json").string(), std::string("a\0b", 3)}) {
        auto refused = files::write_config_backup(app_data, name, "x");
        ASSERT_FALSE(refused) << name;
        EXPECT_EQ(refused.error(), "备份文件名无效：" + name);
    }
    // Where "../escape.json" would land when resolved from the "backups" folder.
    EXPECT_FALSE(fs::exists(app_data / "escape.json"));
    EXPECT_FALSE(fs::exists(dir.path / "abs.json"));

    // A plain file already holds the name "backups", so the folder cannot be created.
    fs::path blocked = dir.path / "blocked";
    fs::create_directories(blocked);
    std::ofstream(blocked / "backups") << "a file where the folder should be";
    EXPECT_THAT(files::write_config_backup(blocked, "b.json", "x").error(), StartsWith("创建备份目录失败: "));
    EXPECT_EQ(files::write_config_backup("", "b.json", "x").error(),
              "获取应用数据目录失败: the application-data folder is not known");
}

TEST(DirectoryDialog, AnswersThePickedFolderNullOrTheDroppedRequest)
{
    struct Case {
        Json answer;
        Json expected;
    };
    // A cancelled dialog and a place that is not a local path, such as the smb address, both give
    // a successful null, not an error.
    for (const Case& c : std::vector<Case>{{"/home/u/notes", "/home/u/notes"}, {nullptr, nullptr}, {"smb://host/share", nullptr}}) {
        test::FakeAppHandle app;
        fw::ScriptedDialogs dialogs;
        dialogs.push_answer(c.answer);
        std::optional<Result<Json>> outcome;
        files::pick_directory(app, dialogs, [&](Result<Json> r) { outcome.emplace(std::move(r)); });
        EXPECT_FALSE(outcome);  // the dialog is shown on the main thread
        // Runs the work queued for the main thread. The scripted answer is already waiting, so the
        // outcome is there when this returns.
        app.drain();
        ASSERT_TRUE(outcome && *outcome);
        EXPECT_EQ(outcome->value(), c.expected);
        ASSERT_EQ(dialogs.requests().size(), 1u);
        EXPECT_EQ(dialogs.requests()[0].kind, fw::DialogRequest::Kind::Folder);
    }

    // A dialog service that lets the request go without answering.
    struct DroppingDialogs final : fw::DialogService {
        void show(void*, const fw::DialogRequest&, fw::DialogCallback) override {}
    } dropping;
    test::FakeAppHandle app;
    std::optional<Result<Json>> outcome;
    files::pick_directory(app, dropping, [&](Result<Json> r) { outcome.emplace(std::move(r)); });
    app.drain();
    ASSERT_TRUE(outcome);
    // A request dropped without an answer must end as an error, otherwise the page that asked
    // would wait without end.
    ASSERT_FALSE(*outcome);
    EXPECT_THAT(outcome->error(), StartsWith("目录选择失败: "));
}

TEST(DirectoryDialog, TheTaskFormWaitsForTheMainThread)
{
    test::FakeAppHandle app;
    fw::ScriptedDialogs dialogs;
    dialogs.push_answer("/picked");
    std::optional<Result<Json>> outcome;
    // This form blocks until the dialog is answered, so it needs a thread of its own while the
    // test thread plays the main thread.
    std::thread worker([&] { outcome.emplace(files::open_directory_dialog(app, dialogs)); });
    // The worker's request is run by a drain on this thread. Joining without this loop would leave
    // both threads waiting for each other.
    while (dialogs.requests().empty())
        app.drain();
    worker.join();
    // Read only after the join, so the optional needs no lock.
    ASSERT_TRUE(outcome && *outcome);
    EXPECT_EQ(outcome->value(), "/picked");
}

TEST(DeviceId, MatchesVectorsComputedElsewhere)
{
    // SHA-256 over the salt and the seed, version and variant bits set (computed outside this program).
    struct Case {
        const char* seed;
        const char* id;
    };
    for (const Case& c : {Case{"", "4a1896df-8cd8-4c4f-9b92-8e66a40c613b"},
                          Case{"0123456789abcdef0123456789abcdef", "4cbada13-4c25-4f2c-9658-7ba633a84cca"},
                          Case{"vol:0000ABCD", "6e91ec3a-e44b-4c4f-9465-05245d6cbcfa"},
                          Case{"中文种子", "73df428a-cdc4-42a5-b5cf-d99fcae2f355"}}) {
        std::string id = files::format_device_id(c.seed);
        EXPECT_EQ(id, c.id) << c.seed;
        // In the 8-4-4-4-12 layout, character 14 opens the third group and holds the version, and
        // character 19 opens the fourth. There the two top bits are fixed at binary 10, which
        // leaves the digits 8, 9, a and b.
        EXPECT_EQ(id[14], '4');
        EXPECT_NE(std::string("89ab").find(id[19]), std::string::npos);
    }
}

TEST(DeviceId, TakesTheFirstSourceThatYieldsASeed)
{
    TempFolder dir;
    test::FakeMachineIdentity machine;
    test::FakeClock clock;  // system time 1,700,000,000 s after 1970

    // The installation identifier wins and the application-data folder plays no part.
    machine.guid = "  0123456789abcdef0123456789abcdef\n";
    machine.serial = 0xABCD;
    EXPECT_EQ(files::device_id_seed(machine, "", 1, clock), "0123456789abcdef0123456789abcdef");
    EXPECT_EQ(files::device_id_seed(machine, dir.path, 1, clock), "0123456789abcdef0123456789abcdef");
    EXPECT_FALSE(fs::exists(dir.path / "device.id"));

    // A blank identifier: the volume serial, as eight upper-case hexadecimal digits.
    machine.guid = "   ";
    // 0xABCD is padded with zeros to eight digits.
    EXPECT_EQ(files::device_id_seed(machine, dir.path, 1, clock), "vol:0000ABCD");

    // No serial (or zero) and no application-data folder: a value for this run only.
    machine.guid.reset();
    machine.serial = 0;
    // The seed is itself a formatted id here, not the bare text "pid:4242", so the device id
    // checked next has been through format_device_id twice.
    EXPECT_EQ(files::device_id_seed(machine, "", 4242, clock), files::format_device_id("pid:4242"));
    EXPECT_EQ(files::format_device_id(files::device_id_seed(machine, "", 4242, clock)),
              "0430ca83-4655-4624-b12c-0a7a0ff2e4d4");

    // Then the seed file: written on the first run with the time and process id ...
    machine.serial.reset();
    fs::path data = dir.path / "data";
    std::string first = files::device_id_seed(machine, data, 4242, clock);
    // The number is the clock in steps of 100 ns since 1601: (1,700,000,000 + 11,644,473,600) s
    // times 10,000,000.
    EXPECT_EQ(first, "62a9cfaf-4f47-44a5-879f-48a63bc844aa");  // format_device_id("133444736000000000:4242")
    EXPECT_EQ(read_all(data / "device.id"), first);
    // ... and read back by later runs, trimmed.
    std::ofstream(data / "device.id") << "  " << first << "\n";
    clock.advance(1h);
    // The clock is an hour on and the process id is another, so a new seed would differ. An equal
    // one can only have come from the file.
    EXPECT_EQ(files::device_id_seed(machine, data, 999, clock), first);

    // Deleted (or unreadable as text), a new seed replaces it.
    fs::remove(data / "device.id");
    std::string second = files::device_id_seed(machine, data, 999, clock);
    EXPECT_NE(second, first);
    // These two bytes are not valid UTF-8, so the file counts as holding no seed and is written
    // anew.
    std::ofstream(data / "device.id", std::ios::trunc) << std::string("\xff\xfe", 2);
    std::string third = files::device_id_seed(machine, data, 999, clock);
    EXPECT_EQ(read_all(data / "device.id"), third);
    EXPECT_EQ(third, second);  // same time and process id, same new seed
}

TEST(DeviceId, IsComputedOnceEvenWhenCalledTogether)
{
    // The first computation holds on until every caller is at the door, so the others ask
    // while it is still running.
    files::DeviceIdentity identity;
    constexpr int callers = 6;
    std::mutex mutex;
    std::condition_variable changed;
    int at_door = 0;
    std::atomic<int> computed{0};
    // Numbers its runs, so a second computation would show up as "id-2". The limit of ten seconds
    // lets the test go on if some caller does not arrive.
    auto compute = [&] {
        int n = ++computed;
        std::unique_lock lock(mutex);
        changed.wait_for(lock, 10s, [&] { return at_door == callers; });
        return "id-" + std::to_string(n);
    };
    std::vector<std::string> ids(callers);
    std::vector<std::thread> threads;
    for (int i = 0; i < callers; ++i) {
        // The index is copied because the loop changes it while threads start. Each thread writes
        // its own element, so the results need no lock.
        threads.emplace_back([&, i] {
            {
                // The lock covers the count alone. Held during get, it would block the
                // computation, which takes the same mutex.
                std::lock_guard lock(mutex);
                ++at_door;
            }
            changed.notify_all();
            ids[i] = identity.get(compute);
        });
    }
    for (auto& t : threads)
        t.join();
    EXPECT_EQ(computed.load(), 1);
    EXPECT_EQ(ids, std::vector<std::string>(callers, "id-1"));
}

TEST(SystemCommands, GetDeviceIdRepliesTheSameTextThroughTheDispatcher)
{
    test::TestContext test;
    // A fixed identifier makes the expected reply independent of the machine running the test.
    test.platform.machine.guid = "fixed-machine";
    const auto* spec = core::find_command("get_device_id");
    ASSERT_TRUE(spec);
    auto first = core::Dispatcher::run_body(*spec, test.context, Json::object());
    auto second = core::Dispatcher::run_body(*spec, test.context, Json::object());
    ASSERT_TRUE(first && second);
    EXPECT_EQ(first.value(), second.value());
    // The installation identifier is the seed.
    EXPECT_EQ(first.value(), files::format_device_id("fixed-machine"));
}

}  // namespace
