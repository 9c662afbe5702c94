// Contract tests of the platform layer. The registry suite runs unchanged against the file
// store and the in-memory fake, so the fake that other tests rely on behaves like the store
// the program uses.
#include <gtest/gtest.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cerrno>
#include <filesystem>
#include <fstream>
#include <functional>
#include <memory>
#include <thread>

#include "platform/file_registry.hpp"
#include "platform/services.hpp"
#include "platform_fakes.hpp"

namespace fs = std::filesystem;
using namespace norva;
using platform::Hive;
using platform::RegType;
using platform::RegValue;

namespace {

// Gives a folder that exists and is empty. The process id in the name keeps test programs running
// side by side apart, and remove_all clears what an earlier process with the same id may have
// left. Calling it twice with one name in one process wipes the first caller's folder, and callers
// remove the folder themselves.
fs::path fresh_dir(const std::string& name)
{
    fs::path dir = fs::temp_directory_path() / ("norva-platform-" + name + "-" + std::to_string(::getpid()));
    fs::remove_all(dir);
    fs::create_directories(dir);
    return dir;
}

// One registry backend under test: the registry itself, another user of the same data
// (another process for the file store), and a way to make saves fail.
class Backend {
public:
    // The fixture deletes backends through a pointer to this base, so the destructor must be
    // virtual for FileBackend to remove its folder.
    virtual ~Backend() = default;
    virtual platform::Registry& registry() = 0;
    // Starts `work` against the same data from elsewhere; the returned wait() joins it and
    // tells whether `work` returned true.
    virtual std::function<bool()> start_elsewhere(std::function<bool(platform::Registry&)> work) = 0;
    // Every later save fails.
    virtual void break_saves() = 0;
};

// Here "elsewhere" is a forked child that opens its own registry on the same folder, so whatever
// it sees has gone through the files.
class FileBackend final : public Backend {
public:
    FileBackend() : m_dir(fresh_dir("registry")), m_registry(m_dir) {}
    // The body runs before the members are destroyed, so the folder goes while m_registry still
    // exists.
    ~FileBackend() override { fs::remove_all(m_dir); }
    platform::Registry& registry() override { return m_registry; }
    std::function<bool()> start_elsewhere(std::function<bool(platform::Registry&)> work) override
    {
        // The child gets a copy of the whole test, including anything `work` captured by
        // reference. Nothing it changes in memory reaches the parent; only the exit status does.
        pid_t child = ::fork();
        if (child == 0) {
            // A new registry is opened instead of using the copied m_registry, so the child starts
            // from the stored data. Leaving through _exit keeps the child from returning into the
            // test and from flushing copied output buffers a second time.
            platform::FileRegistry other(m_dir);
            ::_exit(work(other) ? 0 : 1);
        }
        // True only for a child that ended by itself with status 0; one killed by a signal counts
        // as a failure. The wait collects the child, so it gives a meaningful answer once.
        return [child] {
            int status = 0;
            return ::waitpid(child, &status, 0) == child && WIFEXITED(status) && WEXITSTATUS(status) == 0;
        };
    }
    // The blocked path is that of the current user's hive, so a test that needs failing saves has
    // to write to CurrentUser.
    void break_saves() override
    {
        // A folder where the temporary file must go: its creation fails.
        fs::create_directories(m_registry.temp_file(Hive::CurrentUser));
    }

private:
    // Declared before m_registry because members are built in this order and the registry is
    // constructed from this path.
    fs::path m_dir;
    platform::FileRegistry m_registry;
};

// Here "elsewhere" is a thread of the same process that works on a sibling of the fake registry.
class FakeBackend final : public Backend {
public:
    platform::Registry& registry() override { return m_registry; }
    std::function<bool()> start_elsewhere(std::function<bool(platform::Registry&)> work) override
    {
        // The registry, the result and the thread are held by shared pointers because both lambdas
        // need them after this method has returned, and because std::function needs a copyable
        // callable, which a lambda holding a std::thread directly is not.
        auto other = std::make_shared<test::FakeRegistry>(m_registry.sibling());
        auto ok = std::make_shared<bool>(false);
        auto thread = std::make_shared<std::thread>([=] { *ok = work(*other); });
        // The join orders the thread's write to *ok before the read here. It must be called
        // exactly once: destroying a thread that was never joined ends the program, and a second
        // join throws.
        return [=] {
            thread->join();
            return *ok;
        };
    }
    void break_saves() override
    {
        // The fake has no file to block, so each modifying operation is told to fail with EIO.
        // Reads are left out because the tests still look at the data afterwards. A new modifying
        // operation in the contract needs an entry here too.
        for (const char* op : {"create_key", "set_value", "delete_value", "delete_tree"})
            m_registry.fail(op, "", EIO);
    }

private:
    test::FakeRegistry m_registry;
};

// Each test runs once per name given to INSTANTIATE_TEST_SUITE_P, with a new fixture and so a new
// backend every time; tests can't see each other's keys.
class RegistryContract : public ::testing::TestWithParam<std::string> {
protected:
    void SetUp() override
    {
        // Any name other than "file" selects the fake, so another store needs its own branch here
        // as well as its name in the list below.
        if (GetParam() == "file")
            m_backend = std::make_unique<FileBackend>();
        else
            m_backend = std::make_unique<FakeBackend>();
    }
    platform::Registry& reg() { return m_backend->registry(); }
    std::unique_ptr<Backend> m_backend;
};

// Keeps the order of the values, so that a comparison checks the order of enumeration as well as
// the names.
std::vector<std::string> names_of(const std::vector<std::pair<std::string, RegValue>>& values)
{
    std::vector<std::string> names;
    for (const auto& [name, value] : values)
        names.push_back(name);
    return names;
}

TEST_P(RegistryContract, CreatesReadsAndEnumeratesWithNamesKeptAsWritten)
{
    // Only the deepest key is asked for; the calls that follow write to its parent, so create_key
    // must make the missing keys on the way.
    ASSERT_TRUE(reg().create_key(Hive::CurrentUser, "Software\\Norva\\Capabilities\\FileAssociations"));
    ASSERT_TRUE(reg().set_value(Hive::CurrentUser, "software\\NORVA\\capabilities", "ApplicationName",
                                RegValue::sz("Norva")));
    ASSERT_TRUE(reg().set_value(Hive::CurrentUser, "Software\\Norva\\Capabilities", "", RegValue::sz("default")));
    // Same name in another case replaces the value and keeps the first spelling.
    ASSERT_TRUE(reg().set_value(Hive::CurrentUser, "Software\\Norva\\Capabilities", "APPLICATIONNAME",
                                RegValue::sz("Norva 2")));
    // Creating an existing key in another case changes nothing.
    ASSERT_TRUE(reg().create_key(Hive::CurrentUser, "SOFTWARE\\norva"));

    auto value = reg().get_value(Hive::CurrentUser, "SOFTWARE\\Norva\\Capabilities", "applicationname");
    ASSERT_TRUE(value);
    EXPECT_EQ(value->as_text(), "Norva 2");
    auto values = reg().values(Hive::CurrentUser, "Software\\Norva\\Capabilities");
    ASSERT_TRUE(values);
    // "ApplicationName" was set first and still comes second, so values are not listed in the
    // order they were written. The later "APPLICATIONNAME" adds no third entry.
    EXPECT_EQ(names_of(*values), (std::vector<std::string>{"", "ApplicationName"}));

    auto software = reg().subkeys(Hive::CurrentUser, "software");
    ASSERT_TRUE(software);
    // Only direct children are listed. "Classes" was not created by this test: it belongs to the
    // keys a new store starts with.
    EXPECT_EQ(*software, (std::vector<std::string>{"Classes", "Norva"}));
    auto caps = reg().subkeys(Hive::CurrentUser, "Software\\Norva\\Capabilities");
    ASSERT_TRUE(caps);
    EXPECT_EQ(*caps, (std::vector<std::string>{"FileAssociations"}));

    // The hives are separate.
    EXPECT_EQ(reg().open_key(Hive::LocalMachine, "Software\\Norva").error().code, platform::error_not_found);
}

TEST_P(RegistryContract, KeepsEveryValueKind)
{
    const char* key = "Software\\Kinds";
    ASSERT_TRUE(reg().create_key(Hive::LocalMachine, key));
    // The initializers fill type, text, list of strings, number and bytes in that order, and each
    // kind sets only the field it uses.
    RegValue multi{RegType::MultiSz, {}, {"one", "two"}};
    RegValue expand{RegType::ExpandSz, "%HOME%\\x"};
    // All four bytes differ, so a value stored or read in the wrong byte order would come back as
    // 0x04030201 and fail the comparison.
    RegValue big{RegType::DwordBigEndian, {}, {}, 0x01020304};
    // 0 and 255 are bytes that a store treating binary data as text would lose: the first ends a C
    // string, the second never occurs in UTF-8.
    RegValue binary{RegType::Binary, {}, {}, 0, {0, 255, 7}};
    ASSERT_TRUE(reg().set_value(Hive::LocalMachine, key, "multi", multi));
    ASSERT_TRUE(reg().set_value(Hive::LocalMachine, key, "expand", expand));
    ASSERT_TRUE(reg().set_value(Hive::LocalMachine, key, "big", big));
    ASSERT_TRUE(reg().set_value(Hive::LocalMachine, key, "binary", binary));

    // Read back from elsewhere, so the file store's round trip through its file is covered.
    auto wait = m_backend->start_elsewhere([&](platform::Registry& other) {
        auto m = other.get_value(Hive::LocalMachine, key, "MULTI");
        auto e = other.get_value(Hive::LocalMachine, key, "expand");
        auto b = other.get_value(Hive::LocalMachine, key, "big");
        auto y = other.get_value(Hive::LocalMachine, key, "binary");
        // Everything is folded into one bool because an expectation failing inside the forked
        // child would not be counted by the parent. Besides equality it checks the conversions: a
        // list becomes text joined by newlines, "%HOME%" stays unexpanded, a number has no text
        // and binary data has no number.
        return m && *m == multi && m->as_text() == "one\ntwo" && e && *e == expand && e->as_text() == "%HOME%\\x" && b &&
               *b == big && b->as_number() == 0x01020304u && !b->as_text() && y && *y == binary && !y->as_number();
    });
    EXPECT_TRUE(wait());
}

TEST_P(RegistryContract, ReportsMissingKeysValuesAndMalformedPaths)
{
    const int not_found = platform::error_not_found;
    EXPECT_EQ(reg().open_key(Hive::CurrentUser, "Software\\Nothing").error().code, not_found);
    EXPECT_EQ(reg().subkeys(Hive::CurrentUser, "Software\\Nothing").error().code, not_found);
    EXPECT_EQ(reg().get_value(Hive::CurrentUser, "Software", "nothing").error().code, not_found);
    // Unlike create_key, set_value does not make a missing key.
    EXPECT_EQ(reg().set_value(Hive::CurrentUser, "Software\\Nothing", "v", RegValue::sz("x")).error().code, not_found);
    EXPECT_EQ(reg().delete_value(Hive::CurrentUser, "Software", "nothing").error().code, not_found);
    EXPECT_EQ(reg().delete_tree(Hive::CurrentUser, "Software\\Nothing").error().code, not_found);
    // A value lookup does not create the key it looked in.
    EXPECT_FALSE(reg().open_key(Hive::CurrentUser, "Software\\Nothing"));
    // The three paths have an empty part in the middle, at the start and at the end. They are
    // refused with EINVAL, which callers can tell apart from a key that is merely missing.
    for (const char* bad : {"Software\\\\Classes", "\\Software", "Software\\"})
        EXPECT_EQ(reg().create_key(Hive::CurrentUser, bad).error().code, EINVAL) << bad;
}

TEST_P(RegistryContract, DeletesWholeTreesAndSingleValues)
{
    ASSERT_TRUE(reg().create_key(Hive::CurrentUser, "Software\\Classes\\.md\\shell\\Norva\\command"));
    ASSERT_TRUE(reg().create_key(Hive::CurrentUser, "Software\\Classes\\.md\\shell\\Other"));
    ASSERT_TRUE(reg().set_value(Hive::CurrentUser, "Software\\Classes\\.md\\shell\\Norva\\command", "", RegValue::sz("x")));
    ASSERT_TRUE(reg().set_value(Hive::CurrentUser, "Software\\Classes\\.md", "", RegValue::sz("Norva.md")));

    // Written in another case than the keys were created in, since deletion must find keys the
    // same way lookups do. The neighbour "Other" and the parent "shell" have to survive.
    ASSERT_TRUE(reg().delete_tree(Hive::CurrentUser, "software\\classes\\.MD\\shell\\norva"));
    EXPECT_FALSE(reg().open_key(Hive::CurrentUser, "Software\\Classes\\.md\\shell\\Norva\\command"));
    EXPECT_FALSE(reg().open_key(Hive::CurrentUser, "Software\\Classes\\.md\\shell\\Norva"));
    EXPECT_EQ(*reg().subkeys(Hive::CurrentUser, "Software\\Classes\\.md\\shell"), std::vector<std::string>{"Other"});

    ASSERT_TRUE(reg().delete_value(Hive::CurrentUser, "Software\\Classes\\.md", ""));
    // The arrow needs a successful result, so this also checks that the key itself remains after
    // its last value is gone.
    EXPECT_TRUE(reg().values(Hive::CurrentUser, "Software\\Classes\\.md")->empty());
    // The hive itself cannot be deleted.
    EXPECT_FALSE(reg().delete_tree(Hive::CurrentUser, ""));
    EXPECT_TRUE(reg().open_key(Hive::CurrentUser, "Software"));
}

// Nothing is written before these checks: both stores must come with these keys and values already
// in place. The listing of Software in the first contract test counts on "Classes" from here.
TEST_P(RegistryContract, StartsWithTheKeysOfAFreshSystem)
{
    EXPECT_TRUE(reg().open_key(Hive::CurrentUser, "Software\\Classes"));
    EXPECT_TRUE(reg().open_key(Hive::LocalMachine, "SOFTWARE\\Microsoft\\Windows\\CurrentVersion\\Uninstall"));
    const char* policy = "SOFTWARE\\Microsoft\\Windows\\CurrentVersion\\Policies\\System";
    EXPECT_EQ(reg().get_value(Hive::LocalMachine, policy, "EnableLUA")->as_number(), 1u);
    EXPECT_EQ(reg().get_value(Hive::LocalMachine, policy, "ConsentPromptBehaviorAdmin")->as_number(), 5u);
}

TEST_P(RegistryContract, AFailedSaveLeavesTheHiveAsItWas)
{
    // These writes have to come before break_saves(), as they provide the state that must survive.
    ASSERT_TRUE(reg().create_key(Hive::CurrentUser, "Software\\Kept"));
    ASSERT_TRUE(reg().set_value(Hive::CurrentUser, "Software\\Kept", "v", RegValue::sz("old")));
    m_backend->break_saves();

    EXPECT_FALSE(reg().create_key(Hive::CurrentUser, "Software\\Lost"));
    EXPECT_FALSE(reg().set_value(Hive::CurrentUser, "Software\\Kept", "v", RegValue::sz("new")));
    EXPECT_FALSE(reg().delete_tree(Hive::CurrentUser, "Software\\Kept"));

    // Read from elsewhere, so the stored data is checked and not just what this registry holds in
    // memory. Finding "old" rules out both the overwrite and the deletion.
    auto wait = m_backend->start_elsewhere([](platform::Registry& other) {
        auto v = other.get_value(Hive::CurrentUser, "Software\\Kept", "v");
        return v && v->as_text() == "old" && !other.open_key(Hive::CurrentUser, "Software\\Lost");
    });
    EXPECT_TRUE(wait());
}

TEST_P(RegistryContract, AnotherProcessSeesChangesAndConcurrentWritersLoseNothing)
{
    auto wait = m_backend->start_elsewhere([](platform::Registry& other) {
        return other.create_key(Hive::CurrentUser, "Software\\FromOther").ok() &&
               other.set_value(Hive::CurrentUser, "Software\\FromOther", "n", RegValue::dword(7)).ok();
    });
    ASSERT_TRUE(wait());
    // This registry was opened before the other one wrote, so it may not answer from what it
    // loaded earlier.
    EXPECT_EQ(reg().get_value(Hive::CurrentUser, "software\\fromother", "N")->as_number(), 7u);

    // Two writers at once, each adding its own keys: every key arrives.
    constexpr int count = 40;
    auto writer = [](const std::string& prefix) {
        // The prefix is captured by value because the returned function outlives the argument it
        // was made from.
        return [prefix](platform::Registry& r) {
            for (int i = 0; i < count; ++i) {
                if (!r.create_key(Hive::CurrentUser, "Software\\Race\\" + prefix + std::to_string(i)))
                    return false;
            }
            return true;
        };
    };
    auto other = m_backend->start_elsewhere(writer("other"));
    // EXPECT is used instead of ASSERT so that a failure here still reaches other() below;
    // returning early would leave the thread or child unjoined.
    EXPECT_TRUE(writer("here")(reg()));
    EXPECT_TRUE(other());
    auto keys = reg().subkeys(Hive::CurrentUser, "Software\\Race");
    ASSERT_TRUE(keys);
    // 40 keys from each side make 80. If one writer saved over a state it had read before the
    // other's save, keys would be missing and the count would be lower.
    EXPECT_EQ(keys->size(), size_t(2 * count));
}

// The parameter becomes the end of the test's name, so a store name may hold only letters, digits
// and underscores.
INSTANTIATE_TEST_SUITE_P(Stores, RegistryContract, ::testing::Values("file", "fake"),
                         [](const auto& info) { return info.param; });

TEST(FileRegistry, KeepsOneFilePerHiveAndReportsADamagedFile)
{
    fs::path dir = fresh_dir("hives") / "nested";  // a missing folder is created
    platform::FileRegistry registry(dir);
    ASSERT_TRUE(registry.create_key(Hive::CurrentUser, "Software\\A"));
    ASSERT_TRUE(registry.create_key(Hive::LocalMachine, "SOFTWARE\\B"));
    EXPECT_TRUE(fs::is_regular_file(dir / "HKCU.json"));
    EXPECT_TRUE(fs::is_regular_file(dir / "HKLM.json"));
    // A successful save leaves no temporary file behind.
    EXPECT_FALSE(fs::exists(registry.temp_file(Hive::CurrentUser)));

    // The stream is a temporary that is closed at the end of this statement, so the damaged text
    // is on disk before the next line reads it.
    std::ofstream(dir / "HKCU.json") << "{ not json";
    // The same object used this hive successfully a moment ago, so it must look at the file again.
    // Damage is reported as EIO and not as a missing key, which a caller might answer by creating
    // the key.
    EXPECT_EQ(registry.open_key(Hive::CurrentUser, "Software").error().code, EIO);
    // Nothing overwrites the damaged file.
    EXPECT_FALSE(registry.create_key(Hive::CurrentUser, "Software\\C"));
    std::ifstream in(dir / "HKCU.json");
    EXPECT_EQ(std::string(std::istreambuf_iterator<char>(in), {}), "{ not json");
    // The registry's folder is nested inside the one fresh_dir made, so the parent is removed.
    fs::remove_all(dir.parent_path());
}

TEST(FileRegistry, FolderComesFromTheEnvironmentOnlyInAutomatedRuns)
{
    ::unsetenv("NORVA_REGISTRY_DIR");
    EXPECT_EQ(platform::registry_dir("/data/app", true), fs::path("/data/app/registry"));
    ::setenv("NORVA_REGISTRY_DIR", "/elsewhere/reg", 1);
    EXPECT_EQ(platform::registry_dir("/data/app", true), fs::path("/elsewhere/reg"));
    // The variable is still set here; with the flag off it is ignored and the folder under the
    // data folder is used.
    EXPECT_EQ(platform::registry_dir("/data/app", false), fs::path("/data/app/registry"));
    ::unsetenv("NORVA_REGISTRY_DIR");
}

TEST(SystemError, TextCarriesTheCode)
{
    EXPECT_EQ(platform::system_error_text(2), "No such file or directory (os error 2)");
    // 21 is the value of EISDIR on Linux, so the expected text is tied to that platform.
    EXPECT_EQ(platform::SystemError{EISDIR}.text(), "Is a directory (os error 21)");
}

TEST(ChildProcesses, ReadsBothPipesFullyAndFeedsInput)
{
    platform::LinuxChildProcesses children;
    // More on standard error than a pipe holds while standard output is still open.
    auto run = children.run("sh", {"-c", "head -c 300000 /dev/zero | tr '\\0' e >&2; cat; exit 3"}, "from stdin");
    ASSERT_TRUE(run);
    // A program that ran and exited with a code other than zero is still a successful run() with
    // that code in the result.
    EXPECT_EQ(run->exit_code, 3);
    // `cat` ends only when its input is closed, so run() must close the pipe after writing the
    // text or this would never return.
    EXPECT_EQ(run->out, "from stdin");
    // A Linux pipe holds 64 KiB by default, far less than 300000 bytes. Reading standard output to
    // its end first would leave the child blocked on standard error, with both sides waiting for
    // each other.
    EXPECT_EQ(run->err, std::string(300000, 'e'));

    // A program that can't be found is an error of run() itself, not a result with an exit code.
    auto missing = children.run("norva-no-such-program", {});
    ASSERT_FALSE(missing);
    EXPECT_EQ(missing.error().code, ENOENT);
}

TEST(ChildProcesses, BackgroundRunsReturnAtOnceAndRunOneAtATime)
{
    platform::LinuxChildProcesses children;
    auto dir = fs::temp_directory_path() / ("norva-background-" + std::to_string(::getpid()));
    fs::create_directories(dir);
    const auto log = (dir / "log").string();
    const auto gate = (dir / "gate").string();
    // Each run writes its start, waits until the test opens the gate, then writes its end.
    const std::string script = "echo start >> '" + log + "'; while [ ! -e '" + gate + "' ]; do sleep 0.01; done; echo end >> '" + log + "'";
    for (int i = 0; i < 3; ++i)
        children.run_in_background("sh", {"-c", script});
    // Joins the log's lines with blanks; a log that does not exist yet reads as empty text, which
    // the waiting loop below relies on.
    auto read_log = [&] {
        std::ifstream in(log);
        std::string all, line;
        while (std::getline(in, line))
            all += line + " ";
        return all;
    };
    // The calls came back while the first run still waits at the gate, and it holds the others:
    // runs side by side would all have started by now and wait at the gate together, and the
    // log's order below would show it.
    for (int i = 0; i < 500 && read_log().empty(); ++i)
        std::this_thread::sleep_for(std::chrono::milliseconds(10));
    EXPECT_EQ(read_log(), "start ");
    // The script only tests whether the gate exists, so an empty file is enough. It stays in
    // place, and the second and third runs pass without waiting.
    std::ofstream(gate) << "";
    // "start end " is 10 characters, so three finished runs make 30. The loop gives up after about
    // ten seconds and leaves the failure to the comparison below.
    for (int i = 0; i < 1000 && read_log().size() < 30; ++i)
        std::this_thread::sleep_for(std::chrono::milliseconds(10));
    EXPECT_EQ(read_log(), "start end start end start end ");
    fs::remove_all(dir);
}

std::optional<mode_t> info_mode(const fs::path& file)
{
    struct stat info {};
    if (::stat(file.c_str(), &info) != 0)
        return std::nullopt;
    // Keeps the permission bits with set-user-id, set-group-id and sticky and drops the file type:
    // 0100755 becomes 0755.
    return info.st_mode & 07777;
}

TEST(ProcessInfo, NamesThisProcessAndAPrivateTemporaryFolder)
{
    platform::LinuxProcessInfo process;
    auto exe = process.exe_path();
    ASSERT_TRUE(exe);
    // The test program must be built under this name for the check to hold.
    EXPECT_EQ(exe->filename(), "norva_tests");
    EXPECT_EQ(platform::exe_dir(process), exe->parent_path());
    EXPECT_EQ(process.pid(), static_cast<uint32_t>(::getpid()));

    auto temp = process.temp_dir();
    ASSERT_TRUE(temp);
    struct stat info {};
    ASSERT_EQ(::stat(temp->c_str(), &info), 0);
    EXPECT_TRUE(S_ISDIR(info.st_mode));
    // Exactly 0700: the owner has full access and nobody else has any.
    EXPECT_EQ(info.st_mode & 0777, 0700u);
    EXPECT_EQ(process.temp_dir().value(), *temp);  // one folder per process
    EXPECT_EQ(platform::exe_mode(process), info_mode(*exe));

    // Removed with what it holds; a later request makes a new one.
    std::ofstream(*temp / "inside.txt") << "x";
    process.remove_temp_dir();
    EXPECT_FALSE(fs::exists(*temp));
    // After the removal the object must forget the old path, or this request would return a folder
    // that is gone.
    auto again = process.temp_dir();
    ASSERT_TRUE(again);
    EXPECT_TRUE(fs::is_directory(*again));
    process.remove_temp_dir();
    EXPECT_FALSE(fs::exists(*again));

    test::FakeProcessInfo unknown;
    EXPECT_FALSE(platform::exe_dir(unknown));
    // The standard library gives "/" as the parent of "/", so exe_dir has to recognise this case
    // itself to report no folder.
    unknown.exe = "/";
    EXPECT_FALSE(platform::exe_dir(unknown));
}

TEST(Environment, UserProfileFallsBackToHome)
{
    platform::LinuxEnvironment env;
    const char* saved = std::getenv("USERPROFILE");
    // Copied at once because the pointer from getenv may stop being valid when the environment
    // changes. Further down `saved` is only compared with null.
    std::string kept = saved ? saved : "";
    std::string home = std::getenv("HOME") ? std::getenv("HOME") : "/root";
    ::unsetenv("USERPROFILE");
    ::setenv("HOME", "/home/someone", 1);
    EXPECT_EQ(env.get("USERPROFILE"), "/home/someone");
    ::setenv("USERPROFILE", "/profile", 1);
    EXPECT_EQ(env.get("USERPROFILE"), "/profile");
    EXPECT_FALSE(env.get("NORVA_SURELY_UNSET_VARIABLE"));
    // An unset variable is restored as unset, not as empty, so that later tests find the
    // environment they would have had.
    if (saved)
        ::setenv("USERPROFILE", kept.c_str(), 1);
    else
        ::unsetenv("USERPROFILE");
    ::setenv("HOME", home.c_str(), 1);
}

TEST(MachineIdentity, ReadsTheTrimmedMachineIdAndTheRootVolume)
{
    fs::path dir = fresh_dir("machine");
    std::ofstream(dir / "machine-id") << "  0123abcd\n";
    platform::LinuxMachineIdentity identity(dir / "machine-id", dir);
    EXPECT_EQ(identity.machine_guid(), "0123abcd");
    // The serial depends on the machine running the test, so only its presence is checked.
    EXPECT_TRUE(identity.volume_serial());

    platform::LinuxMachineIdentity missing(dir / "absent", dir / "absent");
    EXPECT_FALSE(missing.machine_guid());
    EXPECT_FALSE(missing.volume_serial());

    // A folder where the machine id is expected gives no id.
    platform::LinuxMachineIdentity folder(dir, dir);
    EXPECT_FALSE(folder.machine_guid());
    fs::remove_all(dir);
}

}  // namespace
