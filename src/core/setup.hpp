// The setup pass: runs once window "main" exists, before the main loop takes over.
#pragma once

#include "core/context.hpp"
#include "framework/result.hpp"

namespace norva::fw::gtk {
class GtkApp;
}

namespace norva::core {

Result<void> setup(fw::gtk::GtkApp& app, Context& context);

}  // namespace norva::core
