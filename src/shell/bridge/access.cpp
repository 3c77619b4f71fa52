#include "shell/bridge/access.h"

#include <algorithm>

#include <rapidjson/document.h>
#include <rapidjson/error/en.h>

#include "shell/bridge/json_text.h"
#include "url/url.h"

namespace orvek::shell {

std::optional<OperationName> split_operation_name(std::string_view command)
{
    const auto dot = command.find('.');
    if (dot == std::string_view::npos || dot == 0 || dot + 1 == command.size())
        return std::nullopt;
    return OperationName{command.substr(0, dot), command.substr(dot + 1)};
}

namespace {

Error rule_error(std::size_t index, std::string_view what)
{
    return make_error("rule " + std::to_string(index) + ": " + std::string(what));
}

// A list of non-empty strings under `key` of a rule.
Result<std::vector<std::string>> read_names(const rapidjson::Value& rule, std::size_t index, const char* key)
{
    const auto member = rule.FindMember(key);
    if (member == rule.MemberEnd())
        return rule_error(index, std::string("has no \"") + key + "\"");
    if (!member->value.IsArray())
        return rule_error(index, std::string("\"") + key + "\" is not a list");
    std::vector<std::string> names;
    for (const auto& name : member->value.GetArray()) {
        if (!name.IsString() || name.GetStringLength() == 0)
            return rule_error(index, std::string("\"") + key + "\" holds something other than a name");
        names.emplace_back(name.GetString(), name.GetStringLength());
    }
    return names;
}

// The host of an https panel URL, or nothing.
std::string panel_host(std::string_view panel_url)
{
    const auto url = url::parse(panel_url);
    if (!url || url->scheme() != "https")
        return {};
    return std::string(url->hostname());
}

// "." and the product domain in the form the URL parser gives hosts (lower
// case, IDNA applied), or nothing when the setting is not a bare domain. An
// empty suffix must never reach the matcher: every host ends with "".
std::string domain_suffix(std::string_view product_domain)
{
    if (product_domain.empty())
        return {};
    const std::string address = "https://" + std::string(product_domain) + "/";
    const auto url = url::parse(address);
    if (!url || url->host_kind() != url::Url::HostKind::Domain || url->hostname().empty())
        return {};
    // Anything besides the host (a user name, a port, a path) means the
    // setting is not a domain at all.
    if (url->href() != "https://" + std::string(url->hostname()) + "/")
        return {};
    return "." + std::string(url->hostname());
}

// Whether `host` is one or more non-empty labels followed by `suffix`.
bool is_subdomain(std::string_view host, std::string_view suffix)
{
    if (suffix.empty() || host.size() <= suffix.size() || !host.ends_with(suffix))
        return false;
    const std::string_view labels = host.substr(0, host.size() - suffix.size());
    return !labels.starts_with('.') && labels.find("..") == std::string_view::npos;
}

}  // namespace

Result<AccessRules> AccessRules::load(std::string_view json, std::string_view panel_url,
                                      std::string_view product_domain)
{
    rapidjson::Document document;
    // The reader's vector loads may run up to 15 bytes past the end of the
    // text, so it reads a copy with room to spare.
    std::string padded;
    padded.reserve(json.size() + json_padding);
    padded.assign(json);
    document.Parse(padded.data(), padded.size());
    if (document.HasParseError())
        return make_error("not valid JSON at offset " + std::to_string(document.GetErrorOffset()) + ": " +
                          rapidjson::GetParseError_En(document.GetParseError()));
    const rapidjson::Value& root = document;
    if (!root.IsObject())
        return make_error("the rules are not a JSON object");
    const auto rules = root.FindMember("rules");
    if (rules == root.MemberEnd() || !rules->value.IsArray())
        return make_error("there is no list of \"rules\"");

    AccessRules result;
    for (std::size_t index = 0; index < rules->value.Size(); ++index) {
        const auto& entry = rules->value[static_cast<rapidjson::SizeType>(index)];
        if (!entry.IsObject())
            return rule_error(index, "is not an object");
        // Every field is checked, so that a misspelt one is an error at build
        // time rather than a rule that silently grants something else.
        for (const auto& field : entry.GetObject()) {
            const std::string_view name(field.name.GetString(), field.name.GetStringLength());
            if (name != "description" && name != "window" && name != "origins" && name != "commands" &&
                name != "modules")
                return rule_error(index, "has an unknown field \"" + std::string(name) + "\"");
        }

        Rule rule;
        const auto window = entry.FindMember("window");
        if (window == entry.MemberEnd() || !window->value.IsString() || window->value.GetStringLength() == 0)
            return rule_error(index, "has no window label");
        rule.window.assign(window->value.GetString(), window->value.GetStringLength());

        const auto origins = entry.FindMember("origins");
        if (origins == entry.MemberEnd() || !origins->value.IsArray())
            return rule_error(index, "has no list of \"origins\"");
        for (const auto& origin : origins->value.GetArray()) {
            // MemberEnd() of a value that is no object is undefined, so the
            // type is checked before any member is looked up.
            if (!origin.IsObject() || origin.MemberCount() != 1)
                return rule_error(index, "has an origin that is not {\"context\": name}");
            const auto context = origin.FindMember("context");
            if (context == origin.MemberEnd() || !context->value.IsString())
                return rule_error(index, "has an origin that is not {\"context\": name}");
            const std::string_view name(context->value.GetString(), context->value.GetStringLength());
            if (name == "local-pages")
                rule.contexts.push_back(Context::LocalPages);
            else if (name == "panel-origin")
                rule.contexts.push_back(Context::PanelOrigin);
            else if (name == "product-subdomains")
                rule.contexts.push_back(Context::ProductSubdomains);
            else
                return rule_error(index, "names an unknown context \"" + std::string(name) + "\"");
        }

        auto commands = read_names(entry, index, "commands");
        if (!commands)
            return std::move(commands).take_error();
        rule.commands = std::move(*commands);
        auto modules = read_names(entry, index, "modules");
        if (!modules)
            return std::move(modules).take_error();
        for (const auto& module : *modules) {
            if (module.find('.') != std::string::npos)
                return rule_error(index, "names a module with a dot, \"" + module + "\"");
        }
        rule.modules = std::move(*modules);
        result.m_rules.push_back(std::move(rule));
    }
    result.m_panel_host = panel_host(panel_url);
    result.m_domain_suffix = domain_suffix(product_domain);
    return result;
}

bool AccessRules::Rule::grants(std::string_view command) const
{
    if (std::find(commands.begin(), commands.end(), command) != commands.end())
        return true;
    // A module grants all of its operations, "event.listen" for "event". The
    // shell answers names of operations it lacks as unknown commands itself.
    const auto name = split_operation_name(command);
    return name && std::find(modules.begin(), modules.end(), name->module) != modules.end();
}

bool AccessRules::names_anything(std::string_view command) const
{
    return std::any_of(m_rules.begin(), m_rules.end(), [&](const Rule& rule) { return rule.grants(command); });
}

AccessRules::Page AccessRules::read_origin(std::string_view origin)
{
    Page page;
    // "null" (an opaque origin) and anything else that is no URL fail here
    // and so match no context.
    const auto url = url::parse(origin);
    if (!url)
        return page;
    // The origin is read from the URL's own scheme, host and port, not from
    // the URL rules' origin of it. The engine reports a page of the program's
    // own scheme as "orvek://localhost" although those rules give it an
    // opaque origin; and a text such as "blob:https://host/id" is a URL that
    // carries an origin, never an origin the engine reports, so it must not
    // pass for the one inside it. The parser drops a port equal to the
    // scheme's default, so ":443" comes out as no port at all.
    const auto port = url->port_number();
    page.local = url->scheme() == local_pages_scheme && url->hostname() == local_pages_host && !port;
    page.secure_default_port = url->scheme() == "https" && (!port || *port == 443);
    page.domain_host = url->host_kind() == url::Url::HostKind::Domain;
    page.host = std::string(url->hostname());
    return page;
}

bool AccessRules::matches(Context context, const Page& page) const
{
    switch (context) {
    case Context::LocalPages:
        return page.local;
    case Context::PanelOrigin:
        return page.secure_default_port && !m_panel_host.empty() && page.host == m_panel_host;
    case Context::ProductSubdomains:
        return page.secure_default_port && page.domain_host && is_subdomain(page.host, m_domain_suffix);
    }
    return false;
}

bool AccessRules::admits_page(const Rule& rule, const Page& page) const
{
    return std::any_of(rule.contexts.begin(), rule.contexts.end(),
                       [&](Context context) { return matches(context, page); });
}

bool AccessRules::admits(std::string_view window_label, std::string_view origin) const
{
    const Page page = read_origin(origin);
    return std::any_of(m_rules.begin(), m_rules.end(),
                       [&](const Rule& rule) { return rule.window == window_label && admits_page(rule, page); });
}

bool AccessRules::admits_anywhere(std::string_view origin) const
{
    const Page page = read_origin(origin);
    return std::any_of(m_rules.begin(), m_rules.end(), [&](const Rule& rule) { return admits_page(rule, page); });
}

AccessDecision AccessRules::decide(std::string_view window_label, std::string_view origin,
                                   std::string_view command) const
{
    bool page_admitted = false;
    bool origin_read = false;
    Page page;
    for (const auto& rule : m_rules) {
        if (rule.window != window_label)
            continue;
        if (!origin_read) {
            page = read_origin(origin);
            origin_read = true;
        }
        if (!admits_page(rule, page))
            continue;
        if (rule.grants(command))
            return AccessDecision::Allowed;
        page_admitted = true;
    }
    if (!page_admitted)
        return AccessDecision::Refused;
    // A name that some other rule grants exists, it is only not for this
    // page; a name that no rule grants is no command at all.
    return names_anything(command) ? AccessDecision::Refused : AccessDecision::UnknownCommand;
}

}  // namespace orvek::shell
