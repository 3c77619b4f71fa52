#include "main/start_failure.h"

#include <cstdio>
#include <cstdlib>

namespace orvek::main {

void fail_start(std::string_view what, std::string_view reason)
{
    std::fprintf(stderr, "%.*s: %.*s\n", static_cast<int>(what.size()), what.data(), static_cast<int>(reason.size()),
                 reason.data());
    std::fflush(nullptr);
    // The engine's and the toolkit's threads may still be at work, and no
    // clean-up of theirs is owed to a program that never started: nothing
    // more runs.
    std::_Exit(EXIT_FAILURE);
}

void fail_start(const shell::BuildFailure& failure)
{
    switch (failure.stage) {
    case shell::BuildFailure::Stage::Toolkit:
        fail_start("Failed to initialize gtk backend!", failure.description);
    case shell::BuildFailure::Stage::Setup:
        fail_start("Failed to setup app", failure.description);
    case shell::BuildFailure::Stage::Other:
        break;
    }
    fail_start("error while running orvek desktop shell", failure.description);
}

}  // namespace orvek::main
