// The resize border of an undecorated window: thin strips along its edges, over its content,
// that show the resize cursor of the edge under the pointer and start a resize drag on a press
// of button 1. They take input only and draw nothing.
#pragma once

#include <gtk/gtk.h>

namespace norva::fw::gtk {

// Puts `content` into `window` inside an overlay that carries the strips.
void add_with_resize_border(GtkWindow* window, GtkWidget* content);

}  // namespace norva::fw::gtk
