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

// Reads a whole regular file as `platform::read_whole_file` does. On failure the error is the
// system error text (`not_regular_file` for a pipe, device or socket) and *error_number (when
// given) receives the number: EFBIG for a file of more than `max_bytes`.
Result<std::string> read_file(const std::string& path, int* error_number = nullptr, uint64_t max_bytes = UINT64_MAX);

}  // namespace norva::files
