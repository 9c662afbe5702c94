// The single-instance channel between real processes: what a killed first instance leaves
// behind, who may hand the first instance a command line, and a client that never finishes.
#include <gtest/gtest.h>

#include <glib.h>
#include <fcntl.h>
#include <signal.h>
#include <sys/file.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <sys/un.h>
#include <sys/wait.h>
#include <unistd.h>

#include <atomic>
#include <chrono>
#include <cstring>
#include <filesystem>
#include <functional>
#include <thread>

#include "framework/single_instance.hpp"
#include "main_loop.hpp"
#include "temp_dir.hpp"

using namespace norva;
using test::pump_until;
using namespace std::chrono_literals;
namespace fs = std::filesystem;

namespace {

constexpr const char* identifier = "com.norva.test";

// Each test gets its own runtime folder.
class SingleInstanceChannel : public ::testing::Test {
protected:
    void SetUp() override { g_setenv("XDG_RUNTIME_DIR", dir.path().c_str(), TRUE); }

    // Forwards `file` from a separate process. Returns the child's exit status: 0 when it
    // handed its message over.
    static int forward_from_child(const std::string& file)
    {
        pid_t child = ::fork();
        if (child == 0) {
            ::alarm(10);  // a child that hangs ends, and the test reports it instead of waiting
            fw::SingleInstance other(identifier);
            auto outcome = other.acquire_or_forward({"/work", {"norva", file}});
            ::_exit(outcome == fw::SingleInstance::Outcome::Forwarded ? 0 : 1);
        }
        int status = 0;
        ::waitpid(child, &status, 0);
        // A child ended by a signal answers 128 + the signal, never the caller's "not yet" (-1).
        return WIFEXITED(status) ? WEXITSTATUS(status) : 128 + WTERMSIG(status);
    }

