/*
 * Answers what a page may do from two small tables and the access rules. A request's kind, or a
 * query's name turned into a kind, goes to decide, which looks at the kind first and then asks the
 * rules about the window and the origin. The constructor works out once which origins hold the
 * notification permission from the start.
 */
#include "shell/defaults/permissions/permission_rules.h"

#include <array>
#include <utility>

#include "url/url.h"

namespace orvek::shell {

namespace {

struct Named {
    PermissionKind kind;
    std::string_view name;
};

// The size is written out: a row too many does not compile, and a row too few leaves a zeroed one
// at the end.
constexpr std::array<Named, 12> kind_names{{
    {PermissionKind::Notifications, "notifications"},
    {PermissionKind::Geolocation, "geolocation"},
    {PermissionKind::Camera, "camera"},
    {PermissionKind::Microphone, "microphone"},
    {PermissionKind::DisplayCapture, "display capture"},
    {PermissionKind::PointerLock, "pointer lock"},
    {PermissionKind::MediaKeySystem, "media key system"},
    {PermissionKind::DeviceInfo, "device information"},
    {PermissionKind::Clipboard, "clipboard"},
    {PermissionKind::StorageAccess, "storage access"},
    {PermissionKind::MediaPlugins, "media plugin installation"},
    {PermissionKind::Other, "an unknown permission"},
}};

// The Permissions API's names (navigator.permissions.query) for the kinds.
constexpr std::array<Named, 10> query_names{{
    {PermissionKind::Notifications, "notifications"},
    {PermissionKind::Notifications, "push"},
    {PermissionKind::Geolocation, "geolocation"},
    {PermissionKind::Camera, "camera"},
    {PermissionKind::Microphone, "microphone"},
    {PermissionKind::DisplayCapture, "display-capture"},
    {PermissionKind::PointerLock, "pointer-lock"},
    {PermissionKind::Clipboard, "clipboard-read"},
    {PermissionKind::Clipboard, "clipboard-write"},
    {PermissionKind::StorageAccess, "storage-access"},
}};

}  // namespace

std::string_view permission_name(PermissionKind kind)
{
    for (const auto& entry : kind_names) {
        if (entry.kind == kind)
            return entry.name;
    }
    return "an unknown permission";
}

// Names match exactly. "push" gives Notifications, and both clipboard names give Clipboard; an
// unlisted name gives Other, which decide denies.
PermissionKind permission_kind_of_query(std::string_view name)
{
    for (const auto& entry : query_names) {
        if (entry.name == name)
            return entry.kind;
    }
    return PermissionKind::Other;
}

PermissionRules::PermissionRules(const AccessRules& access, std::string_view panel_url) : m_access(&access)
{
    std::vector<std::string> candidates{std::string(local_pages_scheme) + "://" + local_pages_host};
    // A panel address that does not parse, or whose origin is opaque, adds nothing; the program's
    // own pages are still considered.
    if (auto url = url::parse(panel_url)) {
        const auto origin = url->origin();
        if (!origin.is_opaque())
            candidates.insert(candidates.begin(), origin.serialize());
    }
    for (auto& origin : candidates) {
        if (m_access->admits_anywhere(origin))
            m_initial.push_back(std::move(origin));
    }
}

// A camera request is denied even for an admitted origin, as the rules are asked about two kinds
// alone.
PermissionAnswer PermissionRules::decide(PermissionKind kind, std::string_view window_label,
                                         std::string_view origin) const
{
    // Reading the clipboard also needs a user's gesture, which the engine
    // asks for before it asks the shell.
    const bool granted_to_admitted = kind == PermissionKind::Notifications || kind == PermissionKind::Clipboard;
    if (granted_to_admitted && m_access->admits(window_label, origin))
        return PermissionAnswer::Grant;
    return PermissionAnswer::Deny;
}

}  // namespace orvek::shell
