// The dispatcher's reply convention: exact name match, argument kinds and their error texts,
// main and task commands, one answer per call.
#include <gtest/gtest.h>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <condition_variable>
#include <mutex>
#include <numeric>
#include <set>
#include <string_view>
#include <thread>

#include "core/dispatcher.hpp"
#include "fakes.hpp"

using namespace norva;
using norva::core::Args;
using norva::core::CommandSpec;
using norva::core::Context;
using norva::core::Runs;

namespace {

std::atomic<int> body_runs{0};

Result<Json> echo_text(Context&, const Args& args)
{
    std::string path = args.text("path");
    std::string content = args.text("content");
    ++body_runs;
    return Json{{"path", path}, {"content", content}};
}
Result<Json> set_flag(Context&, const Args& args)
{
    std::string id = args.text("id");
    bool enabled = args.boolean("enabled");
    ++body_runs;
    return Json{{"id", id}, {"enabled", enabled}};
}
Result<Json> optional_dir(Context&, const Args& args)
{
    auto dir = args.optional_text("saveDir");
    return dir ? Json(*dir) : Json(nullptr);
}
Result<Json> pairs(Context&, const Args& args)
{
    auto items = args.text_pairs("items");
    ++body_runs;
    Json out = Json::array();
    for (auto& [a, b] : items)
        out.push_back(a + "=" + b);
    return out;
}
Result<Json> bytes(Context&, const Args& args)
{
    auto data = args.bytes("data");
    ++body_runs;
    return Json(data.size());
}
Result<Json> nothing(Context&, const Args&) { return Json(nullptr); }
Result<Json> failing(Context&, const Args&) { return fail("保存失败: disk full"); }
Result<Json> search(Context&, const Args& args)
{
    // Reads its arguments on the task, like the folder search.
    args.text("dir");
    args.boolean("useRegex");
    return Json{{"thread", std::hash<std::thread::id>{}(std::this_thread::get_id())}};
}

// Holds each call until `expected` calls are running at once, then echoes its folder.
struct Gate {
    std::mutex mutex;
    std::condition_variable all_in;
    int running = 0;
    int expected = 0;
} gate;
Result<Json> gated_echo(Context&, const Args& args)
{
    std::string dir = args.text("dir");
    std::unique_lock lock(gate.mutex);
    ++gate.running;
    gate.all_in.notify_all();
    if (!gate.all_in.wait_for(lock, std::chrono::seconds(10), [] { return gate.running >= gate.expected; }))
        return fail("the calls did not run at the same time");
    return Json{{"dir", dir}};
}

// Notes the order the calls ran in, and whether two ever ran at once.
struct Written {
    std::mutex mutex;
    std::vector<uint64_t> order;
    std::atomic<int> running{0};
    bool overlapped = false;
} written;
Result<Json> ordered_write(Context&, const Args& args)
{
    const uint64_t n = args.count("n");
    const bool alone = written.running.fetch_add(1) == 0;
    std::this_thread::yield();
    {
        std::lock_guard lock(written.mutex);
        written.overlapped = written.overlapped || !alone;
        written.order.push_back(n);
    }
    written.running.fetch_sub(1);
    return Json(n);
}

constexpr CommandSpec test_table[] = {
    {"save_file", Runs::Main, echo_text},
    {"set_menu_item_enabled", Runs::Main, set_flag},
    {"download_file", Runs::Main, optional_dir},
    {"update_recent_menu", Runs::Main, pairs},
    {"save_image", Runs::Main, bytes},
    {"hide_to_tray", Runs::Main, nothing},
    {"fails", Runs::Main, failing},
    {"search_directory", Runs::Task, search},
    {"search_files_by_name", Runs::Task, gated_echo},
};

// Calls the dispatcher and waits for the one answer (tasks answer from a worker).
struct Outcome {
    bool handled = false;
    int answers = 0;
    bool ok = false;
    Json value;
    std::string message;
};

Outcome call(core::Dispatcher& dispatcher, const std::string& name, Json payload)
{
    auto state = std::make_shared<Outcome>();
    auto mutex = std::make_shared<std::mutex>();
    auto cv = std::make_shared<std::condition_variable>();
    auto responder = std::make_shared<fw::Responder>([state, mutex, cv](Result<Json> r) {
        std::lock_guard lock(*mutex);
        ++state->answers;
        state->ok = r.ok();
        if (r.ok())
            state->value = r.value();
        else
            state->message = r.error();
        cv->notify_all();
    });
    state->handled = dispatcher.invoke({name, std::move(payload), "main", responder});
    if (state->handled) {
        std::unique_lock lock(*mutex);
        cv->wait_for(lock, std::chrono::seconds(5), [&] { return state->answers > 0; });
    }
    std::lock_guard lock(*mutex);
    return *state;
}

Outcome call(test::TestContext& t, const std::string& name, Json payload)
{
    core::Dispatcher dispatcher(t.context, test_table);
    return call(dispatcher, name, std::move(payload));
}

}  // namespace

