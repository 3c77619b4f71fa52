// The access rules: which window, page origin and name may get past the
// shell's check. Most cases run the compiled-in rule file with fixed settings
// (panel on panel.orvek.ir, product domain orvek.ir), so they hold whatever
// settings this build was configured with.
#include <gtest/gtest.h>

#include <string>
#include <string_view>

#include "config/config.h"
#include "config/pages.h"
#include "shell/bridge/access.h"
#include "shell/bridge/errors.h"
#include "url/url.h"

namespace {

using orvek::shell::AccessDecision;
using orvek::shell::AccessRules;

constexpr char PANEL_URL[] = "https://panel.orvek.ir/app/rirazozevara?standalone=1";
constexpr char PRODUCT_DOMAIN[] = "orvek.ir";

AccessRules compiled_rules(std::string_view panel_url = PANEL_URL, std::string_view domain = PRODUCT_DOMAIN)
{
    auto rules = AccessRules::load(orvek::config::access_rules_json.text(), panel_url, domain);
    EXPECT_TRUE(rules.ok()) << (rules.ok() ? "" : rules.error().message);
    return std::move(rules).value();
}

const char* decision_name(AccessDecision decision)
{
    switch (decision) {
    case AccessDecision::Allowed:
        return "Allowed";
    case AccessDecision::Refused:
        return "Refused";
    case AccessDecision::UnknownCommand:
        return "UnknownCommand";
    }
    return "?";
}

struct OriginCase {
    const char* name;
    const char* origin;
    bool admitted;
};

void PrintTo(const OriginCase& c, std::ostream* os)
{
    *os << c.origin;
}

class Origins : public testing::TestWithParam<OriginCase> {};

// Every page is asked for a program command and for a module operation: the
// check must treat both alike, so a page that may not speak cannot listen to
// the update events either.
TEST_P(Origins, AdmitsExactlyTheThreeContexts)
{
    static const AccessRules rules = compiled_rules();
    const auto& c = GetParam();
    const AccessDecision expected = c.admitted ? AccessDecision::Allowed : AccessDecision::Refused;
    for (const char* command : {"tts_speak", "orvek_update_install", "event.listen"}) {
        EXPECT_STREQ(decision_name(rules.decide("main", c.origin, command)), decision_name(expected))
            << c.origin << " calling " << command;
    }
    // Whatever it may call: what the permission rules ask.
    EXPECT_EQ(rules.admits("main", c.origin), c.admitted) << c.origin;
    EXPECT_EQ(rules.admits_anywhere(c.origin), c.admitted) << c.origin;
}

INSTANTIATE_TEST_SUITE_P(
    Access, Origins,
    testing::Values(
        // The panel server and the product's https subdomains on the default port.
        OriginCase{"panel", "https://panel.orvek.ir", true},
        OriginCase{"panel_explicit_default_port", "https://panel.orvek.ir:443", true},
        OriginCase{"panel_upper_case", "https://PANEL.Orvek.IR", true},
        OriginCase{"panel_with_path_query_fragment", "https://panel.orvek.ir/app/x?y=1#z", true},
        OriginCase{"panel_with_userinfo", "https://user:secret@panel.orvek.ir", true},
        OriginCase{"one_level_subdomain", "https://www.orvek.ir", true},
        OriginCase{"deep_subdomain", "https://a.b.c.orvek.ir", true},
        OriginCase{"idn_subdomain_ascii_form", "https://xn--e1afmkfd.orvek.ir", true},
        OriginCase{"idn_subdomain_unicode_form", "https://\u043f\u0440\u0438\u043c\u0435\u0440.orvek.ir", true},
        OriginCase{"ideographic_full_stops", "https://panel\u3002orvek\u3002ir", true},
        // The program's own pages.
        OriginCase{"local_pages", "orvek://localhost", true},
        OriginCase{"local_page_with_path", "orvek://localhost/index.html", true},

        // Right host, wrong scheme or port.
        OriginCase{"panel_over_http", "http://panel.orvek.ir", false},
        OriginCase{"panel_on_other_port", "https://panel.orvek.ir:8443", false},
        OriginCase{"panel_on_port_80_over_https", "https://panel.orvek.ir:80", false},
        OriginCase{"panel_over_wss", "wss://panel.orvek.ir", false},
        OriginCase{"panel_over_ws", "ws://panel.orvek.ir", false},
        OriginCase{"panel_over_ftp", "ftp://panel.orvek.ir", false},
        OriginCase{"subdomain_over_http", "http://a.b.orvek.ir", false},
        // The product domain itself is neither the panel nor a subdomain.
        OriginCase{"product_domain_itself", "https://orvek.ir", false},
        OriginCase{"product_domain_upper_case", "https://ORVEK.IR", false},
        // A trailing dot names a different host.
        OriginCase{"panel_with_trailing_dot", "https://panel.orvek.ir.", false},
        OriginCase{"product_domain_with_trailing_dot", "https://orvek.ir.", false},
        // Hosts that only look like the product domain.
        OriginCase{"suffix_without_dot_boundary", "https://evilorvek.ir", false},
        OriginCase{"panel_without_dot_boundary", "https://panelorvek.ir", false},
        OriginCase{"product_domain_as_prefix", "https://orvek.ir.evil.com", false},
        OriginCase{"panel_as_prefix", "https://panel.orvek.ir.evil.com", false},
        OriginCase{"empty_labels_before_domain", "https://..orvek.ir", false},
        OriginCase{"cyrillic_look_alike", "https://panel.orv\u0435k.ir", false},
        OriginCase{"domain_in_path", "https://evil.com/.orvek.ir", false},
        OriginCase{"domain_in_query", "https://evil.com?.orvek.ir", false},
        OriginCase{"domain_in_fragment", "https://evil.com#.orvek.ir", false},
        // The user name is not the host.
        OriginCase{"panel_as_user_name", "https://panel.orvek.ir@evil.com", false},
        OriginCase{"panel_as_password", "https://x:panel.orvek.ir@evil.com", false},
        // Other hosts, addresses and local names.
        OriginCase{"other_host", "https://example.com", false},
        OriginCase{"localhost_over_https", "https://localhost", false},
        OriginCase{"localhost_over_http", "http://localhost", false},
        OriginCase{"ipv4_address", "https://127.0.0.1", false}, OriginCase{"ipv6_address", "https://[::1]", false},
        // The program's scheme with anything but its own host and no port.
        OriginCase{"own_scheme_other_host", "orvek://evil", false},
        OriginCase{"own_scheme_with_port", "orvek://localhost:8080", false},
        OriginCase{"own_scheme_localhost_as_user_name", "orvek://localhost@evil", false},
        OriginCase{"own_scheme_without_host", "orvek:localhost", false},
        // Opaque origins and texts that are no origin.
        OriginCase{"opaque_origin", "null", false}, OriginCase{"empty_origin", "", false},
        OriginCase{"file_url", "file:///index.html", false}, OriginCase{"data_url", "data:text/html,hello", false},
        OriginCase{"about_blank", "about:blank", false},
        // A blob URL carries the panel's origin inside it, but it is a URL and
        // not an origin; the engine reports the origin itself.
        OriginCase{"blob_url_of_panel", "blob:https://panel.orvek.ir/0f1e2d3c", false}),
    [](const testing::TestParamInfo<OriginCase>& row) { return std::string(row.param.name); });

TEST(Access, WindowLabelIsMatchedExactly)
{
    const AccessRules rules = compiled_rules();
    EXPECT_TRUE(rules.allows("main", "https://panel.orvek.ir", "tts_speak"));
    for (const char* label : {"Main", "main ", " main", "", "main2", "settings"}) {
        EXPECT_EQ(rules.decide(label, "https://panel.orvek.ir", "tts_speak"), AccessDecision::Refused) << label;
        EXPECT_EQ(rules.decide(label, "orvek://localhost", "event.listen"), AccessDecision::Refused) << label;
        // A refused page learns nothing about which names exist.
        EXPECT_EQ(rules.decide(label, "https://panel.orvek.ir", "no_such_command"), AccessDecision::Refused) << label;
        EXPECT_FALSE(rules.admits(label, "https://panel.orvek.ir")) << label;
    }
    EXPECT_TRUE(rules.admits("main", "https://panel.orvek.ir"));
}

TEST(Access, NamesFromAnAdmittedPage)
{
    const AccessRules rules = compiled_rules();
    struct Case {
        const char* command;
        AccessDecision expected;
    };
    const Case cases[] = {
        {"tts_available", AccessDecision::Allowed},
        {"tts_speak", AccessDecision::Allowed},
        {"tts_stop", AccessDecision::Allowed},
        {"orvek_update_begin", AccessDecision::Allowed},
        {"orvek_update_chunk", AccessDecision::Allowed},
        {"orvek_update_install", AccessDecision::Allowed},
        // Every operation of a granted module, including ones the shell does
        // not implement; the shell answers those as unknown itself.
        {"event.listen", AccessDecision::Allowed},
        {"event.emit_to", AccessDecision::Allowed},
        {"window.title", AccessDecision::Allowed},
        {"webview.position", AccessDecision::Allowed},
        {"app.version", AccessDecision::Allowed},
        {"path.join", AccessDecision::Allowed},
        {"image.new", AccessDecision::Allowed},
        {"resources.close", AccessDecision::Allowed},
        {"menu.popup", AccessDecision::Allowed},
        {"tray.set_icon", AccessDecision::Allowed},
        {"event.no_such_operation", AccessDecision::Allowed},
        // Names that are no command at all.
        {"tts_Stop", AccessDecision::UnknownCommand},
        {"tts_stop ", AccessDecision::UnknownCommand},
        {"TTS_AVAILABLE", AccessDecision::UnknownCommand},
        {"", AccessDecision::UnknownCommand},
        {"clipboard.read", AccessDecision::UnknownCommand},
        {"Event.listen", AccessDecision::UnknownCommand},
        {"event", AccessDecision::UnknownCommand},
        {"event.", AccessDecision::UnknownCommand},
        {".listen", AccessDecision::UnknownCommand},
        {"tts_speak.x", AccessDecision::UnknownCommand},
    };
    for (const auto& c : cases) {
        EXPECT_STREQ(decision_name(rules.decide("main", "https://a.b.orvek.ir", c.command)), decision_name(c.expected))
            << "\"" << c.command << "\"";
    }
}

TEST(Access, CompiledRulesLoadWithTheBuildSettings)
{
    auto rules = AccessRules::load(orvek::config::access_rules_json.text(), orvek::config::panel_url,
                                   orvek::config::product_domain);
    ASSERT_TRUE(rules.ok()) << rules.error().message;
    EXPECT_TRUE(rules->allows("main", "orvek://localhost", "tts_available"));
    // The panel page itself may call, whatever panel this build was
    // configured with, as long as it is an https one.
    const auto panel = orvek::url::parse(orvek::config::panel_url);
    if (panel.ok() && panel->scheme() == "https" && !panel->port_number()) {
        const std::string origin = "https://" + std::string(panel->hostname());
        EXPECT_TRUE(rules->allows("main", origin, "tts_available")) << origin;
        EXPECT_TRUE(rules->allows("main", origin, "event.listen")) << origin;
    }
}

// The panel URL and the product domain are build settings; a build with odd
// ones must never admit more than the rules say.
TEST(Access, BuildSettingsFillTheRemoteContexts)
{
    struct Case {
        const char* name;
        const char* panel_url;
        const char* product_domain;
        const char* origin;
        bool admitted;
    };
    const Case cases[] = {
        // A panel outside the product domain is admitted on its own host only.
        {"https_panel_elsewhere", "https://panel.example.com/app", "orvek.ir", "https://panel.example.com", true},
        {"https_panel_elsewhere_subdomain", "https://panel.example.com/app", "orvek.ir", "https://x.panel.example.com",
         false},
        {"https_panel_elsewhere_parent", "https://panel.example.com/app", "orvek.ir", "https://example.com", false},
        {"https_panel_elsewhere_http", "https://panel.example.com/app", "orvek.ir", "http://panel.example.com", false},
        {"https_panel_by_address", "https://192.0.2.7/app", "orvek.ir", "https://192.0.2.7", true},
        // A panel URL that is not https gives the panel context nothing.
        {"http_panel", "http://panel.example.com/app", "orvek.ir", "https://panel.example.com", false},
        {"http_panel_http_page", "http://panel.example.com/app", "orvek.ir", "http://panel.example.com", false},
        {"http_panel_subdomains_still_admitted", "http://panel.orvek.ir/app", "orvek.ir", "https://panel.orvek.ir",
         true},
        {"empty_panel_url", "", "orvek.ir", "https://panel.example.com", false},
        {"panel_url_no_url", "https//panel.example.com", "orvek.ir", "https://panel.example.com", false},
        {"empty_panel_url_local_pages", "", "orvek.ir", "orvek://localhost", true},
        // An empty product domain must not turn into "every host ending in a dot".
        {"empty_domain", "https://panel.orvek.ir/app", "", "https://a.example.com", false},
        {"empty_domain_subdomain", "https://panel.orvek.ir/app", "", "https://a.orvek.ir", false},
        {"empty_domain_panel_still_admitted", "https://panel.orvek.ir/app", "", "https://panel.orvek.ir", true},
        // The domain is read the way hosts are, so its case does not matter.
        {"upper_case_domain", "https://panel.orvek.ir/app", "ORVEK.IR", "https://a.orvek.ir", true},
        // A setting that is more than a domain matches nothing.
        {"domain_with_path", "https://panel.orvek.ir/app", "orvek.ir/x", "https://a.orvek.ir", false},
        {"domain_with_user_name", "https://panel.orvek.ir/app", "evil.com@orvek.ir", "https://a.orvek.ir", false},
        {"domain_with_user_name_evil", "https://panel.orvek.ir/app", "orvek.ir@evil.com", "https://a.evil.com", false},
        {"domain_is_address", "https://panel.orvek.ir/app", "192.0.2.7", "https://1.192.0.2.7", false},
    };
    for (const auto& c : cases) {
        const AccessRules rules = compiled_rules(c.panel_url, c.product_domain);
        EXPECT_EQ(rules.allows("main", c.origin, "tts_speak"), c.admitted) << c.name;
    }
}

TEST(Access, MalformedRuleFilesFailToLoad)
{
    const char* texts[] = {
        "",
        "{",
        "[]",
        "{}",
        R"({"rules": {}})",
        R"({"rules": [3]})",
        R"({"rules": [{"origins": [], "commands": [], "modules": []}]})",
        R"({"rules": [{"window": "", "origins": [], "commands": [], "modules": []}]})",
        R"({"rules": [{"window": 1, "origins": [], "commands": [], "modules": []}]})",
        R"({"rules": [{"window": "main", "commands": [], "modules": []}]})",
        R"({"rules": [{"window": "main", "origins": [{"context": "everywhere"}], "commands": [], "modules": []}]})",
        R"({"rules": [{"window": "main", "origins": ["panel-origin"], "commands": [], "modules": []}]})",
        R"({"rules": [{"window": "main", "origins": [{"context": "panel-origin", "port": 8443}],
            "commands": [], "modules": []}]})",
        R"({"rules": [{"window": "main", "origins": [], "commands": "tts_speak", "modules": []}]})",
        R"({"rules": [{"window": "main", "origins": [], "commands": [1], "modules": []}]})",
        R"({"rules": [{"window": "main", "origins": [], "commands": [""], "modules": []}]})",
        R"({"rules": [{"window": "main", "origins": [], "commands": []}]})",
        R"({"rules": [{"window": "main", "origins": [], "commands": [], "modules": ["event.listen"]}]})",
        R"({"rules": [{"window": "main", "origins": [], "commands": [], "modules": [], "comands": []}]})",
        R"({"rules": []} trailing)",
    };
    for (const char* text : texts) {
        auto rules = AccessRules::load(text, PANEL_URL, PRODUCT_DOMAIN);
        EXPECT_FALSE(rules.ok()) << text;
        if (!rules.ok()) {
            EXPECT_FALSE(rules.error().message.empty()) << text;
        }
    }
}

