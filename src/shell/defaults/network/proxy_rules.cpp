/*
 * Turns what the user has set about proxies into one ProxySettings value. One entry point reads
 * variables through a lookup function, the other takes desktop settings that were already read.
 * Both send each proxy through parse_proxy_uri and each bypass list through parse_no_proxy, so the
 * two sources end in the same normalized forms. Nothing is kept between calls, and warnings travel
 * inside the returned value. The smaller public functions take a finished URI or settings value
 * apart again, to show a proxy or to find the one for a scheme.
 */
#include "shell/defaults/network/proxy_rules.h"

#include <algorithm>
#include <array>
#include <charconv>

#include "base/ascii.h"
#include "url/url.h"

namespace orvek::shell {

namespace {

struct ProxyScheme {
    std::string_view name;  // as the variable spells it
    std::string_view engine;  // as the engine's resolver takes it
    std::uint16_t default_port;
};

// curl's proxy schemes and its default port for each. socks5h (the proxy
// resolves the name) is the engine's socks5, which always hands the name to
// the proxy.
constexpr std::array<ProxyScheme, 6> proxy_schemes = {{
    {"http", "http", 1080},
    {"https", "https", 443},
    {"socks4", "socks4", 1080},
    {"socks4a", "socks4a", 1080},
    {"socks5", "socks5", 1080},
    {"socks5h", "socks5", 1080},
}};

bool is_digits(std::string_view text)
{
    if (text.empty())
        return false;
    for (char c : text) {
        if (c < '0' || c > '9')
            return false;
    }
    return true;
}

// A decimal from 0 to `highest`, or nothing. The five-digit cap keeps the value at 99999 or less,
// so from_chars cannot overflow and its result needs no check. Leading zeros count towards the
// cap: "00080" is 80, "000080" is refused.
std::optional<unsigned> number(std::string_view text, unsigned highest)
{
    if (!is_digits(text) || text.size() > 5)
        return std::nullopt;
    unsigned value = 0;
    std::from_chars(text.data(), text.data() + text.size(), value);
    if (value > highest)
        return std::nullopt;
    return value;
}

bool is_host_name(std::string_view text)
{
    if (text.empty() || text.front() == '.' || text.front() == '-')
        return false;
    for (char c : text) {
        const bool allowed = (c >= 'a' && c <= 'z') || (c >= '0' && c <= '9') || c == '-' || c == '.' || c == '_';
        if (!allowed)
            return false;
    }
    return true;
}

bool is_ipv6_text(std::string_view text)
{
    if (text.find(':') == std::string_view::npos)
        return false;
    for (char c : text) {
        const bool allowed = (c >= '0' && c <= '9') || (c >= 'a' && c <= 'f') || c == ':' || c == '.';
        if (!allowed)
            return false;
    }
    return true;
}

bool is_ipv4_text(std::string_view text)
{
    int parts = 0;
    std::size_t start = 0;
    // Runs once more when start equals the size, so that a trailing dot gives an empty last part
    // and is refused: "1.2.3." has size 6, start reaches 6 and number("") fails. When no dot is
    // left, end is the size and start steps past it.
    while (start <= text.size()) {
        const auto end = std::min(text.find('.', start), text.size());
        if (!number(text.substr(start, end - start), 255))
            return false;
        ++parts;
        start = end + 1;
    }
    return parts == 4;
}

// One entry of no_proxy in the engine's form, or nothing.
std::optional<std::string> no_proxy_entry(std::string entry)
{
    // Must come first, since the host and IPv6 checks below accept lower-case letters only.
    entry = to_ascii_lower(entry);
    if (const auto slash = entry.find('/'); slash != std::string::npos) {
        const std::string_view address = std::string_view(entry).substr(0, slash);
        const bool v6 = is_ipv6_text(address);
        if ((!v6 && !is_ipv4_text(address)) || !number(std::string_view(entry).substr(slash + 1), v6 ? 128 : 32))
            return std::nullopt;
        return entry;
    }
    if (entry.starts_with('[')) {
        const auto close = entry.find(']');
        if (close == std::string::npos || !is_ipv6_text(std::string_view(entry).substr(1, close - 1)))
            return std::nullopt;
        const std::string_view rest = std::string_view(entry).substr(close + 1);
        // Without a port the brackets go, with one they stay to part address from port: "[::1]"
        // becomes "::1", "[::1]:443" is kept.
        if (rest.empty())
            return entry.substr(1, close - 1);
        if (rest.front() != ':' || !number(rest.substr(1), 65535))
            return std::nullopt;
        return entry;
    }
    // A host with a port has a single colon, so two or more can only mean an IPv6 address without
    // brackets.
    if (std::count(entry.begin(), entry.end(), ':') > 1)
        return is_ipv6_text(entry) ? std::optional(entry) : std::nullopt;
    // "*.example.com" and ".example.com" say what "example.com" says: the
    // domain and every name under it.
    if (entry.starts_with("*."))
        entry.erase(0, 2);
    else if (entry.starts_with('.'))
        entry.erase(0, 1);
    const auto colon = entry.find(':');
    const std::string_view host = std::string_view(entry).substr(0, colon);
    if (!is_host_name(host))
        return std::nullopt;
    // A colon with nothing after it is refused too, because number() takes no empty text.
    if (colon != std::string::npos && !number(std::string_view(entry).substr(colon + 1), 65535))
        return std::nullopt;
    return entry;
}

// An empty lower-case value falls through to the upper-case name, but a non-empty one ends the
// search even if it later proves unusable. `name` is written only on success, so that a warning
// can quote the spelling that was read.
std::optional<std::string> first_set(const EnvironmentLookup& lookup, std::string_view lower, std::string_view upper,
                                     std::string* name)
{
    for (const auto candidate : {lower, upper}) {
        auto value = lookup(candidate);
        if (value && !value->empty()) {
            *name = std::string(candidate);
            return value;
        }
    }
    return std::nullopt;
}

// userinfo's percent-encode set, for credentials that come as plain text.
std::string percent_encode_userinfo(std::string_view text)
{
    static constexpr char hex[] = "0123456789ABCDEF";
    std::string out;
    // The byte has to be unsigned: a negative char would make c >> 4 a negative index into hex.
    // '@' is 0x40 and comes out as "%40".
    for (unsigned char c : text) {
        const bool plain = (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || (c >= '0' && c <= '9') || c == '-' ||
            c == '.' || c == '_' || c == '~';
        if (plain) {
            out += static_cast<char>(c);
        } else {
            out += '%';
            out += hex[c >> 4];
            out += hex[c & 0xF];
        }
    }
    return out;
}

}  // namespace

std::optional<ProxyUri> parse_proxy_uri(std::string_view value, std::string* reason)
{
    const auto separator = value.find("://");
    const std::string scheme =
        separator == std::string_view::npos ? "http" : to_ascii_lower(value.substr(0, separator));
    const std::string_view rest = separator == std::string_view::npos ? value : value.substr(separator + 3);
    const ProxyScheme* known = nullptr;
    for (const auto& candidate : proxy_schemes) {
        if (candidate.name == scheme)
            known = &candidate;
    }
    if (!known) {
        *reason = "\"" + scheme + "\" is not a proxy scheme (http, https, socks4, socks4a, socks5, socks5h)";
        return std::nullopt;
    }
    // Parsed under a scheme of no special meaning, so that a port the input
    // gives is kept even when it is the scheme's usual one.
    const auto url = url::parse("proxy://" + std::string(rest));
    if (!url || url->host_kind() == url::Url::HostKind::None || url->host_kind() == url::Url::HostKind::Empty) {
        *reason = "not a proxy address" + (url ? std::string() : " (" + url.error().message + ")");
        return std::nullopt;
    }
    if (url->port_number() == 0) {
        *reason = "port 0 is no proxy's";
        return std::nullopt;
    }
    const std::string host = to_ascii_lower(url->hostname());
    const std::string port = std::to_string(url->port_number().value_or(known->default_port));
    std::string credentials;
    // A password without a user name still counts as credentials and keeps its colon, as ":p@".
    if (!url->username().empty() || !url->password().empty()) {
        credentials = std::string(url->username());
        if (!url->password().empty())
            credentials += ":" + std::string(url->password());
        credentials += "@";
    }
    const std::string engine_scheme(known->engine);
    return ProxyUri{engine_scheme + "://" + credentials + host + ":" + port, engine_scheme + "://" + host + ":" + port};
}

std::string proxy_shown(std::string_view uri)
{
    const auto authority = uri.find("://");
    const auto at = uri.rfind('@');
    if (authority == std::string_view::npos || at == std::string_view::npos || at < authority)
        return std::string(uri);
    return std::string(uri.substr(0, authority + 3)) + std::string(uri.substr(at + 1));
}

std::string proxy_host_port(std::string_view uri)
{
    const std::string shown = proxy_shown(uri);
    const auto authority = shown.find("://");
    return authority == std::string::npos ? shown : shown.substr(authority + 3);
}

// The scheme's own entry wins over the default. Names are compared exactly, so `scheme` has to be
// in lower case.
std::string proxy_for_scheme(const ProxySettings& settings, std::string_view scheme)
{
    if (settings.mode != ProxySettings::Mode::Custom)
        return {};
    for (const auto& [name, uri] : settings.scheme_proxies) {
        if (name == scheme)
            return uri;
    }
    return settings.default_proxy;
}

std::vector<std::string> parse_no_proxy(std::string_view value, std::vector<std::string>* rejected)
{
    std::vector<std::string> entries;
    std::size_t start = 0;
    while (start < value.size()) {
        auto end = value.find_first_of(", \t", start);
        if (end == std::string_view::npos)
            end = value.size();
        const std::string_view entry = value.substr(start, end - start);
        start = end + 1;
        if (entry.empty())
            continue;
        // Wins over everything around it: entries gathered so far are dropped and later ones are
        // not read, so the result is exactly {"*"}. Names already put in `rejected` stay there.
        if (entry == "*")
            return {"*"};
        if (auto normal = no_proxy_entry(std::string(entry)))
            entries.push_back(std::move(*normal));
        else if (rejected)
            rejected->emplace_back(entry);
    }
    return entries;
}

ProxySettings read_proxy_environment(const EnvironmentLookup& lookup)
{
    ProxySettings settings;
    bool any = false;
    // The usable proxy a pair of variables names, or nothing.
    auto read = [&](std::string_view lower, std::string_view upper) -> std::optional<std::string> {
        std::string name;
        const auto value = first_set(lookup, lower, upper, &name);
        if (!value)
            return std::nullopt;
        // Set before the value is parsed, so a non-empty value counts even when it is refused
        // below. If none of the three pairs has one, the mode stays System and no_proxy is not
        // read.
        any = true;
        std::string reason;
        auto proxy = parse_proxy_uri(*value, &reason);
        if (!proxy) {
            settings.warnings.push_back("ignoring " + name + ": " + reason);
            return std::nullopt;
        }
        return proxy->uri;
    };
    const auto https = read("https_proxy", "HTTPS_PROXY");
    const auto http = read("http_proxy", "HTTP_PROXY");
    const auto all = read("all_proxy", "ALL_PROXY");
    if (!any)
        return settings;

    std::string no_proxy_name;
    if (const auto no_proxy = first_set(lookup, "no_proxy", "NO_PROXY", &no_proxy_name)) {
        std::vector<std::string> rejected;
        settings.ignore_hosts = parse_no_proxy(*no_proxy, &rejected);
        for (const auto& entry : rejected)
            settings.warnings.push_back("ignoring \"" + entry + "\" in " + no_proxy_name +
                                        ": not a host, domain or IP address");
    }
    // Bypassing every host and having no usable proxy both come to Direct, where a bypass list has
    // nothing left to bypass.
    if (settings.ignore_hosts == std::vector<std::string>{"*"} || (!https && !http && !all)) {
        settings.mode = ProxySettings::Mode::Direct;
        settings.ignore_hosts.clear();
        return settings;
    }
    settings.mode = ProxySettings::Mode::Custom;
    if (all)
        settings.default_proxy = *all;
    // An https address falls back on http_proxy only after all_proxy: many
    // users set http_proxy alone and mean every address.
    const auto for_https = https ? https : (all ? std::nullopt : http);
    // With all_proxy set and https_proxy not, no https entry is written and default_proxy serves
    // it: for all_proxy=A and http_proxy=B, https goes to A and http to B. With http_proxy=B
    // alone, both go to B.
    if (for_https) {
        settings.scheme_proxies.emplace_back("https", *for_https);
        settings.scheme_proxies.emplace_back("wss", *for_https);
    }
    if (http) {
        settings.scheme_proxies.emplace_back("http", *http);
        settings.scheme_proxies.emplace_back("ws", *http);
    }
    return settings;
}

std::optional<ProxySettings> desktop_proxy_settings(const DesktopProxy& desktop)
{
    ProxySettings settings;
    if (desktop.mode == "auto") {
        settings.mode = ProxySettings::Mode::System;
        return settings;
    }
    if (desktop.mode != "manual")
        return std::nullopt;
    auto proxy_of = [](std::string_view scheme, const DesktopProxy::Server& server, std::string credentials = {}) {
        std::string reason;
        // Which proxy a host and port name; the credentials go in after the
        // scheme.
        if (server.host.empty() || server.port <= 0 || server.port > 65535)
            return std::optional<std::string>();
        // A bare IPv6 address needs brackets, or its own colons would run into the one before the
        // port.
        const std::string host = server.host.find(':') != std::string::npos && !server.host.starts_with('[')
            ? "[" + server.host + "]"
            : server.host;
        auto proxy = parse_proxy_uri(std::string(scheme) + "://" + host + ":" + std::to_string(server.port), &reason);
        if (!proxy)
            return std::optional<std::string>();
        if (!credentials.empty())
            return std::optional(std::string(scheme) + "://" + credentials + "@" +
                                 proxy->uri.substr(scheme.size() + 3));
        return std::optional(proxy->uri);
    };
    std::string credentials;
    // A password without a user name is not sent. Encoding each half keeps a ':' or '@' inside it
    // from being read as a separator.
    if (desktop.http_authentication && !desktop.http_user.empty())
        credentials = percent_encode_userinfo(desktop.http_user) + ":" + percent_encode_userinfo(desktop.http_password);
    const auto http = proxy_of("http", desktop.http, credentials);
    // The desktop's "secure" proxy is one that takes CONNECT, spoken in plain
    // HTTP; without one, https goes through the http proxy.
    auto https = proxy_of("http", desktop.https);
    // The fallback brings the http proxy's credentials along; a secure proxy of its own is given
    // none.
    if (!https)
        https = http;
    const auto socks = proxy_of("socks5", desktop.socks);
    // Manual mode without a usable server is still an answer, Direct, and not the empty result
    // that stands for no desktop setting.
    if (!http && !https && !socks) {
        settings.mode = ProxySettings::Mode::Direct;
        return settings;
    }
    settings.mode = ProxySettings::Mode::Custom;
    if (socks)
        settings.default_proxy = *socks;
    if (https) {
        settings.scheme_proxies.emplace_back("https", *https);
        settings.scheme_proxies.emplace_back("wss", *https);
    }
    if (http) {
        settings.scheme_proxies.emplace_back("http", *http);
        settings.scheme_proxies.emplace_back("ws", *http);
    }
    for (const auto& entry : desktop.ignore_hosts) {
        std::vector<std::string> rejected;
        // One desktop entry may hold several hosts parted by commas or blanks, hence a list for
        // each.
        for (auto& host : parse_no_proxy(entry, &rejected))
            settings.ignore_hosts.push_back(std::move(host));
        for (const auto& bad : rejected)
            settings.warnings.push_back("ignoring \"" + bad + "\" in the desktop's ignored hosts");
    }
    // Here "*" may stand beside hosts from other entries, so it is searched for. The new value is
    // built before it is assigned, which lets the warnings outlive the rest.
    if (std::find(settings.ignore_hosts.begin(), settings.ignore_hosts.end(), "*") != settings.ignore_hosts.end())
        settings = ProxySettings{ProxySettings::Mode::Direct, {}, {}, {}, std::move(settings.warnings)};
    return settings;
}

}  // namespace orvek::shell
