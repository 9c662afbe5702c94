// The navigations an app window's view may make: the load the app started and empty frames;
// never a document's form, a link, a reload or any other address once loaded.
#include <gtest/gtest.h>

#include <string>

#include "framework/navigation_policy.hpp"

using namespace norva::fw;

namespace {

constexpr std::string_view page = "app://localhost/index.html";

bool app_page(std::string_view uri)
{
    return uri.rfind("app://localhost/", 0) == 0;
}

struct Case {
    const char* name;
    // The address of the load the app has started and is waiting for; empty once the page is
    // shown.
    std::string_view expected;
    std::string_view uri;
    NavigationKind kind;
    bool new_window;
    // Whether the page comes from a development server, which reloads it by itself.
    bool dev_server;
    bool allowed;
};

using K = NavigationKind;

// An expected load passes only when the address matches exactly, the kind is Other or Reload, and
// no new window is asked for. With nothing expected, about:blank and about:srcdoc still pass as
// kind Other, since empty frames load that way, but not from a link or form. The development
// server adds one thing, a reload of an address that app_page accepts. Fragments get no exception:
// even "#a" on the shown page is refused.
const Case cases[] = {
    {"the first load the app started", page, page, K::Other, false, false, true},
    {"a blank window's first load", "about:blank", "about:blank", K::Other, false, false, true},
    {"a reload the app started", page, page, K::Reload, false, false, true},
    {"the app's address while another load is expected", page, "app://localhost/other.html", K::Other, false, false, false},
    {"the expected address from a form", page, page, K::FormSubmission, false, false, false},
    {"the expected address from a link", page, page, K::Link, false, false, false},
    {"a reload once loaded", "", page, K::Reload, false, false, false},
    {"the same address once loaded", "", page, K::Other, false, false, false},
    {"the same origin from a link", "", "app://localhost/", K::Link, false, false, false},
    {"a form posted to the page", "", page, K::FormSubmission, false, false, false},
    {"a form sent by get to the page", "", "app://localhost/index.html?q=1", K::FormSubmission, false, false, false},
    {"a form to the origin's root", "", "app://localhost/", K::FormSubmission, false, false, false},
    {"a form sent again", "", page, K::FormResubmission, false, false, false},
    {"back and forward", "", "app://localhost/index.html#a", K::BackForward, false, false, false},
    {"a form to a fragment of the page", "", "app://localhost/index.html#a", K::FormSubmission, false, false, false},
    {"a link to a fragment of the page", "", "app://localhost/index.html#a", K::Link, false, false, false},
    {"a fragment from the page's script", "", "app://localhost/index.html#a", K::Other, false, false, false},
    {"a fragment with another query", "", "app://localhost/index.html?x#a", K::Link, false, false, false},
    {"a web address", "", "https://example.invalid/", K::Link, false, false, false},
    {"a file dropped on the view", "", "file:///tmp/dropped.md", K::Other, false, false, false},
    {"a link to a new window", "", "app://localhost/index.html", K::Link, true, false, false},
    {"the expected load in a new window", page, page, K::Other, true, false, false},
    {"an empty frame of the page", "", "about:blank", K::Other, false, false, true},
    {"a source-document frame", "", "about:srcdoc", K::Other, false, false, true},
    {"a link to a blank page", "", "about:blank", K::Link, false, false, false},
    {"a form to a blank page", "", "about:blank", K::FormSubmission, false, false, false},
    {"no address", "", "", K::Other, false, false, false},
    {"the development server's reload", "", page, K::Reload, false, true, true},
    {"a form in a development build", "", page, K::FormSubmission, false, true, false},
    {"a reload to another address in a development build", "", "https://example.invalid/", K::Reload, false, true, false},
};

}  // namespace

// The rows come in pairs that differ in one field, such as the expected address arriving as Other
// and then as a link. When a row fails, its neighbour shows which field the policy judged wrongly.
TEST(NavigationPolicy, AllowsOnlyTheAppsOwnLoadsOnceAPageIsShown)
{
    for (const auto& c : cases) {
        // app_page is passed in as a function, so the policy itself does not know the app's scheme
        // or host. Each row gets a context of its own, so no row depends on the one before it.
        NavigationContext context{c.expected, app_page, c.dev_server};
        NavigationRequest request{c.uri, c.kind, c.new_window};
        EXPECT_EQ(allows_navigation(context, request), c.allowed) << c.name;
    }
}
