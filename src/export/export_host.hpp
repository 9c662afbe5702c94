// The host of export pages: the views that show a staged page (the off-screen PDF export
// view and the print preview window), the scheme that serves each view its own staging
// folder, and the page-to-host messages.
//
// These views show document HTML, so they are not app windows: they get no command bridge
// and no invoke key. A page talks to its host only through the message call that a
// document-start script gives it (window.chrome.webview.postMessage, strings only).
#pragma once

#include <gtk/gtk.h>
#include <webkit2/webkit2.h>

#include <atomic>
#include <chrono>
#include <cstdint>
#include <filesystem>
#include <functional>
#include <map>
#include <memory>
#include <mutex>
#include <string>
#include <vector>

#include "framework/runtime.hpp"

namespace norva::fw::gtk {
class GtkApp;
}

namespace norva::exporting {

// The scheme the staged pages are loaded from, and the staged page's address.
inline constexpr const char* staging_scheme = "norva-export";
inline constexpr const char* staged_page_address = "norva-export://staging/export.html";

// The waits of the export and preview commands for a small page; a larger page gets more
// (export_wait_for, preview_wait_for).
struct Limits {
    std::chrono::milliseconds export_wait{600'000};
    std::chrono::milliseconds preview_wait{60'000};
    // The task's pause before the preview window is brought on screen.
    std::chrono::milliseconds preview_settle{600};
};

// The extra time the export and the preview each get for each MB of their page: the page of
// a 1 MB document (about 15 MB of HTML) takes minutes to lay out and paginate, which both do
// before they print or show it, and a loaded machine takes twice that.
inline constexpr std::chrono::milliseconds page_wait_per_mb{60'000};

// How long a step on a page of `page_bytes` bytes may take: `base`, and `per_mb` more for
// each MB of the page (pro rata), since loading, paginating and printing a page grow with it.
std::chrono::milliseconds wait_for_page(std::chrono::milliseconds base, std::chrono::milliseconds per_mb, size_t page_bytes);

// How long the PDF export of a page of `html_bytes` bytes may take: the host's export limit,
// and more for a larger page, so that a page that is simply large is printed, not cut off.
std::chrono::milliseconds export_wait_for(const Limits& limits, size_t html_bytes);

class ExportHost;

// One view showing a staged page. Main thread only; owned by the host.
class StagedPage {
public:
    StagedPage(ExportHost& host, uint64_t id, std::string label, std::filesystem::path folder);
    virtual ~StagedPage();
    StagedPage(const StagedPage&) = delete;
    StagedPage& operator=(const StagedPage&) = delete;

    uint64_t id() const { return m_id; }
    const std::string& label() const { return m_label; }
    const std::filesystem::path& folder() const { return m_folder; }
    GtkWindow* window() const { return m_window; }
    WebKitWebView* view() const { return m_view; }

    // A string the page posted to its host.
    virtual void on_page_message(const std::string& text) = 0;
    // While true the page is printing or showing the print dialog: closing waits for it.
    virtual bool busy() const = 0;
    // Asked to close while busy: end the busy step as soon as possible.
    virtual void cut_short() {}

    // Starts loading the staged page.
    void load();

protected:
    // Builds the view (own content manager with the message handler and the document-start
    // script, print backgrounds on) inside `window`'s `container`.
    void build(GtkWindow* window, GtkWidget* view_parent);
    ExportHost& host() { return m_host; }
    // Runs `work` once after `delay` on the main loop, unless the page is gone by then.
    void after(std::chrono::milliseconds delay, std::function<void()> work);

private:
    static void on_script_message(WebKitUserContentManager*, WebKitJavascriptResult*, gpointer self);

    ExportHost& m_host;
    uint64_t m_id;
    std::string m_label;
    std::filesystem::path m_folder;
    GtkWindow* m_window = nullptr;
    WebKitWebView* m_view = nullptr;
    WebKitUserContentManager* m_content = nullptr;
    std::vector<guint> m_timers;
};

class ExportHost {
public:
    ExportHost(fw::gtk::GtkApp& app, Limits limits = {});
    ~ExportHost();
    ExportHost(const ExportHost&) = delete;
    ExportHost& operator=(const ExportHost&) = delete;

    // Registers the staging scheme on the app's web context; call before the main loop runs.
    void install();

    const Limits& limits() const { return m_limits; }
    void set_limits(Limits limits) { m_limits = limits; }
    // Where staging folders are made (the system's temporary-files folder).
    std::filesystem::path temp_dir() const;
    // Numbers a new page; any thread.
    uint64_t next_page_id() { return ++m_last_id; }
    // Hands work to the main loop; any thread.
    void post(std::function<void()> work);
    // Runs file work (reading and rewriting a printed PDF) on the host's own thread, off the
    // main loop, one piece after another; any thread.
    void run_off_main(std::function<void()> work) { m_file_work.post(std::move(work)); }

    // ---- main thread ----
    fw::gtk::GtkApp& app() { return m_app; }
    // Adopts a page, closing an older page with the same label first.
    StagedPage& adopt(std::unique_ptr<StagedPage> page);
    // The newest page with this label, if any.
    StagedPage* find(const std::string& label);
    StagedPage* find(uint64_t id);
    // Closes a page: at once, or when its busy step ends. Unknown ids are ignored.
    void close(uint64_t id);
    // A page's busy step ended; a close asked for meanwhile happens now.
    void busy_ended(uint64_t id);
    size_t page_count() const { return m_pages.size(); }
    // Prints that have ended: sent to the printer, or written to their file and that file
    // rewritten with its outline and text map (or failing). Counted once each.
    void print_ended() { ++m_prints_ended; }
    uint64_t prints_ended() const { return m_prints_ended; }
    // Removes the staging folder of every page still open (the process is ending and no
    // destructor will run).
    void remove_staging_folders() const;

    // One PDF export prints at a time: a later export waits here for the earlier to end, so
    // that neither takes the other's window (any thread).
    std::mutex& pdf_queue() { return m_pdf_queue; }

    // Answers a request on the staging scheme.
    void serve(WebKitURISchemeRequest* request);

private:
    void destroy_later(uint64_t id);

    fw::gtk::GtkApp& m_app;
    Limits m_limits;
    std::atomic<uint64_t> m_last_id{0};
    std::map<uint64_t, std::unique_ptr<StagedPage>> m_pages;
    std::map<uint64_t, bool> m_close_pending;
    uint64_t m_prints_ended = 0;
    std::mutex m_pdf_queue;
    // Last, so that it is joined first: no file work outlives the pages' host.
    fw::ThreadPool m_file_work{"norva-pdf", 1};
};

}  // namespace norva::exporting
