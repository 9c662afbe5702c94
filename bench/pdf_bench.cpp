// Times PDF exports for bench/pdf.sh, printing one line per run with the seconds it took:
//   pdf_bench ours <page.html> <out.pdf> <runs>   export_pdf as the command runs it (staging,
//                                                 off-screen view, loaded message, print,
//                                                 bookmarks, clean-up)
//   pdf_bench bare <page.html> <out.pdf> <runs>   a bare WebKitGTK print of the same file: a
//                                                 new off-screen 793x1123 view loads it, then
//                                                 prints it to PDF on the same A4 paper
//   pdf_bench phases <page.html> <out.pdf>       one bare print split into its steps, each on a
//                                                 line "name: ms": the page's parse, its load
//                                                 handlers (the paginator), the print, the
//                                                 page's words read from the file, and the
//                                                 bookmark writer's pass over the printed PDF
//                                                 with them (the glyphs mapped to the words, as
//                                                 the export does)
// Each timed mode makes one extra warm-up run first, which is not printed.
#include <gtk/gtk.h>
#include <webkit2/webkit2.h>

#include <chrono>
#include <cstdio>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <future>
#include <sstream>
#include <string>
#include <thread>

#include "export/export_host.hpp"
#include "export/outline.hpp"
#include "export/pdf_export.hpp"
#include "export/shaped_text.hpp"
#include "framework/config.hpp"
#include "framework/gtk/gtk_app.hpp"

using namespace norva;
using Clock = std::chrono::steady_clock;

namespace {

void pump_until(const std::function<bool()>& done)
{
    while (!done()) {
        if (!g_main_context_iteration(nullptr, FALSE))
            std::this_thread::sleep_for(std::chrono::microseconds(500));
    }
}

double ours(const std::string& html, const std::string& out, exporting::ExportHost& host)
{
    auto start = Clock::now();
    auto reply = std::async(std::launch::async, [&] { return exporting::export_pdf(host, html, out); });
    pump_until([&] { return reply.wait_for(std::chrono::seconds(0)) == std::future_status::ready; });
    auto result = reply.get();
    if (!result) {
        std::fprintf(stderr, "export failed: %s\n", result.error().c_str());
        std::exit(1);
    }
    return std::chrono::duration<double>(Clock::now() - start).count();
}

// A new off-screen 793x1123 view, shown, with `uri` loaded (its load handlers have run).
WebKitWebView* load_bare(const std::string& uri)
{
    GtkWidget* window = gtk_offscreen_window_new();
    WebKitWebView* view = WEBKIT_WEB_VIEW(webkit_web_view_new());
    webkit_settings_set_print_backgrounds(webkit_web_view_get_settings(view), TRUE);
    gtk_widget_set_size_request(GTK_WIDGET(view), 793, 1123);
    gtk_container_add(GTK_CONTAINER(window), GTK_WIDGET(view));
    gtk_widget_show_all(window);

    bool loaded = false;
    g_signal_connect(view, "load-changed", G_CALLBACK(+[](WebKitWebView*, WebKitLoadEvent event, gpointer flag) {
                         if (event == WEBKIT_LOAD_FINISHED)
                             *static_cast<bool*>(flag) = true;
                     }),
                     &loaded);
    webkit_web_view_load_uri(view, uri.c_str());
    pump_until([&] { return loaded; });
    return view;
}

// Prints the view to `out` on the A4 paper of the exports, then destroys its window.
void print_bare(WebKitWebView* view, const std::string& out)
{
    bool printed = false;
    gchar* out_uri = g_filename_to_uri(std::filesystem::absolute(out).c_str(), nullptr, nullptr);
    WebKitPrintOperation* operation = exporting::a4_print_operation(view, out_uri);
    g_free(out_uri);
    g_signal_connect(operation, "finished", G_CALLBACK(+[](WebKitPrintOperation*, gpointer flag) {
                         *static_cast<bool*>(flag) = true;
                     }),
                     &printed);
    webkit_print_operation_print(operation);
    pump_until([&] { return printed; });
    g_object_unref(operation);
    gtk_widget_destroy(gtk_widget_get_toplevel(GTK_WIDGET(view)));
}

double bare(const std::string& uri, const std::string& out)
{
    auto start = Clock::now();
    print_bare(load_bare(uri), out);
    return std::chrono::duration<double>(Clock::now() - start).count();
}

double seconds_since(Clock::time_point start) { return std::chrono::duration<double>(Clock::now() - start).count(); }

// The value of a script's result in the view, as text (empty when it failed).
std::string evaluate(WebKitWebView* view, const char* script)
{
    struct Reply {
        bool done = false;
        std::string text;
    } reply;
    webkit_web_view_evaluate_javascript(
        view, script, -1, nullptr, nullptr, nullptr,
        +[](GObject* source, GAsyncResult* result, gpointer data) {
            auto* reply = static_cast<Reply*>(data);
            JSCValue* value = webkit_web_view_evaluate_javascript_finish(WEBKIT_WEB_VIEW(source), result, nullptr);
            if (value) {
                gchar* text = jsc_value_to_string(value);
                reply->text = text ? text : "";
                g_free(text);
                g_object_unref(value);
            }
            reply->done = true;
        },
        &reply);
    pump_until([&] { return reply.done; });
    return reply.text;
}

int phases(const std::string& page, const std::string& uri, const std::string& out)
{
    auto start = Clock::now();
    WebKitWebView* view = load_bare(uri);
    const double load_s = seconds_since(start);
    // The navigation entry splits the load: the parse up to the content-loaded event, then the
    // load event's handlers, where the paginator runs.
    std::printf("load_ms: %.0f\n", load_s * 1000);
    std::printf("page_steps: %s\n",
                evaluate(view, "(function(){var n=performance.getEntriesByType('navigation')[0];"
                               "return JSON.stringify({parse_ms:Math.round(n.domContentLoadedEventEnd),"
                               "until_load_ms:Math.round(n.loadEventStart),"
                               "load_handlers_ms:Math.round(n.loadEventEnd-n.loadEventStart),"
                               "pages:document.querySelectorAll('.pdf-page').length,"
                               "elements:document.getElementsByTagName('*').length});})()")
                    .c_str());
    const std::string outline = evaluate(view, "JSON.stringify(window.__norvaOutline||[])");

    auto print_start = Clock::now();
    print_bare(view, out);
    std::printf("print_ms: %.0f\n", seconds_since(print_start) * 1000);

    auto words_start = Clock::now();
    std::ifstream in(page, std::ios::binary);
    std::stringstream text;
    text << in.rdbuf();
    const std::vector<std::u32string> words = exporting::words_of_page(text.str());
    std::printf("words_ms: %.0f  (%zu words)\n", seconds_since(words_start) * 1000, words.size());

    auto outline_start = Clock::now();
    auto written = exporting::add_pdf_outline(out, outline, words);
    std::printf("outline_and_text_ms: %.0f%s\n", seconds_since(outline_start) * 1000,
                written ? "" : (" (failed: " + written.error() + ")").c_str());
    return written ? 0 : 1;
}

}  // namespace

