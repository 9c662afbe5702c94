/*
 * Keeps registry hives in JSON files that several processes can share. Each registry operation is
 * a small lambda on a RegistryTree, which read or write passes to with_hive; that makes the
 * folder, takes the lock, loads the tree and runs the lambda before the lock is released. No tree
 * outlives its call, so the files are the only shared state. A write also saves the changed tree
 * under the same lock, and a failing step ends the call with its SystemError.
 */
#include "platform/file_registry.hpp"

#include <fcntl.h>
#include <sys/file.h>
#include <unistd.h>

#include <cerrno>
#include <cstdlib>
#include <string>

#include "platform/whole_file.hpp"

namespace norva::platform {

namespace {

// An flock held for the life of the object.
class HiveLock {
public:
    // Opens a descriptor of its own; an flock belongs to the open file, so two threads of one
    // process exclude each other as well. The constructor cannot return a failure, so the caller
    // must check error() before touching the hive.
    HiveLock(const std::filesystem::path& file, bool exclusive)
    {
        m_fd = ::open(file.c_str(), O_RDWR | O_CREAT | O_CLOEXEC, 0644);
        if (m_fd < 0) {
            m_error = errno;
            return;
        }
        // A signal may interrupt the wait, which then simply starts again.
        while (::flock(m_fd, exclusive ? LOCK_EX : LOCK_SH) != 0) {
            if (errno != EINTR) {
                m_error = errno;
                return;
            }
        }
    }
    ~HiveLock()
    {
        if (m_fd >= 0)
            ::close(m_fd);  // closing releases the lock
    }
    // A copy would close the same descriptor a second time.
    HiveLock(const HiveLock&) = delete;
    HiveLock& operator=(const HiveLock&) = delete;

