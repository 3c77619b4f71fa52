// The shell's built-in modules as a table: each module names its operations,
// and each operation names the function that runs it and the kinds of its
// parameters in the order they are decoded, as the command table does. A
// page calls an operation as "module.operation"; the access rules have
// admitted the call before it gets here.
#pragma once

#include <cstdint>
#include <functional>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <tuple>
#include <type_traits>
#include <utility>

#include "base/result.h"
#include "shell/args.h"
#include "shell/json_write.h"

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

// JSON an operation has written itself (an object, a list).
struct Json {
    std::string text;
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

struct Operation {
    std::string_view name;
    std::function<void(const ModuleCall& call, Responder& responder)> run;
};

struct Module {
    std::string_view name;
    std::span<const Operation> operations;
};

namespace detail {

// The result kinds an operation may give. Any other return type picks the
// deleted overload, so a new kind of result has to be given its JSON here.
template <typename Output>
void settle(Responder& responder, Output output) = delete;
inline void settle(Responder& responder, bool value) { responder.resolve(json_bool(value)); }
inline void settle(Responder& responder, std::string text) { responder.resolve(json_string(text)); }
inline void settle(Responder& responder, std::uint64_t value) { responder.resolve(json_count(value)); }
inline void settle(Responder& responder, Json json) { responder.resolve(std::move(json.text)); }

template <typename T>
void settle(Responder& responder, Result<T> result)
{
    if (!result) {
        responder.reject(std::move(result).take_error().message);
        return;
    }
    if constexpr (std::is_void_v<T>)
        responder.resolve(json_null());
    else
        settle(responder, std::move(result).value());
}

// Decodes the parameters left to right, stopping at the first failure, and
// runs the operation with them.
template <typename Run, typename... Params>
void decode_and_run(const ModuleCall& call, Responder& responder, const Run& run, const Params&... params)
{
    std::tuple<std::optional<typename Params::Value>...> values;
    std::optional<Error> failure;
    const auto decode_one = [&](const auto& param, auto& value) {
        auto decoded = param.decode(call);
        if (!decoded) {
            failure = std::move(decoded).take_error();
            return false;
        }
        value.emplace(std::move(decoded).value());
        return true;
    };
    const std::tuple<const Params&...> kinds(params...);
    const bool complete = [&]<std::size_t... I>(std::index_sequence<I...>) {
        return (decode_one(std::get<I>(kinds), std::get<I>(values)) && ...);
    }(std::index_sequence_for<Params...>{});
    if (!complete) {
        responder.reject(std::move(failure->message));
        return;
    }
    const auto invoke = [&](auto&... value) { return run(std::move(*value)...); };
    if constexpr (std::is_void_v<decltype(std::apply(invoke, values))>) {
        std::apply(invoke, values);
        responder.resolve(json_null());
    } else {
        settle(responder, std::apply(invoke, values));
    }
}

}  // namespace detail

// One table entry.
template <typename Run, typename... Params>
Operation operation(std::string_view name, Run run, Params... params)
{
    return {name, [run, params...](const ModuleCall& call, Responder& responder) {
                detail::decode_and_run(call, responder, run, params...);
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

// Answers whether `command` names an operation of a built-in module; when
// it does, `responder` has been settled.
bool dispatch_module(Window& window, std::string_view command, std::string_view token, const InvokeArgs& args,
                     InvokeContext& context, Responder& responder);

}  // namespace orvek::shell
