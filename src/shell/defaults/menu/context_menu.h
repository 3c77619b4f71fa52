// The page's right-click menu: the engine's items that fit a program of one
// window, in Persian under a Persian or unset locale, with the spelling
// checker's suggestions for a misspelled word.
#pragma once

#include <webkit2/webkit2.h>

namespace orvek::shell {

// Rewrites each menu the view is about to show.
void install_context_menu(WebKitWebView* web_view);

}  // namespace orvek::shell
