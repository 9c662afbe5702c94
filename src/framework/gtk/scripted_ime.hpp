#pragma once
// Automated runs only: an input method that plays scripted compositions into a web view, so
// tests can type CJK text the way the GTK input method delivers it (preedit, then commit).

#include <string>
#include <vector>

#include <webkit2/webkit2.h>

namespace norva::fw::gtk {

struct ImeScript {
    // Preedit texts shown one after another while composing.
    std::vector<std::string> preedit;
    // The text committed at the end.
    std::string commit;
};

// Installs the scripted input method on the view (once) and plays the script on the main loop,
// one step every few milliseconds.
void play_input_method_script(WebKitWebView* view, ImeScript script);

} // namespace norva::fw::gtk
