// A real app window under Xvfb: test hooks answer only in automated runs, the pages' web
// process extension is written into the private folder and answers there, a script in a
// page answers later (never inside the call) and within a time limit, and a dropped URI
// list becomes paths.
#include <gtest/gtest.h>

#include <chrono>
#include <filesystem>
#include <functional>
#include <optional>
#include <sys/stat.h>
#include <thread>

#include "framework/config.hpp"
#include "framework/gtk/drop_target.hpp"
#include "framework/gtk/gtk_app.hpp"
#include "framework/gtk/page_extension.hpp"
#include "framework/gtk/page_script.hpp"
#include "framework/gtk/web_window.hpp"
#include "main_loop.hpp"
#include "temp_dir.hpp"

using namespace norva;
using test::pump_until;
using namespace std::chrono_literals;
namespace fs = std::filesystem;

namespace {

// One app with one window showing a blank page.
struct AppWindow {
    // With `extension`, the app writes the pages' extension into a private folder of its own.
    explicit AppWindow(bool automation, bool extension = false)
    {
        g_setenv("GDK_BACKEND", "x11", FALSE);
        g_setenv("WEBKIT_DISABLE_COMPOSITING_MODE", "1", FALSE);
        if (!gtk_init_check(nullptr, nullptr))
            return;
        fw::gtk::AppOptions options;
        options.data_dir = dir / "data";
        options.cache_dir = dir / "cache";
        options.invoke_key = "key";
        options.automation = automation;
        if (extension)
            options.private_dir = dir.mkdir("private");
        app = std::make_unique<fw::gtk::GtkApp>(fw::builtin_config(), options);
        fw::WindowOptions window_options;
        window_options.label = "main";
        window_options.url = "about:blank";
        auto made = app->create_window(window_options);
        if (made)
            window = *made;
    }

    // What the bridge answers to a page call of `command`.
    Result<Json> call(const std::string& command, Json args)
    {
        std::optional<Result<Json>> answer;
        auto responder = std::make_shared<fw::Responder>([&answer](Result<Json> r) { answer = std::move(r); });
        app->handle_page_call(*window, {{"cmd", command}, {"args", std::move(args)}, {"key", "key"}}, responder);
        pump_until([&] { return answer.has_value(); });
        return answer.value_or(fail("no answer"));
    }

