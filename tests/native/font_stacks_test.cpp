// The default font stacks cut down to the families fontconfig finds: which families count as
// found (a private fontconfig configuration with one font and aliases of each binding), and
// how a stack keeps its generic families and order.
#include <gtest/gtest.h>

#include <map>
#include <memory>
#include <string>

#include "framework/config.hpp"
#include "framework/font_stacks.hpp"

using namespace norva::fw;

namespace {

// The file and family of a font the system's own configuration has (any will do).
std::pair<std::string, std::string> some_installed_font()
{
    FcPattern* pattern = FcNameParse(reinterpret_cast<const FcChar8*>("sans-serif"));
    FcConfigSubstitute(nullptr, pattern, FcMatchPattern);
    FcDefaultSubstitute(pattern);
    FcResult result;
    FcPattern* match = FcFontMatch(nullptr, pattern, &result);
    FcPatternDestroy(pattern);
    FcChar8* file = nullptr;
    FcChar8* family = nullptr;
    std::pair<std::string, std::string> found;
    if (match && FcPatternGetString(match, FC_FILE, 0, &file) == FcResultMatch &&
        FcPatternGetString(match, FC_FAMILY, 0, &family) == FcResultMatch)
        found = {reinterpret_cast<const char*>(file), reinterpret_cast<const char*>(family)};
    if (match)
        FcPatternDestroy(match);
    return found;
}

// A configuration holding that one font and an alias of each kind.
class PrivateFonts : public ::testing::Test {
protected:
    void SetUp() override
    {
        auto [file, family] = some_installed_font();
        ASSERT_FALSE(file.empty()) << "no font installed";
        installed = family;
        const std::string rules =
            "<?xml version=\"1.0\"?><!DOCTYPE fontconfig SYSTEM \"fonts.dtd\"><fontconfig>"
            "<alias binding=\"same\"><family>Same Alias</family><accept><family>" + family + "</family></accept></alias>"
            "<alias binding=\"strong\"><family>Strong Alias</family><accept><family>" + family + "</family></accept></alias>"
            "<alias><family>Preferred Alias</family><prefer><family>" + family + "</family></prefer></alias>"
            "<alias><family>Default Alias</family><default><family>" + family + "</family></default></alias>"
            "<alias binding=\"same\"><family>Dangling Alias</family><accept><family>Absent Target</family></accept></alias>"
            "</fontconfig>";
        config = FcConfigCreate();
        ASSERT_TRUE(FcConfigParseAndLoadFromMemory(config, reinterpret_cast<const FcChar8*>(rules.c_str()), FcTrue));
        ASSERT_TRUE(FcConfigAppFontAddFile(config, reinterpret_cast<const FcChar8*>(file.c_str())));
    }
    void TearDown() override
    {
        if (config)
            FcConfigDestroy(config);
    }

    std::string installed;
    FcConfig* config = nullptr;
};

}  // namespace

TEST_F(PrivateFonts, AFamilyIsFoundWhenItsFontOrAnAliasBoundToItIsThere)
{
    std::string lower = installed;
    for (auto& c : lower)
        c = static_cast<char>(std::tolower(static_cast<unsigned char>(c)));
    const std::map<std::string, bool> cases = {
        {installed, true},
        {lower, true},                 // names compare without case
        {"Missing Family", false},     // fontconfig answers with another family
        {"Same Alias", true},          // bound as acceptable
        {"Strong Alias", true},        // bound as preferred
        {"Preferred Alias", true},     // put before the family it names, so asked for first
        {"Default Alias", false},      // a weak default behind it only
        {"Dangling Alias", false},     // bound to a family that is not there
        {"", false},
    };
    for (const auto& [family, found] : cases)
        EXPECT_EQ(fontconfig_finds(family, config), found) << family;
}

TEST_F(PrivateFonts, StacksKeepGenericAndFoundFamiliesInOrder)
{
    FontStacks stacks{{"Missing Family", installed, "system-ui", "Default Alias", "sans-serif", "Same Alias"},
                      {"Missing Mono", "Dangling Alias", "monospace", installed}};
    EXPECT_EQ(installed_font_stacks(stacks, config),
              (FontStacks{{installed, "system-ui", "sans-serif", "Same Alias"}, {"monospace", installed}}));
}

TEST(FontStacks, GenericFamiliesAreNeverProbed)
{
    int probes = 0;
    auto none = [&](const std::string&) {
        ++probes;
        return false;
    };
    EXPECT_EQ(families_found({"serif", "Sans-Serif", "MONOSPACE", "system-ui", "ui-monospace", "emoji", "fangsong", "math"}, none),
              (std::vector<std::string>{"serif", "Sans-Serif", "MONOSPACE", "system-ui", "ui-monospace", "emoji", "fangsong", "math"}));
    EXPECT_EQ(probes, 0);
    EXPECT_EQ(families_found({"sans", "Serif Pro", "-apple-system"}, none), std::vector<std::string>{});
    EXPECT_EQ(probes, 3);
}

TEST(FontStacks, TheBuiltInConfigurationNamesBothStacksWithAGenericFallback)
{
    const FontStacks& stacks = builtin_config().font_stacks;
    for (const auto* stack : {&stacks.sans, &stacks.mono}) {
        ASSERT_FALSE(stack->empty());
        EXPECT_TRUE(std::any_of(stack->begin(), stack->end(), [](const std::string& f) { return is_generic_font_family(f); }));
    }
}
