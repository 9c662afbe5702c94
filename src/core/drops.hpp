// Files dropped on window "main" open in tabs: each accepted path becomes one
// "open-file-in-tab" event, in drop order.
#pragma once

#include <string>
#include <string_view>
#include <vector>

#include "framework/app_handle.hpp"

namespace norva::core {

// The 50 lower-case extensions a drop accepts.
extern const std::vector<std::string_view>& drop_extensions();

// Whether the file name's extension (text after the last ".", ASCII letters compared
// without case) is one a drop accepts. Whether the path exists, or is a folder, is not
// looked at.
bool is_supported_extension(std::string_view path);

// The drop handler of window "main".
void on_drag_drop(fw::AppHandle& app, const std::vector<std::string>& paths);

}  // namespace norva::core
