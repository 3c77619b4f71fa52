// The shell's built-in modules as a table: each module names its operations,
// and each operation names the function that runs it and the kinds of its
// parameters in the order they are decoded, as the command table does. A
// page calls an operation as "module.operation"; the access rules have
// admitted the call before it gets here.
#pragma once

#include <functional>
#include <span>
#include <string>
#include <string_view>

#include "base/result.h"
#include "shell/bridge/args.h"
#include "shell/bridge/call_table.h"
#include "shell/bridge/json_write.h"

namespace orvek::shell {

class Application;
class Window;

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

struct Operation {
    std::string_view name;
    std::function<void(const ModuleCall& call, Responder& responder)> run;
};

struct Module {
    std::string_view name;
    std::span<const Operation> operations;
};

// One table entry.
template <typename Run, typename... Params>
Operation operation(std::string_view name, Run run, Params... params)
{
    return {name, [run, params...](const ModuleCall& call, Responder& responder) {
                call_table::decode_and_run(call, responder, run, params...);
            }};
}

// One table entry whose function answers later, through the callback it is
// given last (an Answer<Output>), from the main loop.
template <typename Output, typename Run, typename... Params>
Operation deferred_operation(std::string_view name, Run run, Params... params)
{
    return {name, [run, params...](const ModuleCall& call, Responder& responder) {
                call_table::decode_and_defer<Output>(call, responder, run, params...);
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

// Whether `command` is "module.operation" of a built-in module that has no
// such operation: it is refused as an unknown command before its arguments
// are read.
bool names_unknown_operation(std::string_view command);

}  // namespace modules

// Answers whether `command` names an operation of a built-in module; when
// it does, `responder` has been settled.
bool dispatch_module(Window& window, std::string_view command, std::string_view token, const InvokeArgs& args,
                     InvokeContext& context, Responder& responder);

}  // namespace orvek::shell
