// Turning the ".md" association of the current user on and off in the registry store.
#include <gtest/gtest.h>

#include <cerrno>
#include <functional>

#include "desktop/association.hpp"
#include "desktop/context_menu.hpp"
#include "desktop_fixture.hpp"

using namespace norva;
using platform::Hive;
using test::DesktopPlatform;
using test::with_error;

namespace {

// All of these lie in the current user's hive. The icon and command keys are below the class key,
// and the file associations below the capabilities, so deleting those two trees takes them along.
// The registered applications key is shared with other programs; only its value "Norva" belongs to
// this one.
constexpr const char* prog_id_key = "Software\\Classes\\Norva.md";
constexpr const char* icon_key = "Software\\Classes\\Norva.md\\DefaultIcon";
constexpr const char* command_key = "Software\\Classes\\Norva.md\\shell\\open\\command";
constexpr const char* capabilities_key = "Software\\Norva\\Capabilities";
constexpr const char* file_assoc_key = "Software\\Norva\\Capabilities\\FileAssociations";
constexpr const char* registered_key = "Software\\RegisteredApplications";

}  // namespace

// Follows the chain that opens a file: the default value of the .md key names the class, and the
// class holds the command. The second chain leads from the registered applications value to the
// capability key, which maps .md to the same class.
TEST(FileAssociation, TurningOnWritesTheClassTheDefaultAndTheCapabilityRecord)
{
    DesktopPlatform p;
    ASSERT_TRUE(desktop::register_file_association(p.bundle, true).ok());
    EXPECT_EQ(p.text(test::md_key), "Norva.md");
    EXPECT_EQ(p.text(prog_id_key), "Markdown 文件");
    // The program path is quoted so that one with spaces stays a single item; ",0" after it
    // selects the first icon in the program.
    EXPECT_EQ(p.text(icon_key), "\"/opt/Norva/norva\",0");
    EXPECT_EQ(p.text(command_key), "\"/opt/Norva/norva\" \"%1\"");
    EXPECT_EQ(p.text(capabilities_key, "ApplicationName"), "Norva");
    EXPECT_EQ(p.text(capabilities_key, "ApplicationDescription"), "Markdown 阅读器");
    EXPECT_EQ(p.text(file_assoc_key, ".md"), "Norva.md");
    EXPECT_EQ(p.text(registered_key, "Norva"), "Software\\Norva\\Capabilities");
    // One successful call sends one notice, however many values it writes.
    EXPECT_EQ(p.notices(), 1);
    // Nothing else: no verb label or default verb, no icon in the capability record.
    EXPECT_EQ(p.registry.values(Hive::CurrentUser, "Software\\Classes\\Norva.md\\shell")->size(), 0u);
    EXPECT_EQ(p.registry.values(Hive::CurrentUser, "Software\\Classes\\Norva.md\\shell\\open")->size(), 0u);
    EXPECT_EQ(p.registry.values(Hive::CurrentUser, capabilities_key)->size(), 2u);
    // The user's own choice of program is kept under a separate key, which registration leaves
    // alone.
    EXPECT_FALSE(p.has(test::user_choice_key));

    // Turning on again rewrites the same content and succeeds.
    const auto once = p.user_hive();
    ASSERT_TRUE(desktop::register_file_association(p.bundle, true).ok());
    EXPECT_EQ(p.user_hive(), once);
    // The notice goes out again even though the stored content did not change.
    EXPECT_EQ(p.notices(), 2);
}

