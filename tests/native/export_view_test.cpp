// The PDF export and the print preview end to end on a real GTK application under Xvfb:
// staged pages in WebKit views, printing to PDF, bookmarks, time-outs and clean-up.
#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <gtk/gtk.h>
#include <gtk/gtkunixprint.h>
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <filesystem>
#include <fstream>
#include <future>
#include <optional>
#include <sstream>
#include <string>
#include <thread>
#include <vector>

#include <fmt/format.h>

#include "core/dispatcher.hpp"
#include "export/export_host.hpp"
#include "export/pdf_export.hpp"
#include "export/print_preview.hpp"
#include "export/staging.hpp"
#include "fakes.hpp"
#include "framework/config.hpp"
#include "framework/gtk/gtk_app.hpp"
#include "pdf_checks.hpp"

namespace fs = std::filesystem;
using namespace std::chrono_literals;
using norva::Json;
using norva::Result;
namespace ex = norva::exporting;

namespace {

// The temporary-files folder this process had before the export tests replaced it.
const std::optional<std::string>& outer_tmpdir()
{
    static const std::optional<std::string> kept = [] {
        const char* value = g_getenv("TMPDIR");
        return value ? std::optional<std::string>(value) : std::nullopt;
    }();
    return kept;
}

// One temporary folder per test process, used as the system's temporary-files folder so
// that staging folders can be counted. GLib keeps the first temporary-files folder it is
// asked for, so the folder stays until the process ends; the suite's end gives the process
// its own TMPDIR back for the later suites that read it.
struct Scratch {
    fs::path dir;
    std::optional<std::string> outer_tmpdir;
    Scratch()
    {
        if (const char* value = g_getenv("TMPDIR"))
            outer_tmpdir = value;
        dir = fs::temp_directory_path() / fmt::format("norva-export-test-{}", ::getpid());
        fs::remove_all(dir);
        fs::create_directories(dir / "tmp");
        g_setenv("TMPDIR", (dir / "tmp").c_str(), TRUE);
    }
    ~Scratch()
    {
        std::error_code ignored;
        fs::remove_all(dir, ignored);
    }
    void give_back_tmpdir() const
    {
        if (outer_tmpdir)
            g_setenv("TMPDIR", outer_tmpdir->c_str(), TRUE);
        else
            g_unsetenv("TMPDIR");
    }
};

Scratch& scratch_folder()
{
    static Scratch made;
    return made;
}

const fs::path& scratch() { return scratch_folder().dir; }

std::vector<fs::path> staging_folders()
{
    std::vector<fs::path> found;
    for (const auto& entry : fs::directory_iterator(scratch() / "tmp")) {
        if (entry.path().filename().string().rfind("norva-export-", 0) == 0)
            found.push_back(entry.path());
    }
    return found;
}

// A page of `pages` laid-out A4 pages, each filled with a dark background, publishing
// `outline` as its heading list when it loads.
std::string paged_document(int pages, const Json& outline, const std::string& head_extra = "")
{
    std::string body;
    for (int i = 1; i <= pages; ++i)
        body += fmt::format("<div class=\"pdf-page\"><h1>Page {}</h1><p>Some text on page {}.</p></div>\n", i, i);
    return fmt::format(R"(<!doctype html>
<html><head><meta charset="utf-8"><style>
html, body {{ margin: 0; padding: 0; }}
.pdf-page {{ height: 1123px; box-sizing: border-box; overflow: hidden; padding: 58px; break-after: page;
  background: #1d4f91; color: #fff; font: 20px sans-serif; }}
.pdf-page:last-child {{ break-after: auto; }}
</style>
<script>window.addEventListener('load', function () {{ window.__norvaOutline = {}; }});</script>
{}
</head><body>
{}</body>
</html>
)",
                       outline.dump(), head_extra, body);
}

Json heading(const char* title, int level, int page) { return {{"title", title}, {"level", level}, {"page", page}}; }

class ExportViews : public ::testing::Test {
protected:
    static void SetUpTestSuite()
    {
        scratch();
        g_setenv("GDK_BACKEND", "x11", FALSE);
        g_setenv("WEBKIT_DISABLE_COMPOSITING_MODE", "1", FALSE);
        ASSERT_TRUE(gtk_init_check(nullptr, nullptr)) << "these tests need a display (run them under xvfb-run)";
        norva::fw::gtk::AppOptions options;
        options.data_dir = (scratch() / "data").string();
        options.cache_dir = (scratch() / "cache").string();
        options.invoke_key = "test";
        app = new norva::fw::gtk::GtkApp(norva::fw::builtin_config(), options);
        host = new ex::ExportHost(*app);
        host->install();
    }

    // The engine's helper processes write below the scratch folder until they end, which
    // they do once the app and its web context are gone; the folder goes when the process ends.
    static void TearDownTestSuite()
    {
        delete host;
        host = nullptr;
        delete app;
        app = nullptr;
        pump_until([] { return helper_processes().empty(); }, 20s);
        scratch_folder().give_back_tmpdir();
    }

    // This process's children that are still running.
    static std::vector<int> helper_processes()
    {
        std::vector<int> running;
        for (const auto& entry : fs::directory_iterator("/proc")) {
            const std::string name = entry.path().filename().string();
            if (name.find_first_not_of("0123456789") != std::string::npos)
                continue;
            std::ifstream stat(entry.path() / "stat");
            std::string line;
            std::getline(stat, line);
            auto close = line.rfind(')');
            if (close == std::string::npos)
                continue;
            std::istringstream rest(line.substr(close + 2));
            char state = 0;
            int parent = 0;
            rest >> state >> parent;
            if (parent == ::getpid() && state != 'Z')
                running.push_back(std::stoi(name));
        }
        return running;
    }

    void SetUp() override
    {
        ASSERT_NE(host, nullptr);
        // The app's own limits, long: on a loaded machine an export or a preview is slow, not
        // lost. The tests of those limits set short ones.
        host->set_limits({.export_wait = 600s, .preview_wait = 600s, .preview_settle = 50ms});
        out = scratch() / ::testing::UnitTest::GetInstance()->current_test_info()->name();
        fs::create_directories(out);
    }

    void TearDown() override
    {
        // Every test leaves its views closed and its staging folders removed.
        pump_until([] { return host->page_count() == 0; }, 10s);
        EXPECT_EQ(host->page_count(), 0u);
        EXPECT_TRUE(staging_folders().empty());
    }

    // Runs the main loop until `done` holds or `limit` passes.
    static bool pump_until(const std::function<bool()>& done, std::chrono::milliseconds limit)
    {
        auto deadline = std::chrono::steady_clock::now() + limit;
        while (!done()) {
            if (std::chrono::steady_clock::now() > deadline)
                return false;
            if (!g_main_context_iteration(nullptr, FALSE))
                std::this_thread::sleep_for(2ms);
        }
        return true;
    }

    // Runs a command body on a worker thread, as the dispatcher does, while the main loop runs.
    template <class Body>
    static Result<void> on_worker(Body body, std::chrono::milliseconds limit = 90s)
    {
        auto reply = std::async(std::launch::async, body);
        EXPECT_TRUE(pump_until([&] { return reply.wait_for(0s) == std::future_status::ready; }, limit));
        return reply.get();
    }

    Result<void> export_page(const std::string& html, const std::string& target)
    {
        return on_worker([html, target] { return ex::export_pdf(*host, html, target); });
    }

    void expect_exported(const std::string& html, int pages, const std::string& bookmarks);

    inline static norva::fw::gtk::GtkApp* app = nullptr;
    inline static ex::ExportHost* host = nullptr;
    fs::path out;
};

struct PdfFacts {
    int pages = 0;
    bool all_a4 = true;
};

PdfFacts pdf_facts(const fs::path& pdf)
{
    auto info = norva::test::run_command(fmt::format("pdfinfo -f 1 -l 1000 '{}'", pdf.string()));
    PdfFacts facts;
    std::istringstream lines(info.output);
    std::string line;
    while (std::getline(lines, line)) {
        if (line.rfind("Pages:", 0) == 0)
            facts.pages = std::stoi(line.substr(6));
        if (line.rfind("Page ", 0) == 0 && line.find(" size:") != std::string::npos)
            facts.all_a4 = facts.all_a4 && line.find("595 x 842 pts") != std::string::npos;
    }
    return facts;
}

// Renders every page small and checks that the page background reaches all four corners
// and the middle of the left edge (nothing of the white paper shows).
void expect_backgrounds_fill_pages(const fs::path& pdf, const fs::path& work, int pages)
{
    auto rendered = norva::test::run_command(
        fmt::format("pdftoppm -r 12 '{}' '{}'", pdf.string(), (work / "page").string()));
    ASSERT_EQ(rendered.status, 0) << rendered.output;
    int checked = 0;
    for (const auto& entry : fs::directory_iterator(work)) {
        if (entry.path().extension() != ".ppm")
            continue;
        std::ifstream in(entry.path(), std::ios::binary);
        std::string magic;
        int width = 0, height = 0, max = 0;
        in >> magic >> width >> height >> max;
        in.get();
        std::vector<unsigned char> pixels(static_cast<size_t>(width) * height * 3);
        in.read(reinterpret_cast<char*>(pixels.data()), static_cast<std::streamsize>(pixels.size()));
        ASSERT_EQ(magic, "P6");
        auto expect_background = [&](int x, int y) {
            const unsigned char* p = &pixels[(static_cast<size_t>(y) * width + x) * 3];
            // #1d4f91, give or take the renderer's smoothing.
            EXPECT_NEAR(p[0], 0x1d, 24) << entry.path() << " at " << x << "," << y;
            EXPECT_NEAR(p[1], 0x4f, 24) << entry.path() << " at " << x << "," << y;
            EXPECT_NEAR(p[2], 0x91, 24) << entry.path() << " at " << x << "," << y;
        };
        expect_background(1, 1);
        expect_background(width - 2, 1);
        expect_background(1, height - 2);
        expect_background(width - 2, height - 2);
        expect_background(1, height / 2);
        ++checked;
        fs::remove(entry.path());
    }
    EXPECT_EQ(checked, pages);
}

// Exports the page and checks the PDF: one A4 page per laid-out page, the background on
// every page, and the bookmarks.
void ExportViews::expect_exported(const std::string& html, int pages, const std::string& bookmarks)
{
    const fs::path target = out / "exported.pdf";
    ASSERT_TRUE(export_page(html, target.string()));
    PdfFacts facts = pdf_facts(target);
    EXPECT_EQ(facts.pages, pages);
    EXPECT_TRUE(facts.all_a4);
    expect_backgrounds_fill_pages(target, out, pages);
    EXPECT_EQ(norva::test::outline_tree(target.string()), bookmarks);
}

TEST_F(ExportViews, ExportsEachLaidOutPageAsOneA4PdfPageWithItsBookmarks)
{
    Json outline = {heading("第一章 Intro", 1, 1), heading("Detail 😀", 2, 2), heading("Skipped", 1, 0),
                    heading("Close", 1, 3)};
    expect_exported(paged_document(3, outline), 3, "第一章 Intro(1)[Detail 😀(2)] Close(3)");
}

TEST_F(ExportViews, ExportsALongDocumentPageForPage)
{
    Json outline = Json::array();
    for (int page = 1; page <= 60; page += 20)
        outline.push_back(heading(fmt::format("Part {}", page).c_str(), 1, page));
    expect_exported(paged_document(60, outline), 60, "Part 1(1) Part 21(21) Part 41(41)");
}

TEST_F(ExportViews, TakesTheFirstLoadedMessageAndIgnoresEverythingElse)
{
    // The page's own load handler runs before the staged one: it posts what must be ignored
    // (an object holding the marker, a wrong letter case, a cut marker), then a loaded message
    // of its own, which wins over the staged script's later one.
    std::string posts = R"(<script>window.addEventListener('load', function () {
  var post = function (m) { window.chrome.webview.postMessage(m); };
  post({text: '__norva_loaded__[{"title":"object","level":1,"page":1}]'});
  post('__NORVA_LOADED__[{"title":"case","level":1,"page":1}]');
  post('__norva_loaded');
  post('__norva_close__');
  post('__norva_loaded__[{"title":"first","level":1,"page":2}]');
});</script>)";
    const fs::path target = out / "first.pdf";
    ASSERT_TRUE(export_page(paged_document(2, {heading("staged", 1, 1)}, posts), target.string()));
    EXPECT_EQ(pdf_facts(target).pages, 2);
    EXPECT_EQ(norva::test::outline_tree(target.string()), "first(2)");
}

