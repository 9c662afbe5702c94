#include "framework/gtk/asset_scheme.hpp"

#include "framework/asset_url.hpp"

namespace norva::fw::gtk {

void register_asset_scheme(GtkApp& app, const AssetScope& scope)
{
    WebKitSecurityManager* security = webkit_web_context_get_security_manager(app.web_context());
    webkit_security_manager_register_uri_scheme_as_secure(security, asset_scheme);
    webkit_security_manager_register_uri_scheme_as_cors_enabled(security, asset_scheme);

    app.register_scheme(asset_scheme, [&scope](WebKitURISchemeRequest* request) {
        const char* uri = webkit_uri_scheme_request_get_uri(request);
        const auto path = asset_url_path(uri ? uri : "");
        // Only files a command admitted are served; the check is here, not in CORS.
        if (!path || !scope.is_allowed(*path)) {
            serve_bytes(request, 403, "text/plain", "forbidden", app_origin);
            return;
        }
        gchar* contents = nullptr;
        gsize length = 0;
        if (!g_file_get_contents(path->c_str(), &contents, &length, nullptr)) {
            serve_bytes(request, 404, "text/plain", "not found", app_origin);
            return;
        }
        std::string bytes(contents, length);
        g_free(contents);
        serve_bytes(request, 200, std::string(asset_content_type(*path)), std::move(bytes), app_origin);
    });
}

}  // namespace norva::fw::gtk
