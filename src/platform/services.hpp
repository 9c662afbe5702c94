// Small operating-system facilities behind interfaces of their own, so that features use
// them as parameters and tests hand in fakes: the shell's association-changed notice,
// process facts, the environment, elevation, child processes, time and the machine's
// identity sources. The Linux implementations are in services.cpp.
#pragma once

#include <sys/types.h>

#include <atomic>
#include <chrono>
#include <cstdint>
#include <filesystem>
#include <mutex>
#include <optional>
#include <string>
#include <vector>

#include "platform/system_error.hpp"

namespace norva::platform {

// Tells the desktop shell that file associations changed. This desktop re-reads them on
// its own, so the Linux form only counts the notices (features and tests can see that one
// was sent).
class ShellNotifier {
public:
    virtual ~ShellNotifier() = default;
    virtual void association_changed() = 0;
    virtual int notices() const = 0;
};

class CountingShellNotifier final : public ShellNotifier {
public:
    void association_changed() override { ++m_notices; }
    int notices() const override { return m_notices; }

private:
    std::atomic<int> m_notices = 0;  // the first-run registration runs on a thread of its own
};

class ProcessInfo {
public:
    virtual ~ProcessInfo() = default;
    // The running executable's full path.
    virtual SysResult<std::filesystem::path> exe_path() = 0;
    virtual uint32_t pid() = 0;
    // A temporary folder of this process alone (created on first use, mode 0700).
    virtual SysResult<std::filesystem::path> temp_dir() = 0;
};

// The folder holding the running executable; nothing when the path is unknown or has no parent.
std::optional<std::filesystem::path> exe_dir(ProcessInfo& process);
// The running executable's permission bits; nothing when its file cannot be read.
std::optional<mode_t> exe_mode(ProcessInfo& process);

class Environment {
public:
    virtual ~Environment() = default;
    // A variable's value; nothing when it is not set.
    virtual std::optional<std::string> get(const std::string& name) = 0;
};

class Elevation {
public:
    virtual ~Elevation() = default;
    // Whether the process runs with administrator rights.
    virtual bool is_elevated() = 0;
};

struct ChildOutput {
    int exit_code = 0;  // 128 + the signal number when a signal ended the child
    std::string out;
    std::string err;
};

class ChildProcesses {
public:
    virtual ~ChildProcesses() = default;
    // Runs `program` (found on PATH when it has no "/") with `args`, feeds it `input` on
    // standard input, reads standard output and standard error to their ends (both at once,
    // so a child filling one pipe never stalls) and waits for it to end.
    virtual SysResult<ChildOutput> run(const std::string& program, const std::vector<std::string>& args,
                                       const std::string& input = {}) = 0;
    // Runs `program` as run() does, without input, on a thread of its own, and returns at once;
    // the outcome is dropped. Such runs go one at a time, so the one that runs last starts
    // after every change made before any of them was asked for (a tool that rescans a folder).
    virtual void run_in_background(const std::string& program, const std::vector<std::string>& args) = 0;
    // Starts `program` (a path) with `args` in a session of its own and does not wait for it:
    // it outlives this process. Replies once the program has been started.
    virtual SysResult<void> start_detached(const std::string& program, const std::vector<std::string>& args) = 0;
};

class Clock {
public:
    virtual ~Clock() = default;
    virtual std::chrono::steady_clock::time_point now() = 0;
    virtual std::chrono::system_clock::time_point system_now() = 0;
    virtual void sleep_for(std::chrono::milliseconds duration) = 0;
};

// Where the device identity's seed may come from.
class MachineIdentity {
public:
    virtual ~MachineIdentity() = default;
    // The installation's identifier (the machine id file here); nothing when unreadable.
    virtual std::optional<std::string> machine_guid() = 0;
    // The system volume's serial number (the root file system's identity here); nothing
    // when the system does not report one.
    virtual std::optional<uint32_t> volume_serial() = 0;
};

// ---- Linux implementations ----------------------------------------------------------

class LinuxProcessInfo final : public ProcessInfo {
public:
    SysResult<std::filesystem::path> exe_path() override;
    uint32_t pid() override;
    SysResult<std::filesystem::path> temp_dir() override;
    // Removes the temporary folder with everything in it (when one was made); the program
    // calls it as it ends.
    void remove_temp_dir();

private:
    std::mutex m_temp_mutex;  // the migration asks from a worker thread
    std::optional<std::filesystem::path> m_temp;
};

// The process environment. "USERPROFILE" (the user's home on the reference platform) falls
// back to HOME when it is not set.
class LinuxEnvironment final : public Environment {
public:
    std::optional<std::string> get(const std::string& name) override;
};

// Elevated means an effective user id of 0.
class LinuxElevation final : public Elevation {
public:
    bool is_elevated() override;
};

class LinuxChildProcesses final : public ChildProcesses {
public:
    SysResult<ChildOutput> run(const std::string& program, const std::vector<std::string>& args,
                               const std::string& input = {}) override;
    SysResult<void> start_detached(const std::string& program, const std::vector<std::string>& args) override;
    void run_in_background(const std::string& program, const std::vector<std::string>& args) override;
};

class SystemClock final : public Clock {
public:
    std::chrono::steady_clock::time_point now() override { return std::chrono::steady_clock::now(); }
    std::chrono::system_clock::time_point system_now() override { return std::chrono::system_clock::now(); }
    void sleep_for(std::chrono::milliseconds duration) override;
};

// machine_guid: the trimmed content of the machine id file (/etc/machine-id by default);
// volume_serial: the root file system's id folded to 32 bits.
class LinuxMachineIdentity final : public MachineIdentity {
public:
    explicit LinuxMachineIdentity(std::filesystem::path machine_id_file = "/etc/machine-id",
                                  std::filesystem::path volume_root = "/")
        : m_machine_id_file(std::move(machine_id_file)), m_volume_root(std::move(volume_root))
    {
    }
    std::optional<std::string> machine_guid() override;
    std::optional<uint32_t> volume_serial() override;

private:
    std::filesystem::path m_machine_id_file;
    std::filesystem::path m_volume_root;
};

}  // namespace norva::platform
