// Which proxy the engine's network session uses: read from the variables a
// Linux user sets for every program (http_proxy and the rest, the way curl
// reads them) or from the desktop's proxy settings, into the form the
// engine's explicit proxy settings take. Plain text in, plain values out, so
// that every form of every variable is tested without a display.
#pragma once

#include <cstdint>
#include <functional>
#include <optional>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

namespace orvek::shell {

struct ProxySettings {
    enum class Mode {
        System,  // nothing was set: the engine's own default stays
        Direct,  // no proxy at all
        Custom,  // the proxies below
    };
    Mode mode = Mode::System;
    // For every scheme without one of its own (all_proxy); may be empty.
    std::string default_proxy;
    // (URI scheme, proxy URI): "https" → "socks5://127.0.0.1:1080".
    std::vector<std::pair<std::string, std::string>> scheme_proxies;
    // Hosts reached without the proxy, in the engine's forms: "example.com"
    // (the domain and its subdomains), "10.0.0.0/8", "[::1]:443".
    std::vector<std::string> ignore_hosts;
    // One line for each setting that cannot be used; never a password.
    std::vector<std::string> warnings;

    bool operator==(const ProxySettings&) const = default;
};

// A variable's value, or nothing when it is not set.
using EnvironmentLookup = std::function<std::optional<std::string>(std::string_view name)>;

// The proxy variables: https_proxy, http_proxy, all_proxy and no_proxy, the
// lower-case name before the upper-case one, an empty value as unset. An
// https address takes https_proxy, then all_proxy, then http_proxy; an http
// address http_proxy, then all_proxy. A value that cannot be used (a bad
// URL, an unknown scheme) is left out with a warning, as if it were unset.
ProxySettings read_proxy_environment(const EnvironmentLookup& lookup);

// The proxy a value names, as the engine takes it ("socks5h://u:p@h" →
// "socks5://u:p@h:1080"), or the reason it cannot be used.
struct ProxyUri {
    std::string uri;  // what the engine gets, credentials included
    std::string shown;  // the same without credentials, for the log and the pages
};
std::optional<ProxyUri> parse_proxy_uri(std::string_view value, std::string* reason);
// A proxy URI of the settings without its credentials.
std::string proxy_shown(std::string_view uri);
// Its host and port alone ("127.0.0.1:3128", "[::1]:1080").
std::string proxy_host_port(std::string_view uri);
// The proxy among the settings that an address of `scheme` goes through,
// or empty (no_proxy aside).
std::string proxy_for_scheme(const ProxySettings& settings, std::string_view scheme);

// The entries of no_proxy in the engine's forms; "*" gives {"*"}. Entries
// that are neither a host, a domain, an IP address or range, each with an
// optional port, are left out and named in `rejected`.
std::vector<std::string> parse_no_proxy(std::string_view value, std::vector<std::string>* rejected);

// The desktop's proxy settings (org.gnome.system.proxy), as read.
struct DesktopProxy {
    std::string mode;  // "none", "manual" or "auto"
    std::string autoconfig_url;
    struct Server {
        std::string host;
        int port = 0;
    };
    Server http, https, socks;
    bool http_authentication = false;
    std::string http_user, http_password;
    std::vector<std::string> ignore_hosts;
};

// The settings the desktop's give, or nothing when the desktop names no
// proxy (mode "none"), so that the variables are read instead. "auto" (a
// proxy auto-configuration script) is left to the engine's default.
std::optional<ProxySettings> desktop_proxy_settings(const DesktopProxy& desktop);

}  // namespace orvek::shell
