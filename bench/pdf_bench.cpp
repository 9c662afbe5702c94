// Times PDF exports for bench/pdf.sh, printing one line per run with the seconds it took:
//   pdf_bench ours <page.html> <out.pdf> <runs>   export_pdf as the command runs it (staging,
//                                                 off-screen view, loaded message, print,
//                                                 bookmarks, clean-up)
//   pdf_bench bare <page.html> <out.pdf> <runs>   a bare WebKitGTK print of the same file: a
//                                                 new off-screen 793x1123 view loads it, then
//                                                 prints it to PDF on the same A4 paper
// Each mode makes one extra warm-up run first, which is not printed.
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
#include "export/pdf_export.hpp"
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

double bare(const std::string& uri, const std::string& out)
{
    auto start = Clock::now();
    GtkWidget* window = gtk_offscreen_window_new();
    WebKitWebView* view = WEBKIT_WEB_VIEW(webkit_web_view_new());
    webkit_settings_set_print_backgrounds(webkit_web_view_get_settings(view), TRUE);
    gtk_widget_set_size_request(GTK_WIDGET(view), 793, 1123);
    gtk_container_add(GTK_CONTAINER(window), GTK_WIDGET(view));
    gtk_widget_show_all(window);

    bool loaded = false, printed = false;
    g_signal_connect(view, "load-changed", G_CALLBACK(+[](WebKitWebView*, WebKitLoadEvent event, gpointer flag) {
                         if (event == WEBKIT_LOAD_FINISHED)
                             *static_cast<bool*>(flag) = true;
                     }),
                     &loaded);
    webkit_web_view_load_uri(view, uri.c_str());
    pump_until([&] { return loaded; });

    gchar* out_uri = g_filename_to_uri(out.c_str(), nullptr, nullptr);
    WebKitPrintOperation* operation = exporting::a4_print_operation(view, out_uri);
    g_free(out_uri);
    g_signal_connect(operation, "finished", G_CALLBACK(+[](WebKitPrintOperation*, gpointer flag) {
                         *static_cast<bool*>(flag) = true;
                     }),
                     &printed);
    webkit_print_operation_print(operation);
    pump_until([&] { return printed; });
    g_object_unref(operation);
    gtk_widget_destroy(window);
    return std::chrono::duration<double>(Clock::now() - start).count();
}

}  // namespace

int main(int argc, char** argv)
{
    if (argc != 5 || (std::strcmp(argv[1], "ours") != 0 && std::strcmp(argv[1], "bare") != 0)) {
        std::fprintf(stderr, "usage: pdf_bench ours|bare <page.html> <out.pdf> <runs>\n");
        return 2;
    }
    g_setenv("GDK_BACKEND", "x11", FALSE);
    if (!gtk_init_check(&argc, &argv)) {
        std::fprintf(stderr, "pdf_bench needs a display\n");
        return 1;
    }
    const std::string page = argv[2], out = argv[3];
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
