// What a page gets when it asks for a permission: notifications for the pages
// the access rules admit, nothing else for anyone. Decided from the asking
// page's origin alone, without a display, so that the table is tested as it
// stands.
#pragma once

#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "shell/bridge/access.h"

namespace orvek::shell {

// What a page may ask for, in the engine's request kinds.
enum class PermissionKind {
    Notifications,
    Geolocation,
    Camera,
    Microphone,
    DisplayCapture,
    PointerLock,
    MediaKeySystem,
    DeviceInfo,
    Clipboard,
    StorageAccess,
    MediaPlugins,  // the engine asking to install a missing media plugin
    Other,  // a request kind the shell does not know
};

enum class PermissionAnswer { Grant, Deny };

// The kind's name in the log.
std::string_view permission_name(PermissionKind kind);

// The kind a name of the Permissions API stands for ("notifications",
// "geolocation", "camera"...); Other for a name the shell does not know.
PermissionKind permission_kind_of_query(std::string_view name);

class PermissionRules {
public:
    // `access` must outlive the rules. `panel_url` is the page the panel
    // window loads.
    PermissionRules(const AccessRules& access, std::string_view panel_url);

    // A request from a page of `origin` (as the engine reports it) in the
    // window labelled `window_label`.
    PermissionAnswer decide(PermissionKind kind, std::string_view window_label, std::string_view origin) const;

    // The origins that hold the notification permission before any page asks:
    // the panel's and the program's own pages, where the access rules admit
    // them. Subdomains admitted by a pattern cannot be listed; they are
    // granted when they ask.
    const std::vector<std::string>& initial_notification_origins() const { return m_initial; }

private:
    const AccessRules* m_access;
    std::vector<std::string> m_initial;
};

}  // namespace orvek::shell
