// What commands and native features may do with the running application. The GTK backend
// implements it; tests use a fake.
#pragma once

#include <functional>
#include <optional>
#include <string>
#include <vector>

#include "framework/json.hpp"

namespace norva::fw {

class Window;

class AppHandle {
public:
    virtual ~AppHandle() = default;

    // Ask the event loop to end the process with this exit code.
    virtual void request_exit(int code) = 0;

    // Events: to every window, or to the window with this label.
    virtual void emit(const std::string& event, const Json& payload) = 0;
    virtual void emit_to(const std::string& label, const std::string& event, const Json& payload) = 0;

    // Hand work to the main thread (the GLib main loop). Runs it later, never inline.
    virtual void run_on_main(std::function<void()> work) = 0;

    // Windows by label (main thread only).
    virtual Window* window(const std::string& label) = 0;
    virtual std::vector<std::string> window_labels() const = 0;
};

}  // namespace norva::fw
