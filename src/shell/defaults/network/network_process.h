// The engine's network process, which the program can only end: the engine
// starts a new one by itself for the next load.
#pragma once

namespace orvek::shell {

// Ends this program's network processes (SIGTERM), so that the next load
// gets a new one with nothing of the old one's state; how many were ended.
int restart_network_process();

}  // namespace orvek::shell
