// What the command table and the module table share: decoding a call's
// parameters left to right through their kinds (args.h), running the
// function they belong to, and settling the call with what it gave. No GTK
// here, so both tables are tested and fuzzed without a display.
#pragma once

#include <cstdint>
#include <memory>
#include <optional>
#include <string>
#include <tuple>
#include <type_traits>
#include <utility>

#include "base/result.h"
#include "shell/bridge/answer.h"
#include "shell/bridge/invoke.h"
#include "shell/bridge/json_write.h"

namespace orvek::shell {

// JSON a function has written itself (an object, a list).
struct Json {
    std::string text;
};

namespace call_table {

// The result kinds a page can receive. `target` is the call's responder or,
// for a deferred function, the reply it handed over. Any other type picks
// the deleted overload rather than converting quietly (an integer to bool,
// say), so a new kind of result does not compile until its JSON is written
// here.
template <typename Target, typename Output>
void settle(Target& target, Output output) = delete;

template <typename Target>
void settle(Target& target, bool value)
{
    target.resolve(json_bool(value));
}

template <typename Target>
void settle(Target& target, std::string text)
{
    target.resolve(json_string(text));
}

template <typename Target>
void settle(Target& target, std::uint64_t value)
{
    target.resolve(json_count(value));
}

template <typename Target>
void settle(Target& target, Json json)
{
    target.resolve(std::move(json.text));
}

template <typename Target, typename T>
void settle(Target& target, Result<T> result)
{
    if (!result) {
        target.reject(std::move(result).take_error().message);
        return;
    }
    if constexpr (std::is_void_v<T>)
        target.resolve(json_null());
    else
        settle(target, std::move(result).value());
}

// Decodes the parameters one by one, left to right, and hands them to
// `finish`. The first failure rejects the call and stops: no later parameter
// is looked at and `finish` does not run.
template <typename CallType, typename Finish, typename... Params>
void decode_then(const CallType& call, Responder& responder, const Finish& finish, const Params&... params)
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
    const bool complete = [&]<std::size_t... I>(std::index_sequence<I...>)
    {
        return (decode_one(std::get<I>(kinds), std::get<I>(values)) && ...);
    }
    (std::index_sequence_for<Params...>{});
    if (!complete) {
        responder.reject(std::move(failure->message));
        return;
    }
    std::apply([&](auto&... value) { finish(std::move(*value)...); }, values);
}

// Runs a function with its decoded parameters and settles the call with
// what it returned before returning.
template <typename CallType, typename Run, typename... Params>
void decode_and_run(const CallType& call, Responder& responder, const Run& run, const Params&... params)
{
    const auto finish = [&](auto&&... value) {
        if constexpr (std::is_void_v<decltype(run(std::move(value)...))>) {
            run(std::move(value)...);
            responder.resolve(json_null());
        } else {
            settle(responder, run(std::move(value)...));
        }
    };
    decode_then(call, responder, finish, params...);
}

// The callback through which a deferred function settles its call later.
template <typename Output>
Answer<Output> answer_through(std::shared_ptr<DeferredReply> reply)
{
    if constexpr (std::is_void_v<Output>)
        return [reply = std::move(reply)]() { reply->resolve(json_null()); };
    else
        return [reply = std::move(reply)](Output output) { settle(*reply, std::move(output)); };
}

// Runs a deferred function with its decoded parameters and, last, the
// callback that settles the call. The settlement is handed over before the
// function starts, so it may answer at once or from the main loop later.
template <typename Output, typename CallType, typename Run, typename... Params>
void decode_and_defer(const CallType& call, Responder& responder, const Run& run, const Params&... params)
{
    static_assert((!std::is_same_v<typename Params::Value, std::string_view> && ...),
                  "a deferred function outlives the call, and a view into its arguments with it");
    const auto finish = [&](auto&&... value) {
        std::shared_ptr<DeferredReply> reply = responder.defer(call.command);
        // A call that was answered already has nothing left to hand over.
        if (reply)
            run(std::move(value)..., answer_through<Output>(std::move(reply)));
    };
    decode_then(call, responder, finish, params...);
}

}  // namespace call_table

}  // namespace orvek::shell
