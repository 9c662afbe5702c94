#include "framework/navigation_policy.hpp"

namespace norva::fw {

bool allows_navigation(const NavigationContext& context, const NavigationRequest& request)
{
    if (request.new_window || request.uri.empty())
        return false;
    const auto kind = request.kind;
    if (!context.expected.empty() && request.uri == context.expected
        && (kind == NavigationKind::Other || kind == NavigationKind::Reload))
        return true;
    // A frame the page makes and fills itself (an off-screen page for drawing) starts empty.
    if ((request.uri == "about:blank" || request.uri == "about:srcdoc") && kind == NavigationKind::Other)
        return true;
    // The development server's client reloads the page after a change of its code.
    return context.dev_server && kind == NavigationKind::Reload && context.is_app_page
           && context.is_app_page(request.uri);
}

}  // namespace norva::fw
