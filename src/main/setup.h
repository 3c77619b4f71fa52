// The setup hook: runs once when the event loop is ready.
#pragma once

#include <string_view>

#include "base/result.h"
#include "shell/builder.h"

namespace orvek::main {

// Registers the empty update slot, resolves the address and opens the panel
// window. An invalid panel URL ends the process with its fatal message.
Result<void> setup_panel(shell::App& app, std::string_view panel_url, std::string_view title);

// The desktop bridge page script as compiled in.
std::string_view desktop_bridge_script();

}  // namespace orvek::main