TEST(FileAssociation, AProgramInTheProjectsBuildOutputIsNeverRegistered)
{
    test::TempDir clone;
    // Makes the temporary directory look like a source tree: a CMakeLists.txt that declares the
    // project at the root, and the program in a directory below it.
    clone.write("CMakeLists.txt", "project(norva VERSION 1.0 LANGUAGES CXX)\n");
    const std::string exe = clone.write("out/norva", "x");
    DesktopPlatform p(exe);
    const std::string before = test::snapshot(p.registry, Hive::CurrentUser);
    EXPECT_FALSE(desktop::may_register_running_program(p.bundle));
    const std::string refusal = "从构建输出运行的程序不注册到桌面: " + exe;
    // Both registrations must refuse with the same message, which ends in the program's path. The
    // state is compared after the two calls, so neither may leave anything behind.
    for (bool association : {true, false}) {
        auto done = association ? desktop::register_file_association(p.bundle, true)
                                : desktop::register_context_menu(p.bundle, true);
        ASSERT_FALSE(done.ok());
        EXPECT_EQ(done.error(), refusal);
    }
    EXPECT_EQ(test::snapshot(p.registry, Hive::CurrentUser), before);
    // The refusal covers the desktop files as well as the registry store.
    EXPECT_FALSE(DesktopPlatform::file(p.entry));
    EXPECT_FALSE(DesktopPlatform::file(p.mimeapps));
    EXPECT_EQ(p.notices(), 0);

    // Counted as installed (automated runs that check the registration), it registers.
    p.bundle.build_output_counts_as_installed = true;
    EXPECT_TRUE(desktop::may_register_running_program(p.bundle));
    ASSERT_TRUE(desktop::register_file_association(p.bundle, true).ok());
    EXPECT_EQ(p.text(command_key), "\"" + exe + "\" \"%1\"");
    EXPECT_TRUE(DesktopPlatform::file(p.entry));
}

TEST(FileAssociation, AForeignDefaultIsReplacedWhileForeignValuesAndKeysStay)
{
    DesktopPlatform p;
    p.put(test::md_key, "", "VSCode.md");
    p.put(test::md_key, "Content Type", "text/markdown");
    // This value has a name but empty data. The check after registering therefore asks only
    // whether it is present, as an empty text still counts as found.
    p.put(std::string(test::md_key) + "\\OpenWithProgids", "Other.md", "");
    // The context menu entry sits under the same .md key, and turning the association on must not
    // disturb it.
    p.put(test::verb_key, "", "用 Norva 打开");
    p.put(registered_key, "Other", "Software\\Other\\Capabilities");
    ASSERT_TRUE(desktop::register_file_association(p.bundle, true).ok());
    EXPECT_EQ(p.text(test::md_key), "Norva.md");
    EXPECT_EQ(p.text(test::md_key, "Content Type"), "text/markdown");
    EXPECT_TRUE(p.text(std::string(test::md_key) + "\\OpenWithProgids", "Other.md"));
    EXPECT_EQ(p.text(test::verb_key), "用 Norva 打开");
    EXPECT_EQ(p.text(registered_key, "Other"), "Software\\Other\\Capabilities");
}

TEST(FileAssociation, APathWithBytesThatAreNotUtf8IsWrittenWithReplacementCharacters)
{
    // The byte FF can occur in a file name but not in UTF-8 text, so it is stored as EF BF BD, the
    // encoding of U+FFFD. exe_path_text returns the same text as the registered command contains.
    DesktopPlatform p("/opt/N\xFFrva/norva");
    ASSERT_TRUE(desktop::register_file_association(p.bundle, true).ok());
    EXPECT_EQ(p.text(command_key), "\"/opt/N\xEF\xBF\xBDrva/norva\" \"%1\"");
    EXPECT_EQ(desktop::exe_path_text(p.fakes.process).value(), "/opt/N\xEF\xBF\xBDrva/norva");
}

TEST(FileAssociation, WithoutAProgramPathNothingIsCreated)
{
    DesktopPlatform p;
    // The path is looked up before the first key is created, which is why a failure here leaves
    // the hive exactly as it was.
    p.fakes.process.exe.reset();
    const auto before = p.user_hive();
    auto result = desktop::register_file_association(p.bundle, true);
    ASSERT_FALSE(result.ok());
    EXPECT_EQ(result.error(), with_error("获取程序路径失败: ", platform::error_not_found));
    EXPECT_EQ(p.user_hive(), before);
    EXPECT_EQ(p.notices(), 0);
}

