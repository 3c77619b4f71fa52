// Links the window does not open itself go to the desktop's default handler
// through xdg-open, one URL as the only argument.
#include "shell/defaults/links/links_out.h"

#include "shell/defaults/web_view_defaults.h"
#include "system/process.h"

namespace orvek::shell {

bool hand_over_link(WebViewDefaults& defaults, WebKitNavigationAction* action, LinkKind kind)
{
    const char* uri = webkit_uri_request_get_uri(webkit_navigation_action_get_request(action));
    const auto link = external_link(uri ? uri : "", kind);
    if (!link) {
        if (kind == LinkKind::NewWindow)
            g_debug("not opening a window for %s", uri ? uri : "");
        return false;
    }
    // Only a click or a key may start a program: a page cannot flood the
    // desktop with mail composers and browser tabs on its own.
    if (!webkit_navigation_action_is_user_gesture(action)) {
        g_message("not handing %s to the desktop: no user gesture asked for it", link->c_str());
        return false;
    }
    // The engine calls every navigation a script makes in a click's handler
    // a gesture's; the click itself is spent on the first.
    if (!defaults.gestures().take_hand_over(std::chrono::steady_clock::now())) {
        g_message("not handing %s to the desktop: its user gesture has handed a link over already", link->c_str());
        return false;
    }
    namespace process = system::process;
    process::Options options;
    options.in = process::Stream::Null;
    options.out = process::Stream::Null;
    options.session = process::Session::New;
    if (auto started = process::spawn_detached({"xdg-open", *link}, options); !started) {
        g_warning("cannot hand %s to the desktop: xdg-open: %s", link->c_str(), started.error().message.c_str());
        return false;
    }
    g_debug("handed %s to the desktop", link->c_str());
    return true;
}

}  // namespace orvek::shell
