// Start-up rules: the initial file, second launch framing and handling, configuration.
#include <gtest/gtest.h>

#include <filesystem>
#include <fstream>
#include <map>

#include "core/startup.hpp"
#include "fakes.hpp"
#include "framework/config.hpp"
#include "framework/single_instance.hpp"

using namespace norva;
namespace fs = std::filesystem;

namespace {

// Checks how launch arguments become absolute paths, how a second launch is framed, decoded and
// turned into window calls and events, and how the built-in configuration grants commands and
// takes site overrides. The path table runs one command line through both the first launch's and
// the second launch's rule, so the two results can be compared side by side. It needs real files,
// which this helper keeps in a folder of its own and removes when the test ends. The second launch
// tests read what the fake app and its window recorded, and the override tests change copies of
// the built-in configuration.
struct TempDir {
    fs::path path;
    TempDir()
    {
        // mkdtemp writes the unique suffix over the six X's in place, so this has to be a writable
        // array and not a pointer to a literal.
        char pattern[] = "/tmp/norva-startup-XXXXXX";
        path = mkdtemp(pattern);
    }
    ~TempDir() { fs::remove_all(path); }
    fs::path touch(const std::string& name)
    {
        // The stream is a temporary: the file is written and closed when this statement ends,
        // before the path is handed out.
        std::ofstream(path / name) << "x";
        return path / name;
    }
};

}  // namespace

TEST(NamedPaths, FirstAndSecondLaunchesMakeEveryPathAbsolute)
{
    TempDir dir;
    const std::string root = dir.path.string();
    dir.touch("a.md");
    // The name with a space serves the split case: "my" and "notes.md" join into this one file,
    // while "my" and "other" match nothing when joined and stay two paths.
    dir.touch("my notes.md");
    fs::create_directory(dir.path / "sub");
    // Used twice: as a path that exists but is no file, and as a working folder without an a.md.
    fs::create_directory(dir.path / "folder");
    std::ofstream(dir.path / "sub" / "b.md") << "x";
    const std::string a = root + "/a.md";
    const std::string b = root + "/sub/b.md";

    // What a first launch opens (existing files only) and what a second one forwards (every
    // path, for the running instance to report), from the same command line.
    using List = std::vector<std::string>;
    struct Case {
        List args;
        std::string cwd;
        List initial;
        List forwarded;
    };
    const Case cases[] = {
        {{}, root, {}, {}},
        {{a}, "/elsewhere", {a}, {a}},                                         // absolute
        {{"a.md"}, root, {a}, {a}},                                            // relative
        {{"../a.md"}, root + "/sub", {a}, {a}},                                // up a folder
        {{"./sub/../a.md", "sub/b.md"}, root, {a, b}, {a, b}},                 // several, in order
        {{"sub/b.md", "a.md"}, root, {b, a}, {b, a}},                          // the order kept
        {{"a.md", "missing.md", "sub/b.md"}, root, {a, b}, {a, root + "/missing.md", b}},
        {{"missing.md"}, root, {}, {root + "/missing.md"}},                    // missing
        {{"folder"}, root, {}, {root + "/folder"}},                            // a folder is no file
        {{"my", "notes.md"}, root, {root + "/my notes.md"}, {root + "/my notes.md"}},  // split at a space
        {{"my", "other"}, root, {}, {root + "/my", root + "/other"}},
        {{""}, root, {}, {}},
    };
    for (const auto& c : cases) {
        // front() on an empty vector is undefined, so the case without arguments gets a label of
        // its own.
        const std::string label = c.args.empty() ? "(none)" : c.args.front();
        EXPECT_EQ(core::initial_files(c.args, c.cwd), c.initial) << label << " in " << c.cwd;
        EXPECT_EQ(core::named_paths(c.args, c.cwd, core::Named::Everything), c.forwarded) << label << " in " << c.cwd;
    }

    // The first launch's paths are tested against its own working folder, not the process's.
    auto old = fs::current_path();
    // The process now stands in a folder without a.md, so the first check finds the file only if
    // the folder passed in is used. The second passes that empty folder and must find nothing,
    // although a.md lies one level up.
    fs::current_path(dir.path / "folder");
    EXPECT_EQ(core::initial_files({"a.md"}, root), List{a});
    EXPECT_EQ(core::initial_files({"a.md"}, root + "/folder"), List{});
    // Goes back before dir is destroyed, or later tests in this process would start in a deleted
    // folder. A failed EXPECT does not leave the test, so this line is still reached.
    fs::current_path(old);
}

