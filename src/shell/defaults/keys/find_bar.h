// A small bar under the page for finding text in it, through the engine's
// find controller.
#pragma once

#include <webkit2/webkit2.h>

namespace orvek::shell {

// Shows the web view's find bar, made on first use, and gives its entry the
// focus with its text selected. Nothing happens when the view sits where no
// bar can go beside it.
void open_find_bar(WebKitWebView* web_view);

// Whether the view's find bar is open.
bool find_bar_shown(WebKitWebView* web_view);

}  // namespace orvek::shell