// Each of the seventeen steps fails in turn: the call answers that step's message, what the
// steps before it wrote stays, nothing of the later steps exists, and no notice is sent.
TEST(FileAssociation, AFailingStepEndsTheCallKeepingEarlierWrites)
{
    struct Step {
        const char* op;  // "" for the program path
        const char* key;
        std::optional<std::string> value;  // the value a set step writes
        const char* message;
    };
    // The rows stand in the order in which the call performs its steps. The loop below depends on
    // that order to tell which effects must exist.
    const Step steps[] = {
        {"open_key", "Software\\Classes", {}, "打开注册表失败: "},
        {"", "", {}, "获取程序路径失败: "},
        {"create_key", test::md_key, {}, "创建 .md 关联失败: "},
        {"set_value", test::md_key, "", "写入 .md 关联失败: "},
        {"create_key", prog_id_key, {}, "创建 ProgID 失败: "},
        {"set_value", prog_id_key, "", "写入 ProgID 失败: "},
        {"create_key", icon_key, {}, "创建图标注册失败: "},
        {"set_value", icon_key, "", "写入图标注册失败: "},
        {"create_key", command_key, {}, "创建打开命令失败: "},
        {"set_value", command_key, "", "写入打开命令失败: "},
        {"create_key", capabilities_key, {}, "创建默认应用能力失败: "},
        {"set_value", capabilities_key, "ApplicationName", "写入应用名称失败: "},
        {"set_value", capabilities_key, "ApplicationDescription", "写入应用描述失败: "},
        {"create_key", file_assoc_key, {}, "创建文件关联能力失败: "},
        {"set_value", file_assoc_key, ".md", "写入文件关联能力失败: "},
        {"create_key", registered_key, {}, "写默认应用注册失败: "},
        {"set_value", registered_key, "Norva", "登记默认应用失败: "},
    };
    for (size_t failing = 0; failing < std::size(steps); ++failing) {
        SCOPED_TRACE("step " + std::to_string(failing + 1));
        DesktopPlatform p;
        const Step& step = steps[failing];
        int code = EACCES;
        // The program path is no registry operation, so this step is made to fail by taking the
        // path away, and the expected code changes with it.
        if (std::string(step.op).empty()) {
            p.fakes.process.exe.reset();
            code = platform::error_not_found;
        } else {
            // Passing the value name limits the failure to one write. The capability key has two:
            // without the name, the row for "ApplicationDescription" could already fail at
            // "ApplicationName".
            p.registry.fail(step.op, step.key, code, step.value);
        }
        auto result = desktop::register_file_association(p.bundle, true);
        ASSERT_FALSE(result.ok());
        EXPECT_EQ(result.error(), with_error(step.message, code));
        EXPECT_EQ(p.notices(), 0);
        // Starts at the third row, because opening the classes key and reading the program path
        // leave nothing to look for.
        for (size_t i = 2; i < std::size(steps); ++i) {
            const Step& other = steps[i];
            // A write counts as done when its value exists, a creation when its key exists. If
            // index 4 fails, for example, indexes 2 and 3 must show their effect and 4 to 16 must
            // not.
            const bool done = other.value ? p.text(other.key, *other.value).has_value() : p.has(other.key);
            EXPECT_EQ(done, i < failing) << "effect of step " << i + 1;
        }
    }
}

// Missing entries are no error when turning off, and the notice is sent although nothing was
// removed.
TEST(FileAssociation, TurningOffWithNothingRegisteredSucceedsAndNotifies)
{
    DesktopPlatform p;
    const auto before = p.user_hive();
    ASSERT_TRUE(desktop::register_file_association(p.bundle, false).ok());
    EXPECT_EQ(p.user_hive(), before);
    EXPECT_EQ(p.notices(), 1);
}

