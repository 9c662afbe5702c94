#include "files/fs_util.hpp"
#include "platform/system_error.hpp"

#include <fcntl.h>
#include <glib.h>
#include <limits.h>
#include <stdlib.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>
#include <fmt/format.h>

#include "files/large_buffer.hpp"
#include "files/text_decode.hpp"

namespace norva::files {

std::string system_error_text(int error_number) { return platform::system_error_text(error_number); }

std::string path_text(std::string_view path) { return decode_utf8(path); }

std::string lower_text(std::string_view text)
{
    bool ascii = true;
    for (unsigned char c : text) {
        if (c >= 0x80) {
            ascii = false;
            break;
        }
    }
    if (ascii) {
        std::string out(text);
        for (char& c : out)
            if (c >= 'A' && c <= 'Z')
                c = static_cast<char>(c + 32);
        return out;
    }
    // GLib's lower-casing ends its result at a NUL, so pieces between NULs go one by one.
    std::string out;
    out.reserve(text.size());
    for (;;) {
        const size_t nul = text.find('\0');
        const std::string_view piece = text.substr(0, nul);
        gchar* lowered = g_utf8_strdown(piece.data(), static_cast<gssize>(piece.size()));
        out += lowered ? lowered : std::string(piece);
        g_free(lowered);
        if (nul == std::string_view::npos)
            return out;
        out += '\0';
        text.remove_prefix(nul + 1);
    }
}

namespace {

// Length of the white-space character at the start of text, 0 when it is none.
size_t leading_space(std::string_view text)
{
    if (text.empty())
        return 0;
    const unsigned char c = static_cast<unsigned char>(text[0]);
    if (c == ' ' || (c >= '\t' && c <= '\r'))
        return 1;
    if (c < 0x80)
        return 0;
    static constexpr std::string_view spaces[] = {
        "\u0085", "\u00A0", "\u1680", "\u2000", "\u2001", "\u2002", "\u2003", "\u2004", "\u2005", "\u2006",
        "\u2007", "\u2008", "\u2009", "\u200A", "\u2028", "\u2029", "\u202F", "\u205F", "\u3000"};
    for (auto space : spaces)
        if (text.starts_with(space))
            return space.size();
    return 0;
}

size_t trailing_space(std::string_view text)
{
    for (size_t length = 1; length <= 3 && length <= text.size(); ++length) {
        const auto tail = text.substr(text.size() - length);
        if (leading_space(tail) == length)
            return length;
    }
    return 0;
}

}  // namespace

size_t white_space_length(std::string_view text) { return leading_space(text); }

std::string_view trim_space(std::string_view text)
{
    while (size_t n = leading_space(text))
        text.remove_prefix(n);
    while (size_t n = trailing_space(text))
        text.remove_suffix(n);
    return text;
}

namespace {

std::string_view trim_trailing_separators(std::string_view path)
{
    while (path.size() > 1 && path.back() == '/')
        path.remove_suffix(1);
    return path;
}

}  // namespace

std::optional<std::string> file_name(std::string_view path)
{
    path = trim_trailing_separators(path);
    if (path.empty() || path == "/")
        return std::nullopt;
    const auto slash = path.rfind('/');
    std::string_view name = slash == std::string_view::npos ? path : path.substr(slash + 1);
    if (name == ".." )
        return std::nullopt;
    if (name == ".") {
        // "a/." names "a": the current-folder component is not a name of its own.
        if (slash == std::string_view::npos)
            return std::nullopt;
        return file_name(path.substr(0, slash));
    }
    return std::string(name);
}

std::optional<std::string> extension(std::string_view name)
{
    const auto dot = name.rfind('.');
    if (dot == std::string_view::npos || dot == 0)
        return std::nullopt;
    return std::string(name.substr(dot + 1));
}

std::string stem(std::string_view name)
{
    const auto dot = name.rfind('.');
    if (dot == std::string_view::npos || dot == 0)
        return std::string(name);
    return std::string(name.substr(0, dot));
}

std::optional<std::string> lexical_parent(std::string_view path)
{
    path = trim_trailing_separators(path);
    if (path.empty() || path == "/")
        return std::nullopt;
    const auto slash = path.rfind('/');
    if (slash == std::string_view::npos)
        return std::string();
    if (slash == 0)
        return std::string("/");
    return std::string(trim_trailing_separators(path.substr(0, slash)));
}

std::string join_path(std::string_view folder, std::string_view name)
{
    std::string out(folder);
    if (!out.empty() && out.back() != '/')
        out += '/';
    out += name;
    return out;
}

Result<std::string> read_file(const std::string& path, int* error_number)
{
    auto failed = [&](int err) -> Error {
        if (error_number)
            *error_number = err;
        return fail(system_error_text(err));
    };
    if (path.find('\0') != std::string::npos)
        return failed(EINVAL);
    // Opening a pipe without O_NONBLOCK waits for a writer; only regular files are read.
    const int fd = ::open(path.c_str(), O_RDONLY | O_CLOEXEC | O_NONBLOCK);
    if (fd < 0)
        return failed(errno);
    struct stat st {};
    if (::fstat(fd, &st) != 0) {
        const int err = errno;
        ::close(fd);
        return failed(err);
    }
    if (!S_ISREG(st.st_mode)) {
        ::close(fd);
        if (S_ISDIR(st.st_mode))
            return failed(EISDIR);
        if (error_number)
            *error_number = EINVAL;
        return fail(std::string(not_regular_file));
    }
    std::string content;
    if (st.st_size > 0) {
        content.reserve(static_cast<size_t>(st.st_size));
        advise_huge_pages(content);
    }
    char chunk[65536];
    for (;;) {
        // Read straight into the string's spare room when it has some.
        if (content.capacity() > content.size()) {
            const size_t old = content.size();
            const size_t room = content.capacity() - old;
            content.resize(content.capacity());
            const ssize_t n = ::read(fd, content.data() + old, room);
            if (n < 0) {
                content.resize(old);
                if (errno == EINTR)
                    continue;
                const int err = errno;
                ::close(fd);
                return failed(err);
            }
            content.resize(old + static_cast<size_t>(n));
            if (n == 0)
                break;
            continue;
        }
        const ssize_t n = ::read(fd, chunk, sizeof chunk);
        if (n < 0) {
            if (errno == EINTR)
                continue;
            const int err = errno;
            ::close(fd);
            return failed(err);
        }
        if (n == 0)
            break;
        content.append(chunk, static_cast<size_t>(n));
    }
    ::close(fd);
    return content;
}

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

// Writes into something that is not a regular file (a device, a pipe) or creates the missing
// target of a dangling link: there is no old content a temporary file could protect. The
// open never waits for a pipe's reader.
Result<void> write_in_place(const std::string& path, std::string_view bytes)
{
    const int fd = ::open(path.c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC | O_NONBLOCK, 0666);
    if (fd < 0)
        return fail(system_error_text(errno));
    if (!write_all(fd, bytes)) {
        const int err = errno;
        ::close(fd);
        return fail(system_error_text(err));
    }
    if (::close(fd) != 0)
        return fail(system_error_text(errno));
    return {};
}

mode_t current_umask()
{
    const mode_t mask = ::umask(0022);
    ::umask(mask);
    return mask;
}

}  // namespace

