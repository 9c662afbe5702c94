// The desktop side of the association and the context-menu entry: the program's desktop
// entry in the user's applications folder and its default in mimeapps.list.
#include <gtest/gtest.h>

#include <cerrno>
#include <filesystem>
#include <fstream>

#include "desktop/association.hpp"
#include "desktop/context_menu.hpp"
#include "desktop/desktop_files.hpp"
#include "desktop/registration.hpp"
#include "desktop_fixture.hpp"

using namespace norva;
using test::DesktopPlatform;

namespace {

// Checks the files a Linux desktop reads: the program's desktop entry and the default for
// text/markdown in mimeapps.list. The first tests feed the text functions strings alone; the later
// ones run the switches, the first-run registration and the repairs against real files, with child
// processes only recorded. This helper plays the user or another program changing a file between
// two calls. State is spread over the registry class, the entry and mimeapps.list, so many tests
// alter one of them and watch how the next call treats the others.
void write(const std::string& path, const std::string& text)
{
    std::filesystem::create_directories(std::filesystem::path(path).parent_path());
    std::ofstream(path, std::ios::binary) << text;
}

// The desktop-database runs the routines asked for.
size_t database_runs(DesktopPlatform& p, const std::string& folder)
{
    size_t runs = 0;
    for (const auto& call : p.fakes.children.calls) {
        // The arguments must match exactly, so a count of 1 also proves that the run was for the
        // right folder.
        if (call.program == "update-desktop-database" && call.args == std::vector<std::string>{"-q", folder})
            ++runs;
    }
    return runs;
}

}  // namespace

TEST(DesktopFiles, ExecArgumentsQuoteAndComeBack)
{
    EXPECT_EQ(desktop::exec_argument("/opt/Norva/norva"), "\"/opt/Norva/norva\"");
    // Two layers of escaping meet here. Argument quoting turns the inner quote into \" and the
    // string escape of desktop files then doubles the backslash, giving \\". A literal % is
    // doubled because a single one starts a field code such as %F.
    EXPECT_EQ(desktop::exec_argument("/a b/50%/x\"y"), "\"/a b/50%%/x\\\\\"y\"");
    // The backslash passes through both layers: one becomes two, then four.
    EXPECT_EQ(desktop::exec_argument("/a\\b"), "\"/a\\\\\\\\b\"");
    // Each path has a character that one of the layers must treat specially or leave alone.
    // Reading back has to undo both layers in reverse order and drop the field code after the
    // closing quote.
    for (const char* path : {"/opt/Norva/norva", "/home/u/my apps/norva", "/x/$HOME/`id`/norva", "/x/back\\slash/norva",
                             "/x/100%/norva", "/x/quo\"te/norva", "/x/new\nline/tab\t/norva", "/文档/norva"}) {
        SCOPED_TRACE(path);
        EXPECT_EQ(desktop::exec_program(desktop::exec_argument(path) + " %F"), path);
    }
    // Entries written by others: unquoted, with the value escapes.
    EXPECT_EQ(desktop::exec_program("/usr/bin/other %U"), "/usr/bin/other");
    EXPECT_EQ(desktop::exec_program("  norva"), "norva");
    EXPECT_EQ(desktop::exec_program(""), "");

    const std::string entry = desktop::desktop_entry_text("/opt/my apps/norva");
    // The value comes back as it stands in the file, still quoted; exec_program is what turns it
    // into a path.
    EXPECT_EQ(desktop::entry_exec(entry), "\"/opt/my apps/norva\" %F");
    // The leading line feed ties the match to the start of a line, so the text inside another
    // key's value would not count.
    EXPECT_NE(entry.find("\nMimeType=text/markdown;\n"), std::string::npos);
    // Only the main group is read: Exec=a belongs to an action and is passed over, and the blanks
    // around the equals sign are dropped, which leaves "b c".
    EXPECT_EQ(desktop::entry_exec("[Desktop Action x]\nExec=a\n[Desktop Entry]\nName=n\nExec = b c\n"), "b c");
    EXPECT_EQ(desktop::entry_exec("[Desktop Entry]\nName=n\n"), std::nullopt);
}

