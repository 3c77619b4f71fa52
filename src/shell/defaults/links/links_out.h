// Links handed from the window to the desktop's default handler.
#pragma once

#include <webkit2/webkit2.h>

#include "shell/defaults/links/link_target.h"

namespace orvek::shell {

class WebViewDefaults;

// Hands the link of a navigation action to the desktop's default handler
// when its kind and scheme go there and a user gesture made it, one link for
// each gesture; true when it was handed over.
bool hand_over_link(WebViewDefaults& defaults, WebKitNavigationAction* action, LinkKind kind);

}  // namespace orvek::shell