TEST(SecondLaunch, FramingKeepsEveryFieldIntact)
{
    // A bar inside the folder and inside an argument, an empty argument and a multibyte name must
    // all come back unchanged, with no argument split, dropped or merged.
    fw::SecondLaunch launch{"/home/u/dir|with bar", {"/usr/bin/norva", "notes|v2.md", "", "Ünïcødé.md"}};
    auto decoded = fw::decode_second_launch(fw::encode_second_launch(launch));
    ASSERT_TRUE(decoded);
    EXPECT_EQ(decoded->cwd, launch.cwd);
    EXPECT_EQ(decoded->args, launch.args);

    // Another data identifier is ignored; invalid UTF-8 is replaced, not refused.
    std::string other = fw::encode_second_launch(launch);
    // Only the first byte changes and the rest stays well formed, so the refusal can come from
    // nothing else.
    other[0] = 0x07;
    EXPECT_FALSE(fw::decode_second_launch(other));
    EXPECT_FALSE(fw::decode_second_launch("ab"));
    // The byte FF never occurs in UTF-8. It comes back as the three bytes of U+FFFD, so the
    // five-byte name returns as seven bytes with its ending intact.
    std::string bad = fw::encode_second_launch({"/", {"norva", std::string("a\xff.md")}});
    EXPECT_EQ(fw::decode_second_launch(bad)->args[1], "a\xEF\xBF\xBD.md");
}

TEST(SecondLaunch, BringsMainForwardAndForwardsEveryPath)
{
    // Compared as a whole, so order counts and extra calls fail. Always-on-top goes on before the
    // focus and off after it, which leaves the window in front without pinning it there.
    const std::vector<std::string> activation{"unminimize", "show", "always_on_top:on", "set_focus", "always_on_top:off"};
    test::FakeAppHandle app;
    auto& main = app.add_window("main");
    main.minimized = true;

    // A plain second launch shows the window (it may be hidden to the tray) and opens nothing.
    core::on_second_instance(app, {"/usr/bin/norva"}, "/");
    EXPECT_TRUE(app.events.empty());
    EXPECT_EQ(main.calls, activation);

    main.calls.clear();
    // The first argument is the program itself, so four arguments give three events. "../c.md"
    // from /home/u becomes /home/c.md, and the absolute path ignores the folder.
    core::on_second_instance(app, {"/usr/bin/norva", "notes/a.md", "/abs/b.md", "../c.md"}, "/home/u");
    EXPECT_EQ(main.calls, activation);
    ASSERT_EQ(app.events.size(), 3u);
    const char* expected[] = {"/home/u/notes/a.md", "/abs/b.md", "/home/c.md"};
    for (size_t i = 0; i < 3; ++i) {
        EXPECT_EQ(app.events[i].target, "*");
        EXPECT_EQ(app.events[i].name, "open-file-in-tab");
        EXPECT_EQ(app.events[i].payload, expected[i]);
    }

    struct Case {
        const char* arg;
        const char* cwd;
        const char* forwarded;
    } cases[] = {
        {"three.md", "/work/docs", "/work/docs/three.md"},
        {"./sub/../a b|c.md", "/work/docs/", "/work/docs/a b|c.md"},
        {"../up.md", "/work/docs", "/work/up.md"},
        {"/abs/x.md", "/work/docs", "/abs/x.md"},
        {"rel.md", "", "rel.md"},
        {"", "/work", ""},
    };
    // A trailing slash on the folder is not doubled, and "sub/.." cancels out in the text. With no
    // folder a relative path stays relative, and an empty argument stays empty instead of naming
    // the folder.
    for (const auto& c : cases)
        EXPECT_EQ(core::forwarded_path(c.arg, c.cwd), c.forwarded) << c.arg << " in " << c.cwd;

    // A window labelled main-2 does not stand in for main: without main even a named file emits no
    // event.
    test::FakeAppHandle no_main;
    no_main.add_window("main-2");
    core::on_second_instance(no_main, {"/usr/bin/norva", "a.md"}, "/");
    EXPECT_TRUE(no_main.events.empty());
}