TEST(DesktopFiles, DefaultsAreEditedAsTheDesktopsToolsEditThem)
{
    const std::string ours = "text/markdown=com.norva.app.desktop";
    // A new line goes right after the last entry of its section, ahead of the blank line that
    // separates the next one. An existing line is replaced in place with its whole list, so
    // "e.desktop;f.desktop" disappears together. The key has to match in full, which is why
    // text/markdownx stays.
    struct Case {
        const char* name;
        std::string before;
        std::string after;
    } cases[] = {
        {"no file", "", "[Default Applications]\n" + ours + "\n"},
        {"another section only", "[Added Associations]\ntext/markdown=a.desktop;\n",
         "[Added Associations]\ntext/markdown=a.desktop;\n\n[Default Applications]\n" + ours + "\n"},
        {"the section without the type, followed by another",
         "# mine\n[Default Applications]\ntext/html=b.desktop\n\n[Added Associations]\nx/y=c.desktop;\n",
         "# mine\n[Default Applications]\ntext/html=b.desktop\n" + ours + "\n\n[Added Associations]\nx/y=c.desktop;\n"},
        {"another program's default replaced, the rest kept",
         "[Default Applications]\ntext/markdownx=d.desktop\ntext/markdown=e.desktop;f.desktop\nimage/png=g.desktop\n",
         "[Default Applications]\ntext/markdownx=d.desktop\n" + ours + "\nimage/png=g.desktop\n"},
        {"a last line without a line feed", "[Default Applications]\ntext/html=b.desktop",
         "[Default Applications]\ntext/html=b.desktop\n" + ours + "\n"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        const std::string after = desktop::with_default_application(c.before, "text/markdown", "com.norva.app.desktop");
        EXPECT_EQ(after, c.after);
        EXPECT_EQ(desktop::default_application(after, "text/markdown"), "com.norva.app.desktop");
        // Applying the same default again must not change a byte, or every repeated switch would
        // make the file grow or shift.
        EXPECT_EQ(desktop::with_default_application(after, "text/markdown", "com.norva.app.desktop"), after);
    }

    // No result means that the program is not in the default list, so there is nothing to write.
    // When it is the only item, its whole line goes; when others follow, they stay and the next
    // one becomes the default. A mention under Added Associations does not count.
    struct Removal {
        std::string before;
        std::optional<std::string> after;
    } removals[] = {
        {"[Default Applications]\n" + ours + "\ntext/html=b.desktop\n", "[Default Applications]\ntext/html=b.desktop\n"},
        {"[Default Applications]\ntext/markdown=com.norva.app.desktop;a.desktop;\n",
         "[Default Applications]\ntext/markdown=a.desktop;\n"},
        {"[Default Applications]\ntext/markdown=a.desktop\n", std::nullopt},
        {"[Added Associations]\n" + ours + ";\n", std::nullopt},
        {"", std::nullopt},
    };
    for (const auto& r : removals) {
        SCOPED_TRACE(r.before);
        EXPECT_EQ(desktop::without_default_application(r.before, "text/markdown", "com.norva.app.desktop"), r.after);
    }
    // Empty list items are skipped, so a leading semicolon does not hide the program behind it.
    EXPECT_EQ(desktop::default_application("[Default Applications]\ntext/markdown=;x.desktop\n", "text/markdown"),
              "x.desktop");
    EXPECT_EQ(desktop::default_application("[Added Associations]\ntext/markdown=x.desktop\n", "text/markdown"),
              std::nullopt);
}

TEST(DesktopFiles, FoldersComeFromTheVariablesElseFromHome)
{
    test::FakeEnvironment env;
    // With neither HOME nor the two folder variables there is no place to write to, and the result
    // is empty rather than a relative path.
    EXPECT_FALSE(desktop::desktop_folders(env));
    // The XDG base directory rules accept absolute paths only, so the relative value is ignored
    // and the folder is built from HOME.
    env.vars = {{"HOME", "/home/u"}, {"XDG_DATA_HOME", "relative/data"}};
    auto folders = desktop::desktop_folders(env);
    ASSERT_TRUE(folders);
    EXPECT_EQ(folders->entry(), "/home/u/.local/share/applications/com.norva.app.desktop");
    EXPECT_EQ(folders->mimeapps(), "/home/u/.config/mimeapps.list");
    // HOME is left out on purpose here: once both variables are set, it is not needed.
    env.vars = {{"XDG_DATA_HOME", "/d"}, {"XDG_CONFIG_HOME", "/c"}};
    EXPECT_EQ(desktop::desktop_folders(env)->entry(), "/d/applications/com.norva.app.desktop");
    EXPECT_EQ(desktop::desktop_folders(env)->mimeapps(), "/c/mimeapps.list");
}

TEST(DesktopFiles, TheAssociationMakesTheProgramTheDefaultAndTakesOnlyItsOwnAway)
{
    DesktopPlatform p;
    write(p.mimeapps, "[Default Applications]\ntext/markdown=other.desktop\ntext/html=web.desktop\n");
    ASSERT_TRUE(desktop::register_file_association(p.bundle, true).ok());
    EXPECT_EQ(DesktopPlatform::file(p.entry), desktop::desktop_entry_text("/opt/Norva/norva"));
    EXPECT_EQ(DesktopPlatform::file(p.mimeapps),
              "[Default Applications]\ntext/markdown=com.norva.app.desktop\ntext/html=web.desktop\n");
    // The database is refreshed once for the entry just written. Removing the entry below has to
    // refresh it again, which brings the count to 2.
    EXPECT_EQ(database_runs(p, p.applications), 1u);
    EXPECT_TRUE(desktop::is_file_associated(p.bundle));

    // Off gives back the default the switch took.
    ASSERT_TRUE(desktop::register_file_association(p.bundle, false).ok());
    EXPECT_FALSE(std::filesystem::exists(p.entry));
    EXPECT_EQ(DesktopPlatform::file(p.mimeapps),
              "[Default Applications]\ntext/markdown=other.desktop\ntext/html=web.desktop\n");
    EXPECT_EQ(database_runs(p, p.applications), 2u);
    EXPECT_FALSE(desktop::is_file_associated(p.bundle));
    // With no default of the user's, off leaves none.
    write(p.mimeapps, "[Default Applications]\ntext/html=web.desktop\n");
    ASSERT_TRUE(desktop::register_file_association(p.bundle, true).ok());
    ASSERT_TRUE(desktop::register_file_association(p.bundle, false).ok());
    EXPECT_EQ(DesktopPlatform::file(p.mimeapps), "[Default Applications]\ntext/html=web.desktop\n");

    // On again, then the user picks another program: that choice decides the check, the
    // repair leaves it, and turning off keeps it.
    ASSERT_TRUE(desktop::register_file_association(p.bundle, true).ok());
    // The program is still listed, but second, and only the first item is the default. The
    // registry class was not touched, so the false answer below comes from this file alone.
    write(p.mimeapps, "[Default Applications]\ntext/markdown=other.desktop;com.norva.app.desktop\n");
    EXPECT_FALSE(desktop::is_file_associated(p.bundle));
    EXPECT_EQ(desktop::repair_file_association(p.bundle).value(), false);
    ASSERT_TRUE(desktop::register_file_association(p.bundle, false).ok());
    // Just the program's own item is taken out of the list; the user's choice keeps its place.
    EXPECT_EQ(DesktopPlatform::file(p.mimeapps), "[Default Applications]\ntext/markdown=other.desktop\n");
    // Turning off with nothing there succeeds and writes nothing.
    std::filesystem::remove(p.mimeapps);
    ASSERT_TRUE(desktop::register_file_association(p.bundle, false).ok());
    EXPECT_FALSE(std::filesystem::exists(p.mimeapps));
}

TEST(DesktopFiles, TheFirstRunTakesTheDefaultOnlyWhereTheUserHasNone)
{
    // An empty "before" means that no file is written at all. "associated" is false only where
    // another program already holds the default.
    struct Case {
        const char* name;
        std::string before;
        std::string after_first_run;
        bool associated;
    } cases[] = {
        {"no file", "", "[Default Applications]\ntext/markdown=com.norva.app.desktop\n", true},
        {"other types only", "[Default Applications]\ntext/html=web.desktop\n",
         "[Default Applications]\ntext/html=web.desktop\ntext/markdown=com.norva.app.desktop\n", true},
        {"the user's own default", "[Default Applications]\ntext/markdown=other.desktop\n",
         "[Default Applications]\ntext/markdown=other.desktop\n", false},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        DesktopPlatform p;
        if (!c.before.empty())
            write(p.mimeapps, c.before);
        desktop::SystemRegistration registration(p.bundle);
        // Called through the registration object, not the switch itself: this route leaves an
        // existing default alone, while the direct call further down replaces it.
        ASSERT_TRUE(registration.register_file_association(true).ok());
        ASSERT_TRUE(registration.register_context_menu(true).ok());
        // A missing file reads as empty text here, so one comparison serves every row.
        EXPECT_EQ(DesktopPlatform::file(p.mimeapps).value_or(""), c.after_first_run);
        // The entry is written even when the default stays with another program, because the
        // context menu needs it too.
        EXPECT_EQ(DesktopPlatform::file(p.entry), desktop::desktop_entry_text("/opt/Norva/norva"));
        EXPECT_EQ(desktop::is_file_associated(p.bundle), c.associated);
        // The switch taken on later takes the user's default and off gives it back.
        if (!c.associated) {
            ASSERT_TRUE(desktop::register_file_association(p.bundle, true).ok());
            EXPECT_EQ(desktop::markdown_default(p.fakes.env), "com.norva.app.desktop");
            ASSERT_TRUE(desktop::register_file_association(p.bundle, false).ok());
            EXPECT_EQ(DesktopPlatform::file(p.mimeapps), c.before);
        }
    }
}

TEST(DesktopFiles, OffGivesBackOnlyWhatTheProgramTook)
{
    DesktopPlatform p;
    write(p.mimeapps, "[Default Applications]\ntext/markdown=first.desktop\n");
    // mimeapps.list keeps no trace of first.desktop after this call, so the replaced default has
    // to be remembered elsewhere for switching off to restore it.
    ASSERT_TRUE(desktop::register_file_association(p.bundle, true).ok());
    // On again while the program is the default keeps what it took first.
    ASSERT_TRUE(desktop::register_file_association(p.bundle, true).ok());
    // Neither the second switch nor the repair may store the program itself as the replaced
    // default; switching off would then hand the default back to a program whose entry is gone.
    ASSERT_TRUE(desktop::repair_file_association(p.bundle).ok());
    // The user chose a third program meanwhile: off keeps that choice.
    write(p.mimeapps, "[Default Applications]\ntext/markdown=third.desktop\n");
    ASSERT_TRUE(desktop::register_file_association(p.bundle, false).ok());
    EXPECT_EQ(DesktopPlatform::file(p.mimeapps), "[Default Applications]\ntext/markdown=third.desktop\n");
    // What was kept went with the class: a later on and off over no default leaves none.
    write(p.mimeapps, "");
    ASSERT_TRUE(desktop::register_file_association(p.bundle, true).ok());
    ASSERT_TRUE(desktop::register_file_association(p.bundle, false).ok());
    EXPECT_EQ(desktop::markdown_default(p.fakes.env), std::nullopt);

    // Taken, then the default removed by hand and the switch taken on again: nothing is
    // given back that the user had already dropped.
    write(p.mimeapps, "[Default Applications]\ntext/markdown=first.desktop\n");
    ASSERT_TRUE(desktop::register_file_association(p.bundle, true).ok());
    write(p.mimeapps, "");
    // This call finds no default to replace, so it must also forget the first.desktop remembered
    // by the earlier one.
    ASSERT_TRUE(desktop::register_file_association(p.bundle, true).ok());
    ASSERT_TRUE(desktop::register_file_association(p.bundle, false).ok());
    EXPECT_EQ(desktop::markdown_default(p.fakes.env), std::nullopt);
}

TEST(DesktopFiles, TheContextMenuEntryStaysWhileTheDefaultNeedsIt)
{
    DesktopPlatform p;
    // Without update-desktop-database installed the switches work all the same.
    p.fakes.children.answer = [](const test::FakeChildProcesses::Call&) {
        return platform::SysResult<platform::ChildOutput>(platform::SystemError{ENOENT});
    };
    ASSERT_TRUE(desktop::register_context_menu(p.bundle, true).ok());
    EXPECT_EQ(DesktopPlatform::file(p.entry), desktop::desktop_entry_text("/opt/Norva/norva"));
    // The context menu needs the entry only; the default application is the business of the
    // association switch.
    EXPECT_FALSE(std::filesystem::exists(p.mimeapps));
    ASSERT_TRUE(desktop::register_context_menu(p.bundle, false).ok());
    EXPECT_FALSE(std::filesystem::exists(p.entry));
    // Attempts are counted even though each one failed: one after writing the entry and one after
    // removing it.
    EXPECT_EQ(database_runs(p, p.applications), 2u);

    ASSERT_TRUE(desktop::register_file_association(p.bundle, true).ok());
    ASSERT_TRUE(desktop::register_context_menu(p.bundle, true).ok());
    ASSERT_TRUE(desktop::register_context_menu(p.bundle, false).ok());
    // The entry file is shared. The menu's own key is gone, yet the default in mimeapps.list still
    // points at this file, so it has to stay.
    EXPECT_TRUE(std::filesystem::exists(p.entry));
    EXPECT_FALSE(desktop::is_context_menu_enabled(p.registry));
    // Turning the association off takes the entry away with the rest.
    ASSERT_TRUE(desktop::register_file_association(p.bundle, false).ok());
    EXPECT_FALSE(std::filesystem::exists(p.entry));

    // The store's class names the program but the user's default is another's: the entry
    // serves only the context menu and goes with it.
    ASSERT_TRUE(desktop::register_file_association(p.bundle, true).ok());
    ASSERT_TRUE(desktop::register_context_menu(p.bundle, true).ok());
    write(p.mimeapps, "[Default Applications]\ntext/markdown=other.desktop\n");
    // The registry class alone does not keep the entry alive; what counts is whether the default
    // in mimeapps.list names it.
    ASSERT_TRUE(desktop::register_context_menu(p.bundle, false).ok());
    EXPECT_FALSE(std::filesystem::exists(p.entry));
}

TEST(DesktopFiles, AFailedWriteEndsTheCallWithItsMessage)
{
    // A file where the applications folder should be.
    DesktopPlatform p;
    write(p.home / "data/applications", "x");
    EXPECT_EQ(desktop::register_context_menu(p.bundle, true).error(),
              test::with_error("写入桌面文件失败: ", ENOTDIR));
    // Taken before the failing call and compared after it, as the notice is sent only once the
    // desktop files are written.
    const int notices = p.notices();
    EXPECT_EQ(desktop::register_file_association(p.bundle, true).error(),
              test::with_error("写入桌面文件失败: ", ENOTDIR));
    EXPECT_EQ(p.notices(), notices);
    EXPECT_EQ(p.text(test::md_key), "Norva.md");  // the store's steps before it stay written

    // A folder where mimeapps.list should be.
    DesktopPlatform q;
    // A folder can be neither read nor written as a file, so both directions fail with the same
    // message. Switching off reports this too instead of treating the file as absent.
    std::filesystem::create_directories(q.mimeapps);
    EXPECT_EQ(desktop::register_file_association(q.bundle, true).error(),
              test::with_error("写入默认应用设置失败: ", EISDIR));
    EXPECT_EQ(desktop::register_file_association(q.bundle, false).error(),
              test::with_error("写入默认应用设置失败: ", EISDIR));
}

TEST(DesktopFiles, TheRepairRewritesAnEntryWhoseProgramMoved)
{
    test::TempDir dir;
    // The program has to exist on disk, since the repair leaves an entry alone only if the program
    // it names is there. With the fixture's usual path, each repair would write again.
    const std::string running = dir.write("run/norva", "x");
    DesktopPlatform p(running);
    ASSERT_TRUE(desktop::register_file_association(p.bundle, true).ok());
    // Nothing is stale straight after registering, so the repair must answer false; true means
    // that it wrote something.
    EXPECT_EQ(desktop::repair_file_association(p.bundle).value(), false);

    // The entry names a program that is gone (the store's record still names the running one).
    write(p.entry, desktop::desktop_entry_text(dir / "gone/norva"));
    EXPECT_EQ(desktop::repair_file_association(p.bundle).value(), true);
    EXPECT_EQ(DesktopPlatform::file(p.entry), desktop::desktop_entry_text(running));
    // A missing entry is written again too.
    std::filesystem::remove(p.entry);
    EXPECT_EQ(desktop::repair_file_association(p.bundle).value(), true);
    EXPECT_EQ(DesktopPlatform::file(p.entry), desktop::desktop_entry_text(running));
}

TEST(DesktopFiles, AnEntryForTheContextMenuAloneIsKeptCurrent)
{
    test::TempDir dir;
    const std::string running = dir.write("run/norva", "x");
    DesktopPlatform p(running);
    // No entry: nothing is written.
    EXPECT_EQ(desktop::repair_desktop_entry(p.bundle).value(), false);
    EXPECT_FALSE(std::filesystem::exists(p.entry));

    ASSERT_TRUE(desktop::register_context_menu(p.bundle, true).ok());
    EXPECT_FALSE(desktop::is_file_associated(p.bundle));
    EXPECT_EQ(desktop::repair_desktop_entry(p.bundle).value(), false);
    // Another usable copy stays named; a program that is gone, or none, is replaced.
    const std::string other = dir.write("other/norva", "x");
    // The other copy exists on disk, so its entry is valid although it does not name the running
    // program. Replacing it would let each started copy take the entry from the last.
    write(p.entry, desktop::desktop_entry_text(other));
    EXPECT_EQ(desktop::repair_desktop_entry(p.bundle).value(), false);
    EXPECT_EQ(DesktopPlatform::file(p.entry), desktop::desktop_entry_text(other));
    // The second text has no Exec line, so it names no program and is handled like one that is
    // gone.
    for (const std::string& stale : {desktop::desktop_entry_text(dir / "gone/norva"), std::string("[Desktop Entry]\n")}) {
        write(p.entry, stale);
        EXPECT_EQ(desktop::repair_desktop_entry(p.bundle).value(), true);
        EXPECT_EQ(DesktopPlatform::file(p.entry), desktop::desktop_entry_text(running));
    }
    // Through all these repairs the default application stays untouched, as the association was
    // not switched on.
    EXPECT_FALSE(std::filesystem::exists(p.mimeapps));
}