    test::TempDir dir;
    std::unique_ptr<fw::gtk::GtkApp> app;
    fw::gtk::WebWindow* window = nullptr;
};

TEST(TestHooks, AreNotFoundWithoutAutomation)
{
    AppWindow app(false);
    ASSERT_TRUE(app.window) << "these tests need a display (run them under xvfb-run)";
    const std::string shot = app.dir / "shot.png";
    auto reply = app.call("plugin:test|snapshot_window", {{"label", "main"}, {"path", shot}});
    ASSERT_FALSE(reply);
    EXPECT_EQ(reply.error(), "Command plugin:test|snapshot_window not found");
    EXPECT_FALSE(fs::exists(shot));
}

TEST(TestHooks, RunInAutomatedRuns)
{
    AppWindow app(true);
    ASSERT_TRUE(app.window) << "these tests need a display (run them under xvfb-run)";
    ASSERT_TRUE(pump_until([&] { return gtk_widget_get_mapped(GTK_WIDGET(app.window->gtk_window())); }));
    const std::string shot = app.dir / "shot.png";
    auto reply = app.call("plugin:test|snapshot_window", {{"label", "main"}, {"path", shot}});
    ASSERT_TRUE(reply) << reply.error();
    EXPECT_EQ(reply.value(), shot);
    EXPECT_TRUE(fs::exists(shot));
}

TEST(PageExtension, IsWrittenIntoANewFolderOnlyTheUserEnters)
{
    test::TempDir dir;
    auto folder = fw::gtk::install_page_extension(dir.path());
    ASSERT_TRUE(folder) << folder.error();
    EXPECT_EQ(*folder, fs::path(dir / "web-extensions"));
    struct stat info {};
    ASSERT_EQ(::stat(folder->c_str(), &info), 0);
    EXPECT_EQ(info.st_mode & 07777, 0700u);
    const std::string bytes = test::read_all((*folder / "norva-page.so").string());
    EXPECT_EQ(bytes, fw::gtk::page_extension_bytes());
    EXPECT_EQ(bytes.substr(0, 4), "\x7f" "ELF");
    EXPECT_EQ(std::distance(fs::directory_iterator(*folder), fs::directory_iterator()), 1);

    // A folder or a file already in its place is not used: what is there may not be the app's.
    auto again = fw::gtk::install_page_extension(dir.path());
    ASSERT_FALSE(again);
    EXPECT_NE(again.error().find("web-extensions"), std::string::npos) << again.error();
    test::TempDir other;
    other.write("web-extensions", "not a folder");
    EXPECT_FALSE(fw::gtk::install_page_extension(other.path()));
    EXPECT_EQ(test::read_all(other / "web-extensions"), "not a folder");
}

TEST(PageExtension, TakesReleaseRequestsAndRunsTheCollectionHookInAutomatedRuns)
{
    for (bool automation : {false, true}) {
        AppWindow app(automation, true);
        ASSERT_TRUE(app.window) << "these tests need a display (run them under xvfb-run)";
        ASSERT_TRUE(pump_until([&] { return !webkit_web_view_is_loading(app.window->web_view()); }));
        // Answered once the release has run, and the page lives on after it.
        auto released = app.call("plugin:webview|release_memory", Json::object());
        ASSERT_TRUE(released) << released.error();
        EXPECT_EQ(released.value(), Json("released"));
        std::optional<Result<Json>> answer;
        fw::gtk::evaluate_in_page(app.window->web_view(), "return 6 * 7;", 20s, [&answer](Result<Json> r) { answer = std::move(r); });
        ASSERT_TRUE(pump_until([&] { return answer.has_value(); }));
        ASSERT_TRUE(*answer) << answer->error();
        EXPECT_EQ(answer->value(), Json(42));
        auto collected = app.call("plugin:test|collect_garbage", {{"label", "main"}});
        if (automation) {
            ASSERT_TRUE(collected) << collected.error();
            EXPECT_EQ(collected.value(), Json(true));
        } else {
            EXPECT_FALSE(collected);
        }
    }
    // Without the extension a release request fails, and says so.
    AppWindow bare(false);
    ASSERT_TRUE(bare.window);
    ASSERT_TRUE(pump_until([&] { return !webkit_web_view_is_loading(bare.window->web_view()); }));
    auto released = bare.call("plugin:webview|release_memory", Json::object());
    ASSERT_FALSE(released);
    EXPECT_EQ(released.error().rfind("release_memory: ", 0), 0u) << released.error();
}

TEST(PageScript, AnswersAfterTheCallReturnsAndWithinItsTimeLimit)
{
    AppWindow app(false);
    ASSERT_TRUE(app.window) << "these tests need a display (run them under xvfb-run)";
    WebKitWebView* view = app.window->web_view();
    ASSERT_TRUE(pump_until([&] { return !webkit_web_view_is_loading(view); }));

    std::optional<Result<Json>> answer;
    fw::gtk::evaluate_in_page(view, "return {sum: 1 + 2, text: 'é'};", 20s,
                              [&answer](Result<Json> r) { answer = std::move(r); });
    EXPECT_FALSE(answer.has_value()) << "the answer came inside the call";
    ASSERT_TRUE(pump_until([&] { return answer.has_value(); }));
    ASSERT_TRUE(*answer) << answer->error();
    EXPECT_EQ(answer->value(), (Json{{"sum", 3}, {"text", "é"}}));

    // A script that returns nothing answers null; one that throws, with the page's error.
    answer.reset();
    fw::gtk::evaluate_in_page(view, "void 0;", 20s, [&answer](Result<Json> r) { answer = std::move(r); });
    ASSERT_TRUE(pump_until([&] { return answer.has_value(); }));
    ASSERT_TRUE(*answer);
    EXPECT_EQ(answer->value(), Json(nullptr));
    answer.reset();
    fw::gtk::evaluate_in_page(view, "throw new Error('boom');", 20s, [&answer](Result<Json> r) { answer = std::move(r); });
    ASSERT_TRUE(pump_until([&] { return answer.has_value(); }));
    ASSERT_FALSE(*answer);
    EXPECT_NE(answer->error().find("boom"), std::string::npos) << answer->error();

    // A page that is busy for longer than the limit: the time-out answers, once.
    int answers = 0;
    answer.reset();
    fw::gtk::evaluate_in_page(view, "const end = Date.now() + 3000; while (Date.now() < end) {} return 1;", 200ms,
                              [&](Result<Json> r) {
                                  ++answers;
                                  answer = std::move(r);
                              });
    ASSERT_TRUE(pump_until([&] { return answer.has_value(); }));
    ASSERT_FALSE(*answer);
    EXPECT_EQ(answer->error(), "the page gave no answer within 200 ms");
    // The page's late result is dropped: a later script runs after the busy one, so once it
    // has answered, the busy one's result has come back too.
    std::optional<Result<Json>> after;
    fw::gtk::evaluate_in_page(view, "return 2;", 20s, [&after](Result<Json> r) { after = std::move(r); });
    ASSERT_TRUE(pump_until([&] { return after.has_value(); }));
    EXPECT_EQ(after->value(), Json(2));
    EXPECT_EQ(answers, 1);
}

TEST(DropTarget, TurnsFileUrisIntoPathsInOrder)
{
    EXPECT_EQ(fw::gtk::paths_from_uris({"file:///tmp/a%20b.md", "https://example.com/x.md", "file:///d/%E4%B8%AD.txt",
                                        "file:///bad%zz", "file://localhost/srv/c.md", "not a uri"}),
              (std::vector<std::string>{"/tmp/a b.md", "/d/中.txt", "/srv/c.md"}));
    EXPECT_TRUE(fw::gtk::paths_from_uris({}).empty());
}

}  // namespace
