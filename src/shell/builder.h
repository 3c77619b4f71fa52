// The web-view application shell: an application builder that takes a
// command handler, a setup hook and the compiled configuration, and an event
// loop that ends the process with the code of an exit request.
#pragma once

#include "shell/setup.h"

namespace orvek::shell {

class Builder {
public:
    Builder& invoke_handler(CommandHandler handler);
    Builder& setup(SetupHook hook);

    // Builds the application and runs its event loop. Returns only when
    // building fails; otherwise the process ends from inside the loop.
    BuildFailure run(const Config& config, int argc, char** argv);

private:
    CommandHandler m_handler;
    SetupHook m_setup;
};

}  // namespace orvek::shell
