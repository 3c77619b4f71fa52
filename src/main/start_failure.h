// How the program ends when it cannot start: the one place that writes the
// fatal message, one line on standard error, and ends the process.
#pragma once

#include <string_view>

#include "shell/setup.h"

namespace orvek::main {

// Writes "what: reason" and ends the process with a failure status.
[[noreturn]] void fail_start(std::string_view what, std::string_view reason);

// The same for a failure of the shell's building or of the setup hook.
[[noreturn]] void fail_start(const shell::BuildFailure& failure);

}  // namespace orvek::main