TEST_F(ExportViews, WritesNoBookmarksForAnEmptyOutlineAndReportsABadOne)
{
    const fs::path plain = out / "plain.pdf";
    ASSERT_TRUE(export_page(paged_document(1, Json::array()), plain.string()));
    EXPECT_EQ(pdf_facts(plain).pages, 1);
    EXPECT_EQ(norva::test::outline_tree(plain.string()), "");

    // A heading list the bookmark writer refuses fails the export with its message. The PDF
    // was printed beside the target, so the earlier file keeps its place and nothing of the
    // failed export is left in the folder.
    const fs::path bad = out / "bad.pdf";
    std::ofstream(bad) << "earlier file";
    auto result = export_page(paged_document(1, {{{"title", "x"}, {"level", -1}, {"page", 1}}}), bad.string());
    ASSERT_FALSE(result);
    EXPECT_EQ(result.error().rfind("解析大纲数据失败: ", 0), 0u) << result.error();
    std::ifstream kept(bad);
    EXPECT_EQ(std::string(std::istreambuf_iterator<char>(kept), {}), "earlier file");
    std::vector<std::string> left;
    for (const auto& entry : fs::directory_iterator(out))
        left.push_back(entry.path().filename().string());
    std::sort(left.begin(), left.end());
    EXPECT_EQ(left, (std::vector<std::string>{"bad.pdf", "plain.pdf"}));
}

