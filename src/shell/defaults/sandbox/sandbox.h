// The engine's web-process sandbox, turned on where the machine can make its
// namespaces.
#pragma once

#include <webkit2/webkit2.h>

namespace orvek::shell {

// Starts the check of whether bubblewrap can make the sandbox's namespaces,
// so that it runs while the program starts up; install_sandbox waits for it
// (and starts it when nothing did).
void start_sandbox_probe();

// Turns the engine's web-process sandbox on where bubblewrap can make its
// namespaces; where it cannot, logs one warning that says why and leaves it
// off, since the engine would otherwise end the program at its first page.
// Must come before the context starts any web process.
void install_sandbox(WebKitWebContext* context);

}  // namespace orvek::shell
