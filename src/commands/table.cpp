#include "commands/table.h"

#include <memory>
#include <optional>
#include <tuple>
#include <type_traits>
#include <utility>
#include <vector>

#include "commands/speech/speech.h"
#include "commands/update/rules.h"
#include "commands/update/session.h"
#include "commands/update/slot.h"
#include "config/config.h"
#include "shell/bridge/call_table.h"

namespace orvek::commands {

namespace {

// The kinds a command's parameters are decoded with, the shell's own.
using shell::AppParam;
using shell::OnlyWhen;
using shell::OptionalCount;
using shell::OptionalNumber;
using shell::OptionalString;
using shell::RequiredString;
using shell::RequiredStringView;
using shell::StateParam;

// One table entry: the command's name, the function that runs it, and the
// kinds of its parameters in the order the function takes them, which is
// also the order they are decoded in.
template <typename Run, typename... Params>
Command command(std::string_view name, Run run, Params... params)
{
    return {name, [run, params...](const shell::OperationCall& call, shell::Responder& responder) {
                shell::call_table::decode_and_run(static_cast<const shell::Call&>(call), responder, run, params...);
            }};
}

// The entry of a command whose answer comes later: as `command`, and the
// function takes one more parameter after the decoded ones, the Answer of
// what a synchronous command would return (Output).
template <typename Output, typename Run, typename... Params>
Command deferred_command(std::string_view name, Run run, Params... params)
{
    return {name, [run, params...](const shell::OperationCall& call, shell::Responder& responder) {
                shell::call_table::decode_and_defer<Output>(static_cast<const shell::Call&>(call), responder, run,
                                                            params...);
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
        command("orvek_update_begin", update_begin, StateParam<UpdateSlot>{"slot"}, RequiredString{"filename"},
                OptionalCount{"total"}),
        command("orvek_update_chunk", update_chunk, AppParam{}, StateParam<UpdateSlot>{"slot"},
                RequiredStringView{"data"}),
        command("orvek_update_install", update_install, AppParam{}, StateParam<UpdateSlot>{"slot"},
                OnlyWhen<OptionalString>{update_keys_configured, {"signature"}}),
    };
    return commands;
}

}  // namespace

std::span<const Command> command_table()
{
    return table();
}

}  // namespace orvek::commands