TEST_F(ExportViews, ReplacesAnEarlierFileOnlyWithTheFinishedPdfAndWritesThroughALink)
{
    const fs::path real = out / "real.pdf";
    const fs::path link = out / "link.pdf";
    std::ofstream(real) << "earlier file";
    fs::create_symlink(real, link);
    ASSERT_TRUE(export_page(paged_document(2, {heading("One", 1, 1), heading("Two", 1, 2)}), link.string()));
    EXPECT_TRUE(fs::is_symlink(link));
    EXPECT_EQ(pdf_facts(real).pages, 2);
    EXPECT_EQ(norva::test::outline_tree(real.string()), "One(1) Two(2)");
    EXPECT_EQ(std::distance(fs::directory_iterator(out), fs::directory_iterator()), 2);
}

TEST_F(ExportViews, TwoExportsStartedTogetherBothFinish)
{
    // The second waits for the first instead of taking its window.
    const fs::path one = out / "one.pdf";
    const fs::path two = out / "two.pdf";
    const std::string three_pages = paged_document(3, Json::array({heading("One", 1, 1)}));
    const std::string two_pages = paged_document(2, Json::array({heading("Two", 1, 2)}));
    auto first = std::async(std::launch::async, [&] { return ex::export_pdf(*host, three_pages, one.string()); });
    auto second = std::async(std::launch::async, [&] { return ex::export_pdf(*host, two_pages, two.string()); });
    ASSERT_TRUE(pump_until(
        [&] {
            return first.wait_for(0s) == std::future_status::ready && second.wait_for(0s) == std::future_status::ready;
        },
        90s));
    auto a = first.get();
    auto b = second.get();
    EXPECT_TRUE(a) << (a ? "" : a.error());
    EXPECT_TRUE(b) << (b ? "" : b.error());
    EXPECT_EQ(pdf_facts(one).pages, 3);
    EXPECT_EQ(pdf_facts(two).pages, 2);
    EXPECT_EQ(norva::test::outline_tree(two.string()), "Two(2)");
}

