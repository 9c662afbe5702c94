// The desktop opener: what the programs it starts inherit.
#include <gtest/gtest.h>

#include <glib.h>

#include <algorithm>

#include "framework/opener.hpp"

using namespace norva;

namespace {

// The equals sign is part of the prefix, so asking for PATH is not answered by a variable such as
// PATHEXT.
bool has_variable(const std::vector<std::string>& environment, const std::string& name)
{
    return std::any_of(environment.begin(), environment.end(),
                       [&](const std::string& entry) { return entry.rfind(name + "=", 0) == 0; });
}

}  // namespace

TEST(GioOpener, ProgramsItStartsLackOnlyTheVariablesItWithholds)
{
    g_setenv("NORVA_TEST_OWN_VARIABLE", "1", TRUE);
    g_setenv("NORVA_TEST_USER_VARIABLE", "kept", TRUE);
    // The last row withholds a name that is not set, which must not disturb the rest.
    const struct {
        std::vector<std::string> withheld;
        bool own_inherited;
    } cases[] = {
        {{}, true},
        {{"NORVA_TEST_OWN_VARIABLE"}, false},
        {{"NORVA_TEST_OWN_VARIABLE", "NORVA_TEST_NEVER_SET"}, false},
    };
    for (const auto& c : cases) {
        const auto environment = fw::GioOpener(c.withheld).launch_environment();
        EXPECT_EQ(has_variable(environment, "NORVA_TEST_OWN_VARIABLE"), c.own_inherited) << c.withheld.size();
        EXPECT_TRUE(has_variable(environment, "NORVA_TEST_USER_VARIABLE")) << c.withheld.size();
        // PATH stands for the ordinary environment, which must come through whatever is withheld.
        EXPECT_TRUE(has_variable(environment, "PATH")) << c.withheld.size();
    }
    // The environment belongs to the whole process, so both variables are removed before other
    // tests run.
    g_unsetenv("NORVA_TEST_OWN_VARIABLE");
    g_unsetenv("NORVA_TEST_USER_VARIABLE");
}
