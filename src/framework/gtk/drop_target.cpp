/*
 * Remembers the file paths a drag offers and hands them to a callback when the drag is dropped on
 * a web view. The two signal handlers share one heap-allocated state: the data signal fills it,
 * the drop signal empties it and calls the handler. A drop that brought no local path is left to
 * the page.
 */
#include "framework/gtk/drop_target.hpp"

#include <gtk/gtk.h>

#include "framework/gtk/web_window.hpp"

namespace norva::fw::gtk {

namespace {

struct DropState {
    DropHandler handler;
    GdkDragContext* context = nullptr;  // the drag the paths belong to (not owned)
    std::vector<std::string> paths;
};

void on_data_received(GtkWidget*, GdkDragContext* context, gint, gint, GtkSelectionData* data, guint, guint,
                      gpointer user_data)
{
    auto* state = static_cast<DropState*>(user_data);
    gchar** uris = gtk_selection_data_get_uris(data);
    if (!uris)
        return;
    std::vector<std::string> list;
    for (gchar** uri = uris; *uri; ++uri)
        list.emplace_back(*uri);
    g_strfreev(uris);
    state->context = context;
    state->paths = paths_from_uris(list);
}

gboolean on_drop(GtkWidget*, GdkDragContext* context, gint x, gint y, guint time, gpointer user_data)
{
    auto* state = static_cast<DropState*>(user_data);
    if (state->context != context || state->paths.empty())
        return FALSE;  // not a file drop: the page handles it
    // The paths are moved out and the state reset before the handler runs, so nothing of this drop
    // is left over for a drag that begins meanwhile.
    std::vector<std::string> paths = std::move(state->paths);
    state->paths.clear();
    state->context = nullptr;
    gtk_drag_finish(context, TRUE, FALSE, time);
    state->handler(paths, x, y);
    return TRUE;
}

}  // namespace

std::vector<std::string> paths_from_uris(const std::vector<std::string>& uris)
{
    std::vector<std::string> paths;
    for (const auto& uri : uris) {
        gchar* path = g_filename_from_uri(uri.c_str(), nullptr, nullptr);
        if (!path)
            continue;
        paths.emplace_back(path);
        g_free(path);
    }
    return paths;
}

void install_drop_handler(WebWindow& window, DropHandler handler)
{
    auto* state = new DropState{std::move(handler)};
    GtkWidget* view = GTK_WIDGET(window.web_view());
    g_signal_connect(view, "drag-data-received", G_CALLBACK(on_data_received), state);
    g_signal_connect(view, "drag-drop", G_CALLBACK(on_drop), state);
    // The state has no other owner: the view's weak reference deletes it when the view is disposed
    // of.
    g_object_weak_ref(G_OBJECT(view), +[](gpointer data, GObject*) { delete static_cast<DropState*>(data); }, state);
}

}  // namespace norva::fw::gtk
