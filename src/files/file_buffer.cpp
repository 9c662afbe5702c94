/*
 * Reads a descriptor to its end into a buffer that doubles whenever it is full and keeps its size
 * for the next file.
 */
#include "files/file_buffer.hpp"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>

namespace norva::files {

std::optional<std::string_view> FileBuffer::read(int fd)
{
    if (fd < 0)
        return std::nullopt;
    // Closes the descriptor on every return below, the failed ones included.
    struct Close {
        int fd;
        ~Close() { ::close(fd); }
    } close{fd};
    size_t size = 0;
    bool checked = false;
    for (;;) {
        // A file of exactly 65536 bytes fills the first buffer, so it is checked, the buffer grows
        // to 131072, and a read of 0 bytes ends the loop.
        if (size == m_capacity) {
            struct stat info {};
            if (!checked && (::fstat(fd, &info) != 0 || !S_ISREG(info.st_mode)))
                return std::nullopt;
            checked = true;
            grow(size);
        }
        const size_t room = m_capacity - size;
        const ssize_t n = ::read(fd, m_data.get() + size, room);
        if (n < 0) {
            if (errno == EINTR)
                continue;
            return std::nullopt;
        }
        size += static_cast<size_t>(n);
        if (static_cast<size_t>(n) < room)
            break;
    }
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
