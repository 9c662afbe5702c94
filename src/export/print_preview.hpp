// The print preview: the `print_document` command (run on a worker thread) and its job on
// the main thread, which shows the staged page in a preview window of its own and opens the
// GTK print dialog over it.
#pragma once

#include <chrono>
#include <filesystem>
#include <optional>
#include <string>

#include "export/export_host.hpp"
#include "framework/result.hpp"

namespace norva::exporting {

// Where the print dialog's "Print to File" writes unless the user picks another file: beside
// the document, under its name with ".pdf" (a document never saved: its title, in the
// documents folder, else the home folder).
struct PrintFileTarget {
    std::filesystem::path folder;
    std::string basename;
};
PrintFileTarget print_file_target(const std::string& document_path, const std::string& title);

// Automated runs: answers the open preview's print dialog as "Print to File" with the file it
// proposes, and gives that file's address; nothing when no dialog is open. Main thread.
std::optional<std::string> print_open_preview_to_file(ExportHost& host);

// The event every window receives when the printing that a preview's dialog started fails
// (the command has answered by then): {"job": the job text the print was asked with,
// "message": the text for the error box}.
inline constexpr const char* print_failed_event = "print-failed";

// How long the command waits for the preview of a page of `html_bytes` bytes: the host's
// preview limit, and more for a larger page (its layout takes longer), as far as the export's
// wait for the same page.
std::chrono::milliseconds preview_wait_for(const Limits& limits, size_t html_bytes);

// Opens a preview window titled "打印预览 — {title}" on `html` with the print dialog over it;
// `document_path` (may be empty) gives the dialog's file target; `job` names the request in a
// later failure event. Blocks the calling worker thread until the dialog is shown or the
// preview limit passes. The window then belongs to the user; its staging folder goes when it
// is destroyed.
Result<void> print_document(ExportHost& host, std::string html, std::string title, std::string document_path = {},
                            std::string job = {});

}  // namespace norva::exporting
