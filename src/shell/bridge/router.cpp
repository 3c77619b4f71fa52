// A call's route, in the order the call takes it.
#include "shell/bridge/router.h"

#include <algorithm>
#include <string>

#include "shell/bridge/errors.h"

namespace orvek::shell {

const Operation* find_operation(const OperationTables& tables, std::string_view command)
{
    const auto by_name = [](std::span<const Operation> operations, std::string_view name) -> const Operation* {
        const auto found = std::find_if(operations.begin(), operations.end(),
                                        [&](const Operation& operation) { return operation.name == name; });
        return found == operations.end() ? nullptr : &*found;
    };
    if (const auto name = split_operation_name(command)) {
        for (const auto& module : tables.modules) {
            if (module.name == name->module)
                return by_name(module.operations, name->operation);
        }
    }
    return by_name(tables.commands, command);
}

std::optional<Rejection> run_operation(const Operation& operation, const OperationCall& call, Responder& responder)
{
    bool threw = false;
    try {
        operation.run(call, responder);
    } catch (...) {
        threw = true;
    }
    if (responder.settled())
        return std::nullopt;
    return threw ? Rejection::Failed : Rejection::NoAnswer;
}

Router::Router(const AccessRules& rules, OperationTables tables, StateRegistry& state)
    : m_rules(rules), m_tables(tables), m_state(state)
{}

void Router::route(CallSink& window, PostedMessage& message, Responder& responder) const
{
#ifdef ORVEK_BENCH_HOOKS
    // Benchmark builds only: the bare relay's fixed message, answered before
    // anything else is read, as the baseline the real calls are measured
    // against.
    if (message.text() == "__bench_raw__") {
        responder.resolve("null");
        return;
    }
#endif
    // The head's strings are copied out; the body is a view into the text.
    const auto call = read_call_message(message.text());
    const auto rejection = call ? run(window, *call, message, responder) : Rejection::Malformed;
    if (rejection)
        responder.reject(rejection_text(*rejection, call ? std::string_view(call->command) : std::string_view()));
}

std::optional<Rejection> Router::run(CallSink& window, const CallMessage& call, PostedMessage& message,
                                     Responder& responder) const
{
#ifdef ORVEK_BENCH_HOOKS
    // Benchmark builds only: the same answer through the page-side API and
    // the relay, and a call whose arguments are carried and read, then
    // dropped, past the access rules.
    if (call.command == "__bench_raw__") {
        responder.resolve("null");
        return std::nullopt;
    }
    const bool bench_sink = call.command == "__bench_sink__";
#else
    constexpr bool bench_sink = false;
#endif

    // The access rules have their say before a byte of the arguments is
    // read: a page that may not call gets its refusal and costs nothing
    // more. A granted name that nothing answers to (an operation a granted
    // module lacks) costs no more than a name that no rule grants.
    const Operation* operation = nullptr;
    if (!bench_sink) {
        switch (m_rules.decide(window.label(), call.origin, call.command)) {
        case AccessDecision::Refused:
            return Rejection::Refused;
        case AccessDecision::UnknownCommand:
            return Rejection::UnknownCommand;
        case AccessDecision::Allowed:
            break;
        }
        operation = find_operation(m_tables, call.command);
        if (!operation)
            return Rejection::UnknownCommand;
    }

    CallBodyReader body;
    const auto read = body.read(message, call);
    if (read == BodyRead::Malformed)
        return Rejection::Malformed;
    if (bench_sink) {
        responder.resolve("null");
        return std::nullopt;
    }
    if (read == BodyRead::NotJson)
        return Rejection::NotJson;
    InvokeContext context{AppHandle(m_app.lock()), m_state};
    return run_operation(*operation, OperationCall{{call.command, body.args(), context}, window, call.token},
                         responder);
}

}  // namespace orvek::shell
