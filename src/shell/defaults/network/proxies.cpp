// Proxies from the desktop or the environment, handed to the engine as
// explicit settings. Left to itself the engine asks GLib's default resolver,
// which reads the desktop's settings only under a desktop that calls itself
// GNOME and ignores all_proxy; the explicit settings make every desktop and
// every variable count the same.
#include "shell/defaults/network/proxies.h"

#include <gio/gio.h>

#include <string>
#include <vector>

#include "shell/defaults/network/proxy_rules.h"
#include "shell/gobject_ptr.h"

namespace orvek::shell {

namespace {

constexpr char proxy_schema[] = "org.gnome.system.proxy";
constexpr char secrets_name[] = "org.freedesktop.secrets";

// The desktop's proxy settings, while the program runs: one for the
// process, beside the one context's data manager. Each of the schema's
// children tells of its own changes.
struct DesktopWatch {
    GObjectPtr<GSettings> proxy, http, https, socks;
    GObjectPtr<WebKitWebsiteDataManager> manager;
};

DesktopWatch* desktop_watch = nullptr;
bool secrets_found = false;
ProxySettings applied;  // what the engine has now

// The desktop's settings, where the schema is installed.
GSettings* desktop_proxy_settings_object()
{
    GSettingsSchemaSource* source = g_settings_schema_source_get_default();
    if (!source)
        return nullptr;
    GSettingsSchema* schema = g_settings_schema_source_lookup(source, proxy_schema, TRUE);
    if (!schema)
        return nullptr;
    g_settings_schema_unref(schema);
    return g_settings_new(proxy_schema);
}

DesktopProxy::Server read_server(GSettings* server)
{
    g_autofree char* host = g_settings_get_string(server, "host");
    return {host ? host : "", g_settings_get_int(server, "port")};
}

DesktopProxy read_desktop(const DesktopWatch& watch)
{
    DesktopProxy desktop;
    g_autofree char* mode = g_settings_get_string(watch.proxy.get(), "mode");
    desktop.mode = mode ? mode : "";
    g_autofree char* autoconfig = g_settings_get_string(watch.proxy.get(), "autoconfig-url");
    desktop.autoconfig_url = autoconfig ? autoconfig : "";
    g_auto(GStrv) ignore = g_settings_get_strv(watch.proxy.get(), "ignore-hosts");
    for (char** host = ignore; host && *host; ++host)
        desktop.ignore_hosts.emplace_back(*host);
    desktop.http = read_server(watch.http.get());
    desktop.https = read_server(watch.https.get());
    desktop.socks = read_server(watch.socks.get());
    desktop.http_authentication = g_settings_get_boolean(watch.http.get(), "use-authentication");
    if (desktop.http_authentication) {
        g_autofree char* user = g_settings_get_string(watch.http.get(), "authentication-user");
        g_autofree char* password = g_settings_get_string(watch.http.get(), "authentication-password");
        desktop.http_user = user ? user : "";
        desktop.http_password = password ? password : "";
    }
    return desktop;
}

ProxySettings read_environment()
{
    return read_proxy_environment([](std::string_view name) -> std::optional<std::string> {
        const char* value = g_getenv(std::string(name).c_str());
        return value ? std::optional<std::string>(value) : std::nullopt;
    });
}

std::string describe(const ProxySettings& settings)
{
    std::string text;
    if (!settings.default_proxy.empty())
        text = "every address through " + proxy_shown(settings.default_proxy);
    for (const auto& [scheme, uri] : settings.scheme_proxies) {
        if (scheme == "http" || scheme == "https")
            text += (text.empty() ? "" : ", ") + scheme + " through " + proxy_shown(uri);
    }
    for (const auto& host : settings.ignore_hosts)
        text += (text.empty() ? "" : ", ") + host + " directly";
    return text;
}

void apply(WebKitWebsiteDataManager* manager, const ProxySettings& settings, const char* source)
{
    applied = settings;
    for (const auto& warning : settings.warnings)
        g_warning("%s", warning.c_str());
    switch (settings.mode) {
    case ProxySettings::Mode::System:
        webkit_website_data_manager_set_network_proxy_settings(manager, WEBKIT_NETWORK_PROXY_MODE_DEFAULT, nullptr);
        g_debug("the %s's proxy settings are left to the system's resolver", source);
        return;
    case ProxySettings::Mode::Direct:
        webkit_website_data_manager_set_network_proxy_settings(manager, WEBKIT_NETWORK_PROXY_MODE_NO_PROXY, nullptr);
        g_debug("no proxy, as the %s says", source);
        return;
    case ProxySettings::Mode::Custom:
        break;
    }
    std::vector<const char*> ignore;
    for (const auto& host : settings.ignore_hosts)
        ignore.push_back(host.c_str());
    ignore.push_back(nullptr);
    auto* proxies = webkit_network_proxy_settings_new(
        settings.default_proxy.empty() ? nullptr : settings.default_proxy.c_str(), ignore.data());
    for (const auto& [scheme, uri] : settings.scheme_proxies)
        webkit_network_proxy_settings_add_proxy_for_scheme(proxies, scheme.c_str(), uri.c_str());
    webkit_website_data_manager_set_network_proxy_settings(manager, WEBKIT_NETWORK_PROXY_MODE_CUSTOM, proxies);
    webkit_network_proxy_settings_free(proxies);
    g_debug("proxies from the %s: %s", source, describe(settings).c_str());
}

// The desktop's settings when they name a proxy, else the environment's.
void apply_current(WebKitWebsiteDataManager* manager)
{
    if (desktop_watch) {
        if (auto desktop = desktop_proxy_settings(read_desktop(*desktop_watch))) {
            apply(manager, *desktop, "desktop");
            return;
        }
    }
    apply(manager, read_environment(), "environment");
}

void on_desktop_changed(GSettings*, gchar*, gpointer)
{
    if (desktop_watch)
        apply_current(desktop_watch->manager.get());
}

bool find_secret_service()
{
    g_autoptr(GError) error = nullptr;
    g_autoptr(GDBusConnection) bus = g_bus_get_sync(G_BUS_TYPE_SESSION, nullptr, &error);
    if (!bus)
        return false;
    for (const char* method : {"NameHasOwner", "ListActivatableNames"}) {
        const bool owner = std::string_view(method) == "NameHasOwner";
        g_autoptr(GVariant) reply = g_dbus_connection_call_sync(
            bus, "org.freedesktop.DBus", "/org/freedesktop/DBus", "org.freedesktop.DBus", method,
            owner ? g_variant_new("(s)", secrets_name) : nullptr,
            owner ? G_VARIANT_TYPE("(b)") : G_VARIANT_TYPE("(as)"), G_DBUS_CALL_FLAGS_NONE, 2000, nullptr, nullptr);
        if (!reply)
            continue;
        if (owner) {
            gboolean has_owner = FALSE;
            g_variant_get(reply, "(b)", &has_owner);
            if (has_owner)
                return true;
            continue;
        }
        g_autofree const char** names = nullptr;
        g_variant_get(reply, "(^a&s)", &names);
        for (const char** name = names; name && *name; ++name) {
            if (std::string_view(*name) == secrets_name)
                return true;
        }
    }
    return false;
}

}  // namespace

std::string proxy_serving(std::string_view scheme)
{
    return proxy_host_port(proxy_for_scheme(applied, scheme));
}

GError* name_proxy_in_error(const char* uri, const GError* error)
{
    g_autofree char* scheme = uri ? g_uri_parse_scheme(uri) : nullptr;
    const std::string proxy = proxy_serving(scheme ? scheme : "https");
    const bool proxys = error->domain == G_IO_ERROR &&
        (error->code == G_IO_ERROR_PROXY_FAILED || error->code == G_IO_ERROR_PROXY_AUTH_FAILED ||
         error->code == G_IO_ERROR_PROXY_NEED_AUTH || error->code == G_IO_ERROR_PROXY_NOT_ALLOWED);
    if (proxy.empty() || std::string_view(error->message).find(proxy) != std::string_view::npos)
        return nullptr;
    if (!proxys && !g_str_has_prefix(error->message, "Could not connect to proxy server"))
        return nullptr;
    return g_error_new(error->domain, error->code, "%s (proxy %s)", error->message, proxy.c_str());
}

bool secret_service_available()
{
    return secrets_found;
}

void install_network_defaults(WebKitWebsiteDataManager* manager)
{
    if (!desktop_watch) {
        if (auto* proxy = desktop_proxy_settings_object()) {
            auto child = [proxy](const char* name) {
                return GObjectPtr<GSettings>::adopt(g_settings_get_child(proxy, name));
            };
            desktop_watch = new DesktopWatch{
                GObjectPtr<GSettings>::adopt(proxy), child("http"), child("https"), child("socks"),
                GObjectPtr<WebKitWebsiteDataManager>::adopt(WEBKIT_WEBSITE_DATA_MANAGER(g_object_ref(manager)))};
            for (auto* settings : {desktop_watch->proxy.get(), desktop_watch->http.get(), desktop_watch->https.get(),
                                   desktop_watch->socks.get()})
                g_signal_connect(settings, "changed", G_CALLBACK(on_desktop_changed), nullptr);
        }
    }
    apply_current(manager);

    // The engine keeps a remembered password in the secret service and
    // nowhere else; without one there is nowhere safe to keep it, and the
    // dialog does not offer to.
    secrets_found = find_secret_service();
    webkit_website_data_manager_set_persistent_credential_storage_enabled(manager, secrets_found);
    if (!secrets_found)
        g_debug("no secret service on the session bus: passwords are kept for this session only");
}

}  // namespace orvek::shell
