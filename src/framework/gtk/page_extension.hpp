// The web process extension of the pages (src/webext/), carried inside the program as bytes.
#pragma once

#include <filesystem>
#include <functional>
#include <string>
#include <string_view>

#include "framework/result.hpp"

typedef struct _WebKitWebView WebKitWebView;

namespace norva::fw::gtk {

// The extension's bytes (a shared object for WebKit's web processes).
std::string_view page_extension_bytes();

// Writes the extension into a new folder "web-extensions" inside `private_dir` (a folder only
// this user can enter) and answers that folder, the one the web context loads extensions from.
// The folder holds nothing else, since every shared object in it is loaded.
Result<std::filesystem::path> install_page_extension(const std::filesystem::path& private_dir);

// Sends the message `name` to the extension in the view's web process; `answered` gets its reply's
// text (its string parameter where it has one, else its name), or the failure when none came (no
// extension, or the web process went away).
void ask_page_extension(WebKitWebView* view, const char* name, std::function<void(Result<std::string>)> answered);

}  // namespace norva::fw::gtk
