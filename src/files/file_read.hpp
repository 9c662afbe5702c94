// Whole-file reads of the file services and the wording of their system errors.
#pragma once

#include <cstdint>
#include <string>
#include <string_view>

#include "framework/result.hpp"
#include "platform/system_error.hpp"

namespace norva::files {

// "No such file or directory (os error 2)": the system's message followed by its number.
using platform::system_error_text;

// The error of a read or write refused because the path names no regular file.
inline constexpr std::string_view not_regular_file = "不是普通文件";

// Reads a whole regular file without ever waiting on a pipe or device. On failure the error is the system error text and *error_number (when
// given) receives the number. A file of more than `max_bytes` (by its size, or by what a
// growing file gave) is not read whole: EFBIG.
Result<std::string> read_file(const std::string& path, int* error_number = nullptr, uint64_t max_bytes = UINT64_MAX);

}  // namespace norva::files
