// The engine's network process, which the program can only end: the engine
// starts a new one by itself for the next load.
#pragma once

#include <vector>

namespace orvek::shell {

// Ends this program's network processes (SIGTERM), so that the next load
// gets a new one with nothing of the old one's state; their process ids.
std::vector<int> end_network_processes();
// Whether a process has gone (or is a zombie the engine has yet to reap).
bool process_gone(int pid);

}  // namespace orvek::shell
