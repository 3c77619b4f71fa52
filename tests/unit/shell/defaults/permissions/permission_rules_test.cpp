// Who gets which permission: notifications and reading the clipboard for the
// pages the access rules admit in the panel's window, nothing else for any
// page. The compiled-in
// rule file with fixed settings (panel on panel.orvek.ir, product domain
// orvek.ir).
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "config/pages.h"
#include "shell/defaults/permissions/permission_rules.h"

namespace {

using orvek::shell::AccessRules;
using orvek::shell::PermissionAnswer;
using orvek::shell::PermissionKind;
using orvek::shell::PermissionRules;

constexpr char PANEL_URL[] = "https://panel.orvek.ir/app/rirazozevara?standalone=1";

AccessRules compiled_rules(std::string_view panel_url = PANEL_URL)
{
    auto rules = AccessRules::load(orvek::config::access_rules_json.text(), panel_url, "orvek.ir");
    EXPECT_TRUE(rules.ok()) << (rules.ok() ? "" : rules.error().message);
    return std::move(rules).value();
}

constexpr PermissionKind every_kind[] = {
    PermissionKind::Notifications,  PermissionKind::Geolocation,    PermissionKind::Camera,
    PermissionKind::Microphone,     PermissionKind::DisplayCapture, PermissionKind::PointerLock,
    PermissionKind::MediaKeySystem, PermissionKind::DeviceInfo,     PermissionKind::Clipboard,
    PermissionKind::StorageAccess,  PermissionKind::MediaPlugins,   PermissionKind::Other,
};

struct Row {
    const char* window;
    const char* origin;
    bool admitted;  // notifications and the clipboard granted; every other kind is always denied
};

TEST(Permissions, OnlyTheAdmittedPagesGetNotificationsAndTheClipboardAndNobodyGetsAnythingElse)
{
    const AccessRules access = compiled_rules();
    const PermissionRules rules(access, PANEL_URL);
    const Row rows[] = {
        {"main", "https://panel.orvek.ir", true},
        {"main", "https://panel.orvek.ir:443", true},
        {"main", "orvek://localhost", true},
        {"main", "https://other.orvek.ir", true},
        {"main", "https://a.b.c.orvek.ir", true},
        // What the access rules refuse gets neither.
        {"main", "https://evil.test", false},
        {"main", "https://evilorvek.ir", false},
        {"main", "https://orvek.ir", false},
        {"main", "http://panel.orvek.ir", false},
        {"main", "https://panel.orvek.ir:8443", false},
        {"main", "orvek://shell", false},
        {"main", "null", false},
        {"main", "", false},
        {"main", "blob:https://panel.orvek.ir/0f1e2d3c", false},
        // The panel's origin in a window the rules do not name.
        {"settings", "https://panel.orvek.ir", false},
        {"", "https://panel.orvek.ir", false},
    };
    for (const auto& row : rows) {
        for (auto kind : every_kind) {
            const bool granted =
                (kind == PermissionKind::Notifications || kind == PermissionKind::Clipboard) && row.admitted;
            EXPECT_EQ(rules.decide(kind, row.window, row.origin),
                      granted ? PermissionAnswer::Grant : PermissionAnswer::Deny)
                << orvek::shell::permission_name(kind) << " for " << row.origin << " in \"" << row.window << '"';
        }
    }
}

TEST(Permissions, InitialNotificationOriginsAreThePanelsAndTheProgramsOwnPages)
{
    const AccessRules access = compiled_rules();
    EXPECT_EQ(PermissionRules(access, PANEL_URL).initial_notification_origins(),
              (std::vector<std::string>{"https://panel.orvek.ir", "orvek://localhost"}));
    // A panel URL with the default port written out names the same origin.
    const AccessRules with_port = compiled_rules("https://panel.orvek.ir:443/app");
    EXPECT_EQ(PermissionRules(with_port, "https://panel.orvek.ir:443/app").initial_notification_origins(),
              (std::vector<std::string>{"https://panel.orvek.ir", "orvek://localhost"}));
    // No remote panel (the placeholder page, or a panel URL the access rules
    // do not admit): only the program's own pages.
    for (const char* panel : {"", "placeholder", "http://panel.orvek.ir/app", "https://panel.orvek.ir:8443/app"}) {
        const AccessRules other = compiled_rules(panel);
        EXPECT_EQ(PermissionRules(other, panel).initial_notification_origins(),
                  std::vector<std::string>{"orvek://localhost"})
            << panel;
    }
}

TEST(Permissions, QueryNamesMapToTheirKinds)
{
    EXPECT_EQ(orvek::shell::permission_kind_of_query("notifications"), PermissionKind::Notifications);
    EXPECT_EQ(orvek::shell::permission_kind_of_query("geolocation"), PermissionKind::Geolocation);
    EXPECT_EQ(orvek::shell::permission_kind_of_query("camera"), PermissionKind::Camera);
    EXPECT_EQ(orvek::shell::permission_kind_of_query("microphone"), PermissionKind::Microphone);
    EXPECT_EQ(orvek::shell::permission_kind_of_query("clipboard-read"), PermissionKind::Clipboard);
    for (const char* name : {"", "Notifications", "notification", "midi", "persistent-storage"})
        EXPECT_EQ(orvek::shell::permission_kind_of_query(name), PermissionKind::Other) << name;
}

}  // namespace

namespace {

using orvek::shell::InputWitness;

TEST(Permissions, TheClipboardGoesOnlyToATopDocumentThatHadTheLastPress)
{
    // 'p' a press on the view, 't' the top document had it, 'f' a frame had it.
    struct Case {
        const char* steps;
        bool top;
    };
    const Case cases[] = {
        {"", false},    {"p", false},  // a press no document claimed (yet)
        {"t", false},  // a document's word with no press behind it
        {"pt", true},   {"ptp", false},  // the next press went to no document: a frame without the shell's script
        {"ptpt", true}, {"pf", false},  {"ptpf", false}, {"pfpt", true}, {"pfppt", true}, {"ptt", true},
    };
    for (const auto& row : cases) {
        InputWitness witness;
        for (const char* step = row.steps; *step; ++step) {
            if (*step == 'p')
                witness.press();
            else
                witness.document_pressed(*step == 't');
        }
        EXPECT_EQ(witness.last_press_in_top_document(), row.top) << '"' << row.steps << '"';
    }
}

}  // namespace
