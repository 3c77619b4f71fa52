// The command table: the program's commands as pages see them. The shell's
// router finds a call's command here by its exact name (case and whitespace
// count), once the access rules have admitted the call, and runs it.
#pragma once

#include <span>

#include "shell/bridge/router.h"

namespace orvek::commands {

// One entry of the table: the command's exact name, and what decodes its
// parameters in table order, runs it and settles the call. A synchronous
// command runs to its end and settles the call before it returns; a
// deferred one (the speech commands, which wait for child processes through
// the main loop) has the call's settlement handed over before it starts, and
// settles it once its work has finished.
using Command = shell::Operation;

// Every command of the program, in the order the table lists them.
std::span<const Command> command_table();

}  // namespace orvek::commands