TEST(PrintFileTarget, ProposesTheDocumentsFolderAndName)
{
    struct Case {
        std::string path, title, folder, basename;
    } cases[] = {
        {"/docs/notes/report.md", "report.md", "/docs/notes", "report.pdf"},
        {"/docs/README.MD", "README.MD", "/docs", "README.pdf"},
        {"/docs/.hidden", ".hidden", "/docs", ".hidden.pdf"},
    };
    for (const auto& c : cases) {
        auto target = ex::print_file_target(c.path, c.title);
        EXPECT_EQ(target.folder, c.folder) << c.path;
        EXPECT_EQ(target.basename, c.basename) << c.path;
    }
    // A document never saved: its title, in a folder that exists.
    auto unsaved = ex::print_file_target("", "未命名.md");
    EXPECT_EQ(unsaved.basename, "未命名.pdf");
    EXPECT_TRUE(fs::is_directory(unsaved.folder)) << unsaved.folder;
    EXPECT_EQ(ex::print_file_target("relative/x.md", "").basename, "未命名.pdf");
}

TEST(PreviewWait, GrowsWithThePageUpToTheExportLimit)
{
    const ex::Limits limits{.export_wait = 600s, .preview_wait = 60s};
    constexpr size_t mb = 1024 * 1024;
    struct Case {
        size_t bytes;
        std::chrono::milliseconds wait;
    } cases[] = {
        {0, 60s}, {mb / 2, 90s}, {mb, 120s}, {14 * mb, 900s}, {100 * mb, 6060s},
    };
    for (const auto& c : cases)
        EXPECT_EQ(ex::preview_wait_for(limits, c.bytes), c.wait) << c.bytes;
    // A test's export limit below the preview's never shortens the preview's own.
    EXPECT_EQ(ex::preview_wait_for({.export_wait = 1s, .preview_wait = 2s}, 0), 2s);
    // It caps the preview at the export's wait for the same page, which grows with it too.
    const ex::Limits short_export{.export_wait = 1s, .preview_wait = 600s};
    EXPECT_EQ(ex::preview_wait_for(short_export, 10 * mb), ex::export_wait_for(short_export, 10 * mb));
    EXPECT_EQ(ex::preview_wait_for(short_export, 10 * mb), 601s);
}

