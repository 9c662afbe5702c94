// Which navigations an app window's view may make. The window's page is the app itself: once
// it has loaded, nothing shown in it (a document's form, a link the page did not take) may
// replace or reload it. Links and files are opened by the page through commands instead.
#pragma once

#include <functional>
#include <string_view>

namespace norva::fw {

// How a navigation was started, as the engine reports it.
enum class NavigationKind { Link, FormSubmission, BackForward, Reload, FormResubmission, Other };

struct NavigationRequest {
    std::string_view uri;
    NavigationKind kind = NavigationKind::Other;
    // The navigation asks for a new window (a link with a target, `window.open`).
    bool new_window = false;
};

// What the window knows when a navigation is asked for.
struct NavigationContext {
    // A load the app itself started and that has not begun yet (the window's first page, a
    // reload an automated test asks for); empty when there is none.
    std::string_view expected;
    // Whether an address is one of the app's own pages.
    std::function<bool(std::string_view)> is_app_page;
    // A development build: the development server's client reloads the page after a change.
    bool dev_server = false;
};

// Whether the view may make the navigation: the load the app started; an empty frame the page
// makes for itself; in a development build, a reload. Everything else is refused, the app's own
// addresses included. (A jump to a fragment of the page shown is made by the page itself
// whatever the answer: the engine does not wait for it.)
bool allows_navigation(const NavigationContext& context, const NavigationRequest& request);

}  // namespace norva::fw
