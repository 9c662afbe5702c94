// The memory limit the app gives the engine's web processes: the machine's memory, not the
// engine's default of at most 3 GB (past which a large laid-out article was laid out again
// whole at each of the engine's releases).
#include <gtest/gtest.h>

#include "framework/gtk/memory_pressure.hpp"

using namespace norva::fw::gtk;

namespace {

unsigned limit_of(WebKitMemoryPressureSettings* settings)
{
    const unsigned limit = webkit_memory_pressure_settings_get_memory_limit(settings);
    webkit_memory_pressure_settings_free(settings);
    return limit;
}

}  // namespace

TEST(MemoryPressure, TheLimitIsTheMachinesMemoryAboveTheEnginesDefault)
{
    const unsigned engine_default = limit_of(webkit_memory_pressure_settings_new());
    EXPECT_LE(engine_default, 3072u);
    for (const unsigned memory : {4096u, 24'000u, 65'536u})
        EXPECT_EQ(limit_of(memory_pressure_settings(memory)), memory);
    // Memory that cannot be read leaves the engine's own limit.
    EXPECT_EQ(limit_of(memory_pressure_settings(0)), engine_default);
    EXPECT_GT(machine_memory_mb(), 0u);
}
