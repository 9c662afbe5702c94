#include "export/print_preview.hpp"

#include <unistd.h>

#include <algorithm>
#include <cstdio>
#include <optional>
#include <thread>

#include <fmt/format.h>
#include <gtk/gtkunixprint.h>

#include "export/outcome_channel.hpp"
#include "export/outline.hpp"
#include "export/shaped_text.hpp"
#include "files/atomic_write.hpp"
#include "framework/gtk/gtk_app.hpp"
#include "export/pdf_export.hpp"
#include "export/staging.hpp"

namespace norva::exporting {

namespace {

constexpr int a4_width_px = 793;
// GTK's file printer.
constexpr const char* print_to_file_printer = "Print to File";
constexpr std::chrono::milliseconds settle_after_load{200};

GdkMonitor* primary_monitor()
{
    GdkDisplay* display = gdk_display_get_default();
    if (!display)
        return nullptr;
    GdkMonitor* monitor = gdk_display_get_monitor_at_point(display, 0, 0);
    return monitor ? monitor : gdk_display_get_primary_monitor(display);
}

// The dialogs that stand over `window` (the print dialog while it is open).
std::vector<GtkWindow*> dialogs_over(GtkWindow* window)
{
    std::vector<GtkWindow*> found;
    GList* toplevels = gtk_window_list_toplevels();
    for (GList* item = toplevels; item; item = item->next) {
        auto* candidate = GTK_WINDOW(item->data);
        if (candidate != window && gtk_window_get_transient_for(candidate) == window)
            found.push_back(candidate);
    }
    g_list_free(toplevels);
    return found;
}

// The preview window and its job: Loading -> Settling -> Dialog (the print dialog is open)
// -> Shown. The page's close control and Escape key close the window at any time.
class PreviewPage final : public StagedPage {
public:
    PreviewPage(ExportHost& host, uint64_t id, std::string label, const std::string& title,
                std::filesystem::path folder, OutcomeChannel::Sender sender, PrintFileTarget file_target, std::string job,
                std::shared_ptr<const std::vector<std::u32string>> words)
        : StagedPage(host, id, std::move(label), std::move(folder)), m_sender(std::move(sender)),
          m_file_target(std::move(file_target)), m_job(std::move(job)), m_words(std::move(words))
    {
        GtkWindow* window = GTK_WINDOW(gtk_window_new(GTK_WINDOW_TOPLEVEL));
        gtk_window_set_title(window, title.c_str());
        std::optional<std::pair<double, double>> pixels;
        double scale = 1.0;
        if (GdkMonitor* monitor = primary_monitor()) {
            GdkRectangle area;
            gdk_monitor_get_geometry(monitor, &area);
            scale = gdk_monitor_get_scale_factor(monitor);
            pixels = std::pair{area.width * scale, area.height * scale};
        }
        PreviewSize size = preview_size(pixels, scale);
        gtk_window_set_default_size(window, static_cast<int>(size.width), static_cast<int>(size.height));
        // Made off every screen and without the focus; the command brings it forward once the
        // dialog is open.
        gtk_window_move(window, -32000, -32000);
        gtk_window_set_focus_on_map(window, FALSE);

        // The page is laid out at the A4 width it prints at, whatever the window's width: the
        // view keeps 793 px and the window scrolls sideways when it is narrower.
        GtkWidget* scroller = gtk_scrolled_window_new(nullptr, nullptr);
        gtk_scrolled_window_set_policy(GTK_SCROLLED_WINDOW(scroller), GTK_POLICY_AUTOMATIC, GTK_POLICY_NEVER);
        GtkWidget* column = gtk_box_new(GTK_ORIENTATION_HORIZONTAL, 0);
        gtk_widget_set_halign(column, GTK_ALIGN_CENTER);
        gtk_container_add(GTK_CONTAINER(scroller), column);
        gtk_container_add(GTK_CONTAINER(window), scroller);
        build(window, column);
        gtk_widget_set_size_request(GTK_WIDGET(view()), a4_width_px, -1);
        g_signal_connect(window, "delete-event", G_CALLBACK(+[](GtkWidget*, GdkEvent*, gpointer self) -> gboolean {
                             auto* page = static_cast<PreviewPage*>(self);
                             page->host().close(page->id());
                             return TRUE;
                         }),
                         this);
        gtk_widget_show_all(GTK_WIDGET(window));
    }

