// The parser's shortcuts and domain to ASCII's against the state machine
// with ICU alone: on the generated mix of everyday URLs, and on inputs that
// stop each shortcut at the point where it must hand over (a byte to encode,
// a dot segment, upper case, a default port, a host that ends in a number in
// another form, credentials). The two must agree on every component and on
// every failure's reason.

#include <gtest/gtest.h>

#include <string>
#include <string_view>

#include "url/parser.h"
#include "url/url.h"
#include "url_mix.h"
#include "url_record.h"

namespace {

using orvek::url::Url;
using orvek::url::detail::DomainShortcut;
using orvek::url::detail::FastPaths;
using orvek::url::detail::parse_with;
using orvek::url::test::describe;

void expect_same(std::string_view input, const Url* base = nullptr)
{
    EXPECT_EQ(describe(parse_with(input, base, FastPaths::On, DomainShortcut::On)),
              describe(parse_with(input, base, FastPaths::Off, DomainShortcut::Off)))
        << "input \"" << input << "\"";
}

TEST(FastPaths, AgreeWithTheStateMachineOnTheMix)
{
    const auto mix = orvek::url::mix::make_mix();
    ASSERT_EQ(mix.size(), 10000u);
    for (const auto& url : mix) {
        expect_same(url.text);
    }
}

// Where each shortcut stops, in the order of the URL's parts. A "." in the
// comment marks what the input tests.
constexpr std::string_view hand_over_inputs[] = {
    // The scheme: only "http://" and "https://" in lower case are taken.
    "http://a/",
    "https://a/",
    "HTTP://a/",
    "http:/a/",
    "http:a",
    "http:\\\\a/",
    "https:",
    "http://",
    "httpx://a/",
    "ws://a/b",
    "ftp://a:21/",
    "file:///c:/x",
    "http:///a/",
    "http:////a",
    "http://\\a/",
    // Hosts: upper case, non-ASCII, escapes, forbidden bytes, nothing.
    "http://EXAMPLE.com/",
    "http://Ex-a_m.ple.COM./",
    "http://b\xC3\xBC"
    "cher.de/",
    "http://ex%61mple.com/",
    "http://a%2eb/",
    "http://a b/",
    "http://a<b/",
    "http://a^b/",
    "http://[::1]/",
    "http://[::1/",
    "http://a]/",
    "http://./",
    "http://../",
    "http://a..b/",
    "http://.a/",
    "http://xn--/",
    "http://xn--a.com/",
    // Hosts that end in a number, and those that only seem to.
    "http://1.2.3.4/",
    "http://1.2.3.4",
    "http://255.255.255.255/",
    "http://256.0.0.1/",
    "http://1.2.3.4./",
    "http://01.2.3.4/",
    "http://0.0.0.0/",
    "http://1.2.3/",
    "http://1.2.3.4.5/",
    "http://0x7f.1/",
    "http://127.1/",
    "http://4294967295/",
    "http://4294967296/",
    "http://a.1/",
    "http://a.0x/",
    "http://a.0xg/",
    "http://a.3com/",
    "http://3com.a/",
    "http://1.2.3.04/",
    "http://1.2.3.4.a/",
    "http://1..2.3/",
    "http://1.2.3.4:8/",
    // Ports: default, leading zeros, empty, too large, not digits, credentials.
    "http://a:80/",
    "https://a:443/",
    "http://a:443/",
    "https://a:80/",
    "http://a:080/",
    "http://a:0/",
    "http://a:/",
    "http://a:",
    "http://a:65535/",
    "http://a:65536/",
    "http://a:123456/",
    "http://a:8x/",
    "http://a:8080",
    "http://a:8080?q",
    "http://a:8080#f",
    "http://a:8080\\p",
    "http://u@a/",
    "http://u:p@a/",
    "http://a:8080@b/",
    "http://a@b@c/",
    "http://:p@a/",
    "http://@a/",
    "http://a:b:c/",
    // Paths: empty, dot segments in every spelling, bytes to encode, "\".
    "http://a",
    "http://a?q",
    "http://a#f",
    "http://a/",
    "http://a//",
    "http://a/b/c",
    "http://a/.",
    "http://a/..",
    "http://a/./b",
    "http://a/../b",
    "http://a/b/..",
    "http://a/b/../",
    "http://a/b/../../..",
    "http://a/%2e/b",
    "http://a/%2E%2e/b",
    "http://a/.%2e",
    "http://a/%2e.",
    "http://a/...",
    "http://a/.b",
    "http://a/..b",
    "http://a/b.",
    "http://a/%2",
    "http://a/%2f",
    "http://a/%zz",
    "http://a/b c",
    "http://a/b\"c",
    "http://a/b<c>",
    "http://a/b^c",
    "http://a/b`c",
    "http://a/b{c}",
    "http://a/b|c",
    "http://a/b\\c",
    "http://a/b\x7F",
    "http://a/\xC3\xA9",
    "http://a/b/c d/e",
    "http://a/b/./c/../d",
    "http://a/C:/x",
    "http://a/b?c/../d",
    // Queries and fragments: bytes to encode, quotes, "#" in the query.
    "http://a/?",
    "http://a/?q=1&r=2",
    "http://a/?q r",
    "http://a/?q'r",
    "http://a/?q\"r",
    "http://a/?q<r>",
    "http://a/?q#f",
    "http://a/?q#f g",
    "http://a/#",
    "http://a/#f`g",
    "http://a/#f#g",
    "http://a/#f?g",
    "http://a/?\xC3\xA9",
    "http://a?q#f",
    "http://a/?q/../r",
    "http://a/b?q?r",
    // Whitespace that the parser removes or trims.
    "  http://a/b  ",
    "http://a/b\t\n",
    "ht\ttp://a/b",
    "http://a/\nb",
    "\x01http://a/",
    "http://a/b\x01",
};

TEST(FastPaths, AgreeWithTheStateMachineWhereTheyHandOver)
{
    for (const std::string_view input : hand_over_inputs) {
        expect_same(input);
    }
}

TEST(FastPaths, AgreeWithTheStateMachineAgainstABase)
{
    // A base of the same scheme sends the state machine through the special
    // relative or authority state; another scheme does not; the relative
    // inputs take the path and query shortcuts after base's authority.
    for (const std::string_view base_text : {"http://base.example/dir/file?x#y", "https://b/c/d", "ws://b/c",
                                             "file:///c:/dir/", "sc://b/c", "about:blank"}) {
        const auto base = orvek::url::parse(base_text);
        ASSERT_TRUE(base.ok()) << base_text;
        for (const std::string_view input : {"http://a/b", "https://a:443/b?c#d", "http:a/b", "//a/b", "/a/../b",
                                             "a/./b", "?q r", "#f", "", "..", "x:1", "HTTP://A/", "\\\\a\\b"}) {
            expect_same(input, &base.value());
        }
        for (const std::string_view input : hand_over_inputs) {
            expect_same(input, &base.value());
        }
    }
}

// A few results written out, so that an error shared by both paths (which
// the comparisons above cannot see) shows on the commonest forms.
TEST(FastPaths, CommonFormsParseToTheirHref)
{
    struct Case {
        std::string_view input;
        std::string_view href;
    };
    for (const Case& c : {
             Case{"https://panel.orvek.ir/app/rirazozevara?standalone=1",
                  "https://panel.orvek.ir/app/rirazozevara?standalone=1"},
             Case{"https://example.com", "https://example.com/"},
             Case{"https://example.com?q#f", "https://example.com/?q#f"},
             Case{"http://Example.COM:80/a/./b/../c d?e f#g h", "http://example.com/a/c%20d?e%20f#g%20h"},
             Case{"https://10.0.0.1:8443/x", "https://10.0.0.1:8443/x"},
             Case{"http://0x0A.1/", "http://10.0.0.1/"},
             Case{"https://a.b/%2e%2E/c", "https://a.b/c"},
         }) {
        const auto url = orvek::url::parse(c.input);
        ASSERT_TRUE(url.ok()) << c.input;
        EXPECT_EQ(url->href(), c.href) << c.input;
    }
    const auto url = orvek::url::parse("https://example.com:8443?q=1#top");
    ASSERT_TRUE(url.ok());
    EXPECT_EQ(url->hostname(), "example.com");
    EXPECT_EQ(url->port_number(), 8443);
    EXPECT_EQ(url->pathname_view(), "/");
    EXPECT_EQ(url->search(), "?q=1");
    EXPECT_EQ(url->hash(), "#top");
}

}  // namespace
