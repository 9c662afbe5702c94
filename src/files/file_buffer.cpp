#include "files/file_buffer.hpp"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>

namespace norva::files {

std::optional<std::string_view> FileBuffer::read(const std::string& path)
{
    // Opening does not wait on a named pipe, and only a regular file is read: a pipe or a
    // device named like a document (a link to /dev/zero) would hang or never end.
    const int fd = ::open(path.c_str(), O_RDONLY | O_CLOEXEC | O_NONBLOCK);
    if (fd < 0)
        return std::nullopt;
    struct stat info {};
    if (::fstat(fd, &info) != 0 || !S_ISREG(info.st_mode)) {
        ::close(fd);
        return std::nullopt;
    }
    size_t size = 0;
    for (;;) {
        if (size == m_capacity)
            grow(size);
        const size_t room = m_capacity - size;
        const ssize_t n = ::read(fd, m_data.get() + size, room);
        if (n < 0) {
            if (errno == EINTR)
                continue;
            ::close(fd);
            return std::nullopt;
        }
        size += static_cast<size_t>(n);
        if (static_cast<size_t>(n) < room)
            break;
    }
    ::close(fd);
    return std::string_view(m_data.get(), size);
}

void FileBuffer::grow(size_t keep)
{
    const size_t capacity = m_capacity ? m_capacity * 2 : 65536;
    std::unique_ptr<char[]> data(new char[capacity]);
    if (keep)
        std::memcpy(data.get(), m_data.get(), keep);
    m_data = std::move(data);
    m_capacity = capacity;
}

}  // namespace norva::files
