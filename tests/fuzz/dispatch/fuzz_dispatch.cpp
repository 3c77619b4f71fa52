// Arbitrary calls through the command table. The first byte picks the
// command name (one of the six, or a near miss that must not be taken) and
// the state of the download slot; the rest is the call's arguments, as JSON
// when the shell's bounded reader takes it and as raw bytes when it does not
// (text nested past the reader's bound among them, which the seeds hold). Every call the table
// takes must be answered exactly once with a result of the command's kind,
// and every call it does not take must be left unanswered.
//
// The commands run for real, so the target first shuts them in: the
// temporary directory is a fresh one of its own and the search path is an
// empty directory, so `which`, `spd-say` and `xdg-open` are never found and
// nothing is spoken or opened. The slot is set up anew before every input
// with a download that the installer step can only hand to `xdg-open`; a
// download named by the input (an .exe, say) never survives into a later
// input, so nothing the fuzzer writes is ever started.
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <memory>
#include <string>
#include <string_view>

#include <rapidjson/document.h>

#include "commands/speech/speech.h"
#include "commands/table.h"
#include "commands/update/slot.h"
#include "shell/bridge/invoke.h"
#include "shell/bridge/json_text.h"
#include "shell/bridge/router.h"

namespace {

using namespace orvek;

[[noreturn]] void fail(const char* what, std::string_view detail = {})
{
    std::fprintf(stderr, "fuzz_dispatch: %s%s%.*s\n", what, detail.empty() ? "" : ": ", static_cast<int>(detail.size()),
                 detail.data());
    std::abort();
}

bool is_json(std::string_view text)
{
    rapidjson::Document document;
    document.Parse(text.data(), text.size());
    return !document.HasParseError();
}

class CheckingBackend : public shell::AppBackend {
public:
    void emit(std::string_view, std::string_view payload_json) override
    {
        if (!is_json(payload_json))
            fail("an event payload is not JSON", payload_json);
    }
    // Only a successful installer hand-off asks to end the process, and with
    // nothing on the search path no hand-off can succeed.
    bool request_exit(int) override { fail("a command asked to end the process"); }
    [[noreturn]] void cleanup_and_exit(int) override { fail("a command tried to end the process"); }
};

struct Answers {
    int count = 0;
    bool resolved = false;
    std::string text;
};

// Counts into Answers that a deferred command's handed-over responder shares.
// With nothing on the search path the speech commands cannot start `which`,
// so even they answer before their operation returns.
class CountingResponder : public shell::Responder {
public:
    explicit CountingResponder(std::shared_ptr<Answers> answers = std::make_shared<Answers>())
        : m_answers(std::move(answers))
    {}
    const Answers& answers() const { return *m_answers; }

protected:
    void on_resolve(std::string json) override
    {
        ++m_answers->count;
        m_answers->resolved = true;
        m_answers->text = std::move(json);
    }
    void on_reject(std::string message) override
    {
        ++m_answers->count;
        m_answers->text = std::move(message);
    }
    std::unique_ptr<shell::Responder> on_defer() override { return std::make_unique<CountingResponder>(m_answers); }

private:
    std::shared_ptr<Answers> m_answers;
};

// The window a call comes from, for the router's view of a call.
struct FuzzWindow final : shell::CallSink {
    FuzzWindow() : CallSink("main") {}
};

struct Sandbox {
    std::filesystem::path root;
    std::filesystem::path temp;
    std::filesystem::path download;  // the prepared download, a package for the opener
    shell::StateRegistry state;
    shell::InvokeContext context{shell::AppHandle(std::make_shared<CheckingBackend>()), state};
    commands::UpdateSlot* slot = nullptr;
};

Sandbox* g_sandbox = nullptr;
// With ORVEK_FUZZ_TRACE set, every call and its answer are printed, which is
// what one wants when replaying a crashing input.
bool g_trace = false;

void remove_sandbox()
{
    if (g_sandbox) {
        std::error_code ignored;
        std::filesystem::remove_all(g_sandbox->root, ignored);
        // The slot lives as long as the process and keeps its decode buffer
        // between chunks; giving it back here keeps the exit's leak check to
        // what the commands lost.
        g_sandbox->slot->decode_buffer.trim(0);
    }
}

// Index 6 and 7 are names the table must refuse to take.
constexpr std::string_view NAMES[8] = {
    "tts_available",      "tts_speak",           "tts_stop",
    "orvek_update_begin", "orvek_update_chunk",  "orvek_update_install",
    "tts_Stop",           "orvek_update_begin ",
};

// What a resolved call of each command must hold.
bool result_has_kind(std::string_view command, const rapidjson::Value& result)
{
    if (command == "tts_available")
        return result.IsBool();
    if (command == "tts_speak" || command == "tts_stop")
        return result.IsNull();
    if (command == "orvek_update_chunk")
        return result.IsUint64();
    return result.IsString();
}

}  // namespace

