// Running the GLib main loop in a test until something has happened.
#pragma once

#include <glib.h>

#include <chrono>
#include <functional>
#include <thread>

namespace norva::test {

// Runs the main loop until `done` holds; false when `limit` passed first.
inline bool pump_until(const std::function<bool()>& done, std::chrono::milliseconds limit = std::chrono::seconds(30))
{
    auto deadline = std::chrono::steady_clock::now() + limit;
    while (!done()) {
        if (std::chrono::steady_clock::now() > deadline)
            return false;
        if (!g_main_context_iteration(nullptr, FALSE))
            std::this_thread::sleep_for(std::chrono::milliseconds(2));
    }
    return true;
}

}  // namespace norva::test