    test::TempDir dir;
    std::vector<std::string> received;
};

TEST_F(SingleInstanceChannel, StartsOverTheLockAndSocketOfAKilledInstance)
{
    int ready[2];
    ASSERT_EQ(::pipe(ready), 0);
    pid_t first = ::fork();
    if (first == 0) {
        fw::SingleInstance instance(identifier);
        char ok = instance.acquire_or_forward({"/", {"norva"}}) == fw::SingleInstance::Outcome::First ? '1' : '0';
        (void)!::write(ready[1], &ok, 1);
        ::pause();
        ::_exit(0);
    }
    char ok = 0;
    ASSERT_EQ(::read(ready[0], &ok, 1), 1);
    ASSERT_EQ(ok, '1');
    ::kill(first, SIGKILL);
    ::waitpid(first, nullptr, 0);
    ::close(ready[0]);
    ::close(ready[1]);

    fw::SingleInstance instance(identifier);
    ASSERT_TRUE(fs::exists(instance.lock_path()));
    ASSERT_TRUE(fs::is_socket(instance.socket_path())) << "the killed instance left its socket";
    ASSERT_EQ(instance.acquire_or_forward({"/", {"norva"}}), fw::SingleInstance::Outcome::First);
    instance.listen([this](fw::SecondLaunch launch) { received.push_back(launch.args.back()); });

    std::atomic<int> status{-1};
    std::thread later([&] { status = forward_from_child("after.md"); });
    EXPECT_TRUE(pump_until([&] { return !received.empty(); }));
    later.join();
    EXPECT_EQ(status, 0);
    EXPECT_EQ(received, std::vector<std::string>{"after.md"});
}

TEST_F(SingleInstanceChannel, TakesCommandLinesFromTheSameUserOnly)
{
    if (::getuid() != 0)
        GTEST_SKIP() << "starting a process as another user needs root";
    // Another user may reach the socket; only the peer check keeps it out.
    ::chmod(dir.path().c_str(), 0755);
    fw::SingleInstance instance(identifier);
    ASSERT_EQ(instance.acquire_or_forward({"/", {"norva"}}), fw::SingleInstance::Outcome::First);
    ::chmod(instance.socket_path().c_str(), 0777);
    instance.listen([this](fw::SecondLaunch launch) { received.push_back(launch.args.back()); });

    // The other user's process connects and writes a well-formed launch; the first instance
    // may close the connection before the last byte (then the write fails), which is fine.
    std::atomic<int> foreign{-1};
    std::thread other_user([&] {
        pid_t child = ::fork();
        if (child == 0) {
            ::alarm(10);
            if (::setgid(65534) != 0 || ::setuid(65534) != 0)
                ::_exit(3);
            int fd = ::socket(AF_UNIX, SOCK_STREAM, 0);
            sockaddr_un addr{};
            addr.sun_family = AF_UNIX;
            std::strncpy(addr.sun_path, instance.socket_path().c_str(), sizeof addr.sun_path - 1);
            if (::connect(fd, reinterpret_cast<sockaddr*>(&addr), sizeof addr) != 0)
                ::_exit(1);
            std::string message = fw::encode_second_launch({"/work", {"norva", "from-nobody.md"}});
            (void)!::send(fd, message.data(), message.size(), MSG_NOSIGNAL);
            ::_exit(0);
        }
        int status = 0;
        ::waitpid(child, &status, 0);
        foreign = WIFEXITED(status) ? WEXITSTATUS(status) : 128 + WTERMSIG(status);
    });
    EXPECT_TRUE(pump_until([&] { return foreign != -1; }, 20s));
    other_user.join();
    ASSERT_EQ(foreign, 0) << "the other user's process could not reach the socket";

    // A later launch of our own is handled after the foreign one.
    std::atomic<int> own{-1};
    std::thread same_user([&] { own = forward_from_child("own.md"); });
    EXPECT_TRUE(pump_until([&] { return !received.empty(); }));
    same_user.join();
    EXPECT_EQ(own, 0);
    EXPECT_EQ(received, std::vector<std::string>{"own.md"});
}

TEST_F(SingleInstanceChannel, AHandOverTheFirstInstanceCutsShortFailsWithoutEndingTheLaunch)
{
    // A first instance that holds the lock and closes every connection at once.
    std::string lock_path = (fs::path(dir.path()) / (std::string(identifier) + "-sim.lock")).string();
    int lock = ::open(lock_path.c_str(), O_RDWR | O_CREAT | O_CLOEXEC, 0600);
    ASSERT_EQ(::flock(lock, LOCK_EX | LOCK_NB), 0);
    int server = ::socket(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0);
    sockaddr_un addr{};
    addr.sun_family = AF_UNIX;
    std::string socket_path = (fs::path(dir.path()) / (std::string(identifier) + "-siw.sock")).string();
    std::strncpy(addr.sun_path, socket_path.c_str(), sizeof addr.sun_path - 1);
    ASSERT_EQ(::bind(server, reinterpret_cast<sockaddr*>(&addr), sizeof addr), 0);
    ASSERT_EQ(::listen(server, 8), 0);
    std::thread closer([&] { ::close(::accept(server, nullptr, nullptr)); });

    // More than the socket takes before the other end reads: the write meets the closed end.
    int status = forward_from_child(std::string(4 << 20, 'x'));
    closer.join();
    ::close(server);
    ::close(lock);
    EXPECT_EQ(status, 1) << "the second launch ended with status " << status << " (141: SIGPIPE)";
}

TEST_F(SingleInstanceChannel, AClientThatNeverFinishesHoldsNothingUp)
{
    fw::SingleInstance instance(identifier);
    ASSERT_EQ(instance.acquire_or_forward({"/", {"norva"}}), fw::SingleInstance::Outcome::First);
    instance.listen([this](fw::SecondLaunch launch) { received.push_back(launch.args.back()); });

    // A client that sends a byte now and then and never ends its message.
    std::atomic<bool> trickling{true};
    std::atomic<bool> connected{false};
    std::atomic<int> sent{0};
    std::thread slow([&] {
        int fd = ::socket(AF_UNIX, SOCK_STREAM, 0);
        sockaddr_un addr{};
        addr.sun_family = AF_UNIX;
        std::strncpy(addr.sun_path, instance.socket_path().c_str(), sizeof addr.sun_path - 1);
        if (::connect(fd, reinterpret_cast<sockaddr*>(&addr), sizeof addr) == 0) {
            for (int i = 0; i < 30; ++i) {
                if (::send(fd, "x", 1, MSG_NOSIGNAL) != 1)
                    break;
                ++sent;
                connected = true;
                std::this_thread::sleep_for(100ms);
            }
        }
        trickling = false;
        ::close(fd);
    });
    // The slow client connects first, so the listener takes it first.
    ASSERT_TRUE(pump_until([&] { return connected.load(); }));

    std::atomic<int> status{-1};
    std::thread launch([&] { status = forward_from_child("meanwhile.md"); });
    EXPECT_TRUE(pump_until([&] { return !received.empty(); }, 20s));
    EXPECT_TRUE(trickling) << "the launch was read only after the slow client had ended";
    // The slow client is dropped after its time limit: its later sends fail.
    EXPECT_TRUE(pump_until([&] { return !trickling.load(); }, 20s));
    EXPECT_LT(sent.load(), 30) << "a client that never finishes was never dropped";
    launch.join();
    slow.join();
    EXPECT_EQ(received, std::vector<std::string>{"meanwhile.md"});
}

}  // namespace
