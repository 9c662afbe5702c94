/*
 * Shows native message boxes and file choosers without blocking: the call builds the dialog,
 * connects a response handler and returns, and the answer reaches the callback later from the GTK
 * main loop. The callback moves to the heap because it must outlive the call, and the response
 * handler frees it after running it. A message box answers null. A chooser answers null when it is
 * not accepted, a path string for a single choice, or an array of paths when several may be
 * picked.
 */
#include "framework/gtk/gtk_dialogs.hpp"

#include <gtk/gtk.h>

namespace norva::fw::gtk {

// parent_window must point to a GtkWindow or be null, since the cast from void* carries no type of
// its own.
void GtkDialogs::show(void* parent_window, const DialogRequest& request, DialogCallback done)
{
    GtkWindow* parent = parent_window ? GTK_WINDOW(parent_window) : nullptr;
    if (request.kind == DialogRequest::Kind::Message) {
        // The text goes in through "%s", so a message such as "100% done" is shown as it is and
        // not read as a format.
        GtkWidget* dialog = gtk_message_dialog_new(parent, GTK_DIALOG_MODAL, GTK_MESSAGE_INFO, GTK_BUTTONS_OK, "%s",
                                                   request.message.c_str());
        if (!request.title.empty())
            gtk_window_set_title(GTK_WINDOW(dialog), request.title.c_str());
        auto* callback = new DialogCallback(std::move(done));
        g_signal_connect(dialog, "response", G_CALLBACK(+[](GtkDialog* d, int, gpointer data) {
                             auto* cb = static_cast<DialogCallback*>(data);
                             // The box is gone before the callback runs; the callback has its own
                             // heap block, so destroying the dialog does not touch it.
                             gtk_widget_destroy(GTK_WIDGET(d));
                             (*cb)(nullptr);
                             delete cb;
                         }),
                         callback);
        gtk_widget_show(dialog);
        return;
    }

    GtkFileChooserAction action = request.kind == DialogRequest::Kind::Save     ? GTK_FILE_CHOOSER_ACTION_SAVE
                                  : request.kind == DialogRequest::Kind::Folder ? GTK_FILE_CHOOSER_ACTION_SELECT_FOLDER
                                                                                : GTK_FILE_CHOOSER_ACTION_OPEN;
    // A dialog asked for without a title is named after what it does, as the desktop's own are.
    const char* title = !request.title.empty()                   ? request.title.c_str()
                        : action == GTK_FILE_CHOOSER_ACTION_SAVE ? "另存为"
                        : action == GTK_FILE_CHOOSER_ACTION_SELECT_FOLDER ? "选择文件夹"
                                                                          : "打开";
    GtkFileChooserNative* chooser = gtk_file_chooser_native_new(title, parent, action, nullptr, nullptr);
    GtkFileChooser* files = GTK_FILE_CHOOSER(chooser);
    // Several choices are allowed only when opening files; for a save or folder request the flag
    // is ignored.
    gtk_file_chooser_set_select_multiple(files, request.multiple && action == GTK_FILE_CHOOSER_ACTION_OPEN);
    if (action == GTK_FILE_CHOOSER_ACTION_SAVE)
        gtk_file_chooser_set_do_overwrite_confirmation(files, TRUE);
    if (!request.default_path.empty()) {
        if (g_file_test(request.default_path.c_str(), G_FILE_TEST_IS_DIR)) {
            gtk_file_chooser_set_current_folder(files, request.default_path.c_str());
        } else if (action == GTK_FILE_CHOOSER_ACTION_SAVE) {
            // "/home/u/a.md" proposes the name "a.md" in "/home/u". A bare "a.md" has the
            // directory ".", which exists, so the absolute-path test is what keeps it from
            // choosing the folder; only the name is then proposed.
            gchar* dir = g_path_get_dirname(request.default_path.c_str());
            gchar* base = g_path_get_basename(request.default_path.c_str());
            if (g_file_test(dir, G_FILE_TEST_IS_DIR) && g_path_is_absolute(request.default_path.c_str()))
                gtk_file_chooser_set_current_folder(files, dir);
            gtk_file_chooser_set_current_name(files, base);
            g_free(dir);
            g_free(base);
        } else {
            gtk_file_chooser_set_filename(files, request.default_path.c_str());
        }
    }
    for (const auto& filter : request.filters) {
        GtkFileFilter* f = gtk_file_filter_new();
        gtk_file_filter_set_name(f, filter.name.c_str());
        for (const auto& ext : filter.extensions) {
            // "md" becomes "*.md", while "*" stays alone, because "*.*" would miss names without a
            // dot.
            std::string pattern = ext == "*" ? "*" : "*." + ext;
            gtk_file_filter_add_pattern(f, pattern.c_str());
        }
        // The chooser takes over the filter's floating reference, so there is no unref here.
        gtk_file_chooser_add_filter(files, f);
    }
    struct State {
        DialogCallback done;
        bool multiple;
    };
    // The same condition as for the chooser itself, so the answer's shape matches what the user
    // could pick.
    auto* state = new State{std::move(done), request.multiple && action == GTK_FILE_CHOOSER_ACTION_OPEN};
    g_signal_connect(chooser, "response", G_CALLBACK(+[](GtkNativeDialog* dialog, int response, gpointer data) {
                         auto* st = static_cast<State*>(data);
                         // Stays null when the user cancels or closes the chooser.
                         Json answer = nullptr;
                         if (response == GTK_RESPONSE_ACCEPT) {
                             GtkFileChooser* fc = GTK_FILE_CHOOSER(dialog);
                             if (st->multiple) {
                                 answer = Json::array();
                                 GSList* list = gtk_file_chooser_get_filenames(fc);
                                 for (GSList* l = list; l; l = l->next) {
                                     answer.push_back(static_cast<char*>(l->data));
                                     g_free(l->data);
                                 }
                                 g_slist_free(list);
                             } else if (char* name = gtk_file_chooser_get_filename(fc)) {
                                 // An accepted choice without a local path never gets here and
                                 // answers null, like a cancel.
                                 answer = name;
                                 g_free(name);
                             }
                         }
                         st->done(std::move(answer));
                         delete st;
                         // A native chooser is not a widget that its window owns: this drops the
                         // reference taken at creation, after the callback has run.
                         g_object_unref(dialog);
                     }),
                     state);
    gtk_native_dialog_show(GTK_NATIVE_DIALOG(chooser));
}

}  // namespace norva::fw::gtk
