// The permissions pages ask for, and the notifications of the pages that
// hold that permission, for a whole web context and each of its web views.
#pragma once

#include <gtk/gtk.h>
#include <webkit2/webkit2.h>

#include <string>

namespace orvek::shell {

struct Config;
class AccessRules;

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