    ~PreviewPage() override
    {
        if (m_dialog) {
            g_signal_handlers_disconnect_by_data(m_dialog, this);
            gtk_widget_destroy(m_dialog);
        }
        if (m_operation)
            g_object_unref(m_operation);
        // The staging folder lives as long as the window.
        remove_staging(folder());
    }

    void on_page_message(const std::string& text) override
    {
        if (text == close_message) {
            // Closed on the next turn of the loop, never inside the view's own signal.
            host().post([&host = host(), id = id()] { host.close(id); });
            return;
        }
        if (m_state != State::Loading || !is_loaded_message(text))
            return;
        m_state = State::Settling;
        after(settle_after_load, [this] { open_dialog(); });
    }

    bool busy() const override { return m_state == State::Dialog; }

    void cut_short() override
    {
        for (GtkWindow* dialog : dialogs_over(window())) {
            if (GTK_IS_DIALOG(dialog))
                gtk_dialog_response(GTK_DIALOG(dialog), GTK_RESPONSE_CANCEL);
        }
    }

    void present()
    {
        if (GdkMonitor* monitor = primary_monitor()) {
            GdkRectangle area;
            gdk_monitor_get_geometry(monitor, &area);
            int width = 0, height = 0;
            gtk_window_get_size(window(), &width, &height);
            gtk_window_move(window(), area.x + (area.width - width) / 2, area.y + (area.height - height) / 2);
        }
        gtk_window_present(window());
        for (GtkWindow* dialog : dialogs_over(window()))
            gtk_window_present(dialog);
    }

    void open_dialog()
    {
        // A command that has given up gets no dialog after its reply.
        if (!m_sender.begin_commit()) {
            m_state = State::Shown;
            return;
        }
        m_state = State::Dialog;
        m_operation = a4_print_operation(view(), nullptr);
        // "Print to File" proposes the document's own folder and name, not the process's
        // working folder.
        GtkPrintSettings* settings = webkit_print_operation_get_print_settings(m_operation);
        const std::filesystem::path file = m_file_target.folder / m_file_target.basename;
        gtk_print_settings_set(settings, GTK_PRINT_SETTINGS_OUTPUT_URI, file_target_uri().c_str());
        gtk_print_settings_set(settings, GTK_PRINT_SETTINGS_OUTPUT_DIR, m_file_target.folder.c_str());
        gtk_print_settings_set(settings, GTK_PRINT_SETTINGS_OUTPUT_BASENAME, file.stem().c_str());
        gtk_print_settings_set(settings, GTK_PRINT_SETTINGS_OUTPUT_FILE_FORMAT, "pdf");
        // The print dialog is shown without a loop of its own: its answer arrives as a signal on
        // the application's one main loop, which goes on serving every window and command.
        m_dialog = gtk_print_unix_dialog_new(nullptr, window());
        auto* dialog = GTK_PRINT_UNIX_DIALOG(m_dialog);
        gtk_print_unix_dialog_set_settings(dialog, settings);
        gtk_print_unix_dialog_set_page_setup(dialog, webkit_print_operation_get_page_setup(m_operation));
        gtk_print_unix_dialog_set_embed_page_setup(dialog, TRUE);
        // Not modal: the preview behind the dialog keeps scrolling through every page while
        // the user chooses; closing the window cancels the dialog.
        gtk_window_set_modal(GTK_WINDOW(m_dialog), FALSE);
        g_signal_connect(m_dialog, "response", G_CALLBACK(+[](GtkDialog*, int response, gpointer self) {
                             static_cast<PreviewPage*>(self)->answered(response);
                         }),
                         this);
        gtk_widget_show(m_dialog);
        // The outcome goes out as soon as the dialog is up.
        m_sender.send({});
    }

    // Answers the open dialog as if "Print to File" had been chosen with what it proposes;
    // the file's address, or nothing when no dialog is open.
    std::optional<std::string> print_to_file()
    {
        if (!m_dialog)
            return std::nullopt;
        m_printer_override = print_to_file_printer;
        GtkPrintSettings* settings = gtk_print_unix_dialog_get_settings(GTK_PRINT_UNIX_DIALOG(m_dialog));
        const char* uri = gtk_print_settings_get(settings, GTK_PRINT_SETTINGS_OUTPUT_URI);
        std::string target = uri ? uri : file_target_uri();
        g_object_unref(settings);
        answered(GTK_RESPONSE_OK);
        return target;
    }

private:
    enum class State { Loading, Settling, Dialog, Shown };