int main(int argc, char** argv)
{
    const bool split = argc == 4 && std::strcmp(argv[1], "phases") == 0;
    if (!split && (argc != 5 || (std::strcmp(argv[1], "ours") != 0 && std::strcmp(argv[1], "bare") != 0))) {
        std::fprintf(stderr, "usage: pdf_bench ours|bare <page.html> <out.pdf> <runs>\n"
                             "       pdf_bench phases <page.html> <out.pdf>\n");
        return 2;
    }
    g_setenv("GDK_BACKEND", "x11", FALSE);
    if (!gtk_init_check(&argc, &argv)) {
        std::fprintf(stderr, "pdf_bench needs a display\n");
        return 1;
    }
    const std::string page = argv[2], out = argv[3];
    if (split) {
        gchar* uri = g_filename_to_uri(std::filesystem::absolute(page).c_str(), nullptr, nullptr);
        int status = phases(page, uri, out);
        g_free(uri);
        return status;
    }
    const int runs = std::atoi(argv[4]);

    if (std::strcmp(argv[1], "bare") == 0) {
        gchar* uri = g_filename_to_uri(std::filesystem::absolute(page).c_str(), nullptr, nullptr);
        for (int i = 0; i <= runs; ++i) {
            double seconds = bare(uri, out);
            if (i > 0)
                std::printf("%.4f\n", seconds);
        }
        g_free(uri);
        return 0;
    }

    std::ifstream in(page, std::ios::binary);
    std::stringstream text;
    text << in.rdbuf();
    const std::string html = text.str();
    const auto work = std::filesystem::temp_directory_path() / ("norva-pdf-bench-" + std::to_string(::getpid()));
    fw::gtk::AppOptions options;
    options.data_dir = (work / "data").string();
    options.cache_dir = (work / "cache").string();
    fw::gtk::GtkApp app(fw::builtin_config(), options);
    exporting::ExportHost host(app);
    host.install();
    for (int i = 0; i <= runs; ++i) {
        double seconds = ours(html, out, host);
        if (i > 0)
            std::printf("%.4f\n", seconds);
    }
    pump_until([&] { return host.page_count() == 0; });
    std::filesystem::remove_all(work);
    return 0;
}
