// What the rest of the program relies on from the URL parser: the panel URL
// setting is accepted or refused with a readable reason, and the origins of
// calling pages compare the way the access rules need. The conformance
// runner (wpt_runner.cpp) covers the URL Standard's cases at large.

#include <gtest/gtest.h>

#include <optional>
#include <ostream>
#include <string>
#include <string_view>

#include "url/url.h"

namespace {

using orvek::url::Origin;
using orvek::url::parse;
using orvek::url::Url;

constexpr std::string_view panel_url = "https://panel.orvek.ir/app/rirazozevara?standalone=1";

Url parse_ok(std::string_view input, const Url* base = nullptr)
{
    auto result = parse(input, base);
    EXPECT_TRUE(result.ok()) << "\"" << input << "\" failed: " << (result.ok() ? "" : result.error().message);
    if (!result.ok()) {
        return parse("invalid:").value();
    }
    return std::move(result).value();
}

Origin origin_of(std::string_view input)
{
    return parse_ok(input).origin();
}

struct FailureCase {
    std::string_view input;
    std::string_view reason;
};

void PrintTo(const FailureCase& c, std::ostream* out)
{
    *out << '"' << c.input << '"';
}

class RefusedInput : public testing::TestWithParam<FailureCase> {};

// The program prints the reason after "invalid ORVEK_PANEL_URL: ", so each
// kind of fault must name itself.
TEST_P(RefusedInput, FailsWithItsReason)
{
    const auto result = parse(GetParam().input);
    ASSERT_FALSE(result.ok()) << "parsed to " << result->href();
    EXPECT_EQ(result.error().message, GetParam().reason);
}

INSTANTIATE_TEST_SUITE_P(Reasons, RefusedInput,
                         testing::Values(FailureCase{"http", "missing scheme"},
                                         FailureCase{"httpfoo", "missing scheme"}, FailureCase{"", "missing scheme"},
                                         FailureCase{"//panel.orvek.ir/", "missing scheme"},
                                         FailureCase{"https://", "missing host"},
                                         FailureCase{"https://user@/app", "missing host"},
                                         FailureCase{"https://:443/", "missing host"},
                                         FailureCase{"https://panel orvek.ir/", "invalid host"},
                                         FailureCase{"https://panel%2forvek.ir/", "invalid host"},
                                         FailureCase{"https://a\xe2\x92\x88.ir/", "invalid host"},
                                         // ICU 72 accepts this one; the parser applies the newer
                                         // UTS #46 rule against a label that decodes to "xn--".
                                         FailureCase{"https://xn--xn--zca-hia.b\xc3\xbc"
                                                     "cher.ir/",
                                                     "invalid host"},
                                         FailureCase{"https://panel.orvek.ir:65536/", "invalid port"},
                                         FailureCase{"https://panel.orvek.ir:44x/", "invalid port"},
                                         FailureCase{"https://[::1/", "invalid IPv6 address"},
                                         FailureCase{"https://[1:2:3:4:5:6:7:8:9]/", "invalid IPv6 address"},
                                         FailureCase{"https://1.2.3.256/", "invalid IPv4 address"},
                                         FailureCase{"https://panel.09/", "invalid IPv4 address"}));

TEST(Parse, LowerCasesSchemeAndHostButNotPath)
{
    const Url url = parse_ok("HTTPS://PANEL.Orvek.IR/App?Q=1");
    EXPECT_EQ(url.href(), "https://panel.orvek.ir/App?Q=1");
    EXPECT_EQ(url.scheme(), "https");
    EXPECT_EQ(url.protocol(), "https:");
    EXPECT_EQ(url.hostname(), "panel.orvek.ir");
    EXPECT_EQ(url.pathname(), "/App");
    EXPECT_TRUE(url.is_special());
    EXPECT_EQ(url.host_kind(), Url::HostKind::Domain);
}

TEST(Parse, ThePanelUrlKeepsItsPathAndQuery)
{
    const Url url = parse_ok(panel_url);
    EXPECT_EQ(url.href(), panel_url);
    EXPECT_EQ(url.pathname(), "/app/rirazozevara");
    EXPECT_EQ(url.search(), "?standalone=1");
    EXPECT_EQ(url.hash(), "");
    EXPECT_EQ(url.origin().serialize(), "https://panel.orvek.ir");
}

TEST(Parse, EveryComponentOfAFullUrl)
{
    const Url url = parse_ok("https://us er:pa:ss@Panel.orvek.ir:8443/a/./b/%2E%2e/c?x=1&y='#frag ment");
    EXPECT_EQ(url.href(), "https://us%20er:pa%3Ass@panel.orvek.ir:8443/a/c?x=1&y=%27#frag%20ment");
    EXPECT_EQ(url.username(), "us%20er");
    EXPECT_EQ(url.password(), "pa%3Ass");
    EXPECT_EQ(url.host(), "panel.orvek.ir:8443");
    EXPECT_EQ(url.hostname(), "panel.orvek.ir");
    EXPECT_EQ(url.port(), "8443");
    EXPECT_EQ(url.port_number(), 8443);
    EXPECT_EQ(url.pathname(), "/a/c");
    EXPECT_EQ(url.search(), "?x=1&y=%27");
    EXPECT_EQ(url.hash(), "#frag%20ment");
}

TEST(Parse, EmptyQueryAndFragmentStayInTheHrefOnly)
{
    const Url url = parse_ok("https://panel.orvek.ir/app?#");
    EXPECT_EQ(url.href(), "https://panel.orvek.ir/app?#");
    EXPECT_EQ(url.search(), "");
    EXPECT_EQ(url.hash(), "");
}

// The leading and trailing strip, the tab and newline removal, and (this
// parser's own input rule) ill-formed UTF-8 read as U+FFFD per sequence, the
// way a browser's decoder reads it.
TEST(Parse, CleansItsInput)
{
    struct Case {
        std::string_view input;
        std::string_view href;
    };
    const Case cases[] = {
        {" \x01 https://panel.orvek.ir/app \x1f ", "https://panel.orvek.ir/app"},
        {"ht\ttps://pan\nel.orvek.ir/a\rpp", "https://panel.orvek.ir/app"},
        {"https://panel.orvek.ir/\xff", "https://panel.orvek.ir/%EF%BF%BD"},
        {"https://panel.orvek.ir/\xe2\x82", "https://panel.orvek.ir/%EF%BF%BD"},
        {"https://panel.orvek.ir/\xed\xa0\x80", "https://panel.orvek.ir/%EF%BF%BD%EF%BF%BD%EF%BF%BD"},
        {"https://panel.orvek.ir/\xc3\xa9\t", "https://panel.orvek.ir/%C3%A9"},
    };
    for (const auto& [input, href] : cases) {
        EXPECT_EQ(parse_ok(input).href(), href) << "input \"" << input << "\"";
    }
}

TEST(Parse, HostForms)
{
    struct Case {
        std::string_view input;
        std::string_view hostname;
        Url::HostKind kind;
    };
    const Case cases[] = {
        {"https://PANEL.ORVEK.IR/", "panel.orvek.ir", Url::HostKind::Domain},
        {"https://panel.orvek.ir./", "panel.orvek.ir.", Url::HostKind::Domain},
        {"https://b\xc3\xbc"
         "cher.orvek.ir/",
         "xn--bcher-kva.orvek.ir", Url::HostKind::Domain},
        {"https://B\xc3\x9c"
         "CHER.orvek.ir/",
         "xn--bcher-kva.orvek.ir", Url::HostKind::Domain},
        {"https://XN--BCHER-KVA.orvek.ir/", "xn--bcher-kva.orvek.ir", Url::HostKind::Domain},
        {"https://%62%C3%BC"
         "cher.orvek.ir/",
         "xn--bcher-kva.orvek.ir", Url::HostKind::Domain},
        {"https://\xef\xbd\x90\xef\xbd\x81nel.orvek.ir/", "panel.orvek.ir", Url::HostKind::Domain},
        {"https://0x7f.1/", "127.0.0.1", Url::HostKind::Ipv4},
        {"https://2130706433/", "127.0.0.1", Url::HostKind::Ipv4},
        {"https://[0:0:0:0:0:ffff:7f00:1]/", "[::ffff:7f00:1]", Url::HostKind::Ipv6},
        {"ssh://Panel.Orvek.IR/", "Panel.Orvek.IR", Url::HostKind::Opaque},
        {"file://localhost/etc", "", Url::HostKind::Empty},
        {"about:blank", "", Url::HostKind::None},
    };
    for (const auto& [input, hostname, kind] : cases) {
        const Url url = parse_ok(input);
        EXPECT_EQ(url.hostname(), hostname) << "input \"" << input << "\"";
        EXPECT_EQ(url.host_kind(), kind) << "input \"" << input << "\"";
    }
}

TEST(Parse, ResolvesAgainstThePanelUrl)
{
    const Url base = parse_ok(panel_url);
    struct Case {
        std::string_view input;
        std::string_view href;
    };
    const Case cases[] = {
        {"index.html", "https://panel.orvek.ir/app/index.html"},
        {"../../../x", "https://panel.orvek.ir/x"},
        {"?standalone=0", "https://panel.orvek.ir/app/rirazozevara?standalone=0"},
        {"#top", "https://panel.orvek.ir/app/rirazozevara?standalone=1#top"},
        {"", "https://panel.orvek.ir/app/rirazozevara?standalone=1"},
        {"//cdn.orvek.ir/a.js", "https://cdn.orvek.ir/a.js"},
        {"\\\\cdn.orvek.ir\\a.js", "https://cdn.orvek.ir/a.js"},
        {"https:a.js", "https://panel.orvek.ir/app/a.js"},
        {"http:a.js", "http://a.js/"},
    };
    for (const auto& [input, href] : cases) {
        EXPECT_EQ(parse_ok(input, &base).href(), href) << "input \"" << input << "\"";
    }
}

TEST(DefaultPort, OfEachScheme)
{
    EXPECT_EQ(orvek::url::default_port("http"), 80);
    EXPECT_EQ(orvek::url::default_port("https"), 443);
    EXPECT_EQ(orvek::url::default_port("ws"), 80);
    EXPECT_EQ(orvek::url::default_port("wss"), 443);
    EXPECT_EQ(orvek::url::default_port("ftp"), 21);
    EXPECT_EQ(orvek::url::default_port("file"), std::nullopt);
    EXPECT_EQ(orvek::url::default_port("HTTPS"), std::nullopt);
}

TEST(Origin, AnExplicitDefaultPortIsTheSameOrigin)
{
    const Origin plain = origin_of("https://panel.orvek.ir/app");
    const Origin explicit_port = origin_of("https://panel.orvek.ir:443/other?x");
    EXPECT_TRUE(plain.same_origin(explicit_port));
    EXPECT_EQ(explicit_port.serialize(), "https://panel.orvek.ir");
    EXPECT_EQ(explicit_port.port(), std::nullopt);
    EXPECT_EQ(explicit_port.effective_port(), 443);
    EXPECT_EQ(explicit_port.scheme(), "https");
    EXPECT_EQ(explicit_port.host(), "panel.orvek.ir");
    EXPECT_FALSE(explicit_port.is_opaque());
}

TEST(Origin, DiffersBySchemeHostAndPort)
{
    const Origin panel = origin_of("https://panel.orvek.ir/");
    const std::string_view others[] = {
        "http://panel.orvek.ir/",   "wss://panel.orvek.ir/",        "https://panel.orvek.ir:8443/",
        "https://panel.orvek.ir./", "https://evil-panel.orvek.ir/", "https://panel.orvek.ir.evil.ir/",
        "https://orvek.ir/",
    };
    for (std::string_view other : others) {
        EXPECT_FALSE(panel.same_origin(origin_of(other))) << other;
    }
    const Origin other_port = origin_of("https://panel.orvek.ir:8443/");
    EXPECT_EQ(other_port.port(), 8443);
    EXPECT_EQ(other_port.effective_port(), 8443);
    EXPECT_EQ(other_port.serialize(), "https://panel.orvek.ir:8443");
    // Case and IDN spelling do not make a different origin.
    EXPECT_TRUE(origin_of("https://B\xc3\xbc"
                          "cher.orvek.ir/")
                    .same_origin(origin_of("https://xn--bcher-kva.orvek.ir/")));
    EXPECT_TRUE(panel.same_origin(origin_of("HTTPS://Panel.Orvek.IR")));
}

TEST(Origin, OpaqueOriginsEqualOnlyThemselves)
{
    for (std::string_view input : {"file:///etc/passwd", "data:text/html,hi", "about:blank", "ssh://panel.orvek.ir/",
                                   "blob:ftp://panel.orvek.ir/x", "blob:not a url"}) {
        const Url url = parse_ok(input);
        const Origin origin = url.origin();
        EXPECT_TRUE(origin.is_opaque()) << input;
        EXPECT_EQ(origin.serialize(), "null") << input;
        EXPECT_EQ(origin.scheme(), "") << input;
        EXPECT_EQ(origin.effective_port(), std::nullopt) << input;
        const Origin copy = origin;  // NOLINT(performance-unnecessary-copy-initialization)
        EXPECT_TRUE(copy.same_origin(origin)) << input;
        // Each time a URL's origin is taken, a new opaque origin results.
        EXPECT_FALSE(url.origin().same_origin(origin)) << input;
        EXPECT_FALSE(origin.same_origin(origin_of("https://panel.orvek.ir/"))) << input;
        EXPECT_FALSE(origin_of("https://panel.orvek.ir/").same_origin(origin)) << input;
    }
    EXPECT_FALSE(Origin().same_origin(Origin()));
}

TEST(Origin, OfABlobUrlIsThatOfItsHttpUrl)
{
    const Origin blob = origin_of("blob:https://panel.orvek.ir/5f8c-11ee");
    EXPECT_FALSE(blob.is_opaque());
    EXPECT_TRUE(blob.same_origin(origin_of("https://panel.orvek.ir/")));
    EXPECT_EQ(origin_of("blob:http://panel.orvek.ir:8080/x").serialize(), "http://panel.orvek.ir:8080");
}

TEST(Origin, MadeFromATupleDropsTheDefaultPort)
{
    const Origin made = Origin::make_tuple("https", "panel.orvek.ir", 443);
    EXPECT_EQ(made.port(), std::nullopt);
    EXPECT_TRUE(made.same_origin(origin_of("https://panel.orvek.ir/")));
    EXPECT_EQ(Origin::make_tuple("http", "a.ir", 8080).serialize(), "http://a.ir:8080");
}

}  // namespace