    void answered(int response)
    {
        auto* dialog = GTK_PRINT_UNIX_DIALOG(m_dialog);
        if (response == GTK_RESPONSE_OK) {
            // The chosen printer, settings and paper go to the page's print operation, which
            // prints in the background.
            GtkPrintSettings* settings = gtk_print_unix_dialog_get_settings(dialog);
            if (!m_printer_override.empty())
                gtk_print_settings_set_printer(settings, m_printer_override.c_str());
            else if (GtkPrinter* printer = gtk_print_unix_dialog_get_selected_printer(dialog))
                gtk_print_settings_set_printer(settings, gtk_printer_get_name(printer));
            // A file printer without a file of its own choosing writes the proposed one.
            const char* printer = gtk_print_settings_get_printer(settings);
            if (printer && std::string_view(printer) == print_to_file_printer &&
                !gtk_print_settings_get(settings, GTK_PRINT_SETTINGS_OUTPUT_URI)) {
                gtk_print_settings_set(settings, GTK_PRINT_SETTINGS_OUTPUT_URI, file_target_uri().c_str());
                gtk_print_settings_set(settings, GTK_PRINT_SETTINGS_OUTPUT_FILE_FORMAT, "pdf");
            }
            // A file that cannot be written is refused before anything prints, as the other
            // exports refuse it.
            auto file = file_target(settings);
            if (!file) {
                report_failure("保存失败: " + file.error());
            } else {
                m_printed_file = *file;
                webkit_print_operation_set_print_settings(m_operation, settings);
                webkit_print_operation_set_page_setup(m_operation, gtk_print_unix_dialog_get_page_setup(dialog));
                g_signal_connect(m_operation, "failed", G_CALLBACK(+[](WebKitPrintOperation*, GError* error, gpointer self) {
                                     auto* page = static_cast<PreviewPage*>(self);
                                     page->m_print_failed = true;
                                     page->report_failure(std::string("打印失败: ") +
                                                          (error && error->message ? error->message : "unknown error"));
                                 }),
                                 this);
                g_signal_connect(m_operation, "finished", G_CALLBACK(+[](WebKitPrintOperation*, gpointer self) {
                                     static_cast<PreviewPage*>(self)->printed();
                                 }),
                                 this);
                webkit_print_operation_print(m_operation);
            }
            g_object_unref(settings);
        }
        g_signal_handlers_disconnect_by_data(m_dialog, this);
        gtk_widget_destroy(m_dialog);
        m_dialog = nullptr;
        m_state = State::Shown;
        host().busy_ended(id());
    }

    // The PDF file a file printer is to write (empty for other printers and formats), which
    // must be one that can be written.
    static Result<std::string> file_target(GtkPrintSettings* settings)
    {
        const char* printer = gtk_print_settings_get_printer(settings);
        const char* uri = gtk_print_settings_get(settings, GTK_PRINT_SETTINGS_OUTPUT_URI);
        if (!printer || std::string_view(printer) != print_to_file_printer || !uri)
            return std::string();
        gchar* file = g_filename_from_uri(uri, nullptr, nullptr);
        if (!file)
            return fail("the target is not a local file: " + std::string(uri));
        std::string path = file;
        g_free(file);
        TRY_VOID(files::check_save_target(path));
        const char* format = gtk_print_settings_get(settings, GTK_PRINT_SETTINGS_OUTPUT_FILE_FORMAT);
        const bool pdf = format ? std::string_view(format) == "pdf" : path.ends_with(".pdf");
        return pdf ? path : std::string();
    }

    // A PDF printed to a file reads as written when copied or searched, as an exported one does.
    // The file is read and rewritten off the main loop; a failure is reported from there.
    void printed()
    {
        if (m_print_failed || m_printed_file.empty()) {
            host().print_ended();
            return;
        }
        host().run_off_main([&host = host(), file = m_printed_file, job = m_job, words = m_words] {
            auto finished = add_pdf_outline(file, "[]", *words);
            host.post([&host, job, message = finished ? std::string() : finished.error()] {
                if (!message.empty())
                    report_failure(host, job, message);
                host.print_ended();
            });
        });
    }

