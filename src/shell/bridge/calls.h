// The command bridge's message path: from the message the relay posts in the
// calls' own script world to the reply that settles the page's promise. What
// decides and runs a call belongs to the window, behind CallSink.
#pragma once

#include <webkit2/webkit2.h>

#include <string_view>

#include "shell/bridge/invoke.h"

namespace orvek::shell {

// The isolated script world that carries calls to native code, and the name
// of its message handler. Page scripts of no frame can reach that world.
inline constexpr char calls_world[] = "orvek-calls";
inline constexpr char calls_handler[] = "orvekCalls";

// The far end of one web view's calls.
class CallSink {
public:
    // The access check, made before any argument is read: false, with the
    // call rejected, when it may not go on.
    virtual bool admit(std::string_view origin, std::string_view command, Responder& responder) = 0;
    // Runs an admitted call. `args` is null when the call's JSON text did not
    // parse or nested too deeply.
    virtual void dispatch(std::string_view token, std::string_view command, const InvokeArgs* args,
                          Responder& responder) = 0;

protected:
    ~CallSink() = default;
};

// Reads one message of the relay, checks it with `sink` and hands it on. The
// call is answered exactly once, now or, for a deferred command, later.
void handle_call_message(CallSink& sink, JSCValue* message, WebKitScriptMessageReply* reply);

}  // namespace orvek::shell
