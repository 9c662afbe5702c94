#include "files/file_read.hpp"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>

#include "platform/large_buffer.hpp"

namespace norva::files {

Result<std::string> read_file(const std::string& path, int* error_number, uint64_t max_bytes)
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
    if (static_cast<uint64_t>(st.st_size) > max_bytes) {
        ::close(fd);
        return failed(EFBIG);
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
            if (content.size() > max_bytes) {
                ::close(fd);
                return failed(EFBIG);
            }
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
        if (content.size() > max_bytes) {
            ::close(fd);
            return failed(EFBIG);
        }
    }
    ::close(fd);
    return content;
}

}  // namespace norva::files