TEST(Access, NoRulesRefuseEverything)
{
    auto rules = AccessRules::load(R"({"rules": []})", PANEL_URL, PRODUCT_DOMAIN);
    ASSERT_TRUE(rules.ok()) << rules.error().message;
    EXPECT_EQ(rules->decide("main", "orvek://localhost", "tts_stop"), AccessDecision::Refused);
    EXPECT_EQ(rules->decide("main", "https://panel.orvek.ir", "no_such_command"), AccessDecision::Refused);
}

// With more than one rule, a name granted to another window exists: an
// admitted page that may not call it is refused, not told it is unknown.
TEST(Access, NameGrantedElsewhereIsRefusedNotUnknown)
{
    auto rules = AccessRules::load(R"({"rules": [
        {"window": "main", "origins": [{"context": "local-pages"}], "commands": ["tts_stop"], "modules": ["event"]},
        {"window": "settings", "origins": [{"context": "local-pages"}], "commands": ["open_settings"],
         "modules": ["tray"]}
    ]})",
                                   PANEL_URL, PRODUCT_DOMAIN);
    ASSERT_TRUE(rules.ok()) << rules.error().message;
    EXPECT_EQ(rules->decide("main", "orvek://localhost", "tts_stop"), AccessDecision::Allowed);
    EXPECT_EQ(rules->decide("main", "orvek://localhost", "open_settings"), AccessDecision::Refused);
    EXPECT_EQ(rules->decide("main", "orvek://localhost", "tray.set_icon"), AccessDecision::Refused);
    EXPECT_EQ(rules->decide("main", "orvek://localhost", "nothing_at_all"), AccessDecision::UnknownCommand);
    EXPECT_EQ(rules->decide("settings", "orvek://localhost", "open_settings"), AccessDecision::Allowed);
    EXPECT_EQ(rules->decide("settings", "orvek://localhost", "tts_stop"), AccessDecision::Refused);
    // The rule's origins count too: only local pages were granted here.
    EXPECT_EQ(rules->decide("main", "https://panel.orvek.ir", "tts_stop"), AccessDecision::Refused);
}

TEST(Access, ShellTextsNameTheCommand)
{
    EXPECT_EQ(orvek::shell::rejection_text(orvek::shell::Rejection::Refused, "tts_speak"),
              "command tts_speak is not allowed for this page");
    EXPECT_EQ(orvek::shell::rejection_text(orvek::shell::Rejection::UnknownCommand, "tts_Stop"),
              "unknown command tts_Stop");
}

}  // namespace