TEST(Dispatcher, UnknownNamesAreNotHandled)
{
    test::TestContext t;
    for (const char* name : {"no_such_command", "Save_file", "save_file ", "save", "save_file_"}) {
        auto r = call(t, name, Json::object());
        EXPECT_FALSE(r.handled) << name;
        EXPECT_EQ(r.answers, 0) << name;
    }
}

TEST(Dispatcher, ArgumentErrorsUseTheExactTexts)
{
    struct Case {
        const char* command;
        Json payload;
        const char* message;
    };
    const Case cases[] = {
        {"save_file", Json::object(),
         "invalid args `path` for command `save_file`: command save_file missing required key path"},
        {"save_file", {{"path", "/a.md"}},
         "invalid args `content` for command `save_file`: command save_file missing required key content"},
        {"save_file", {{"path", nullptr}, {"content", ""}},
         "invalid args `path` for command `save_file`: invalid type: null, expected a string"},
        {"set_menu_item_enabled", {{"id", "x"}, {"enabled", 1}},
         "invalid args `enabled` for command `set_menu_item_enabled`: invalid type: integer `1`, expected a boolean"},
        {"set_menu_item_enabled", {{"id", "x"}, {"enabled", "true"}},
         "invalid args `enabled` for command `set_menu_item_enabled`: invalid type: string \"true\", expected a boolean"},
        {"update_recent_menu", {{"items", Json::array({Json::array({"a"})})}},
         "invalid args `items` for command `update_recent_menu`: invalid length 1, expected a tuple of size 2"},
        {"save_image", {{"data", Json::array({1, 256})}},
         "invalid args `data` for command `save_image`: invalid value: integer `256`, expected u8"},
        // A payload that is not an object fails at its first argument.
        {"save_file", Json("raw bytes"),
         "invalid args `path` for command `save_file`: command save_file missing required key path"},
    };
    test::TestContext t;
    for (const auto& c : cases) {
        body_runs = 0;
        auto r = call(t, c.command, c.payload);
        EXPECT_TRUE(r.handled);
        EXPECT_EQ(r.answers, 1);
        EXPECT_FALSE(r.ok) << c.command;
        EXPECT_EQ(r.message, c.message);
        EXPECT_EQ(body_runs, 0) << "the body must not run on an argument error";
    }
}

TEST(Dispatcher, RepliesValuesNullAndMessages)
{
    test::TestContext t;
    auto echo = call(t, "save_file", {{"path", "/a.md"}, {"content", "x"}, {"extra", 5}});
    ASSERT_TRUE(echo.ok);
    EXPECT_EQ(echo.value, (Json{{"path", "/a.md"}, {"content", "x"}}));

    auto null_reply = call(t, "hide_to_tray", Json::object());
    ASSERT_TRUE(null_reply.ok);
    EXPECT_TRUE(null_reply.value.is_null()) << "no result is null, not an empty object";

    for (Json payload : {Json::object(), Json{{"saveDir", nullptr}}}) {
        auto absent = call(t, "download_file", payload);
        ASSERT_TRUE(absent.ok);
        EXPECT_TRUE(absent.value.is_null());
    }
    EXPECT_EQ(call(t, "download_file", {{"saveDir", "/tmp"}}).value, "/tmp");
    EXPECT_EQ(call(t, "update_recent_menu", {{"items", Json::array({Json::array({"/a.md", "a"}), Json::array({"/b.md", "b"})})}}).value,
              (Json{"/a.md=a", "/b.md=b"}));
    EXPECT_EQ(call(t, "save_image", {{"data", Json::array({0, 255, 7})}}).value, 3);

    auto failed = call(t, "fails", Json::object());
    EXPECT_FALSE(failed.ok);
    EXPECT_EQ(failed.message, "保存失败: disk full");
}

TEST(Dispatcher, TaskCommandsAnswerFromAWorker)
{
    test::TestContext t;
    // The argument error of a task comes back from the task itself.
    auto missing = call(t, "search_directory", {{"dir", "/"}});
    ASSERT_TRUE(missing.handled);
    EXPECT_EQ(missing.message,
              "invalid args `useRegex` for command `search_directory`: command search_directory missing required key "
              "useRegex");

    auto here = std::hash<std::thread::id>{}(std::this_thread::get_id());
    auto answered = call(t, "search_directory", {{"dir", "/"}, {"useRegex", false}});
    ASSERT_TRUE(answered.ok);
    EXPECT_NE(answered.value["thread"].get<size_t>(), here);
}

