// Automated runs only: hooks through which end-to-end tests act like the desktop (click a
// menu or tray item, drop files) and read what the fakes saw.
#pragma once

#include "core/context.hpp"

namespace norva::fw::gtk {
class GtkApp;
}

namespace norva::core {

void add_chrome_test_hooks(fw::gtk::GtkApp& app, Context& context);

}  // namespace norva::core