    // The printing failed after the command answered: every window hears of it, and the one
    // that asked for this job shows it.
    void report_failure(const std::string& message) { report_failure(host(), m_job, message); }
    static void report_failure(ExportHost& host, const std::string& job, const std::string& message)
    {
        std::fprintf(stderr, "[norva] print failed: %s\n", message.c_str());
        host.app().emit(print_failed_event, Json{{"job", job}, {"message", message}});
    }

    // The proposed file's address.
    std::string file_target_uri() const
    {
        gchar* uri = g_filename_to_uri((m_file_target.folder / m_file_target.basename).c_str(), nullptr, nullptr);
        std::string text = uri ? uri : "";
        g_free(uri);
        return text;
    }

    OutcomeChannel::Sender m_sender;
    PrintFileTarget m_file_target;
    std::string m_job;
    // The page's words, which the printed file's glyphs were shaped from.
    std::shared_ptr<const std::vector<std::u32string>> m_words;
    std::string m_printed_file;
    bool m_print_failed = false;
    std::string m_printer_override;
    State m_state = State::Loading;
    WebKitPrintOperation* m_operation = nullptr;
    GtkWidget* m_dialog = nullptr;
};

}  // namespace

std::optional<std::string> print_open_preview_to_file(ExportHost& host)
{
    auto* page = dynamic_cast<PreviewPage*>(host.find(fmt::format("print-preview-{}", static_cast<uint32_t>(::getpid()))));
    return page ? page->print_to_file() : std::nullopt;
}

PrintFileTarget print_file_target(const std::string& document_path, const std::string& title)
{
    namespace fs = std::filesystem;
    auto pdf_name = [](fs::path name) {
        std::string stem = name.stem().string();
        return (stem.empty() ? std::string("未命名") : stem) + ".pdf";
    };
    const fs::path document(document_path);
    if (document.is_absolute() && document.has_filename())
        return {document.parent_path(), pdf_name(document.filename())};
    const char* documents = g_get_user_special_dir(G_USER_DIRECTORY_DOCUMENTS);
    std::error_code error;
    fs::path folder = documents && fs::is_directory(documents, error) ? fs::path(documents) : fs::path(g_get_home_dir());
    return {folder, pdf_name(fs::path(title).filename())};
}

std::chrono::milliseconds preview_wait_for(const Limits& limits, size_t html_bytes)
{
    // The preview lays the page out as the export does before it prints: it never needs longer
    // than the export of the same page.
    const auto wait = wait_for_page(limits.preview_wait, page_wait_per_mb, html_bytes);
    return std::min(wait, std::max(limits.preview_wait, export_wait_for(limits, html_bytes)));
}

Result<void> print_document(ExportHost& host, std::string html, std::string title, std::string document_path, std::string job)
{
    const auto wait = preview_wait_for(host.limits(), html.size());
    const std::string label = fmt::format("print-preview-{}", static_cast<uint32_t>(::getpid()));
    const std::string window_title = "打印预览 — " + title;
    auto words = std::make_shared<const std::vector<std::u32string>>(words_of_page(html));
    std::filesystem::path folder = TRY(stage_page(std::move(html), true, host.temp_dir()));

    OutcomeChannel channel;
    const uint64_t id = host.next_page_id();
    host.post([&host, id, label, window_title, folder, target = print_file_target(document_path, title), job = std::move(job),
               words = std::move(words), sender = std::make_shared<OutcomeChannel::Sender>(channel.sender())]() mutable {
        auto page = std::make_unique<PreviewPage>(host, id, label, window_title, folder, std::move(*sender),
                                                  std::move(target), std::move(job), std::move(words));
        host.adopt(std::move(page)).load();
    });

    auto outcome = channel.wait_until(std::chrono::steady_clock::now() + wait);
    if (!outcome || !*outcome) {
        host.post([&host, id] { host.close(id); });
        remove_staging(folder);
        if (!outcome)
            return fail("打开打印预览超时");
        return std::move(*outcome);
    }
    std::this_thread::sleep_for(host.limits().preview_settle);
    host.post([&host, id] {
        if (auto* page = dynamic_cast<PreviewPage*>(host.find(id)))
            page->present();
    });
    return {};
}

}  // namespace norva::exporting
