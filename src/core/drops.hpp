// Files dropped on window "main" open in tabs: each accepted path becomes one
// "open-file-in-tab" event, in drop order. Image files dropped on any main window go to that
// window's page with the drop point ("drop-image-files"), which inserts them into an editor.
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

// Whether the path names an image a drop hands to the page (png, jpg, jpeg, gif, webp, bmp).
bool is_drop_image(std::string_view path);

// The event that carries dropped image paths and the drop point to a window's page.
inline constexpr const char* kDropImagesEvent = "drop-image-files";

// The drop handler of a main window ("main" or "main-N"): image paths go to that window's
// page with the drop point; the others open in tabs when the window is "main".
void on_drag_drop(fw::AppHandle& app, const std::string& label, const std::vector<std::string>& paths, double x, double y);

// A drop on window "main" without a point.
void on_drag_drop(fw::AppHandle& app, const std::vector<std::string>& paths);

}  // namespace norva::core
