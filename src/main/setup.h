// The setup hook: runs once when the event loop is ready.
#pragma once

#include <string_view>

#include "base/result.h"
#include "main/address.h"
#include "shell/builder.h"

namespace orvek::main {

// Registers the empty update slot and the speech state, and opens the panel
// window at `address`.
Result<void> setup_panel(shell::App& app, const PanelAddress& address, std::string_view title);

// The desktop bridge page script as compiled in.
std::string_view desktop_bridge_script();

}  // namespace orvek::main
