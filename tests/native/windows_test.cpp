// Further windows: the query encoding, labels, and what each builder asks the framework.
#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include "core/windows.hpp"
#include "fakes.hpp"

using namespace norva;
using testing::ElementsAre;
using testing::MatchesRegex;

// Escaping works on UTF-8 bytes, not on characters: 笔 is three bytes and so becomes three escapes,
// %E7%AC%94. The slash stays as it is, which keeps paths readable in the URL. A space becomes %20
// and a literal plus %2B, so a reader that takes a plus for a space still gets the right text.
TEST(EncodeQueryValue, KeepsUnreservedBytesAndEncodesEveryOther)
{
    struct Case {
        const char* value;
        const char* encoded;
    } cases[] = {
        {"C:\\My Docs\\a&b.md", "C%3A%5CMy%20Docs%5Ca%26b.md"},
        {"/home/u/a.b-c_d~e.md", "/home/u/a.b-c_d~e.md"},
        {"笔记.md", "%E7%AC%94%E8%AE%B0.md"},
        {"%&=?#+ :", "%25%26%3D%3F%23%2B%20%3A"},
        {"", ""},
    };
    for (const auto& c : cases)
        EXPECT_EQ(core::encode_query_value(c.value), c.encoded) << c.value;
}

// The number starts at the count of open windows, whatever their kind, and goes up until the label
// is free. With main, main-2 and main-3 open the count is 3, main-3 is taken, and main-4 is the
// answer. A diff window counts too: diff-17 and main give main-2.
TEST(MainWindowLabel, CountsWindowsAndSkipsATakenLabel)
{
    struct Case {
        std::vector<std::string> open;
        const char* label;
    } cases[] = {
        {{"main"}, "main-1"},
        {{"main", "main-1"}, "main-2"},
        // main-1 was closed while main-2 stayed: the count gives main-2, which is taken.
        {{"main", "main-2"}, "main-3"},
        {{"main", "main-2", "main-3"}, "main-4"},
        {{"diff-17", "main"}, "main-2"},
        {{}, "main-0"},
    };
    for (const auto& c : cases)
        EXPECT_EQ(core::next_main_window_label(c.open), c.label);
}

TEST(FurtherWindows, NewWindowsGetFreeLabelsAndTheMainWindowSettings)
{
    test::TestContext t;
    // This window makes the count start at 1; with no window open the first label would be main-0.
    t.app.add_window("main");
    ASSERT_TRUE(test::run_as_task(t.app, [&] { return core::create_main_window(t.context); }).ok());
    ASSERT_TRUE(test::run_as_task(t.app, [&] { return core::create_main_window(t.context); }).ok());
    // Three windows are open before this and two after it, so the count proposes main-2, which is
    // still in use, and the third window must become main-3.
    t.app.windows.erase("main-1");
    ASSERT_TRUE(test::run_as_task(t.app, [&] { return core::create_main_window(t.context); }).ok());

    std::vector<std::string> labels;
    for (const auto& options : t.window_host.created)
        labels.push_back(options.label);
    EXPECT_THAT(labels, ElementsAre("main-1", "main-2", "main-3"));
    const auto& first = t.window_host.created[0];
    EXPECT_EQ(first.url, "index.html");
    EXPECT_EQ(first.title, "Norva");
    EXPECT_EQ(first.width, 1000);
    EXPECT_EQ(first.height, 720);
    EXPECT_FALSE(first.has_position);
    EXPECT_TRUE(first.decorations);
    EXPECT_THAT(t.window_host.stripped, ElementsAre("main-1", "main-2", "main-3"));
    EXPECT_TRUE(t.app.windows["main-3"]->calls.empty());  // not focused explicitly
}

TEST(FurtherWindows, MovedTabWindowCarriesTheEncodedPathAndTakesFocus)
{
    test::TestContext t;
    ASSERT_TRUE(test::run_as_task(t.app, [&] { return core::open_file_in_new_window(t.context, "/d/a b&c.md"); }).ok());
    // Stops the test here if nothing was created, because the next line reads the first entry.
    ASSERT_EQ(t.window_host.created.size(), 1u);
    const auto& options = t.window_host.created[0];
    EXPECT_THAT(options.label, MatchesRegex("main-[0-9]+"));
    // The prefix "main-" takes 5 characters, so more than 15 means at least 11 digits. A time in
    // seconds has 10 digits and would fail; one in milliseconds has 13.
    EXPECT_GT(options.label.size(), 15u);  // milliseconds since 1970
    EXPECT_EQ(options.url, "/?openFile=/d/a%20b%26c.md");
    EXPECT_EQ(options.title, "Norva");
    EXPECT_EQ(options.width, 1000);
    EXPECT_THAT(t.app.windows[options.label]->calls, ElementsAre("set_focus"));
}

TEST(FurtherWindows, CompareWindowHasItsSizePositionAndBothPaths)
{
    test::TestContext t;
    ASSERT_TRUE(test::run_as_task(t.app, [&] { return core::open_diff_window(t.context, "/d/左.md", "/d/a&b.md"); }).ok());
    const auto& options = t.window_host.created[0];
    EXPECT_THAT(options.label, MatchesRegex("diff-[0-9]+"));
    // The ampersand inside the second path must arrive as %26, since a bare one would end the
    // value of "right" early.
    EXPECT_EQ(options.url, "/?diffWindow=1&left=/d/%E5%B7%A6.md&right=/d/a%26b.md");
    EXPECT_EQ(options.title, "Norva · 文件对比");
    EXPECT_EQ(options.width, 1100);
    EXPECT_EQ(options.height, 720);
    EXPECT_TRUE(options.has_position);
    EXPECT_EQ(options.x, 120);
    EXPECT_EQ(options.y, 80);
    EXPECT_THAT(t.app.windows[options.label]->calls, ElementsAre("set_focus"));
}

TEST(FurtherWindows, BuildFailuresCarryEachCommandsMessage)
{
    test::TestContext t;
    // The setting holds for all three calls below, so the errors differ only in the prefix that
    // each builder puts before the same host message.
    t.window_host.fail_create = "a window with label `x` already exists";
    auto main = test::run_as_task(t.app, [&] { return core::create_main_window(t.context); });
    auto moved = test::run_as_task(t.app, [&] { return core::open_file_in_new_window(t.context, "/a.md"); });
    auto diff = test::run_as_task(t.app, [&] { return core::open_diff_window(t.context, "/a.md", "/b.md"); });
    EXPECT_EQ(main.error(), "创建新窗口失败: a window with label `x` already exists");
    EXPECT_EQ(moved.error(), "移出窗口失败: a window with label `x` already exists");
    EXPECT_EQ(diff.error(), "创建对比窗口失败: a window with label `x` already exists");
    // After a failed creation there is no window to work on, so the step recorded here must not
    // run.
    EXPECT_TRUE(t.window_host.stripped.empty());
}
