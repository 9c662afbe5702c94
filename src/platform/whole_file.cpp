/*
 * Reads a regular file into one string. The path is checked and opened, type and size come from
 * the open descriptor, and a loop then reads until the end. The bound is tested on the reported
 * size and again after each read that yields bytes, so a file that grows meanwhile is still
 * refused.
 */
#include "platform/whole_file.hpp"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>

#include "platform/large_buffer.hpp"

namespace norva::platform {

namespace {

ReadFailure failure(int code) { return ReadFailure{{code}}; }

// Closes the descriptor when the read ends, whichever way it ends.
struct OpenFile {
    int fd;
    ~OpenFile() { ::close(fd); }
};

}  // namespace

SysResult<std::string, ReadFailure> read_whole_file(const std::string& path, uint64_t max_bytes)
{
    // c_str() would end at the embedded NUL, so open() would see a shorter path that may name
    // another file.
    if (path.find('\0') != std::string::npos)
        return failure(EINVAL);
    // Opening a pipe without O_NONBLOCK waits for a writer; only regular files are read.
    const int fd = ::open(path.c_str(), O_RDONLY | O_CLOEXEC | O_NONBLOCK);
    if (fd < 0)
        return failure(errno);
    const OpenFile file{fd};
    struct stat st {};
    if (::fstat(fd, &st) != 0)
        return failure(errno);
    if (S_ISDIR(st.st_mode))
        return failure(EISDIR);
    if (!S_ISREG(st.st_mode))
        return ReadFailure{{EINVAL}, true};
    auto too_large = [](uint64_t seen) { return ReadFailure{{EFBIG}, false, seen}; };
    if (static_cast<uint64_t>(st.st_size) > max_bytes)
        return too_large(static_cast<uint64_t>(st.st_size));
    std::string content;
    if (st.st_size > 0) {
        content.reserve(static_cast<size_t>(st.st_size));
        advise_huge_pages(content);
    }
    char chunk[65536];
    for (;;) {
        ssize_t n;
        // Read straight into the string's spare room when it has some.
        if (content.capacity() > content.size()) {
            const size_t old = content.size();
            content.resize(content.capacity());
            n = ::read(fd, content.data() + old, content.size() - old);
            // The resize below runs between the read and the tests of errno, so the read's own
            // value is kept across it.
            const int read_error = errno;
            content.resize(old + static_cast<size_t>(n > 0 ? n : 0));
            errno = read_error;
        } else {
            // With the string full, the end still has to be seen: this read usually returns 0
            // without the string having grown. If bytes do come, append makes room and later
            // rounds read into it.
            n = ::read(fd, chunk, sizeof chunk);
            if (n > 0)
                content.append(chunk, static_cast<size_t>(n));
        }
        if (n < 0 && errno == EINTR)
            continue;
        if (n < 0)
            return failure(errno);
        if (n == 0)
            return content;
        if (content.size() > max_bytes)
            return too_large(content.size());
    }
}

}  // namespace norva::platform