const WriteCalls& system_write_calls()
{
    static const WriteCalls calls{make_temporary_file, may_write_file};
    return calls;
}

namespace {

// Makes the temporary file that a save writes beside target; its name goes to `made`. -1 and
// errno when it cannot be made (EINVAL for a path without a folder and a name).
int make_file_beside(const std::string& target, const WriteCalls& calls, std::string& made)
{
    const auto parent = lexical_parent(target);
    const auto name = file_name(target);
    if (!parent || !name) {
        errno = EINVAL;
        return -1;
    }
    made = join_path(parent->empty() ? "." : *parent, "." + *name + ".norva-tmp-XXXXXX");
    return calls.make_temporary(made);
}

}  // namespace

Result<void> replace_regular_file(const std::string& target, std::string_view bytes, const WriteCalls& calls)
{
    if (target.find('\0') != std::string::npos)
        return fail(system_error_text(EINVAL));
    struct stat st {};
    const bool exists = ::lstat(target.c_str(), &st) == 0;
    // A failure once the old file is known says that it was left alone.
    auto failed = [&](int err) -> Error {
        if (exists)
            return fail(fmt::format("{}{}", system_error_text(err), old_file_kept));
        return fail(system_error_text(err));
    };
    // A file the user may not write is not replaced, though its folder would allow it.
    if (exists && !calls.may_write(target))
        return failed(errno);

    // No temporary file (a full disk, no free inode, a folder that takes no new files): the
    // old file is never written in place, where a failure half-way would destroy it.
    std::string temp;
    const int fd = make_file_beside(target, calls, temp);
    if (fd < 0)
        return failed(errno);
    auto abandon = [&](int err) -> Error {
        ::close(fd);
        ::unlink(temp.c_str());
        return failed(err);
    };
    const mode_t mode = exists ? (st.st_mode & 07777) : (0666 & ~current_umask());
    if (::fchmod(fd, mode) != 0)
        return abandon(errno);
    if (exists && (st.st_uid != ::geteuid() || st.st_gid != ::getegid()))
        (void)::fchown(fd, st.st_uid, st.st_gid);  // best effort: keep the owner where allowed
    if (!write_all(fd, bytes))
        return abandon(errno);
    if (::fsync(fd) != 0)
        return abandon(errno);
    if (::close(fd) != 0) {
        const int err = errno;
        ::unlink(temp.c_str());
        return failed(err);
    }
    if (::rename(temp.c_str(), target.c_str()) != 0) {
        const int err = errno;
        ::unlink(temp.c_str());
        return failed(err);
    }
    return {};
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
    if (path.find('\0') != std::string::npos)
        return fail(system_error_text(EINVAL));

    // Follow a symbolic link to the file it names, so the link itself survives the rename.
    std::string target = path;
    struct stat link_st {};
    if (::lstat(path.c_str(), &link_st) == 0 && S_ISLNK(link_st.st_mode)) {
        char resolved[PATH_MAX];
        if (::realpath(path.c_str(), resolved))
            target = resolved;
        else
            return write_in_place(path, bytes);  // a dangling link: writing creates its target
    }

    struct stat st {};
    if (::stat(target.c_str(), &st) == 0 && !S_ISREG(st.st_mode))
        return write_in_place(target, bytes);  // folders, devices, pipes: let the system answer
    return replace_regular_file(target, bytes, calls);
}

}  // namespace norva::files
