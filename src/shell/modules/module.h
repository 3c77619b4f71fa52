// The shell's built-in modules as a table: each module names its operations,
// and each operation names the function that runs it and the kinds of its
// parameters in the order they are decoded, as the command table does. A
// page calls an operation as "module.operation"; the router (bridge/router.h)
// finds it there once the access rules have admitted the call.
#pragma once

#include <functional>
#include <span>
#include <string>
#include <string_view>

#include "base/result.h"
#include "shell/bridge/args.h"
#include "shell/bridge/call_table.h"
#include "shell/bridge/json_write.h"
#include "shell/bridge/router.h"
#include "shell/window.h"

namespace orvek::shell {

class Application;

namespace modules {

// One call of a module operation: what every call carries, and the window
// and document it comes from.
struct ModuleCall : Call {
    Window& window;
    std::string_view token;  // names the calling document
};

// Parameters that only module operations take.
struct ThisWindow {
    using Value = std::reference_wrapper<Window>;
    Result<Value> decode(const ModuleCall& call) const { return Value(call.window); }
};

struct ThisDocument {
    using Value = std::string_view;
    Result<Value> decode(const ModuleCall& call) const { return call.token; }
};

// The calling document's token as a string of its own, for an operation
// that answers later.
struct ThisDocumentToken {
    using Value = std::string;
    Result<Value> decode(const ModuleCall& call) const { return std::string(call.token); }
};

// A module of the table and its operations.
using Module = OperationGroup;

// The module's view of a routed call. Every call sink is a window: the
// router hands on the one its message came from.
inline ModuleCall module_call(const OperationCall& call)
{
    return {{call.command, call.args, call.context}, static_cast<Window&>(call.window), call.token};
}

// One table entry.
template <typename Run, typename... Params>
Operation operation(std::string_view name, Run run, Params... params)
{
    return {name, [run, params...](const OperationCall& call, Responder& responder) {
                call_table::decode_and_run(module_call(call), responder, run, params...);
            }};
}

// One table entry whose function answers later, through the callback it is
// given last (an Answer<Output>), from the main loop.
template <typename Output, typename Run, typename... Params>
Operation deferred_operation(std::string_view name, Run run, Params... params)
{
    return {name, [run, params...](const OperationCall& call, Responder& responder) {
                call_table::decode_and_defer<Output>(module_call(call), responder, run, params...);
            }};
}

// The operations of each module, in files of their own.
std::span<const Operation> event_operations();
std::span<const Operation> app_operations();
std::span<const Operation> window_operations();
std::span<const Operation> webview_operations();
std::span<const Operation> path_operations();
std::span<const Operation> resources_operations();
std::span<const Operation> image_operations();
std::span<const Operation> menu_operations();
std::span<const Operation> tray_operations();

// Every built-in module.
std::span<const Module> module_table();

}  // namespace modules

}  // namespace orvek::shell
