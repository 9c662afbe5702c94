// The print preview: the `print_document` command (run on a worker thread) and its job on
// the main thread, which shows the staged page in a preview window of its own and opens the
// GTK print dialog over it.
#pragma once

#include <string>

#include "export/export_host.hpp"
#include "framework/result.hpp"

namespace norva::exporting {

// Opens a preview window titled "打印预览 — {title}" on `html` with the print dialog over it.
// Blocks the calling worker thread until the dialog is shown or the host's preview limit
// passes. The window then belongs to the user; its staging folder goes when it is destroyed.
Result<void> print_document(ExportHost& host, std::string html, std::string title);

}  // namespace norva::exporting
