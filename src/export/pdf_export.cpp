#include "export/pdf_export.hpp"

#include <unistd.h>

#include <cerrno>
#include <cstdio>
#include <filesystem>
#include <mutex>

#include <fmt/format.h>

#include "export/outcome_channel.hpp"
#include "export/outline.hpp"
#include "export/shaped_text.hpp"
#include "export/staging.hpp"
#include "platform/system_error.hpp"

namespace norva::exporting {

namespace {

constexpr int a4_width_px = 793;
constexpr int a4_height_px = 1123;
constexpr std::chrono::milliseconds settle_after_load{200};

// What the export view hands the command once the engine has printed: the printed file
// beside the target, the target and the page's outline. The command adds the outline and puts
// the file in place on its own thread: reading and rewriting a PDF of hundreds of pages is no
// work for the main loop.
struct PrintedPdf {
    std::string printing;
    std::string target;
    std::string outline;
};

// Adds the outline to the printed file, maps its glyphs to the page's `words` they were shaped
// from, and moves it over the target; on a failure the printed file and the bookmark writer's
// temporary are removed and the target is left as it was.
Result<void> put_printed_pdf_in_place(const PrintedPdf& printed, const std::vector<std::u32string>& words)
{
    auto discard = [&] {
        std::error_code ignored;
        std::filesystem::remove(printed.printing, ignored);
        std::filesystem::remove(printed.printing + ".tmp", ignored);
    };
    Result<void> outlined = add_pdf_outline(printed.printing, printed.outline.empty() ? "[]" : printed.outline, words);
    if (!outlined) {
        discard();
        return outlined;
    }
    if (std::rename(printed.printing.c_str(), printed.target.c_str()) != 0) {
        const int error = errno;
        discard();
        return fail("替换 PDF 失败: " + platform::system_error_text(error));
    }
    return {};
}

// The off-screen export view and its job: Loading -> Settling -> Printing -> Done.
class ExportPage final : public StagedPage {
public:
    ExportPage(ExportHost& host, uint64_t id, std::string label, std::filesystem::path folder, std::string target,
               OutcomeChannel::Sender sender, std::shared_ptr<PrintedPdf> printed)
        : StagedPage(host, id, std::move(label), std::move(folder)), m_target(final_target(std::move(target))),
          m_printing(fmt::format("{}.norva-{}-{}.part", m_target, static_cast<uint32_t>(::getpid()), id)),
          m_sender(std::move(sender)), m_printed(std::move(printed))
    {
        // Shown but never on screen: an off-screen window paints (and runs animation frames)
        // like a visible one, at exactly the A4 width the page was laid out for.
        GtkWidget* window = gtk_offscreen_window_new();
        gtk_window_set_title(GTK_WINDOW(window), "Norva PDF 导出");
        gtk_window_set_default_size(GTK_WINDOW(window), a4_width_px, a4_height_px);
        build(GTK_WINDOW(window), window);
        gtk_widget_set_size_request(GTK_WIDGET(view()), a4_width_px, a4_height_px);
        GdkRGBA transparent{0, 0, 0, 0};
        webkit_web_view_set_background_color(view(), &transparent);
        gtk_widget_show_all(window);
    }

    ~ExportPage() override
    {
        if (m_operation) {
            g_signal_handlers_disconnect_by_data(m_operation, this);
            g_object_unref(m_operation);
        }
        if (!m_handed_over)
            discard_printing();
    }

    void on_page_message(const std::string& text) override
    {
        // The first loaded message counts; everything else an export page posts is ignored.
        if (m_state != State::Loading || !is_loaded_message(text))
            return;
        m_outline = text.substr(loaded_marker.size());
        m_state = State::Settling;
        after(settle_after_load, [this] { print(); });
    }

    bool busy() const override { return m_state == State::Printing; }

private:
    enum class State { Loading, Settling, Printing, Done };

    void print()
    {
        // A command that has given up gets no PDF written after its reply.
        if (!m_sender.begin_commit()) {
            m_state = State::Done;
            return;
        }
        m_state = State::Printing;
        // The PDF is printed beside the target and moved over it only when it is complete, so
        // a print that fails part-way never takes the place of an earlier file.
        gchar* uri = g_filename_to_uri(m_printing.c_str(), nullptr, nullptr);
        if (!uri) {
            finish(fail("PDF 打印失败: the target path cannot be written as a file address"));
            return;
        }
        m_operation = a4_print_operation(view(), uri);
        g_free(uri);
        g_signal_connect(m_operation, "failed", G_CALLBACK(+[](WebKitPrintOperation*, GError* error, gpointer self) {
                             auto* page = static_cast<ExportPage*>(self);
                             page->m_print_failed = true;
                             page->m_print_error = error && error->message ? error->message : "";
                             std::fprintf(stderr, "[norva] PDF print failed: %s\n", page->m_print_error.c_str());
                         }),
                         this);
        g_signal_connect(m_operation, "finished", G_CALLBACK(+[](WebKitPrintOperation*, gpointer self) {
                             auto* page = static_cast<ExportPage*>(self);
                             if (page->m_state == State::Printing)
                                 page->printed();
                         }),
                         this);
        webkit_print_operation_print(m_operation);
    }