TEST(FileAssociation, TurningOffRemovesOnlyThisProgramsEntries)
{
    DesktopPlatform p;
    p.put(test::md_key, "Content Type", "text/markdown");
    p.put(std::string(test::md_key) + "\\shell\\edit", "", "Edit");
    p.put("Software\\Norva", "Theme", "dark");
    p.put(registered_key, "Other", "Software\\Other\\Capabilities");
    ASSERT_TRUE(desktop::register_file_association(p.bundle, true).ok());
    // Adds a context menu verb with its command by hand. Turning the association off removes this
    // verb too, with the keys below it.
    p.put(test::verb_key + std::string("\\command"), "", "\"/opt/Norva/norva\" \"%1\"");

    ASSERT_TRUE(desktop::register_file_association(p.bundle, false).ok());
    EXPECT_EQ(p.notices(), 2);
    // Only the default value of the .md key is deleted, not the key, since the content type and
    // the foreign "edit" verb live there.
    EXPECT_FALSE(p.text(test::md_key));
    EXPECT_EQ(p.text(test::md_key, "Content Type"), "text/markdown");
    EXPECT_EQ(p.text(std::string(test::md_key) + "\\shell\\edit"), "Edit");
    EXPECT_FALSE(p.has(test::verb_key));
    EXPECT_FALSE(p.has(prog_id_key));
    // The program's own key outlives its Capabilities subtree, so settings stored beside it are
    // kept.
    EXPECT_TRUE(p.has("Software\\Norva"));
    EXPECT_EQ(p.text("Software\\Norva", "Theme"), "dark");
    EXPECT_FALSE(p.has(capabilities_key));
    EXPECT_FALSE(p.text(registered_key, "Norva"));
    EXPECT_EQ(p.text(registered_key, "Other"), "Software\\Other\\Capabilities");
}

// The comparison ignores case but is otherwise exact: "norva.MD" is removed, while "Norva.md "
// with its trailing space counts as foreign. An empty default is present without naming this
// program, so it stays; has_value tells it apart from a missing one.
TEST(FileAssociation, TurningOffTakesTheDefaultOnlyWhileItNamesThisProgram)
{
    struct Case {
        const char* default_value;
        bool kept;
    } cases[] = {{"Norva.md", false}, {"norva.MD", false}, {"VSCode.md", true}, {"Norva.md ", true}, {"", true}};
    for (const auto& c : cases) {
        DesktopPlatform p;
        p.put(test::md_key, "", c.default_value);
        ASSERT_TRUE(desktop::register_file_association(p.bundle, false).ok()) << c.default_value;
        EXPECT_EQ(p.text(test::md_key).has_value(), c.kept) << c.default_value;
        EXPECT_TRUE(p.has(test::md_key));
    }
}

// Failures up to the removal of the class end the call with a message and no notice. The
// capability record and the application entry are cleared afterwards, and errors there do not
// change the result.
TEST(FileAssociation, TurningOffFailsOnlyAtItsFirstSteps)
{
    struct Case {
        const char* op;
        const char* key;
        std::optional<std::string> value;
        const char* message;  // nullptr: the failure is ignored
    } cases[] = {
        {"open_key", "Software\\Classes", {}, "打开注册表失败: "},
        {"get_value", test::md_key, "", "取消 .md 关联失败: "},
        {"delete_value", test::md_key, "", "取消 .md 关联失败: "},
        {"delete_tree", test::verb_key, {}, "取消 .md 关联失败: "},
        {"delete_tree", prog_id_key, {}, "取消 ProgID 失败: "},
        {"delete_tree", capabilities_key, {}, nullptr},
        {"open_key", registered_key, {}, nullptr},
        {"delete_value", registered_key, "Norva", nullptr},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(std::string(c.op) + " " + c.key);
        DesktopPlatform p;
        ASSERT_TRUE(desktop::register_file_association(p.bundle, true).ok());
        // Gives the verb deletion something to delete, as turning the association on creates no
        // verb.
        p.put(test::verb_key, "", "用 Norva 打开");
        // Set only after turning on has succeeded, because that call opens the classes key as well
        // and would fail on the first row.
        p.registry.fail(c.op, c.key, EIO, c.value);
        auto result = desktop::register_file_association(p.bundle, false);
        if (c.message) {
            ASSERT_FALSE(result.ok());
            EXPECT_EQ(result.error(), with_error(c.message, EIO));
            // The single notice is the one from turning on; the failed call adds none.
            EXPECT_EQ(p.notices(), 1);
        } else {
            EXPECT_TRUE(result.ok());
            EXPECT_EQ(p.notices(), 2);
            // The class is gone even in the rows with an ignored failure, so the part of the
            // removal that matters was carried out.
            EXPECT_FALSE(p.has(prog_id_key));
        }
    }
}
