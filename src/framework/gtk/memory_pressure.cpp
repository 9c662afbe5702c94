/*
 * Reads the machine's physical memory and builds engine settings whose limit is a given number of
 * MB.
 */
#include "framework/gtk/memory_pressure.hpp"

#include <unistd.h>

namespace norva::fw::gtk {

unsigned machine_memory_mb()
{
    const long pages = sysconf(_SC_PHYS_PAGES);
    const long page_size = sysconf(_SC_PAGESIZE);
    if (pages <= 0 || page_size <= 0)
        return 0;
    // Widened before multiplying: 4194304 pages of 4096 bytes give 17179869184 bytes, past 32
    // bits, and so 16384.
    return static_cast<unsigned>(static_cast<unsigned long long>(pages) * static_cast<unsigned long long>(page_size) / (1024ull * 1024ull));
}

WebKitMemoryPressureSettings* memory_pressure_settings(unsigned memory_mb)
{
    WebKitMemoryPressureSettings* settings = webkit_memory_pressure_settings_new();
    if (memory_mb > 0)
        webkit_memory_pressure_settings_set_memory_limit(settings, memory_mb);
    return settings;
}

}  // namespace norva::fw::gtk
