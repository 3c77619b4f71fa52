// The command bridge's message path on the engine's side: the message the
// relay posts in the calls' own script world, read as a PostedMessage and
// handed to the router, and the reply that settles the page's promise.
#pragma once

#include <webkit2/webkit2.h>

#include "shell/bridge/router.h"

namespace orvek::shell {

// The isolated script world that carries calls to native code, and the name
// of its message handler. Page scripts of no frame can reach that world.
inline constexpr char calls_world[] = "orvek-calls";
inline constexpr char calls_handler[] = "orvekCalls";

// Reads one message of `window`'s relay and routes it. The call is answered
// exactly once, now or, for a deferred command, later.
void handle_call_message(const Router& router, CallSink& window, JSCValue* message, WebKitScriptMessageReply* reply);

}  // namespace orvek::shell
