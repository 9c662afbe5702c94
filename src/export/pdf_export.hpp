// The PDF export: the `export_pdf` command (run on a worker thread) and its job on the main
// thread, which loads the staged page off screen, waits for the page's loaded message, prints
// it to an A4 PDF and writes the bookmarks the page reported.
#pragma once

#include <string>

#include "export/export_host.hpp"
#include "framework/result.hpp"

namespace norva::exporting {

// A print operation for `view` on A4: a custom paper a hair narrower than A4 so that WebKit
// paginates the 793 px wide page in steps of exactly 1123 px (one staged page per PDF page),
// portrait, margins 0, scale 1; to a PDF file at `output_uri` when one is given, else to
// whatever the print dialog chooses.
WebKitPrintOperation* a4_print_operation(WebKitWebView* view, const char* output_uri);

// Prints `html` into the PDF file at `path`. Blocks the calling worker thread until the job
// ends or its limit passes (export_wait_for the page). Null on success, or the failure's message text.
Result<void> export_pdf(ExportHost& host, std::string html, std::string path);

}  // namespace norva::exporting
