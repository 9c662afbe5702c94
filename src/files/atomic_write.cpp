#include "files/atomic_write.hpp"

#include <dirent.h>
#include <fcntl.h>
#include <glib.h>
#include <limits.h>
#include <stdlib.h>
#include <sys/file.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <mutex>
#include <utility>
#include <fmt/format.h>

#include "files/file_read.hpp"
#include "files/path_names.hpp"
#include "platform/whole_file.hpp"

namespace norva::files {

bool write_all(int fd, std::string_view bytes)
{
    while (!bytes.empty()) {
        const ssize_t n = ::write(fd, bytes.data(), bytes.size());
        if (n < 0) {
            if (errno == EINTR)
                continue;
            return false;
        }
        bytes.remove_prefix(static_cast<size_t>(n));
    }
    return true;
}

namespace {

int make_temporary_file(std::string& pattern) { return ::mkostemp(pattern.data(), O_CLOEXEC); }

bool may_write_file(const std::string& path) { return ::faccessat(AT_FDCWD, path.c_str(), W_OK, AT_EACCESS) == 0; }

// The process's file-creation mask, read without changing it: setting it to read it back
// would, for that moment, give files that other threads create the wrong mode. The kernel
// reports it in /proc/self/status; where that line is missing, the usual 022 is assumed.
mode_t current_umask()
{
    auto status = platform::read_whole_file("/proc/self/status", 1 << 20);
    if (status) {
        constexpr std::string_view key = "\nUmask:";
        const size_t at = status->find(key);
        if (at != std::string::npos) {
            mode_t mask = 0;
            size_t i = at + key.size();
            while (i < status->size() && ((*status)[i] == ' ' || (*status)[i] == '\t'))
                ++i;
            bool digits = false;
            for (; i < status->size() && (*status)[i] >= '0' && (*status)[i] <= '7'; ++i, digits = true)
                mask = static_cast<mode_t>(mask * 8 + ((*status)[i] - '0'));
            if (digits)
                return mask & 0777;
        }
    }
    return 0022;
}

constexpr std::string_view temporary_infix = ".norva-tmp-";
constexpr size_t temporary_suffix_length = 6;  // mkostemp's "XXXXXX"

// Calls `abandoned` for each regular file of the folder named `prefix` and six more characters
// whose lock can be taken, the file open and locked; then removes it. A save holds a lock on
// what it made until it ends, and the system drops the lock of a process that died: such a file
// belongs to no running save. Files are opened only when regular (never through a link) and
// never waited on.
template<typename Abandoned>
void remove_unlocked(const std::string& folder, std::string_view prefix, Abandoned abandoned)
{
    DIR* dir = ::opendir(folder.c_str());
    if (!dir)
        return;
    const int dir_fd = ::dirfd(dir);
    while (const dirent* ent = ::readdir(dir)) {
        const std::string_view entry = ent->d_name;
        if (entry.size() != prefix.size() + temporary_suffix_length || !entry.starts_with(prefix))
            continue;
        const int fd = ::openat(dir_fd, ent->d_name, O_RDONLY | O_CLOEXEC | O_NOFOLLOW | O_NONBLOCK);
        if (fd < 0)
            continue;
        struct stat st {};
        if (::fstat(fd, &st) == 0 && S_ISREG(st.st_mode) && ::flock(fd, LOCK_EX | LOCK_NB) == 0) {
            abandoned(fd, st);
            ::unlinkat(dir_fd, ent->d_name, 0);
        }
        ::close(fd);
    }
    ::closedir(dir);
}

// Removes the temporary files that killed saves of target left beside it.
void remove_abandoned_temporaries(const std::string& folder, const std::string& name)
{
    remove_unlocked(folder, "." + name + std::string(temporary_infix), [](int, const struct stat&) {});
}

std::mutex save_notes_mutex;
std::string save_notes_folder;  // guarded by save_notes_mutex

constexpr std::string_view save_note_prefix = "save-";

// Notes in the notes folder that a save of target is under way: the note holds the target's
// path and stays locked until the save ends. -1 when no note is kept or it cannot be made.
int note_save(const std::string& target, std::string& note)
{
    {
        std::lock_guard lock(save_notes_mutex);
        if (save_notes_folder.empty())
            return -1;
        note = join_path(save_notes_folder, std::string(save_note_prefix) + std::string(temporary_suffix_length, 'X'));
    }
    const int fd = ::mkostemp(note.data(), O_CLOEXEC);
    if (fd < 0) {
        note.clear();
        return -1;
    }
    if (::flock(fd, LOCK_EX | LOCK_NB) != 0 || !write_all(fd, target)) {
        ::unlink(note.c_str());
        ::close(fd);
        note.clear();
        return -1;
    }
    return fd;
}

// Makes the temporary file that a save writes beside target, locked while the save runs, after
// removing those of killed saves; its name goes to `made`. -1 and errno when it cannot be made
// (EINVAL for a path without a folder and a name).
int make_file_beside(const std::string& target, const WriteCalls& calls, std::string& made)
{
    const auto parent = lexical_parent(target);
    const auto name = file_name(target);
    if (!parent || !name) {
        errno = EINVAL;
        return -1;
    }
    const std::string folder = parent->empty() ? "." : *parent;
    remove_abandoned_temporaries(folder, *name);
    made = join_path(folder, "." + *name + std::string(temporary_infix) + std::string(temporary_suffix_length, 'X'));
    const int fd = calls.make_temporary(made);
    if (fd >= 0)
        (void)::flock(fd, LOCK_EX | LOCK_NB);
    return fd;
}

}  // namespace

void keep_save_notes_in(const std::string& folder)
{
    if (!folder.empty())
        (void)g_mkdir_with_parents(folder.c_str(), 0700);
    std::lock_guard lock(save_notes_mutex);
    save_notes_folder = folder;
}

void remove_temporaries_of_killed_saves(const std::string& folder)
{
    // A note of a save that no longer runs names the file it replaced; a path is never longer
    // than PATH_MAX, so a longer note is no note of ours and is only removed.
    remove_unlocked(folder, save_note_prefix, [](int fd, const struct stat& st) {
        if (st.st_size <= 0 || st.st_size > PATH_MAX)
            return;
        std::string target(static_cast<size_t>(st.st_size), '\0');
        if (::pread(fd, target.data(), target.size(), 0) != st.st_size)
            return;
        const auto parent = lexical_parent(target);
        const auto name = file_name(target);
        if (parent && name)
            remove_abandoned_temporaries(parent->empty() ? "." : *parent, *name);
    });
}

const WriteCalls& system_write_calls()
{
    static const WriteCalls calls{make_temporary_file, may_write_file};
    return calls;
}

PieceWrite::PieceWrite(PieceWrite&& other) noexcept
    : m_fd(std::exchange(other.m_fd, -1)),
      m_target(std::move(other.m_target)),
      m_temp(std::move(other.m_temp)),
      m_created(std::move(other.m_created)),
      m_old_exists(other.m_old_exists),
      m_note(std::move(other.m_note)),
      m_note_fd(std::exchange(other.m_note_fd, -1)),
      m_replacing(other.m_replacing),
      m_size(other.m_size)
{
}

PieceWrite& PieceWrite::operator=(PieceWrite&& other) noexcept
{
    if (this != &other) {
        abandon();
        m_fd = std::exchange(other.m_fd, -1);
        m_target = std::move(other.m_target);
        m_temp = std::move(other.m_temp);
        m_created = std::move(other.m_created);
        m_note = std::move(other.m_note);
        m_note_fd = std::exchange(other.m_note_fd, -1);
        m_old_exists = other.m_old_exists;
        m_replacing = other.m_replacing;
        m_size = other.m_size;
    }
    return *this;
}

// A failure once the old file is known says that it was left alone.
Error PieceWrite::failed(int error_number) const
{
    if (m_old_exists && m_replacing)
        return fail(fmt::format("{}{}", system_error_text(error_number), old_file_kept));
    return fail(system_error_text(error_number));
}

Result<PieceWrite> PieceWrite::begin_regular(const std::string& target, const WriteCalls& calls)
{
    if (target.find('\0') != std::string::npos)
        return fail(system_error_text(EINVAL));
    PieceWrite write;
    write.m_target = target;
    struct stat st {};
    write.m_old_exists = ::lstat(target.c_str(), &st) == 0;
    write.m_replacing = true;
    // A file the user may not write is not replaced, though its folder would allow it.
    if (write.m_old_exists && !calls.may_write(target))
        return write.failed(errno);

    // No temporary file (a full disk, no free inode, a folder that takes no new files): the
    // old file is never written in place, where a failure half-way would destroy it. The note
    // comes first, so that no temporary file is ever made without one.
    write.m_note_fd = note_save(target, write.m_note);
    write.m_fd = make_file_beside(target, calls, write.m_temp);
    if (write.m_fd < 0) {
        const int err = errno;
        write.m_temp.clear();  // only the pattern: nothing was made
        write.drop_note();
        return write.failed(err);
    }
    const mode_t mode = write.m_old_exists ? (st.st_mode & 07777) : (0666 & ~current_umask());
    if (::fchmod(write.m_fd, mode) != 0) {
        Error error = write.failed(errno);
        write.abandon();
        return error;
    }
    if (write.m_old_exists && (st.st_uid != ::geteuid() || st.st_gid != ::getegid()))
        (void)::fchown(write.m_fd, st.st_uid, st.st_gid);  // best effort: keep the owner where allowed
    return write;
}

Result<PieceWrite> PieceWrite::begin(const std::string& path, const WriteCalls& calls)
{
    if (path.find('\0') != std::string::npos)
        return fail(system_error_text(EINVAL));

    // Follow a symbolic link to the file it names, so the link itself survives the rename.
    std::string target = path;
    bool dangling = false;
    struct stat link_st {};
    if (::lstat(path.c_str(), &link_st) == 0 && S_ISLNK(link_st.st_mode)) {
        char resolved[PATH_MAX];
        if (::realpath(path.c_str(), resolved))
            target = resolved;
        else
            dangling = true;  // writing creates the link's target
    }

    struct stat st {};
    if (!dangling && !(::stat(target.c_str(), &st) == 0 && !S_ISREG(st.st_mode)))
        return begin_regular(target, calls);

    // Folders, devices, pipes and a dangling link's target are written in place: there is no
    // old content a temporary file could protect, and for a folder the system answers. The
    // open never waits for a pipe's reader.
    PieceWrite write;
    write.m_target = target;
    write.m_fd = ::open(target.c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC | O_NONBLOCK, 0666);
    if (write.m_fd < 0)
        return fail(system_error_text(errno));
    char created[PATH_MAX];
    if (dangling && ::realpath(path.c_str(), created))
        write.m_created = created;
    return write;
}

Result<void> PieceWrite::append(std::string_view bytes)
{
    if (m_fd < 0)
        return fail(system_error_text(EBADF));
    if (!write_all(m_fd, bytes)) {
        Error error = failed(errno);
        abandon();
        return error;
    }
    m_size += bytes.size();
    return {};
}

Result<void> PieceWrite::commit()
{
    if (m_fd < 0)
        return fail(system_error_text(EBADF));
    if (m_replacing && ::fsync(m_fd) != 0) {
        Error error = failed(errno);
        abandon();
        return error;
    }
    const int fd = std::exchange(m_fd, -1);
    if (::close(fd) != 0) {
        Error error = failed(errno);
        abandon();
        return error;
    }
    if (m_replacing && ::rename(m_temp.c_str(), m_target.c_str()) != 0) {
        Error error = failed(errno);
        abandon();
        return error;
    }
    m_temp.clear();
    m_created.clear();
    drop_note();
    return {};
}

void PieceWrite::abandon()
{
    if (m_fd >= 0)
        ::close(std::exchange(m_fd, -1));
    if (!m_temp.empty())
        ::unlink(m_temp.c_str());
    if (!m_created.empty())
        ::unlink(m_created.c_str());
    m_temp.clear();
    m_created.clear();
    drop_note();
}

void PieceWrite::drop_note()
{
    if (!m_note.empty())
        ::unlink(m_note.c_str());
    if (m_note_fd >= 0)
        ::close(std::exchange(m_note_fd, -1));
    m_note.clear();
}

namespace {

// The whole content as the one piece of a write.
Result<void> write_whole(Result<PieceWrite> write, std::string_view bytes)
{
    if (!write)
        return std::move(write).take_error();
    if (auto appended = write->append(bytes); !appended)
        return appended;
    return write->commit();
}

}  // namespace

Result<void> replace_regular_file(const std::string& target, std::string_view bytes, const WriteCalls& calls)
{
    return write_whole(PieceWrite::begin_regular(target, calls), bytes);
}

Result<void> check_save_target(const std::string& path, const WriteCalls& calls)
{
    if (path.find('\0') != std::string::npos)
        return fail(system_error_text(EINVAL));
    struct stat st {};
    const bool exists = ::stat(path.c_str(), &st) == 0;
    if (exists && S_ISDIR(st.st_mode))
        return fail(system_error_text(EISDIR));
    if (exists && !S_ISREG(st.st_mode))
        return {};  // a device or pipe is written in place; only the write itself can tell
    if (exists && !calls.may_write(path))
        return fail(system_error_text(errno));
    // The save makes a new file beside the target: try that now, and take it away again.
    std::string probe;
    const int fd = make_file_beside(path, calls, probe);
    if (fd < 0)
        return fail(system_error_text(errno));
    ::close(fd);
    ::unlink(probe.c_str());
    return {};
}

Result<void> write_file_replacing(const std::string& path, std::string_view bytes, const WriteCalls& calls)
{
    return write_whole(PieceWrite::begin(path, calls), bytes);
}

}  // namespace norva::files
