// Escaping and filling the shell's page templates, and the real shell page
// rendered with hostile values.
#include <gtest/gtest.h>

#include <array>
#include <string>

#include "shell/defaults/pages/html_text.h"
#include "shell/defaults/pages/shell_pages.h"

namespace {

using orvek::shell::html_escape;
using orvek::shell::render_template;
using orvek::shell::TemplateValue;

TEST(HtmlEscape, WritesEveryMarkupCharacterAsAReference)
{
    struct Case {
        const char* in;
        const char* out;
    } cases[] = {
        {"", ""},
        {"plain text", "plain text"},
        {"<script>alert(1)</script>", "&lt;script&gt;alert(1)&lt;/script&gt;"},
        {"a & b", "a &amp; b"},
        {"&amp;", "&amp;amp;"},
        {"\" onmouseover='x'", "&quot; onmouseover=&#39;x&#39;"},
        {"\u067e\u0646\u0644 <b>", "\u067e\u0646\u0644 &lt;b&gt;"},
    };
    for (const auto& c : cases)
        EXPECT_EQ(html_escape(c.in), c.out) << c.in;
}

TEST(RenderTemplate, FillsSlotsOnceAndEscaped)
{
    const std::array<TemplateValue, 2> values = {{{"a", "<1>"}, {"b", "{{a}}"}}};
    struct Case {
        const char* text;
        const char* out;
    } cases[] = {
        {"{{a}}", "&lt;1&gt;"},
        {"x{{a}}y{{a}}z", "x&lt;1&gt;y&lt;1&gt;z"},
        // A value is never read for slots.
        {"{{b}}", "{{a}}"},
        {"{{unknown}}|", "|"},
        {"{{a", "{{a"},
        {"no slots } {", "no slots } {"},
    };
    for (const auto& c : cases)
        EXPECT_EQ(render_template(c.text, values), c.out) << c.text;
}

TEST(ShellPage, CarriesTheTitleAndDetailEscapedAndNothingElseOfThem)
{
    const std::string hostile = "</p><script>alert(1)</script><p class=\"x\">";
    const auto html = orvek::shell::render_shell_page(orvek::shell::ShellPage::Certificate, "T<i>", hostile);
    EXPECT_EQ(html.find("<script"), std::string::npos);
    EXPECT_NE(html.find("&lt;/p&gt;&lt;script&gt;alert(1)&lt;/script&gt;&lt;p class=&quot;x&quot;&gt;"),
              std::string::npos);
    EXPECT_NE(html.find("<title>T&lt;i&gt;</title>"), std::string::npos);
    EXPECT_NE(html.find("<body class=\"certificate\">"), std::string::npos);
    EXPECT_NE(html.find("dir=\"rtl\""), std::string::npos);
    EXPECT_NE(html.find("autofocus"), std::string::npos);
    EXPECT_EQ(html.find("{{"), std::string::npos);

    const auto foreign = orvek::shell::render_shell_page(orvek::shell::ShellPage::Foreign, "T", "d", hostile);
    EXPECT_NE(foreign.find("<body class=\"foreign\">"), std::string::npos);
    EXPECT_EQ(foreign.find("<script"), std::string::npos);
    EXPECT_NE(foreign.find("dir=\"ltr\">&lt;/p&gt;&lt;script&gt;"), std::string::npos) << "the address, escaped";
}

TEST(ShellPage, AddressesAreTheShellHostsAndNoOther)
{
    using orvek::shell::ShellPage;
    EXPECT_EQ(orvek::shell::shell_page_uri(ShellPage::Unreachable), "orvek://shell/unreachable");
    EXPECT_EQ(orvek::shell::shell_page_of("orvek://shell/crashed"), ShellPage::Crashed);
    EXPECT_EQ(orvek::shell::shell_page_of("orvek://shell/crashed?x=1"), ShellPage::Crashed);
    EXPECT_FALSE(orvek::shell::shell_page_of("orvek://localhost/crashed"));
    EXPECT_FALSE(orvek::shell::shell_page_of("https://shell/crashed"));
    EXPECT_FALSE(orvek::shell::shell_page_of("orvek://shell:1/crashed"));
    EXPECT_TRUE(orvek::shell::is_retry_uri("orvek://shell/retry?"));
    EXPECT_FALSE(orvek::shell::is_retry_uri("orvek://localhost/retry"));
}

}  // namespace
