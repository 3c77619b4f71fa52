// The engine's sandbox, the permissions pages ask for, and the notifications
// of the pages that hold that permission, for a whole web context and each
// of its web views.
#pragma once

#include <gtk/gtk.h>
#include <webkit2/webkit2.h>

#include <string>

namespace orvek::shell {

struct Config;
class AccessRules;

// Starts the check of whether bubblewrap can make the sandbox's namespaces,
// so that it runs while the program starts up; install_sandbox waits for it
// (and starts it when nothing did).
void start_sandbox_probe();

// Turns the engine's web-process sandbox on where bubblewrap can make its
// namespaces; where it cannot, logs one warning that says why and leaves it
// off, since the engine would otherwise end the program at its first page.
// Must come before the context starts any web process.
void install_sandbox(WebKitWebContext* context);

// The permission rule for the context's pages (`access` must outlive the
// context): the origins the access rules admit hold the notification
// permission from the start, and the context's notifications go to the
// desktop's notification service under the program's name and icon.
void install_permission_defaults(WebKitWebContext* context, const Config& config, const AccessRules& access);

// Answers the permission requests and queries of a web view's pages, and
// shows their notifications, raising `window` when one is clicked. The
// context must have its permission defaults.
void install_web_view_permissions(WebKitWebView* web_view, GtkWindow* window, const std::string& window_label);

}  // namespace orvek::shell
