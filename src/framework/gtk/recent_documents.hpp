// The desktop's list of recently used files (GtkRecentManager, which file choosers and file
// managers show under "Recent").
#pragma once

#include <string>

namespace norva::fw::gtk {

// Adds an absolute file path to the desktop's recently used files; anything else is ignored.
void add_recent_document(const std::string& path);

}  // namespace norva::fw::gtk