TEST(Configuration, GrantsFrameworkCommandsByWindowLabel)
{
    const auto& config = fw::builtin_config();
    EXPECT_EQ(config.identifier, "com.norva.app");
    EXPECT_EQ(config.identifier, fw::app_identifier);
    EXPECT_EQ(config.version, "0.7.21");
    EXPECT_EQ(config.main_window.width, 1280);
    EXPECT_FALSE(config.main_window.decorations);
    EXPECT_EQ(config.updater_pubkey.size(), 152u);

    for (const char* label : {"main", "main-2", "main-1734000000000", "diff-1734000000000"})
        EXPECT_TRUE(config.permits(label, "window:start-dragging")) << label;
    // Near misses: a label must fit from its first to its last character, and "diff" lacks the
    // dash and suffix that the granted diff windows carry.
    for (const char* label : {"pdf-export-42", "print-preview-42", "mainx", "diff", "xmain"})
        EXPECT_FALSE(config.permits(label, "event:listen")) << label;
    for (const char* denied : {"dialog:confirm", "dialog:ask", "process:restart", "process:exit", "window:show",
                               "window:set-always-on-top"})
        EXPECT_FALSE(config.permits("main", denied)) << denied;
    // Grants go by single command: the message dialog is allowed here, while the ask and confirm
    // dialogs are refused even to main.
    EXPECT_TRUE(config.permits("diff-1", "dialog:message"));

    // A star also matches nothing, so "main-" fits, but the dash before it is literal and "main"
    // does not.
    EXPECT_TRUE(fw::label_matches("main-*", "main-"));
    EXPECT_TRUE(fw::label_matches("*-*", "a-b"));
    EXPECT_FALSE(fw::label_matches("main-*", "main"));
}

TEST(Configuration, TestOverridesOfTheWebAddressesTakeHttpsOrLoopbackOnly)
{
    for (const char* url : {"https://example.org", "http://127.0.0.1:8080/", "http://127.1.2.3/x", "http://localhost:9",
                            "http://[::1]:80/lib/"})
        EXPECT_TRUE(fw::is_https_or_loopback(url)) << url;
    // Lookalikes: a loopback name that only begins a longer host, one placed before an @ where it
    // is user information, an octet of 256, an https address with no host, and a scheme in
    // capitals.
    for (const char* url : {"http://example.org/", "http://127.0.0.1.evil.org/", "http://127.0.0.1@evil.org/",
                            "http://localhost.evil.org/", "http://127.0.0.256/", "ftp://127.0.0.1/", "https://",
                            "HTTP://127.0.0.1/"})
        EXPECT_FALSE(fw::is_https_or_loopback(url)) << url;

    std::map<std::string, std::string> env = {
        {"NORVA_MAKER_SITE", "http://127.0.0.1:4000"},
        {"NORVA_FEEDBACK_SITE", "http://127.0.0.1:4001"},
        {"NORVA_MERMAID_MIRRORS", R"(["http://127.0.0.1:4000/mirror/mermaid/"])"},
    };
    // Holds env by reference, so the edits further down reach later calls. A null result stands
    // for an unset variable, as with getenv.
    auto lookup = [&env](const char* name) -> const char* {
        auto found = env.find(name);
        return found == env.end() ? nullptr : found->second.c_str();
    };
    fw::Config config = fw::builtin_config();
    // Kept to show that new mirrors change only where Mermaid is fetched from: the expected
    // digests and version stay as built in.
    auto digests = config.mermaid_sha256;
    ASSERT_TRUE(fw::apply_site_overrides(config, lookup));
    EXPECT_EQ(config.maker_site, "http://127.0.0.1:4000");
    EXPECT_EQ(config.feedback_site, "http://127.0.0.1:4001");
    EXPECT_EQ(config.mermaid_mirrors, std::vector<std::string>{"http://127.0.0.1:4000/mirror/mermaid/"});
    EXPECT_EQ(config.mermaid_sha256, digests);
    EXPECT_EQ(config.mermaid_version, "11.17.2");

    // Without the variables nothing changes; a bad value is an error, not ignored.
    fw::Config untouched = fw::builtin_config();
    ASSERT_TRUE(fw::apply_site_overrides(untouched, [](const char*) -> const char* { return nullptr; }));
    EXPECT_EQ(untouched.maker_site, fw::builtin_config().maker_site);
    EXPECT_EQ(untouched.feedback_site, "https://feedback.norva.example.org");
    // Plain http to a host that is not loopback. From here one variable is bad at a time, and the
    // previous one gets a valid value again first, so each refusal has a single cause.
    env["NORVA_FEEDBACK_SITE"] = "http://feedback.example.org";
    EXPECT_FALSE(fw::apply_site_overrides(untouched, lookup));
    env["NORVA_FEEDBACK_SITE"] = "http://127.0.0.1:4001";
    env["NORVA_MAKER_SITE"] = "http://example.org";
    EXPECT_FALSE(fw::apply_site_overrides(untouched, lookup));
    env["NORVA_MAKER_SITE"] = "https://example.org";
    env["NORVA_MERMAID_MIRRORS"] = "not json";
    EXPECT_FALSE(fw::apply_site_overrides(untouched, lookup));
}
