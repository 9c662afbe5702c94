// The engine's memory pressure settings for the app's web processes.
//
// The engine measures a web process's memory every 30 s and, each time it finds the process
// past another share of its limit (a third, a half) than at the last measure, releases memory
// (caches, compiled code, fonts). Each release had the engine lay a large laid-out article out
// again whole: with a 5 MB document's whole article in, the web process holds 2-3 GB, and a
// release that fell into the closing of that tab (the process shrinking past a threshold as
// its article is emptied) held the window for 14-16 s; with a 1 MB article past a low limit,
// the close took 5.4 s against 0.17 s. The engine's default limit is the machine's memory but
// at most 3 GB; the app's is the machine's memory, so that only a machine actually short of
// memory has the engine release it.
#pragma once

#include <webkit2/webkit2.h>

namespace norva::fw::gtk {

// The machine's physical memory in MB, 0 when it cannot be read.
unsigned machine_memory_mb();

// Settings for a web context whose processes may use `memory_mb` MB before the engine releases
// memory (the engine's default limit when 0). The caller frees them.
WebKitMemoryPressureSettings* memory_pressure_settings(unsigned memory_mb);

}  // namespace norva::fw::gtk
