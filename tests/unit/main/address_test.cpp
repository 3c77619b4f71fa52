// Which address the panel window loads, from the panel URL built in.
#include <gtest/gtest.h>

#include "main/address.h"

namespace {

using orvek::main::PanelAddress;
using orvek::main::resolve_panel_address;

struct Case {
    const char* panel_url;
    PanelAddress::Kind kind;
    const char* address;
};

class PanelAddressTest : public testing::TestWithParam<Case> {};

TEST_P(PanelAddressTest, Resolves)
{
    const auto& c = GetParam();
    auto resolved = resolve_panel_address(c.panel_url);
    ASSERT_TRUE(resolved.ok()) << resolved.error().message;
    EXPECT_EQ(resolved->kind, c.kind);
    EXPECT_EQ(resolved->address, c.address);
}

INSTANTIATE_TEST_SUITE_P(Cases, PanelAddressTest,
                         testing::Values(
                             // The text goes out as built in, path and query untouched.
                             Case{"https://panel.orvek.ir/app/rirazozevara?standalone=1", PanelAddress::Kind::External,
                                  "https://panel.orvek.ir/app/rirazozevara?standalone=1"},
                             // Nothing requires https.
                             Case{"http://panel.orvek.ir/app/rirazozevara?standalone=1", PanelAddress::Kind::External,
                                  "http://panel.orvek.ir/app/rirazozevara?standalone=1"},
                             // The test compares bytes: capitals do not pass, nor do short texts.
                             Case{"HTTPS://panel.orvek.ir/app", PanelAddress::Kind::Placeholder, "index.html"},
                             Case{"", PanelAddress::Kind::Placeholder, "index.html"},
                             Case{"htt", PanelAddress::Kind::Placeholder, "index.html"},
                             Case{"about:blank", PanelAddress::Kind::Placeholder, "index.html"},
                             Case{" https://panel.orvek.ir/", PanelAddress::Kind::Placeholder, "index.html"}));

TEST(PanelAddress, TextThatOnlyBeginsWithHttpMustStillParse)
{
    for (const char* text : {"http", "httpfoo", "https://", "http://[::1"}) {
        auto resolved = resolve_panel_address(text);
        ASSERT_FALSE(resolved.ok()) << text;
        EXPECT_FALSE(resolved.error().message.empty()) << text;
    }
}

}  // namespace
