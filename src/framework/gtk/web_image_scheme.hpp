// The web-image scheme (see framework/web_image.hpp): the images the pages show from web and
// data addresses, fetched and checked on worker threads, a few at a time, before the engine
// decodes them.
#pragma once

#include "framework/gtk/gtk_app.hpp"

namespace norva::fw::gtk {

// How many web images are fetched at the same time: each may hold up to image_size_limit
// bytes until it is served.
inline constexpr int web_image_workers = 4;

// Registers "webimage" on the app's web context as a secure, CORS-enabled scheme.
void register_web_image_scheme(GtkApp& app);

}  // namespace norva::fw::gtk
