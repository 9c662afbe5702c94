/*
 * Provides the Linux side of the platform services: facts about the process and the machine, the
 * environment, and the starting of child processes. Most calls ask the system afresh; the
 * temporary folder is the state kept between calls, made on first use and guarded by a mutex.
 * Child processes either start detached in a session of their own or go through run, which feeds
 * and drains their pipes until they end. The background variant is run on a separate thread with
 * its result dropped.
 */
#include "platform/services.hpp"
#include "platform/whole_file.hpp"

#include <fcntl.h>
#include <poll.h>
#include <spawn.h>
#include <sys/stat.h>
#include <sys/statvfs.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cerrno>
#include <cstdlib>
#include <cstring>
#include <mutex>
#include <thread>

#include <glib.h>

extern char** environ;

namespace norva::platform {

std::optional<std::filesystem::path> exe_dir(ProcessInfo& process)
{
    auto path = process.exe_path();
    // A bare file name has no parent, and the root is its own parent; neither gives a usable
    // folder.
    if (!path || !path->has_parent_path() || path->parent_path() == *path)
        return std::nullopt;
    return path->parent_path();
}

std::optional<mode_t> exe_mode(ProcessInfo& process)
{
    auto path = process.exe_path();
    struct stat info {};
    if (!path || ::stat(path->c_str(), &info) != 0)
        return std::nullopt;
    // Drops the file type and keeps the permission and special bits: 0100755 becomes 0755.
    return info.st_mode & 07777;
}

SysResult<std::filesystem::path> LinuxProcessInfo::exe_path()
{
    std::error_code ec;
    auto path = std::filesystem::read_symlink("/proc/self/exe", ec);
    if (ec)
        return SystemError{ec.value()};
    return path;
}

uint32_t LinuxProcessInfo::pid() { return static_cast<uint32_t>(::getpid()); }

SysResult<std::filesystem::path> LinuxProcessInfo::temp_dir()
{
    std::lock_guard lock(m_temp_mutex);
    // Later calls return the same folder until remove_temp_dir forgets it.
    if (m_temp)
        return *m_temp;
    std::string pattern = (std::filesystem::path(g_get_tmp_dir()) / ("norva-" + std::to_string(::getpid()) + "-XXXXXX")).string();
    // mkdtemp writes the chosen name over the X characters, so pattern holds the real path
    // afterwards.
    if (!::mkdtemp(pattern.data()))  // mkdtemp creates the folder with mode 0700
        return last_system_error();
    m_temp = pattern;
    return *m_temp;
}

void LinuxProcessInfo::remove_temp_dir()
{
    std::lock_guard lock(m_temp_mutex);
    if (!m_temp)
        return;
    std::error_code ignored;
    std::filesystem::remove_all(*m_temp, ignored);
    // A later temp_dir call then makes a new folder instead of returning the removed one.
    m_temp.reset();
}

std::optional<std::string> LinuxEnvironment::get(const std::string& name)
{
    if (const char* value = std::getenv(name.c_str()))
        return std::string(value);
    // Falls back to HOME only when USERPROFILE itself is unset; a variable set to an empty text is
    // returned as such.
    if (name == "USERPROFILE") {
        if (const char* home = std::getenv("HOME"))
            return std::string(home);
    }
    return std::nullopt;
}

bool LinuxElevation::is_elevated() { return ::geteuid() == 0; }

void SystemClock::sleep_for(std::chrono::milliseconds duration) { std::this_thread::sleep_for(duration); }

namespace {

struct Pipe {
    int fd[2] = {-1, -1};
    // Closes whatever ends are still open, which covers the early returns in run.
    ~Pipe()
    {
        for (int f : fd) {
            if (f >= 0)
                ::close(f);
        }
    }
    void close_end(int i)
    {
        if (fd[i] >= 0)
            ::close(fd[i]);
        // Marks the end as closed, so that the destructor skips it and poll ignores it.
        fd[i] = -1;
    }
};

}  // namespace

SysResult<void> LinuxChildProcesses::start_detached(const std::string& program, const std::vector<std::string>& args)
{
    std::vector<char*> argv;
    argv.push_back(const_cast<char*>(program.c_str()));
    for (const auto& arg : args)
        argv.push_back(const_cast<char*>(arg.c_str()));
    argv.push_back(nullptr);

    posix_spawnattr_t attr;
    posix_spawnattr_init(&attr);
    // A session of its own detaches the child from this process's terminal and its hang-up signal.
    posix_spawnattr_setflags(&attr, POSIX_SPAWN_SETSID);
    pid_t child = 0;
    // Takes the program as a path, with no search in PATH, unlike run. The error comes back as the
    // return value, not in errno.
    int rc = ::posix_spawn(&child, program.c_str(), nullptr, &attr, argv.data(), environ);
    posix_spawnattr_destroy(&attr);
    if (rc != 0)
        return SystemError{rc};
    return {};
}

void LinuxChildProcesses::run_in_background(const std::string& program, const std::vector<std::string>& args)
{
    // Program and arguments are copied because the thread may outlive the caller's strings. This
    // object is not copied and must live until the run has ended.
    std::thread([this, program, args] {
        // Shared by all instances, so background runs do not overlap.
        static std::mutex one_at_a_time;
        std::lock_guard lock(one_at_a_time);
        (void)run(program, args);
    }).detach();
}

SysResult<ChildOutput> LinuxChildProcesses::run(const std::string& program, const std::vector<std::string>& args,
                                                const std::string& input)
{
    Pipe in, out, err;
    // Close-on-exec keeps the original descriptors out of the child; the copies made by dup2 below
    // stay open there as its standard streams.
    if (::pipe2(in.fd, O_CLOEXEC) != 0 || ::pipe2(out.fd, O_CLOEXEC) != 0 || ::pipe2(err.fd, O_CLOEXEC) != 0)
        return last_system_error();

    posix_spawn_file_actions_t actions;
    posix_spawn_file_actions_init(&actions);
    posix_spawn_file_actions_adddup2(&actions, in.fd[0], 0);
    posix_spawn_file_actions_adddup2(&actions, out.fd[1], 1);
    posix_spawn_file_actions_adddup2(&actions, err.fd[1], 2);

    std::vector<char*> argv;
    argv.push_back(const_cast<char*>(program.c_str()));
    for (const auto& arg : args)
        argv.push_back(const_cast<char*>(arg.c_str()));
    argv.push_back(nullptr);

    pid_t child = 0;
    int rc = ::posix_spawnp(&child, program.c_str(), &actions, nullptr, argv.data(), environ);
    posix_spawn_file_actions_destroy(&actions);
    if (rc != 0)
        return SystemError{rc};
    // The child's ends must be closed here: while this process held a write end of an output pipe,
    // reading it would never reach the end and the loop would not finish.
    in.close_end(0);
    out.close_end(1);
    err.close_end(1);

    // Feed the input and drain both outputs together.
    ChildOutput result;
    // An empty input closes the pipe at once, so the child reads end of file. Otherwise writes
    // must not block: the child could be waiting for its output to be drained while this side
    // waits for it to read.
    size_t written = 0;
    if (input.empty())
        in.close_end(1);
    else
        ::fcntl(in.fd[1], F_SETFL, O_NONBLOCK);
    while (out.fd[0] >= 0 || err.fd[0] >= 0 || in.fd[1] >= 0) {
        pollfd fds[3] = {{out.fd[0], POLLIN, 0}, {err.fd[0], POLLIN, 0}, {in.fd[1], POLLOUT, 0}};
        if (::poll(fds, 3, -1) < 0) {
            if (errno == EINTR)
                continue;
            break;
        }
        for (int i = 0; i < 2; ++i) {
            Pipe& pipe = i == 0 ? out : err;
            // A hang-up is still read, since data may be left in the pipe; only a read of 0 bytes
            // or a real error closes it.
            if (pipe.fd[0] < 0 || !(fds[i].revents & (POLLIN | POLLHUP | POLLERR)))
                continue;
            char buffer[16384];
            ssize_t n = ::read(pipe.fd[0], buffer, sizeof buffer);
            if (n > 0)
                (i == 0 ? result.out : result.err).append(buffer, static_cast<size_t>(n));
            else if (n == 0 || errno != EINTR)
                pipe.close_end(0);
        }
        if (in.fd[1] >= 0 && (fds[2].revents & (POLLOUT | POLLERR | POLLHUP))) {
            ssize_t n = ::write(in.fd[1], input.data() + written, input.size() - written);
            if (n > 0)
                written += static_cast<size_t>(n);
            // Closing after the last byte tells the child that its input is complete.
            if ((n < 0 && errno != EAGAIN && errno != EINTR) || written == input.size())
                in.close_end(1);
        }
    }

    int status = 0;
    while (::waitpid(child, &status, 0) < 0) {
        if (errno != EINTR)
            return last_system_error();
    }
    // Follows the shell's convention for signals: a child killed by signal 9 gives 128 + 9 = 137.
    result.exit_code = WIFEXITED(status) ? WEXITSTATUS(status) : 128 + WTERMSIG(status);
    return result;
}

std::optional<std::string> LinuxMachineIdentity::machine_guid()
{
    auto content = read_whole_file(m_machine_id_file.string());
    if (!content)
        return std::nullopt;
    const std::string& text = *content;
    size_t begin = text.find_first_not_of(" \t\r\n\v\f");
    // A blank file gives an empty text, while an unreadable one gives nothing.
    if (begin == std::string::npos)
        return std::string();
    size_t end = text.find_last_not_of(" \t\r\n\v\f");
    // For " abc\n" begin is 1 and end is 3, so 3 characters are kept: "abc".
    return text.substr(begin, end - begin + 1);
}

std::optional<uint32_t> LinuxMachineIdentity::volume_serial()
{
    struct statvfs info;
    if (::statvfs(m_volume_root.c_str(), &info) != 0)
        return std::nullopt;
    uint64_t fsid = info.f_fsid;
    // Folds the upper half into the lower, so both count: 0x0000000100000002 gives 1 ^ 2 = 3.
    return static_cast<uint32_t>(fsid ^ (fsid >> 32));
}

}  // namespace norva::platform
