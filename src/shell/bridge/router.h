// The one route of a page's call, from the relay's message to the function
// that runs it: the head is read, the access rules decide on the window, the
// page's origin and the name alone, the operation is found once in the
// module table or the command table, the arguments are read as the head
// says they come, and the operation runs and settles the call. No GTK here:
// the message comes through PostedMessage, so the whole route is tested
// without a display.
#pragma once

#include <functional>
#include <memory>
#include <optional>
#include <span>
#include <string>
#include <string_view>

#include "shell/app_handle.h"
#include "shell/bridge/access.h"
#include "shell/bridge/args.h"
#include "shell/bridge/call_body.h"
#include "shell/bridge/errors.h"
#include "shell/bridge/invoke.h"
#include "shell/state.h"

namespace orvek::shell {

// The window a call comes from, as the bridge knows it: its label, which
// the access rules name. The module operations reach the window itself
// through it.
class CallSink {
public:
    explicit CallSink(std::string label) : m_label(std::move(label)) {}
    const std::string& label() const { return m_label; }

protected:
    ~CallSink() = default;

private:
    std::string m_label;
};

// One call as an operation sees it: what every call carries, and the
// window and document it comes from.
struct OperationCall : Call {
    CallSink& window;
    std::string_view token;  // names the calling document
};

// One entry of a table: the exact name a page calls (case and whitespace
// count), and what decodes the call's parameters, runs it and settles the
// call, now or, handed over (Responder::defer), later.
struct Operation {
    std::string_view name;
    std::function<void(const OperationCall& call, Responder& responder)> run;
};

// A module's operations, which a page calls as "module.operation".
struct OperationGroup {
    std::string_view name;
    std::span<const Operation> operations;
};

// Where a call may go: the built-in modules and the program's commands.
struct OperationTables {
    std::span<const OperationGroup> modules;
    std::span<const Operation> commands;
};

// The operation `command` names, or null: "module.operation" is looked up
// among the modules, any other name among the commands.
const Operation* find_operation(const OperationTables& tables, std::string_view command);

// Runs an operation, and answers what its call must be rejected with when
// the operation left it unsettled: it threw (an allocation that failed), or
// returned without settling the call or handing its answer over. No
// exception leaves: the route runs in the engine's message callback.
[[nodiscard]] std::optional<Rejection> run_operation(const Operation& operation, const OperationCall& call,
                                                     Responder& responder);

class Router {
public:
    // `rules` and `state` outlive the router.
    Router(const AccessRules& rules, OperationTables tables, StateRegistry& state);

    // The application the operations reach (InvokeContext::app); it must
    // be set before the first call.
    void serve(std::weak_ptr<AppBackend> app) { m_app = std::move(app); }

    // Routes one message of `window`'s relay. The call is answered exactly
    // once, now or, for an operation that answers later, later.
    void route(CallSink& window, PostedMessage& message, Responder& responder) const;

    const OperationTables& tables() const { return m_tables; }

private:
    // The route past the head: what the call must be rejected with, if
    // anything.
    std::optional<Rejection> run(CallSink& window, const CallMessage& call, PostedMessage& message,
                                 Responder& responder) const;

    const AccessRules& m_rules;
    OperationTables m_tables;
    StateRegistry& m_state;
    std::weak_ptr<AppBackend> m_app;
};

}  // namespace orvek::shell
