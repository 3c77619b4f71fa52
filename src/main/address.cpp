#include "main/address.h"

#include "url/url.h"

namespace orvek::main {

Result<PanelAddress> resolve_panel_address(std::string_view panel_url)
{
    if (!panel_url.starts_with("http"))
        return PanelAddress{PanelAddress::Kind::Placeholder, "index.html"};
    auto parsed = url::parse(panel_url);
    if (!parsed)
        return std::move(parsed).take_error();
    // The text goes to the web view as built in: its path and query reach
    // the server unchanged.
    return PanelAddress{PanelAddress::Kind::External, std::string(panel_url)};
}

}  // namespace orvek::main