extern "C" int LLVMFuzzerInitialize(int*, char***)
{
    std::string pattern = (std::filesystem::temp_directory_path() / "orvek-fuzz-dispatch-XXXXXX").string();
    if (!mkdtemp(pattern.data()))
        fail("cannot make a temporary directory");
    static Sandbox sandbox;
    sandbox.root = pattern;
    sandbox.temp = sandbox.root / "tmp";
    sandbox.download = sandbox.root / "prepared" / "package.deb";
    std::filesystem::create_directories(sandbox.temp);
    std::filesystem::create_directories(sandbox.root / "empty-path");
    std::filesystem::create_directories(sandbox.download.parent_path());
    setenv("TMPDIR", sandbox.temp.c_str(), 1);
    setenv("PATH", (sandbox.root / "empty-path").c_str(), 1);
    sandbox.state.manage(std::make_unique<commands::UpdateSlot>());
    sandbox.state.manage(std::make_unique<commands::SpeechState>());
    sandbox.slot = sandbox.state.try_get<commands::UpdateSlot>();
    g_sandbox = &sandbox;
    g_trace = std::getenv("ORVEK_FUZZ_TRACE") != nullptr;
    std::atexit(remove_sandbox);
    return 0;
}

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size)
{
    if (size == 0)
        return 0;
    Sandbox& sandbox = *g_sandbox;
    const std::string_view command = NAMES[data[0] & 7];
    const std::string_view rest(reinterpret_cast<const char*>(data + 1), size - 1);

    // The prepared download: no session, or one of a few bytes whose
    // announced size is right, unknown or wrong, so that the chunk and the
    // installer step get past their first checks.
    const unsigned slot_state = data[0] >> 3;
    {
        const std::lock_guard guard(sandbox.slot->lock);
        sandbox.slot->session.reset();
        if (slot_state != 0) {
            const std::uint64_t length = slot_state & 7;
            std::ofstream(sandbox.download, std::ios::binary | std::ios::trunc) << std::string(length, 'x');
            const std::uint64_t total = (slot_state & 8) ? 0 : (slot_state & 16) ? length + 1 : length;
            sandbox.slot->session = commands::DownloadSession{sandbox.download.string(), total, length};
        }
    }

    // Read as the shell reads a call's arguments: repaired, then parsed in
    // place by the bounded reader, which nests no deeper than its bound and
    // keeps byte arrays as bytes.
    std::string text;
    text.reserve(rest.size() + shell::json_padding);
    text.assign(rest);
    shell::replace_lone_surrogate_escapes(text);
    shell::CallArguments arguments;
    shell::InvokeArgs args;
    if (shell::parse_call_arguments(text, arguments)) {
        args.json = &arguments.root();
        args.arguments = &arguments;
    } else {
        args.bytes = {data + 1, size - 1};
    }

    // Found and run as the shell's router does once the access rules have
    // admitted the call.
    CountingResponder responder;
    const shell::OperationTables tables{{}, commands::command_table()};
    const shell::Operation* operation = shell::find_operation(tables, command);
    const bool handled = operation != nullptr;
    if (handled) {
        FuzzWindow window;
        if (const auto rejection = shell::run_operation(
                *operation, shell::OperationCall{{command, args, sandbox.context}, window, ""}, responder))
            responder.reject(shell::rejection_text(*rejection, command));
    }
    const Answers& answers = responder.answers();
    if (g_trace)
        std::fprintf(stderr, "%.*s (%s, slot %u) -> %s %s\n", static_cast<int>(command.size()), command.data(),
                     args.is_bytes() ? "bytes" : "json", slot_state,
                     !handled               ? "not taken"
                         : answers.resolved ? "resolve"
                                            : "reject",
                     answers.text.c_str());
    if (handled != (data[0] & 7) < 6)
        fail("the table took the wrong names", command);
    if (handled && (answers.count != 1 || !responder.settled()))
        fail("a call the table took was not answered once", command);
    if (!handled && (answers.count != 0 || responder.settled()))
        fail("a call the table did not take was answered", command);
    if (handled && answers.resolved) {
        rapidjson::Document result;
        result.Parse(answers.text.data(), answers.text.size());
        if (result.HasParseError())
            fail("a result is not JSON", answers.text);
        if (!result_has_kind(command, result))
            fail("a result has the wrong kind", answers.text);
    }
    if (handled && !answers.resolved && answers.text.empty())
        fail("a rejection has no text", command);

    // Downloads named by the input go no further than this input.
    std::error_code ignored;
    std::filesystem::remove_all(sandbox.temp / "orvek-update", ignored);
    return 0;
}
