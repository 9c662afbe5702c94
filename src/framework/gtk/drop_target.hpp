// File drops on a window's web view. WebKit hands the page no files, so the URI list is
// kept from "drag-data-received" (which fires when the drag enters) and handed over in the
// view's "drag-drop" handler, which also stops WebKit from navigating to a dropped file.
#pragma once

#include <functional>
#include <string>
#include <vector>

namespace norva::fw::gtk {

class WebWindow;

// The paths of a drop and its point in the view's coordinates.
using DropHandler = std::function<void(const std::vector<std::string>& paths, double x, double y)>;

void install_drop_handler(WebWindow& window, DropHandler handler);

// The local paths of a "text/uri-list" in order; URIs that are not local files are left out.
std::vector<std::string> paths_from_uris(const std::vector<std::string>& uris);

}  // namespace norva::fw::gtk
