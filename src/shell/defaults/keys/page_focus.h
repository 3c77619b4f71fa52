// Tab and Shift+Tab stay in the page: past its last focusable element the
// focus goes round to its first, and back from the first to the last, as
// the window has nothing else to give the focus to. The page hears
// Shift+Tab as "Tab" with Shift, as pages look for it.
#pragma once

#include <webkit2/webkit2.h>

namespace orvek::shell {

void install_page_focus(WebKitWebView* web_view);

}  // namespace orvek::shell
