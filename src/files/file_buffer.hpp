// The buffered reader of a folder search: one buffer per reader thread, kept from file to
// file, so reading the many small files of a tree allocates nothing after the first ones.
#pragma once

#include <cstddef>
#include <memory>
#include <optional>
#include <string>
#include <string_view>

namespace norva::files {

// A reader's file buffer, kept between files and never cleared (only the bytes read count).
class FileBuffer {
public:
    // Reads the whole of an open file (and closes it); none when it cannot be read. A read
    // that does not fill the room ends the file, which saves a final read for each of the
    // many small files of a tree; only a file that fills the room has its kind checked, so
    // that a device named like a document (a link to /dev/zero) ends after one buffer. The
    // bytes stay valid until the next read.
    std::optional<std::string_view> read(int fd);

private:
    void grow(size_t keep);

    std::unique_ptr<char[]> m_data;
    size_t m_capacity = 0;
};

}  // namespace norva::files
