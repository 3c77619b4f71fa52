// The shell's keyboard shortcuts.
#pragma once

#include <gtk/gtk.h>

namespace orvek::shell {

class WebViewDefaults;

// The shell's keyboard shortcuts, after the page has had the key and left it.
bool handle_shortcut(WebViewDefaults& defaults, GdkEventKey* event);

}  // namespace orvek::shell
