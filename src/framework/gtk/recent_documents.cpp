#include "framework/gtk/recent_documents.hpp"

#include <gtk/gtk.h>

namespace norva::fw::gtk {

void add_recent_document(const std::string& path)
{
    if (!g_path_is_absolute(path.c_str()))
        return;
    gchar* uri = g_filename_to_uri(path.c_str(), nullptr, nullptr);
    if (!uri)
        return;
    // The manager writes its file in the main loop's own time.
    gtk_recent_manager_add_item(gtk_recent_manager_get_default(), uri);
    g_free(uri);
}

}  // namespace norva::fw::gtk
