// Native GTK file chooser and message dialogs.
#pragma once

#include "framework/dialogs.hpp"

namespace norva::fw::gtk {

class GtkDialogs final : public DialogService {
public:
    void show(void* parent_window, const DialogRequest& request, DialogCallback done) override;
};

}  // namespace norva::fw::gtk
