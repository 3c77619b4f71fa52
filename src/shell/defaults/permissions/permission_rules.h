// What a page gets when it asks for a permission: notifications and reading
// the clipboard for the pages the access rules admit, nothing else for
// anyone. Decided from the asking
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

// Which document had the user's last press: the shell counts the presses
// the window gets, and the documents say which of them reached them. A
// request to read the clipboard carries no frame, so it is granted only
// when the top document had the last press; a frame inside it that the
// user pressed, or a press that no document claimed, gets it denied.
class InputWitness {
public:
    // A press of a key, a button or a finger on the view, as the toolkit
    // hands it to the engine.
    void press() { ++m_presses; }
    // A document's word that a press reached it.
    void document_pressed(bool top_document) { m_top_saw = top_document ? m_presses : 0; }
    bool last_press_in_top_document() const { return m_presses > 0 && m_top_saw == m_presses; }

private:
    unsigned long m_presses = 0;
    unsigned long m_top_saw = 0;  // the press count when the top document last had one, or 0
};

class PermissionRules {
public:
    // `access` must outlive the rules. `panel_url` is the page the panel
    // window loads.
    PermissionRules(const AccessRules& access, std::string_view panel_url);

    // A request from a page of `origin` (as the engine reports it) in the
    // window labelled `window_label`. The clipboard also needs the top
    // document to have had the user's last press, which the caller checks
    // with an InputWitness.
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
