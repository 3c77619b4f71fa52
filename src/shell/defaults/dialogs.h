// The pages' script dialogs (alert, confirm, prompt).
#pragma once

#include <webkit2/webkit2.h>

namespace orvek::shell {

// Script dialogs titled with the window's title, not the page's address.
gboolean run_script_dialog(WebKitWebView* web_view, WebKitScriptDialog* dialog, gpointer);

}  // namespace orvek::shell