TEST(ExportWait, GrowsWithThePage)
{
    constexpr size_t mb = 1024 * 1024;
    struct Case {
        std::chrono::milliseconds base;
        size_t bytes;
        std::chrono::milliseconds wait;
    } cases[] = {
        // A small page keeps the base limit, to the millisecond a page of a few KB adds.
        {600s, 0, 600s},
        {600s, 10 * 1024, 600'585ms},
        {600s, mb / 2, 630s},
        {600s, mb, 660s},
        // About the export page of a 1 MB document (its maths and code marked up).
        {600s, 16 * mb, 1560s},
        {600s, 1024 * mb, 62040s},
        // The automation knob sets the base; the page's share is added to it.
        {1500ms, 0, 1500ms},
        {1500ms, mb + mb / 4, 76500ms},
    };
    for (const auto& c : cases)
        EXPECT_EQ(ex::export_wait_for({.export_wait = c.base}, c.bytes), c.wait) << c.base.count() << " " << c.bytes;
}

TEST_F(ExportViews, APageThatNeverReportsLoadedTimesOutLeavingNothingBehind)
{
    host->set_limits({.export_wait = 1500ms, .preview_wait = 1500ms, .preview_settle = 50ms});
    // An outline that cannot be written as JSON: the staged script catches the error and
    // posts nothing.
    const std::string page = paged_document(2, Json::array(),
                                            "<script>window.addEventListener('load',function(){var a=[];a.push(a);"
                                            "window.__norvaOutline=a;});</script>");
    const fs::path target = out / "never.pdf";
    auto started = std::chrono::steady_clock::now();
    auto result = export_page(page, target.string());
    ASSERT_FALSE(result);
    EXPECT_EQ(result.error(), "PDF 导出超时");
    EXPECT_GE(std::chrono::steady_clock::now() - started, 1500ms);
    EXPECT_TRUE(staging_folders().empty());
    // Its view is closed, so nothing can be written later either.
    ASSERT_TRUE(pump_until([] { return host->page_count() == 0; }, 10s));
    EXPECT_FALSE(fs::exists(target));

    // A page that reports loaded only after the limit gets no PDF once the time-out is answered.
    const std::string late = paged_document(1, Json::array(),
                                            "<script>window.addEventListener('load',function(){var a=[];a.push(a);"
                                            "window.__norvaOutline=a;});setTimeout(function(){"
                                            "window.chrome.webview.postMessage('__norva_loaded__[]')},2500);</script>");
    auto late_result = export_page(late, target.string());
    ASSERT_FALSE(late_result);
    EXPECT_EQ(late_result.error(), "PDF 导出超时");
    // The view is closed before the page's late report: it never reaches the host.
    ASSERT_TRUE(pump_until([] { return host->page_count() == 0; }, 10s));
    EXPECT_FALSE(fs::exists(target));

    auto preview = on_worker([page] { return ex::print_document(*host, page, "never.md"); });
    ASSERT_FALSE(preview);
    EXPECT_EQ(preview.error(), "打开打印预览超时");
    EXPECT_TRUE(staging_folders().empty());
}

TEST_F(ExportViews, AnUnwritableTargetFailsThePrint)
{
    // The target's parent is a regular file, so the PDF cannot be created whoever runs this.
    std::ofstream(out / "not-a-folder") << "x";
    // A missing folder alike; either way the reason follows the message.
    for (const auto& target : {out / "not-a-folder" / "out.pdf", out / "missing" / "out.pdf"}) {
        auto result = export_page(paged_document(1, {heading("a", 1, 1)}), target.string());
        ASSERT_FALSE(result);
        EXPECT_THAT(result.error(), ::testing::StartsWith("PDF 打印未成功: ")) << target;
        EXPECT_GT(result.error().size(), std::string("PDF 打印未成功: ").size()) << target;
    }
}

TEST_F(ExportViews, ArgumentErrorsComeBeforeAnythingIsMade)
{
    norva::test::TestContext test;
    test.context.exporter = host;
    for (auto [command, payload, key] : {std::tuple{"export_pdf", Json{{"html", "<p>x</p>"}}, "path"},
                                         std::tuple{"print_document", Json{{"title", "a.md"}}, "html"}}) {
        const auto* spec = norva::core::find_command(command);
        ASSERT_NE(spec, nullptr) << command;
        auto reply = norva::core::Dispatcher::run_body(*spec, test.context, payload);
        ASSERT_FALSE(reply) << command;
        EXPECT_NE(reply.error().find(fmt::format("`{}`", key)), std::string::npos) << reply.error();
        EXPECT_NE(reply.error().find(command), std::string::npos) << reply.error();
    }
    EXPECT_TRUE(staging_folders().empty());
    EXPECT_EQ(host->page_count(), 0u);
}

TEST_F(ExportViews, PrintPreviewShowsTheTitledWindowWithTheDialogAndClosesFromThePage)
{
    const std::string page = paged_document(2, {heading("a", 1, 1)});
    const fs::path document = out / "notes.md";
    auto reply = std::async(std::launch::async,
                            [page, document] { return ex::print_document(*host, page, "notes.md", document.string()); });

    // The checks run from the main loop while the dialog is up.
    struct Seen {
        bool replied = false, reply_ok = false, closed_clicked = false, done = false;
        unsigned loop_depth = 0;
        std::string title;
        bool dialog_open = false, on_screen = false, staged = false, dialog_modal = true;
        long view_width = 0;
        std::string print_to_file;
    } seen;
    ex::StagedPage* preview = nullptr;
    auto check = [&]() -> bool {
        if (!seen.replied && reply.wait_for(0s) == std::future_status::ready) {
            seen.replied = true;
            seen.reply_ok = bool(reply.get());
        }
        preview = host->find(fmt::format("print-preview-{}", ::getpid()));
        if (!seen.replied || !preview)
            return seen.replied;  // a failed reply ends the checks
        int x = 0, y = 0;
        gtk_window_get_position(preview->window(), &x, &y);
        GtkWidget* dialog = nullptr;
        GList* toplevels = gtk_window_list_toplevels();
        for (GList* item = toplevels; item; item = item->next) {
            if (gtk_window_get_transient_for(GTK_WINDOW(item->data)) == preview->window() &&
                gtk_widget_get_visible(GTK_WIDGET(item->data)))
                dialog = GTK_WIDGET(item->data);
        }
        g_list_free(toplevels);
        if (!dialog || x < 0)
            return false;  // not yet presented
        seen.dialog_open = true;
        seen.dialog_modal = gtk_window_get_modal(GTK_WINDOW(dialog));
        // 1: called from the application's own loop, not from a loop the dialog runs inside it.
        seen.loop_depth = static_cast<unsigned>(g_main_depth());
        seen.on_screen = x >= 0 && y >= 0;
        seen.title = gtk_window_get_title(preview->window());
        seen.staged = fs::exists(preview->folder() / "export.html");
        seen.view_width = gtk_widget_get_allocated_width(GTK_WIDGET(preview->view()));
        // Answered as "Print to File" with the file it proposes.
        seen.print_to_file = ex::print_open_preview_to_file(*host).value_or("");
        return true;
    };
    const fs::path printed = out / "notes.pdf";
    auto printed_whole = [&] { return fs::exists(printed) && pdf_facts(printed).pages == 2; };
    struct Watch {
        std::function<bool()> step;
    } watch{[&] {
        if (!seen.dialog_open)
            check();
        if (!seen.closed_clicked && seen.dialog_open && printed_whole()) {
            seen.closed_clicked = true;
            if (preview)
                webkit_web_view_evaluate_javascript(preview->view(),
                                                    "document.getElementById('norva-print-close').click()", -1,
                                                    nullptr, nullptr, nullptr, nullptr, nullptr);
        }
        return !seen.closed_clicked;
    }};
    const guint watching = g_timeout_add(50, +[](gpointer data) -> gboolean {
        return static_cast<Watch*>(data)->step() ? G_SOURCE_CONTINUE : G_SOURCE_REMOVE;
    }, &watch);
    // The watch reads this test's locals: it ends with them, also when an assertion returns early.
    struct EndWatch {
        guint id;
        ~EndWatch()
        {
            if (GSource* source = g_main_context_find_source_by_id(nullptr, id))
                g_source_destroy(source);
        }
    } end_watch{watching};

    ASSERT_TRUE(pump_until([&] { return seen.closed_clicked && host->page_count() == 0; }, 600s));
    EXPECT_TRUE(seen.reply_ok);
    EXPECT_TRUE(seen.dialog_open);
    EXPECT_EQ(seen.loop_depth, 1u);
    EXPECT_TRUE(seen.on_screen);
    EXPECT_EQ(seen.title, "打印预览 — notes.md");
    // "Print to File" proposes the document's folder and name; the preview behind the dialog
    // stays usable (it scrolls) while the dialog is open.
    gchar* expected_uri = g_filename_to_uri((out / "notes.pdf").c_str(), nullptr, nullptr);
    EXPECT_EQ(seen.print_to_file, expected_uri);
    g_free(expected_uri);
    EXPECT_FALSE(seen.dialog_modal);
    EXPECT_TRUE(seen.staged);
    // Laid out at the A4 width it prints at, whatever the window's width.
    EXPECT_EQ(seen.view_width, 793);
    EXPECT_TRUE(staging_folders().empty());
}

}  // namespace
