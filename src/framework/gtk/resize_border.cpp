/*
 * Lays four thin invisible strips over the window's content and turns pointer events on them into
 * resize cursors and window manager drags. A strip does not know its own side: each event is
 * translated into window coordinates, and the edge is worked out from there. That lets the strips
 * overlap at the corners, since the result is the same whichever of them gets the event.
 */
#include "framework/gtk/resize_border.hpp"

#include <optional>

namespace norva::fw::gtk {

namespace {

constexpr int resize_border = 5;

std::optional<GdkWindowEdge> edge_at(GtkWidget* widget, double x, double y)
{
    int width = gtk_widget_get_allocated_width(widget);
    int height = gtk_widget_get_allocated_height(widget);
    // In a window 800 wide, x below 5 is left and x from 795 on is right. Corners are tested
    // first, as a point such as (2, 2) is both top and left and would otherwise count as a plain
    // side.
    bool left = x < resize_border, right = x >= width - resize_border;
    bool top = y < resize_border, bottom = y >= height - resize_border;
    if (top && left)
        return GDK_WINDOW_EDGE_NORTH_WEST;
    if (top && right)
        return GDK_WINDOW_EDGE_NORTH_EAST;
    if (bottom && left)
        return GDK_WINDOW_EDGE_SOUTH_WEST;
    if (bottom && right)
        return GDK_WINDOW_EDGE_SOUTH_EAST;
    if (top)
        return GDK_WINDOW_EDGE_NORTH;
    if (bottom)
        return GDK_WINDOW_EDGE_SOUTH;
    if (left)
        return GDK_WINDOW_EDGE_WEST;
    if (right)
        return GDK_WINDOW_EDGE_EAST;
    return std::nullopt;
}

const char* cursor_for(GdkWindowEdge edge)
{
    switch (edge) {
    case GDK_WINDOW_EDGE_NORTH_WEST:
        return "nw-resize";
    case GDK_WINDOW_EDGE_NORTH_EAST:
        return "ne-resize";
    case GDK_WINDOW_EDGE_SOUTH_WEST:
        return "sw-resize";
    case GDK_WINDOW_EDGE_SOUTH_EAST:
        return "se-resize";
    case GDK_WINDOW_EDGE_NORTH:
        return "n-resize";
    case GDK_WINDOW_EDGE_SOUTH:
        return "s-resize";
    case GDK_WINDOW_EDGE_WEST:
        return "w-resize";
    default:
        return "e-resize";
    }
}

// Where a pointer event on an edge strip lies in the window: the edge it names, if any.
std::optional<GdkWindowEdge> strip_edge(GtkWindow* window, GtkWidget* strip, double x, double y)
{
    // Strip coordinates start at the strip's own corner: x = 2 on the right strip of an 800 wide
    // window becomes 797, which is the east edge, where 2 untranslated would be west.
    int wx = 0, wy = 0;
    if (!gtk_widget_translate_coordinates(strip, GTK_WIDGET(window), static_cast<int>(x), static_cast<int>(y), &wx, &wy))
        return std::nullopt;
    return edge_at(GTK_WIDGET(window), wx, wy);
}

gboolean on_border_motion(GtkWidget* widget, GdkEventMotion* event, gpointer data)
{
    GdkWindow* window = event->window;
    auto edge = strip_edge(static_cast<GtkWindow*>(data), widget, event->x, event->y);
    GdkCursor* cursor =
        edge ? gdk_cursor_new_from_name(gdk_window_get_display(window), cursor_for(*edge)) : nullptr;
    // A null cursor falls back to the parent window's. The GDK window keeps its own reference, so
    // ours is dropped.
    gdk_window_set_cursor(window, cursor);
    if (cursor)
        g_object_unref(cursor);
    return TRUE;
}

gboolean on_border_press(GtkWidget* widget, GdkEventButton* event, gpointer data)
{
    auto* window = static_cast<GtkWindow*>(data);
    auto edge = event->button == 1 ? strip_edge(window, widget, event->x, event->y) : std::nullopt;
    // Returning FALSE leaves other buttons, and points off the border, to further handling.
    if (!edge)
        return FALSE;
    // The window manager takes over the drag from here and works in root coordinates, hence x_root
    // and y_root.
    gtk_window_begin_resize_drag(window, *edge, 1, static_cast<int>(event->x_root), static_cast<int>(event->y_root),
                                 event->time);
    return TRUE;
}

}  // namespace

void add_with_resize_border(GtkWindow* window, GtkWidget* content)
{
    // The strips draw nothing: the page shows beneath them up to the window's edge, in the
    // page's own colours. They live as long as the window they are given with.
    GtkWidget* overlay = gtk_overlay_new();
    gtk_container_add(GTK_CONTAINER(overlay), content);
    // A size of -1 is left unset, so the FILL alignment stretches the strip along its side.
    const struct {
        GtkAlign h, v;
        int width, height;
    } strips[] = {{GTK_ALIGN_FILL, GTK_ALIGN_START, -1, resize_border},
                  {GTK_ALIGN_FILL, GTK_ALIGN_END, -1, resize_border},
                  {GTK_ALIGN_START, GTK_ALIGN_FILL, resize_border, -1},
                  {GTK_ALIGN_END, GTK_ALIGN_FILL, resize_border, -1}};
    for (const auto& place : strips) {
        GtkWidget* strip = gtk_event_box_new();
        gtk_event_box_set_visible_window(GTK_EVENT_BOX(strip), FALSE);
        gtk_widget_set_halign(strip, place.h);
        gtk_widget_set_valign(strip, place.v);
        gtk_widget_set_size_request(strip, place.width, place.height);
        gtk_widget_add_events(strip, GDK_POINTER_MOTION_MASK | GDK_BUTTON_PRESS_MASK);
        g_signal_connect(strip, "motion-notify-event", G_CALLBACK(on_border_motion), window);
        g_signal_connect(strip, "button-press-event", G_CALLBACK(on_border_press), window);
        gtk_overlay_add_overlay(GTK_OVERLAY(overlay), strip);
    }
    gtk_container_add(GTK_CONTAINER(window), overlay);
    // Shows the overlay and what it holds; the window itself is left as it is.
    gtk_widget_show_all(overlay);
}

}  // namespace norva::fw::gtk