    void printed()
    {
        if (m_print_failed) {
            // The reason follows the message, as the other exports give theirs.
            finish(fail(m_print_error.empty() ? std::string("PDF 打印未成功") : "PDF 打印未成功: " + m_print_error));
            return;
        }
        // The command takes the printed file from here (PrintedPdf).
        *m_printed = PrintedPdf{m_printing, m_target, m_outline};
        m_handed_over = true;
        finish({});
    }

    void finish(Result<void> outcome)
    {
        if (!outcome)
            discard_printing();
        m_state = State::Done;
        m_sender.send(std::move(outcome));
        host().busy_ended(id());
    }

    // The printed file and the bookmark writer's temporary, when they are still there.
    void discard_printing()
    {
        std::error_code ignored;
        std::filesystem::remove(m_printing, ignored);
        std::filesystem::remove(m_printing + ".tmp", ignored);
    }

    // A target that is a symbolic link is written through it: the link stays, its file changes.
    static std::string final_target(std::string target)
    {
        std::error_code error;
        if (!std::filesystem::is_symlink(target, error))
            return target;
        auto resolved = std::filesystem::weakly_canonical(target, error);
        return error ? target : resolved.string();
    }

    std::string m_target;
    std::string m_printing;
    OutcomeChannel::Sender m_sender;
    State m_state = State::Loading;
    std::string m_outline;
    WebKitPrintOperation* m_operation = nullptr;
    bool m_print_failed = false;
    std::string m_print_error;
    std::shared_ptr<PrintedPdf> m_printed;
    bool m_handed_over = false;
};

}  // namespace

WebKitPrintOperation* a4_print_operation(WebKitWebView* view, const char* output_uri)
{
    // WebKit pages the document in steps of floor(width x paper height / paper width): with
    // the standard A4 size that is 1121 px and every 1123 px page would spill a sliver onto
    // an extra sheet. This paper gives exactly 1123; the PDF still says 595 x 842 pt.
    GtkPaperSize* paper = gtk_paper_size_new_custom("a4x", "A4", 594.6, 842.1, GTK_UNIT_POINTS);
    GtkPageSetup* page_setup = gtk_page_setup_new();
    gtk_page_setup_set_orientation(page_setup, GTK_PAGE_ORIENTATION_PORTRAIT);
    gtk_page_setup_set_paper_size(page_setup, paper);
    for (auto set_margin : {gtk_page_setup_set_top_margin, gtk_page_setup_set_bottom_margin,
                            gtk_page_setup_set_left_margin, gtk_page_setup_set_right_margin})
        set_margin(page_setup, 0, GTK_UNIT_POINTS);

    GtkPrintSettings* settings = gtk_print_settings_new();
    gtk_print_settings_set_paper_size(settings, paper);
    gtk_print_settings_set_orientation(settings, GTK_PAGE_ORIENTATION_PORTRAIT);
    if (output_uri) {
        gtk_print_settings_set_printer(settings, "Print to File");
        gtk_print_settings_set(settings, GTK_PRINT_SETTINGS_OUTPUT_FILE_FORMAT, "pdf");
        gtk_print_settings_set(settings, GTK_PRINT_SETTINGS_OUTPUT_URI, output_uri);
    }
    gtk_paper_size_free(paper);

    WebKitPrintOperation* operation = webkit_print_operation_new(view);
    webkit_print_operation_set_print_settings(operation, settings);
    webkit_print_operation_set_page_setup(operation, page_setup);
    g_object_unref(settings);
    g_object_unref(page_setup);
    return operation;
}

Result<void> export_pdf(ExportHost& host, std::string html, std::string path)
{
    const auto wait = export_wait_for(host.limits(), html.size());
    const std::string label = fmt::format("pdf-export-{}", static_cast<uint32_t>(::getpid()));
    const std::vector<std::u32string> words = words_of_page(html);
    std::filesystem::path folder = TRY(stage_page(std::move(html), false, host.temp_dir()));

    // Exports queue: every export window has the same label, and a second one would close
    // the first one's window under it.
    std::lock_guard queued(host.pdf_queue());
    OutcomeChannel channel;
    const uint64_t id = host.next_page_id();
    // The job owns the sending end: if the main loop drops the job unrun, the wait ends at once.
    auto printed = std::make_shared<PrintedPdf>();
    host.post([&host, id, label, folder, path = std::move(path), printed,
               sender = std::make_shared<OutcomeChannel::Sender>(channel.sender())]() mutable {
        auto page = std::make_unique<ExportPage>(host, id, label, folder, std::move(path), std::move(*sender), printed);
        host.adopt(std::move(page)).load();
    });

    auto outcome = channel.wait_until(std::chrono::steady_clock::now() + wait);
    host.post([&host, id] { host.close(id); });
    remove_staging(folder);
    if (!outcome)
        return fail("PDF 导出超时");
    if (!*outcome)
        return std::move(*outcome);
    // Sent after the page filled it in: the channel's lock orders the two.
    return put_printed_pdf_in_place(*printed, words);
}

}  // namespace norva::exporting
