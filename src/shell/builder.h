// The web-view application shell: an application builder that takes the
// program's command table, a setup hook and the compiled configuration, and
// an event loop that ends the process with the code of an exit request.
#pragma once

#include <span>

#include "shell/bridge/router.h"
#include "shell/setup.h"

namespace orvek::shell {

class Builder {
public:
    // The program's commands, which pages call by their names beside the
    // built-in modules' operations.
    Builder& commands(std::span<const Operation> table);
    Builder& setup(SetupHook hook);

    // Builds the application and runs its event loop. Returns only when
    // building fails; otherwise the process ends from inside the loop.
    BuildFailure run(const Config& config, int argc, char** argv);

private:
    std::span<const Operation> m_commands;
    SetupHook m_setup;
};

}  // namespace orvek::shell