    int error() const { return m_error; }

private:
    int m_fd = -1;
    int m_error = 0;
};

SysResult<void> write_whole(const std::filesystem::path& file, const std::string& data)
{
    int fd = ::open(file.c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, 0644);
    if (fd < 0)
        return last_system_error();
    size_t done = 0;
    while (done < data.size()) {
        ssize_t n = ::write(fd, data.data() + done, data.size() - done);
        if (n < 0 && errno == EINTR)
            continue;
        if (n < 0) {
            // Taken before the close, which may change errno.
            SystemError error = last_system_error();
            ::close(fd);
            return error;
        }
        // A write may take fewer bytes than offered: with 4 of 10 taken, the next round offers the
        // remaining 6.
        done += static_cast<size_t>(n);
    }
    // The content must reach the disk before the caller renames the file into place, or a crash
    // could leave an incomplete hive under the final name.
    if (::fsync(fd) != 0 || ::close(fd) != 0)
        return last_system_error();
    return {};
}

SysResult<void> ensure_folder(const std::filesystem::path& folder)
{
    std::error_code ec;
    std::filesystem::create_directories(folder, ec);
    if (ec)
        return SystemError{ec.value()};
    return {};
}

}  // namespace

std::filesystem::path registry_dir(const std::filesystem::path& app_data_dir, bool automation)
{
    // The variable counts only in automated runs and only when it is not empty.
    if (const char* dir = std::getenv("NORVA_REGISTRY_DIR"); automation && dir && *dir)
        return dir;
    return app_data_dir / "registry";
}

std::filesystem::path FileRegistry::hive_file(Hive hive) const
{
    return m_folder / (std::string(hive_name(hive)) + ".json");
}

std::filesystem::path FileRegistry::temp_file(Hive hive) const
{
    return m_folder / (std::string(hive_name(hive)) + ".json.tmp");
}

namespace {

SysResult<RegistryTree> load_hive(const std::filesystem::path& file, Hive hive)
{
    auto data = read_whole_file(file);
    if (!data) {
        // The seeded tree exists in memory only; the file appears with the first successful write.
        if (data.error().code == ENOENT)
            return RegistryTree::seeded(hive);
        return SystemError{data.error().code};
    }
    // With exceptions turned off, broken text gives a discarded document.
    Json document = Json::parse(data.value(), nullptr, false);
    auto tree = document.is_discarded() ? std::nullopt : RegistryTree::from_json(document);
    if (!tree)
        return SystemError{EIO};  // a damaged file is reported, never replaced
    return std::move(*tree);
}

}  // namespace

template <class Op>
auto FileRegistry::with_hive(Hive hive, bool exclusive, Op op) -> decltype(op(std::declval<RegistryTree&>()))
{
    // The lock file lies in this folder, so even a read creates it first.
    if (auto made = ensure_folder(m_folder); !made)
        return made.error();
    // The lock has a file of its own because a save replaces the hive file: a lock on the old file
    // would not stop a process that opens the new one.
    HiveLock lock(m_folder / (std::string(hive_name(hive)) + ".lock"), exclusive);
    if (lock.error())
        return SystemError{lock.error()};
    auto tree = load_hive(hive_file(hive), hive);
    if (!tree)
        return tree.error();
    return op(tree.value());
}

template <class Op>
auto FileRegistry::read(Hive hive, Op op) -> decltype(op(std::declval<const RegistryTree&>()))
{
    // The const view keeps an operation under the shared lock from changing a tree that is not
    // saved.
    return with_hive(hive, false, [&](RegistryTree& tree) { return op(std::as_const(tree)); });
}

template <class Op>
SysResult<void> FileRegistry::write(Hive hive, Op op)
{
    return with_hive(hive, true, [&](RegistryTree& tree) -> SysResult<void> {
        // A refused change, such as deleting a missing value, leaves the file untouched.
        if (auto changed = op(tree); !changed)
            return changed;
        // Only one writer holds the lock, so the temporary name needs no uniqueness of its own.
        if (auto saved = write_whole(temp_file(hive), tree.to_json().dump(1)); !saved) {
            std::error_code ignored;
            // remove would also delete an empty folder, so a folder that happens to have this name
            // is spared.
            if (!std::filesystem::is_directory(temp_file(hive), ignored))
                std::filesystem::remove(temp_file(hive), ignored);
            return saved;
        }
        // Both names are in one folder, which lets the rename replace the hive in a single step.
        if (::rename(temp_file(hive).c_str(), hive_file(hive).c_str()) != 0)
            return last_system_error();
        return {};
    });
}

SysResult<void> FileRegistry::open_key(Hive hive, std::string_view path)
{
    return read(hive, [&](const RegistryTree& tree) { return tree.open_key(path); });
}

SysResult<void> FileRegistry::create_key(Hive hive, std::string_view path)
{
    return write(hive, [&](RegistryTree& tree) { return tree.create_key(path); });
}

SysResult<std::vector<std::string>> FileRegistry::subkeys(Hive hive, std::string_view path)
{
    return read(hive, [&](const RegistryTree& tree) { return tree.subkeys(path); });
}

SysResult<std::vector<std::pair<std::string, RegValue>>> FileRegistry::values(Hive hive, std::string_view path)
{
    return read(hive, [&](const RegistryTree& tree) { return tree.values(path); });
}

SysResult<RegValue> FileRegistry::get_value(Hive hive, std::string_view path, std::string_view name)
{
    return read(hive, [&](const RegistryTree& tree) { return tree.get_value(path, name); });
}

SysResult<void> FileRegistry::set_value(Hive hive, std::string_view path, std::string_view name, const RegValue& value)
{
    return write(hive, [&](RegistryTree& tree) { return tree.set_value(path, name, value); });
}

SysResult<void> FileRegistry::delete_value(Hive hive, std::string_view path, std::string_view name)
{
    return write(hive, [&](RegistryTree& tree) { return tree.delete_value(path, name); });
}

SysResult<void> FileRegistry::delete_tree(Hive hive, std::string_view path)
{
    return write(hive, [&](RegistryTree& tree) { return tree.delete_tree(path); });
}

}  // namespace norva::platform
