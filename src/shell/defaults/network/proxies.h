// The network the user has: the proxies the engine's network session goes
// through, and where it may keep the passwords a person asks it to remember.
#pragma once

#include <webkit2/webkit2.h>

#include <string>
#include <string_view>

namespace orvek::shell {

// Gives the network session explicit proxy settings: the desktop's, where
// its proxy settings name a proxy, else those of the proxy variables, else
// the engine's default. Each setting that cannot be used is named in one
// warning. The desktop's settings are followed while the program runs.
// Turns the engine's persistent credential storage on only where the
// session has a secret service to keep it. Must come before the first load.
void install_network_defaults(WebKitWebsiteDataManager* manager);

// A failed load's error, with the proxy the load went through named in its
// message when the failure was the proxy's and the engine's words do not
// name it whole; null when the error stays as it is.
GError* name_proxy_in_error(const char* uri, const GError* error);

// Whether the session bus has a secret service (org.freedesktop.secrets),
// running or to be started on demand, as found at start-up.
bool secret_service_available();

// The host and port of the proxy that addresses of `scheme` go through, in
// the settings the engine has; empty when they name none.
std::string proxy_serving(std::string_view scheme);

}  // namespace orvek::shell
