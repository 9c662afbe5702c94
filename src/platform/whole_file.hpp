// Whole-file reads: a regular file read into memory at once, never waiting on a pipe or a
// device, within a bound when the caller gives one. Every part of the program that reads a
// whole file (documents, sidecars, hives, staged pages, images) reads it here.
#pragma once

#include <cstdint>
#include <string>

#include "platform/system_error.hpp"

namespace norva::platform {

// Why a whole-file read gave nothing. `code` is the system error number: EINVAL for a path
// holding a NUL byte, EISDIR for a folder, EFBIG for a file over the bound, otherwise that of
// the failed call.
struct ReadFailure : SystemError {
    // The path names something that is neither a regular file nor a folder (a pipe, a device,
    // a socket); `code` is then EINVAL.
    bool not_regular = false;
    // For EFBIG: the size that passed the bound (the file's size, or what a growing file gave).
    uint64_t size_seen = 0;
};

// Reads the whole regular file. A file of more than `max_bytes` is not read whole.
SysResult<std::string, ReadFailure> read_whole_file(const std::string& path, uint64_t max_bytes = UINT64_MAX);

}  // namespace norva::platform
