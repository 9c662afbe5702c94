// The local-file scheme: serves the files a command admitted to the asset scope, readable
// from the app's pages (fetch and canvas included) and refused for every other file.
#pragma once

#include "framework/asset_scope.hpp"
#include "framework/gtk/gtk_app.hpp"

namespace norva::fw::gtk {

// Registers "asset" on the app's web context as a secure, CORS-enabled scheme.
void register_asset_scheme(GtkApp& app, const AssetScope& scope);

}  // namespace norva::fw::gtk
