// The proxy variables and the desktop's proxy settings, read into the
// engine's explicit proxy settings.
#include <gtest/gtest.h>

#include <map>
#include <string>
#include <vector>

#include "shell/defaults/network/proxy_rules.h"

namespace {

using orvek::shell::DesktopProxy;
using orvek::shell::ProxySettings;
using Mode = ProxySettings::Mode;
using Schemes = std::vector<std::pair<std::string, std::string>>;
using Strings = std::vector<std::string>;

ProxySettings read(const std::map<std::string, std::string>& variables)
{
    return orvek::shell::read_proxy_environment([&](std::string_view name) -> std::optional<std::string> {
        const auto found = variables.find(std::string(name));
        if (found == variables.end())
            return std::nullopt;
        return found->second;
    });
}

Schemes https_and_http(const std::string& https, const std::string& http)
{
    Schemes schemes;
    if (!https.empty())
        schemes = {{"https", https}, {"wss", https}};
    if (!http.empty()) {
        schemes.emplace_back("http", http);
        schemes.emplace_back("ws", http);
    }
    return schemes;
}

struct PrecedenceCase {
    const char* name;
    std::map<std::string, std::string> variables;
    std::string default_proxy;
    Schemes schemes;
};

TEST(ProxyEnvironment, TakesEachVariableInCurlsOrderLowerCaseFirst)
{
    const std::string a = "http://a.test:3128", b = "socks5://b.test:1080", c = "http://c.test:8080";
    const PrecedenceCase cases[] = {
        {"https_proxy alone", {{"https_proxy", "a.test:3128"}}, "", https_and_http(a, "")},
        {"HTTPS_PROXY alone", {{"HTTPS_PROXY", "http://a.test:3128"}}, "", https_and_http(a, "")},
        {"lower case before upper",
         {{"https_proxy", "a.test:3128"}, {"HTTPS_PROXY", "c.test:8080"}},
         "",
         https_and_http(a, "")},
        {"an empty lower case is unset",
         {{"https_proxy", ""}, {"HTTPS_PROXY", "c.test:8080"}},
         "",
         https_and_http(c, "")},
        {"all_proxy alone", {{"all_proxy", "socks5://b.test"}}, b, {}},
        {"ALL_PROXY alone", {{"ALL_PROXY", "SOCKS5://B.test:1080"}}, b, {}},
        {"https_proxy before all_proxy",
         {{"https_proxy", "a.test:3128"}, {"all_proxy", "socks5://b.test"}},
         b,
         https_and_http(a, "")},
        {"http_proxy alone serves https too", {{"http_proxy", "c.test:8080"}}, "", https_and_http(c, c)},
        {"HTTP_PROXY alone", {{"HTTP_PROXY", "c.test:8080"}}, "", https_and_http(c, c)},
        {"all_proxy before http_proxy for https",
         {{"http_proxy", "c.test:8080"}, {"all_proxy", "socks5://b.test"}},
         b,
         https_and_http("", c)},
        {"all three",
         {{"https_proxy", "a.test:3128"}, {"http_proxy", "c.test:8080"}, {"all_proxy", "socks5://b.test"}},
         b,
         https_and_http(a, c)},
    };
    for (const auto& test : cases) {
        const auto settings = read(test.variables);
        EXPECT_EQ(settings.mode, Mode::Custom) << test.name;
        EXPECT_EQ(settings.default_proxy, test.default_proxy) << test.name;
        EXPECT_EQ(settings.scheme_proxies, test.schemes) << test.name;
        EXPECT_TRUE(settings.warnings.empty()) << test.name;
    }
}

TEST(ProxyEnvironment, NothingSetLeavesTheEnginesDefault)
{
    EXPECT_EQ(read({}), ProxySettings{});
    EXPECT_EQ(read({{"no_proxy", "example.com"}}).mode, Mode::System);
    EXPECT_EQ(read({{"https_proxy", ""}, {"HTTPS_PROXY", ""}}).mode, Mode::System);
}

TEST(ProxyUri, SchemesPortsAndCredentials)
{
    const struct {
        const char* value;
        const char* uri;  // null: refused
        const char* shown;
    } cases[] = {
        {"proxy.test", "http://proxy.test:1080", "http://proxy.test:1080"},
        {"proxy.test:3128", "http://proxy.test:3128", "http://proxy.test:3128"},
        {"http://proxy.test:80", "http://proxy.test:80", "http://proxy.test:80"},
        {"http://proxy.test/", "http://proxy.test:1080", "http://proxy.test:1080"},
        {"HTTP://Proxy.TEST:3128", "http://proxy.test:3128", "http://proxy.test:3128"},
        {"https://proxy.test", "https://proxy.test:443", "https://proxy.test:443"},
        {"socks4://10.0.0.1:1080", "socks4://10.0.0.1:1080", "socks4://10.0.0.1:1080"},
        {"socks4a://proxy.test", "socks4a://proxy.test:1080", "socks4a://proxy.test:1080"},
        {"socks5://[::1]:9050", "socks5://[::1]:9050", "socks5://[::1]:9050"},
        {"socks5h://proxy.test:9050", "socks5://proxy.test:9050", "socks5://proxy.test:9050"},
        {"http://user:s%40cret@proxy.test:3128", "http://user:s%40cret@proxy.test:3128", "http://proxy.test:3128"},
        {"http://user@proxy.test:3128", "http://user@proxy.test:3128", "http://proxy.test:3128"},
        {"ftp://proxy.test:21", nullptr, nullptr},
        {"socks://proxy.test", nullptr, nullptr},
        {"http://", nullptr, nullptr},
        {"http://proxy.test:99999", nullptr, nullptr},
        {"http://proxy.test:0", nullptr, nullptr},
        {"http://pro xy.test", nullptr, nullptr},
    };
    for (const auto& test : cases) {
        std::string reason;
        const auto proxy = orvek::shell::parse_proxy_uri(test.value, &reason);
        if (!test.uri) {
            EXPECT_FALSE(proxy) << test.value;
            EXPECT_FALSE(reason.empty()) << test.value;
            continue;
        }
        ASSERT_TRUE(proxy) << test.value << ": " << reason;
        EXPECT_EQ(proxy->uri, test.uri) << test.value;
        EXPECT_EQ(proxy->shown, test.shown) << test.value;
        EXPECT_EQ(orvek::shell::proxy_shown(proxy->uri), test.shown) << test.value;
    }
}

TEST(ProxyEnvironment, AnUnusableValueIsNamedWithoutItsPasswordAndLeftOut)
{
    const auto settings =
        read({{"https_proxy", "ftp://user:hunter2@proxy.test:21"}, {"all_proxy", "socks5h://b.test"}});
    EXPECT_EQ(settings.mode, Mode::Custom);
    EXPECT_EQ(settings.default_proxy, "socks5://b.test:1080");
    EXPECT_TRUE(settings.scheme_proxies.empty());
    ASSERT_EQ(settings.warnings.size(), 1u);
    EXPECT_NE(settings.warnings[0].find("https_proxy"), std::string::npos) << settings.warnings[0];
    EXPECT_EQ(settings.warnings[0].find("hunter2"), std::string::npos) << settings.warnings[0];

    // Nothing usable at all: no proxy, rather than whatever the engine's
    // default would make of the same variables.
    const auto bad = read({{"HTTPS_PROXY", "gopher://x"}});
    EXPECT_EQ(bad.mode, Mode::Direct);
    EXPECT_EQ(bad.warnings.size(), 1u);
}

TEST(NoProxy, HostsDomainsPortsAndAddresses)
{
    const struct {
        const char* value;
        Strings entries;
        Strings rejected;
    } cases[] = {
        {"panel.orvek.ir", {"panel.orvek.ir"}, {}},
        {".orvek.ir", {"orvek.ir"}, {}},
        {"*.orvek.ir", {"orvek.ir"}, {}},
        {"Panel.Orvek.IR:8443", {"panel.orvek.ir:8443"}, {}},
        {"localhost, 127.0.0.1,::1", {"localhost", "127.0.0.1", "::1"}, {}},
        {"10.0.0.0/8 192.168.1.0/24", {"10.0.0.0/8", "192.168.1.0/24"}, {}},
        {"fe80::/10,[::1]:443,[2001:db8::1]", {"fe80::/10", "[::1]:443", "2001:db8::1"}, {}},
        {" a.test ,, b.test\t", {"a.test", "b.test"}, {}},
        {"*", {"*"}, {}},
        {"a.test,*", {"*"}, {}},
        {"a.test:http, 10.0.0.0/33, [::1, b c, http://x.test",
         {"b", "c"},
         {"a.test:http", "10.0.0.0/33", "[::1", "http://x.test"}},
    };
    for (const auto& test : cases) {
        Strings rejected;
        EXPECT_EQ(orvek::shell::parse_no_proxy(test.value, &rejected), test.entries) << test.value;
        EXPECT_EQ(rejected, test.rejected) << test.value;
    }
}

TEST(ProxyEnvironment, NoProxyGoesWithTheProxiesAndStarMeansNone)
{
    const auto settings = read({{"https_proxy", "a.test:3128"}, {"NO_PROXY", "panel.orvek.ir,bad/entry"}});
    EXPECT_EQ(settings.ignore_hosts, (Strings{"panel.orvek.ir"}));
    ASSERT_EQ(settings.warnings.size(), 1u);
    EXPECT_NE(settings.warnings[0].find("NO_PROXY"), std::string::npos);

    EXPECT_EQ(read({{"no_proxy", "a.test"}, {"NO_PROXY", "b.test"}, {"all_proxy", "socks5://b.test"}}).ignore_hosts,
              (Strings{"a.test"}));
    const auto none = read({{"all_proxy", "socks5://b.test"}, {"no_proxy", "*"}});
    EXPECT_EQ(none.mode, Mode::Direct);
    EXPECT_TRUE(none.ignore_hosts.empty());
}

TEST(DesktopProxy, ManualSettingsBecomeTheEnginesAndNoneLeavesThemToTheVariables)
{
    DesktopProxy desktop;
    desktop.mode = "none";
    desktop.http = {"127.0.0.1", 3128};
    EXPECT_FALSE(orvek::shell::desktop_proxy_settings(desktop));

    desktop.mode = "manual";
    desktop.ignore_hosts = {"localhost", "127.0.0.0/8", "::1", "*.corp.test", "bad/host"};
    auto settings = orvek::shell::desktop_proxy_settings(desktop);
    ASSERT_TRUE(settings);
    EXPECT_EQ(settings->mode, Mode::Custom);
    EXPECT_EQ(settings->scheme_proxies, https_and_http("http://127.0.0.1:3128", "http://127.0.0.1:3128"));
    EXPECT_EQ(settings->ignore_hosts, (Strings{"localhost", "127.0.0.0/8", "::1", "corp.test"}));
    EXPECT_EQ(settings->warnings.size(), 1u);

    desktop.ignore_hosts.clear();
    desktop.https = {"secure.test", 8443};
    desktop.socks = {"::1", 9050};
    desktop.http_authentication = true;
    desktop.http_user = "me";
    desktop.http_password = "p@ss word";
    settings = orvek::shell::desktop_proxy_settings(desktop);
    ASSERT_TRUE(settings);
    EXPECT_EQ(settings->default_proxy, "socks5://[::1]:9050");
    EXPECT_EQ(settings->scheme_proxies,
              https_and_http("http://secure.test:8443", "http://me:p%40ss%20word@127.0.0.1:3128"));

    desktop = DesktopProxy{};
    desktop.mode = "manual";
    EXPECT_EQ(orvek::shell::desktop_proxy_settings(desktop)->mode, Mode::Direct);
    desktop.mode = "auto";
    desktop.autoconfig_url = "http://wpad.test/proxy.pac";
    EXPECT_EQ(orvek::shell::desktop_proxy_settings(desktop)->mode, Mode::System);
}

TEST(ProxyForScheme, NamesTheProxyAnAddressGoesThrough)
{
    EXPECT_EQ(orvek::shell::proxy_host_port("http://u:p@127.0.0.1:3128"), "127.0.0.1:3128");
    EXPECT_EQ(orvek::shell::proxy_host_port("socks5://[::1]:1080"), "[::1]:1080");

    const auto settings = read({{"https_proxy", "a.test:3128"}, {"all_proxy", "socks5://b.test"}});
    EXPECT_EQ(orvek::shell::proxy_for_scheme(settings, "https"), "http://a.test:3128");
    EXPECT_EQ(orvek::shell::proxy_for_scheme(settings, "http"), "socks5://b.test:1080");
    EXPECT_EQ(orvek::shell::proxy_for_scheme(ProxySettings{}, "https"), "");
}

}  // namespace
