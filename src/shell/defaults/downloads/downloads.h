// Downloads of the whole web context.
#pragma once

#include <webkit2/webkit2.h>

namespace orvek::shell {

struct Config;

// Downloads of the whole web context: from the panel's origins or after a
// user gesture, a few at a time, into the user's download folder under a
// name of their own, with a notification when one is finished or failed.
void install_download_defaults(WebKitWebContext* context, const Config& config);

}  // namespace orvek::shell
