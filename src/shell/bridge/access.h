// Which pages may call which commands: the compiled-in access rules and the
// matcher the shell runs before any command or module operation. Nothing
// here includes a GTK or WebKit header, so the matcher is tested and fuzzed
// without a display.
#pragma once

#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "base/result.h"

namespace orvek::shell {

// The custom scheme and its one host under which the shell serves the
// program's own pages. A page there is a local page for the access rules.
inline constexpr char local_pages_scheme[] = "orvek";
inline constexpr char local_pages_host[] = "localhost";

enum class AccessDecision {
    // The page may make this call: one of the granted commands, or an
    // operation ("module.operation") of a granted module.
    Allowed,
    // No rule admits this window and page: every name is refused alike, so a
    // foreign page learns nothing about which commands exist.
    Refused,
    // A rule admits the page, but nothing of that name is granted anywhere.
    UnknownCommand,
};

// A module's operation as a page names it, "module.operation": both parts
// non-empty, split at the first dot (the operation may hold more). Every
// reader of such a name splits it here.
struct OperationName {
    std::string_view module;
    std::string_view operation;
};
std::optional<OperationName> split_operation_name(std::string_view command);

class AccessRules {
public:
    // Reads the rules from their JSON text. The panel URL and the product
    // domain fill in the contexts that the text names symbolically, so the
    // rule file never repeats a build setting. A panel URL that does not parse
    // as an https URL, or a product domain that is not a domain, leaves its
    // context matching nothing: a bad build setting narrows access and never
    // widens it. Fails only when the text itself is malformed.
    static Result<AccessRules> load(std::string_view json, std::string_view panel_url, std::string_view product_domain);

    // `origin` is the calling document's origin as the web engine reports it
    // ("https://panel.example.org", "null", "orvek://localhost").
    AccessDecision decide(std::string_view window_label, std::string_view origin, std::string_view command) const;
    bool allows(std::string_view window_label, std::string_view origin, std::string_view command) const
    {
        return decide(window_label, origin, command) == AccessDecision::Allowed;
    }
    // Whether some rule admits the page in that window, whatever it may call;
    // with no window label, in any window.
    bool admits(std::string_view window_label, std::string_view origin) const;
    bool admits_anywhere(std::string_view origin) const;

private:
    enum class Context { LocalPages, PanelOrigin, ProductSubdomains };

    struct Rule {
        std::string window;
        std::vector<Context> contexts;
        std::vector<std::string> commands;
        std::vector<std::string> modules;

        bool grants(std::string_view command) const;
    };

    // What the matcher needs to know about the calling page's origin.
    struct Page {
        bool local = false;  // the program's own scheme and host, no port
        bool secure_default_port = false;  // https on port 443
        bool domain_host = false;  // the host is a domain, not an address
        std::string host;
    };

    AccessRules() = default;
    static Page read_origin(std::string_view origin);
    bool matches(Context context, const Page& page) const;
    bool admits_page(const Rule& rule, const Page& page) const;
    bool names_anything(std::string_view command) const;

    std::vector<Rule> m_rules;
    std::string m_panel_host;  // empty when the panel URL gives no https host
    std::string m_domain_suffix;  // "." and the product domain; empty when it is no domain
};

}  // namespace orvek::shell
