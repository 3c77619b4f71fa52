#include "commands/table.h"

#include <memory>
#include <optional>
#include <tuple>
#include <type_traits>
#include <utility>
#include <vector>

#include <rapidjson/stringbuffer.h>
#include <rapidjson/writer.h>

#include "commands/answer.h"
#include "commands/speech/speech.h"
#include "commands/update/session.h"
#include "commands/update/rules.h"
#include "commands/update/slot.h"
#include "config/config.h"

namespace orvek::commands {

std::string bool_json(bool value)
{
    return value ? "true" : "false";
}

std::string null_json()
{
    return "null";
}

std::string text_json(std::string_view text)
{
    using ValidatingWriter = rapidjson::Writer<rapidjson::StringBuffer, rapidjson::UTF8<>, rapidjson::UTF8<>,
                                               rapidjson::CrtAllocator, rapidjson::kWriteValidateEncodingFlag>;
    rapidjson::StringBuffer buffer;
    ValidatingWriter writer(buffer);
    if (writer.String(text.data(), static_cast<rapidjson::SizeType>(text.size())))
        return std::string(buffer.GetString(), buffer.GetSize());
    // The commands already hand over UTF-8, so this only runs when one of
    // them did not; the page still gets a string it can parse.
    const std::string repaired = to_utf8_lossy(text);
    buffer.Clear();
    ValidatingWriter repaired_writer(buffer);
    repaired_writer.String(repaired.data(), static_cast<rapidjson::SizeType>(repaired.size()));
    return std::string(buffer.GetString(), buffer.GetSize());
}

std::string count_json(std::uint64_t value)
{
    rapidjson::StringBuffer buffer;
    rapidjson::Writer<rapidjson::StringBuffer> writer(buffer);
    writer.Uint64(value);
    return std::string(buffer.GetString(), buffer.GetSize());
}

namespace {

// Settling a call with what its command returned: the four result kinds a
// page can receive. `target` is the call's responder or, for a deferred
// command, the reply it handed over. Any other return type picks this
// deleted overload rather than converting quietly (an integer to bool, say),
// so a command with a new kind of result does not compile until its JSON
// form is written here.
template <typename Target, typename Output>
void settle(Target& target, Output output) = delete;

template <typename Target>
void settle(Target& target, bool value)
{
    target.resolve(bool_json(value));
}

template <typename Target>
void settle(Target& target, Result<void> result)
{
    if (result)
        target.resolve(null_json());
    else
        target.reject(std::move(result).take_error().message);
}

template <typename Target>
void settle(Target& target, Result<std::string> result)
{
    if (result)
        target.resolve(text_json(*result));
    else
        target.reject(std::move(result).take_error().message);
}

template <typename Target>
void settle(Target& target, Result<std::uint64_t> result)
{
    if (result)
        target.resolve(count_json(*result));
    else
        target.reject(std::move(result).take_error().message);
}

// Decodes the parameters one by one, left to right, and hands them to
// `finish`. The first failure rejects the call and stops: no later parameter
// is looked at and `finish` does not run.
template <typename Finish, typename... Params>
void decode_then(const Call& call, shell::Responder& responder, const Finish& finish, const Params&... params)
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
    std::apply([&](auto&... value) { finish(std::move(*value)...); }, values);
}

// Runs a synchronous command with its decoded parameters and settles the
// call with what it returned before returning.
template <typename Run, typename... Params>
void decode_and_run(const Call& call, shell::Responder& responder, const Run& run, const Params&... params)
{
    const auto finish = [&](auto&&... value) {
        if constexpr (std::is_void_v<decltype(run(std::move(value)...))>) {
            run(std::move(value)...);
            responder.resolve(null_json());
        } else {
            settle(responder, run(std::move(value)...));
        }
    };
    decode_then(call, responder, finish, params...);
}

// The callback through which a deferred command settles its call later.
template <typename Output>
Answer<Output> answer_through(std::shared_ptr<shell::DeferredReply> reply)
{
    if constexpr (std::is_void_v<Output>)
        return [reply = std::move(reply)]() { reply->resolve(null_json()); };
    else
        return [reply = std::move(reply)](Output output) { settle(*reply, std::move(output)); };
}

// Runs a deferred command with its decoded parameters and, last, the callback
// that settles the call. The settlement is handed over before the command
// starts, so the command may answer at once or from the main loop later.
template <typename Output, typename Run, typename... Params>
void decode_and_defer(const Call& call, shell::Responder& responder, const Run& run, const Params&... params)
{
    static_assert((!std::is_same_v<typename Params::Value, std::string_view> && ...),
                  "a deferred command outlives the call, and a view into its arguments with it");
    const auto finish = [&](auto&&... value) {
        std::shared_ptr<shell::DeferredReply> reply = responder.defer(call.command);
        // A call that was answered already has nothing left to hand over.
        if (reply)
            run(std::move(value)..., answer_through<Output>(std::move(reply)));
    };
    decode_then(call, responder, finish, params...);
}

// One table entry: the command's name, the function that runs it, and the
// kinds of its parameters in the order the function takes them, which is
// also the order they are decoded in.
template <typename Run, typename... Params>
Command command(std::string_view name, Run run, Params... params)
{
    return {name, [run, params...](const Call& call, shell::Responder& responder) {
                decode_and_run(call, responder, run, params...);
            }};
}

// The entry of a command whose answer comes later: as `command`, and the
// function takes one more parameter after the decoded ones, the Answer of
// what a synchronous command would return (Output).
template <typename Output, typename Run, typename... Params>
Command deferred_command(std::string_view name, Run run, Params... params)
{
    return {name, [run, params...](const Call& call, shell::Responder& responder) {
                decode_and_defer<Output>(call, responder, run, params...);
            }};
}

// Builds with release keys check an installer's signature, so only they read
// a `signature` from the page; other builds never look for one.
constexpr bool update_keys_configured = sizeof(config::update_public_keys) > 1;

const std::vector<Command>& table()
{
    static const std::vector<Command> commands = {
        deferred_command<bool>("tts_available", tts_available, StateParam<SpeechState>{"speech"}),
        deferred_command<Result<void>>("tts_speak", tts_speak, StateParam<SpeechState>{"speech"},
                                       RequiredString{"text"}, OptionalString{"lang"}, OptionalNumber{"rate"}),
        deferred_command<void>("tts_stop", tts_stop, StateParam<SpeechState>{"speech"}),
        command("orvek_update_begin", update_begin,
                StateParam<UpdateSlot>{"slot"}, RequiredString{"filename"}, OptionalCount{"total"}),
        command("orvek_update_chunk", update_chunk,
                AppParam{}, StateParam<UpdateSlot>{"slot"}, RequiredStringView{"data"}),
        command("orvek_update_install", update_install,
                AppParam{}, StateParam<UpdateSlot>{"slot"},
                OnlyWhen<OptionalString>{update_keys_configured, {"signature"}}),
    };
    return commands;
}

}  // namespace

std::span<const Command> command_table()
{
    return table();
}

bool dispatch(std::string_view command, const shell::InvokeArgs& args, shell::InvokeContext& context,
              shell::Responder& responder)
{
    for (const Command& entry : table()) {
        if (entry.name != command)
            continue;
        // The shell calls this from the web engine's message callback, which
        // no exception may cross; a command that throws (an allocation that
        // fails, a lock that cannot be taken) still gets its call answered.
        try {
            entry.run(Call{command, args, context}, responder);
        } catch (...) {
            responder.reject("command " + std::string(command) + " failed");
        }
        return true;
    }
    return false;
}

}  // namespace orvek::commands
