// The steps of a start with their times, for people timing the launch: each line is the
// step's time on the monotonic clock (CLOCK_MONOTONIC, milliseconds) and its name. Nothing is
// written until a file is named; the program names one only in automated runs.
#pragma once

#include <string>
#include <string_view>

namespace norva::fw {

// From now on steps are appended to `path`; the first line is the process's own start, read
// from the kernel (to its 10 ms clock tick) and put on the monotonic clock.
void open_startup_log(const std::string& path);

// Appends `step` with the time now, when a log is open; safe from any thread.
void mark_startup(std::string_view step);

}  // namespace norva::fw
