// The command table: the program's commands as pages see them, and the one
// dispatch function the shell calls for every call its access rules admit.
#pragma once

#include <cstdint>
#include <functional>
#include <span>
#include <string>
#include <string_view>

#include "shell/bridge/args.h"
#include "shell/bridge/invoke.h"

namespace orvek::commands {

// One entry of the table: the command's exact name, and what decodes its
// parameters, runs it and settles the call.
struct Command {
    std::string_view name;
    std::function<void(const shell::Call& call, shell::Responder& responder)> run;
};

// Every command of the program, in the order the table lists them.
std::span<const Command> command_table();

// Handles the call when `command` is exactly the name of one of the table's
// commands (case and whitespace count): decodes its parameters in table
// order and runs it. A synchronous command runs to its end and the responder
// is settled before this returns true; a deferred one (the speech commands,
// which wait for child processes through the main loop) has the responder's
// settlement handed over before it starts, and settles it once its work has
// finished. Any other name returns false and leaves the responder alone, so
// the shell can answer it as an unknown command.
bool dispatch(std::string_view command, const shell::InvokeArgs& args, shell::InvokeContext& context,
              shell::Responder& responder);

}  // namespace orvek::commands
