// Further windows: empty main windows, a main window for a tab moved out of another, and
// the compare window. The commands run as tasks; the windows are built on the main thread.
#pragma once

#include <string>
#include <string_view>
#include <vector>

#include "core/context.hpp"
#include "framework/result.hpp"

namespace norva::core {

// Percent-encoding of a window URL query value: bytes of 0-9, A-Z, a-z and "-./_~" pass,
// every other byte becomes "%" and two upper-case hexadecimal digits.
std::string encode_query_value(std::string_view value);

// "main-{n}" with n the number of open windows; when that label is taken (a window in the
// middle was closed), the next free number.
std::string next_main_window_label(const std::vector<std::string>& open_labels);

// Task bodies: call from a worker thread, never from the main thread.
Result<void> create_main_window(Context& ctx);
Result<void> open_file_in_new_window(Context& ctx, const std::string& path);
Result<void> open_diff_window(Context& ctx, const std::string& left, const std::string& right);
// The tray's "new window": a failure is dropped.
void new_window_task(Context& ctx);

}  // namespace norva::core
