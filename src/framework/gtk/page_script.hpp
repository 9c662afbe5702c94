// Running a script in a window's page and getting its result back without waiting for it.
#pragma once

#include <chrono>
#include <functional>
#include <string>
#include <webkit2/webkit2.h>

#include "framework/json.hpp"
#include "framework/result.hpp"

namespace norva::fw::gtk {

// Runs `body` (a function body; its return value must be JSON-able) in the view's page. `done`
// is called once, on the main loop, with the value, the engine's error, or a time-out error
// when the page has not answered within `limit`. The caller's handler returns at once: no
// main-loop iteration happens inside it.
void evaluate_in_page(WebKitWebView* view, const std::string& body, std::chrono::milliseconds limit,
                      std::function<void(Result<Json>)> done);

}  // namespace norva::fw::gtk
