// Which address the panel window loads.
#pragma once

#include <string>
#include <string_view>

#include "base/result.h"

namespace orvek::main {

struct PanelAddress {
    enum class Kind { External, Placeholder };
    Kind kind;
    std::string address;  // the URL as built in, or the placeholder page's path
};

// A panel URL whose first four bytes are "http" (case-sensitive) must parse
// as an absolute URL; any other text means the placeholder page. The error
// is the parser's reason.
Result<PanelAddress> resolve_panel_address(std::string_view panel_url);

}  // namespace orvek::main
