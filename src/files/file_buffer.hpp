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
    // Reads a whole file; none when it cannot be read. A read that does not fill the room
    // ends the file, which saves a status call and a final read for each of the many small
    // files of a tree. The bytes stay valid until the next read.
    std::optional<std::string_view> read(const std::string& path);

private:
    void grow(size_t keep);

    std::unique_ptr<char[]> m_data;
    size_t m_capacity = 0;
};

}  // namespace norva::files