TEST(Dispatcher, ConcurrentTasksEachGetTheirOwnAnswer)
{
    // Calls through one dispatcher, all running at once on the task pool: each caller
    // gets exactly one answer, and it is the answer to its own call.
    test::TestContext t;
    core::Dispatcher dispatcher(t.context, test_table);
    // As many as the task pool runs at once (one per core, at least two), at most eight.
    const int calls = static_cast<int>(std::min(8u, std::max(2u, std::thread::hardware_concurrency())));
    gate.expected = calls;
    std::vector<std::thread> callers;
    std::vector<Outcome> outcomes(calls);
    for (int i = 0; i < calls; ++i) {
        callers.emplace_back([&, i] {
            outcomes[i] = call(dispatcher, "search_files_by_name", {{"dir", "folder-" + std::to_string(i)}});
        });
    }
    for (auto& c : callers)
        c.join();
    for (int i = 0; i < calls; ++i) {
        EXPECT_TRUE(outcomes[i].ok) << i << ": " << outcomes[i].message;
        EXPECT_EQ(outcomes[i].answers, 1) << i;
        EXPECT_EQ(outcomes[i].value, (Json{{"dir", "folder-" + std::to_string(i)}})) << i;
    }
}

TEST(Dispatcher, ResponderAnswersOnce)
{
    int answers = 0;
    fw::Responder responder([&](Result<Json>) { ++answers; });
    responder.resolve(1);
    responder.reject("late");
    EXPECT_EQ(answers, 1);
}

TEST(CommandTable, NamesAreUniqueAndQuitRequestsExitZero)
{
    auto table = core::command_table();
    for (size_t i = 0; i < table.size(); ++i) {
        for (size_t j = i + 1; j < table.size(); ++j)
            EXPECT_NE(table[i].name, table[j].name);
    }
    test::TestContext t;
    core::Dispatcher dispatcher(t.context);
    Json reply;
    auto responder = std::make_shared<fw::Responder>([&](Result<Json> r) { reply = r.ok() ? r.value() : Json("error"); });
    ASSERT_TRUE(dispatcher.invoke({"quit_app", Json::object(), "main", responder}));
    EXPECT_TRUE(reply.is_null());
    EXPECT_EQ(t.app.exit_requests, std::vector<int>{0});
}

// Only commands that work on windows, menus and the tray (or answer from memory), and the
// desktop switches, run on the main thread; a command that reads or writes files runs elsewhere, so a slow disk never stops
// the window repainting. A new disk command declared for the main thread fails here.
TEST(CommandTable, NoCommandThatTouchesTheDiskRunsOnTheMainThread)
{
    const std::set<std::string_view> main_thread = {
        "get_initial_file",      "quit_app",          "page_started",           "toggle_immersive_menu",
        "set_menu_item_enabled", "set_menu_item_checked", "update_recent_menu", "hide_to_tray",
        "sync_recent_files",     "show_tray_notification", "set_theme_icon",    "open_file_with_default_app",
        "open_external_url",
        // The desktop switches wait for the first run's registration, which the main loop runs.
        "set_file_association", "notify_file_association", "is_file_associated", "repair_file_association",
        "set_context_menu", "is_context_menu_enabled", "get_install_channel", "detect_legacy_install",
        // GTK's own objects live on the main thread: the tray, and the recent-files manager (which
        // writes its list on the main loop itself, whoever adds to it).
        "is_tray_shown", "add_recent_document",
    };
    const std::set<std::string_view> in_order = {
        "list_dir", "save_file", "get_file_mtime", "save_file_base64", "save_annotations", "save_annotations_backup",
        "save_image", "import_image", "resolve_image_path", "ensure_cache_dir", "can_write_dir", "write_config_backup",
    };
    for (const auto& spec : core::command_table()) {
        if (main_thread.contains(spec.name))
            EXPECT_EQ(spec.runs, core::Runs::Main) << spec.name;
        else
            EXPECT_NE(spec.runs, core::Runs::Main) << spec.name << " runs on the main thread";
        // Reads and writes of the user's files keep the order the page asked for them in.
        if (in_order.contains(spec.name))
            EXPECT_EQ(spec.runs, core::Runs::Disk) << spec.name;
    }
    for (const auto name : in_order)
        EXPECT_NE(core::find_command(name), nullptr) << name;
}

// The disk thread runs the calls one at a time in the order they came: a later save never
// overtakes an earlier one.
TEST(Dispatcher, DiskCommandsRunOneAtATimeInOrder)
{
    test::TestContext t;
    const CommandSpec table[] = {{"write", Runs::Disk, ordered_write}};
    core::Dispatcher dispatcher(t.context, table);
    constexpr int calls = 200;
    std::mutex mutex;
    std::condition_variable done;
    int answered = 0;
    for (int i = 0; i < calls; ++i) {
        auto responder = std::make_shared<fw::Responder>([&](Result<Json>) {
            std::lock_guard lock(mutex);
            ++answered;
            done.notify_all();
        });
        ASSERT_TRUE(dispatcher.invoke({"write", Json{{"n", i}}, "main", responder}));
    }
    std::unique_lock lock(mutex);
    done.wait(lock, [&] { return answered == calls; });
    std::lock_guard written_lock(written.mutex);
    EXPECT_FALSE(written.overlapped);
    std::vector<uint64_t> expected(calls);
    std::iota(expected.begin(), expected.end(), 0);
    EXPECT_EQ(written.order, expected);
}
