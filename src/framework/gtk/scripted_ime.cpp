/*
 * Plays a scripted composition into a WebKit view through a custom input method context.
 * play_input_method_script installs the context on first use and starts a timer, and each tick
 * runs play_step, which changes the stored preedit and emits the signal for it. WebKit then reads
 * the text back through get_preedit. Scripts on one view share that context and its single
 * preedit, so one should end before the next begins.
 */
#include "framework/gtk/scripted_ime.hpp"

#include <memory>

namespace {

struct NorvaScriptedIme {
    // Must stay the first member: the casts between this type and WebKitInputMethodContext or
    // GObject rely on both starting at the same address.
    WebKitInputMethodContext parent;
    char* preedit;
};

struct NorvaScriptedImeClass {
    WebKitInputMethodContextClass parent_class;
};

G_DEFINE_TYPE(NorvaScriptedIme, norva_scripted_ime, WEBKIT_TYPE_INPUT_METHOD_CONTEXT)

void get_preedit(WebKitInputMethodContext* context, gchar** text, GList** underlines, guint* cursor_offset)
{
    auto* self = reinterpret_cast<NorvaScriptedIme*>(context);
    const char* current = self->preedit ? self->preedit : "";
    if (text)
        *text = g_strdup(current);
    if (underlines) {
        *underlines = nullptr;
        // An empty preedit leaves the list null, so nothing is underlined.
        if (*current) {
            // Offsets count characters, not bytes: "かな" is 6 bytes in UTF-8 but gives an underline
            // from 0 to 2 and a cursor at 2.
            auto* underline = webkit_input_method_underline_new(0, static_cast<guint>(g_utf8_strlen(current, -1)));
            *underlines = g_list_append(nullptr, underline);
        }
    }
    if (cursor_offset)
        *cursor_offset = static_cast<guint>(g_utf8_strlen(current, -1));
}

// FALSE reports the key as not consumed, so real key presses are still handled as usual during a
// script.
gboolean filter_key_event(WebKitInputMethodContext*, GdkEventKey*)
{
    return FALSE;
}

void finalize(GObject* object)
{
    g_free(reinterpret_cast<NorvaScriptedIme*>(object)->preedit);
    G_OBJECT_CLASS(norva_scripted_ime_parent_class)->finalize(object);
}

void norva_scripted_ime_class_init(NorvaScriptedImeClass* klass)
{
    G_OBJECT_CLASS(klass)->finalize = finalize;
    auto* ime = WEBKIT_INPUT_METHOD_CONTEXT_CLASS(klass);
    ime->get_preedit = get_preedit;
    ime->filter_key_event = filter_key_event;
}

void norva_scripted_ime_init(NorvaScriptedIme* self)
{
    self->preedit = nullptr;
}

void set_preedit(NorvaScriptedIme* self, const std::string& text)
{
    g_free(self->preedit);
    self->preedit = g_strdup(text.c_str());
}

struct Player {
    NorvaScriptedIme* ime;
    norva::fw::gtk::ImeScript script;
    size_t step = 0;
};

gboolean play_step(gpointer data)
{
    auto* player = static_cast<Player*>(data);
    auto* context = WEBKIT_INPUT_METHOD_CONTEXT(player->ime);
    const auto& preedit = player->script.preedit;
    // With two preedit texts, step 0 starts the composition, steps 1 and 2 show the texts, and
    // step 3 clears, commits, finishes and ends the timer. With none, step 1 commits at once.
    size_t step = player->step++;
    if (step == 0) {
        g_signal_emit_by_name(context, "preedit-started");
        return G_SOURCE_CONTINUE;
    }
    if (step <= preedit.size()) {
        set_preedit(player->ime, preedit[step - 1]);
        g_signal_emit_by_name(context, "preedit-changed");
        return G_SOURCE_CONTINUE;
    }
    set_preedit(player->ime, "");
    g_signal_emit_by_name(context, "preedit-changed");
    g_signal_emit_by_name(context, "committed", player->script.commit.c_str());
    g_signal_emit_by_name(context, "preedit-finished");
    return G_SOURCE_REMOVE;
}

} // namespace

namespace norva::fw::gtk {

void play_input_method_script(WebKitWebView* view, ImeScript script)
{
    auto* current = webkit_web_view_get_input_method_context(view);
    if (!current || !G_TYPE_CHECK_INSTANCE_TYPE(current, norva_scripted_ime_get_type())) {
        auto* created = static_cast<WebKitInputMethodContext*>(g_object_new(norva_scripted_ime_get_type(), nullptr));
        webkit_web_view_set_input_method_context(view, created);
        g_object_unref(created);
        current = webkit_web_view_get_input_method_context(view);
    }
    // The player holds its own reference, so the context outlives the view if that goes away
    // between ticks.
    auto* player = new Player{reinterpret_cast<NorvaScriptedIme*>(g_object_ref(current)), std::move(script)};
    // The destroy notify frees the player once play_step returns G_SOURCE_REMOVE, so play_step
    // must not free it itself.
    g_timeout_add_full(
        G_PRIORITY_DEFAULT, 40, play_step, player, +[](gpointer data) {
            auto* done = static_cast<Player*>(data);
            g_object_unref(done->ime);
            delete done;
        });
}

} // namespace norva::fw::gtk
