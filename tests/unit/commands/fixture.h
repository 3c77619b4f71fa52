// Pieces shared by the command tests: a shell stand-in that records events,
// a responder that records its one answer, and a call whose arguments come
// from JSON text or raw bytes, run through the table as the router runs it.
#pragma once

#include <gtest/gtest.h>

#include <cstdint>
#include <cstdlib>
#include <filesystem>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include <rapidjson/document.h>

#include "../support/recording_responder.h"
#include "commands/speech/speech.h"
#include "commands/table.h"
#include "commands/update/slot.h"
#include "shell/bridge/invoke.h"
#include "shell/bridge/json_text.h"
#include "shell/bridge/router.h"

namespace orvek::test_support {

// Where downloads go: the download directory under the temporary directory
// that the test program set up for itself (see main.cpp).
std::filesystem::path download_dir();

class RecordingBackend : public shell::AppBackend {
public:
    void emit(std::string_view event, std::string_view payload_json) override
    {
        events.emplace_back(std::string(event) + " " + std::string(payload_json));
    }
    bool request_exit(int code) override
    {
        exit_requests.push_back(code);
        return true;
    }
    [[noreturn]] void cleanup_and_exit(int) override
    {
        ADD_FAILURE() << "a command tried to end the test process";
        std::abort();
    }

    std::vector<std::string> events;
    std::vector<int> exit_requests;
};

enum class Slot { Registered, Missing };

// One window's worth of shell: the application handle and the state
// registry, with the speech state and with or without the update slot.
struct Shell {
    explicit Shell(Slot slot = Slot::Registered)
    {
        if (slot == Slot::Registered)
            state.manage(std::make_unique<commands::UpdateSlot>());
        state.manage(std::make_unique<commands::SpeechState>());
    }

    std::shared_ptr<RecordingBackend> backend = std::make_shared<RecordingBackend>();
    shell::StateRegistry state;
    shell::InvokeContext context{shell::AppHandle(backend), state};

    commands::UpdateSlot* slot() { return state.try_get<commands::UpdateSlot>(); }
};

// A call's arguments, parsed from JSON text the way the shell parses them.
struct JsonArgs {
    explicit JsonArgs(std::string_view json)
    {
        text.reserve(json.size() + shell::json_padding);
        text.assign(json);
        EXPECT_TRUE(shell::parse_call_arguments(text, arguments)) << "test JSON does not parse: " << json;
        args.json = &arguments.root();
        args.arguments = &arguments;
    }
    std::string text;  // the arguments' strings point into it
    shell::CallArguments arguments;
    shell::InvokeArgs args;
};

struct DispatchOutcome {
    bool handled;
    int answers;
    std::string answer;
};

// The window a call comes from, for the router's view of a call.
struct TestWindow final : shell::CallSink {
    TestWindow() : CallSink("main") {}
};

// Finds and runs the command as the shell's router does once the access
// rules have admitted the call.
inline DispatchOutcome dispatch_in(shell::InvokeContext& context, std::string_view command,
                                   const shell::InvokeArgs& args)
{
    const shell::OperationTables tables{{}, commands::command_table()};
    const shell::Operation* operation = shell::find_operation(tables, command);
    if (!operation)
        return {false, 0, ""};
    RecordingResponder responder;
    TestWindow window;
    if (const auto rejection =
            shell::run_operation(*operation, shell::OperationCall{{command, args, context}, window, ""}, responder))
        responder.reject(shell::rejection_text(*rejection, command));
    return {true, responder.answers().count, responder.answers().last};
}

inline DispatchOutcome dispatch_with(Shell& shell, std::string_view command, const shell::InvokeArgs& args)
{
    return dispatch_in(shell.context, command, args);
}

inline DispatchOutcome dispatch_json(Shell& shell, std::string_view command, std::string_view json)
{
    JsonArgs args(json);
    return dispatch_with(shell, command, args.args);
}

inline DispatchOutcome dispatch_bytes(Shell& shell, std::string_view command, std::string_view bytes)
{
    shell::InvokeArgs args;
    args.bytes = {reinterpret_cast<const std::uint8_t*>(bytes.data()), bytes.size()};
    return dispatch_with(shell, command, args);
}

}  // namespace orvek::test_support
