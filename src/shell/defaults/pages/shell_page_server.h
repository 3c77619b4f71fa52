// The shell's own pages, served to the view that shows them.
#pragma once

#include <webkit2/webkit2.h>

namespace orvek::shell {

// Serves the shell's own pages; false when the request is not for them.
bool serve_shell_page(WebKitURISchemeRequest* request);

}  // namespace orvek::shell
