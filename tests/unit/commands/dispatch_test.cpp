// The command table, run as the router runs it: which names it takes, the
// order in which it decodes parameters, what it answers, and that every call
// it takes is answered exactly once. Commands run for real where that is harmless
// here: the test program has an empty search path and its own temporary
// directory (main.cpp), so the speech commands find no client and downloads
// land in a directory the tests inspect.
#include <gtest/gtest.h>

#include <cstdint>
#include <filesystem>
#include <string>
#include <string_view>
#include <vector>

#include "commands/table.h"
#include "config/pages.h"
#include "fixture.h"
#include "shell/bridge/access.h"
#include "shell/bridge/json_write.h"

namespace {

using namespace orvek::commands;
using orvek::test_support::dispatch_bytes;
using orvek::test_support::dispatch_json;
using orvek::test_support::download_dir;
using orvek::test_support::Shell;
using orvek::test_support::Slot;

bool download_dir_is_empty()
{
    std::error_code error;
    return !std::filesystem::exists(download_dir(), error) || std::filesystem::is_empty(download_dir(), error);
}

TEST(Dispatch, TakesOnlyTheExactNames)
{
    const std::string_view names[] = {
        "tts_Stop", "TTS_STOP", "tts_stop ",    " tts_stop",           "tts_stop\n", std::string_view("tts_stop\0", 9),
        "tts",      "tts_",     "orvek_update", "orvek_update_begin_", "",           "event.listen",
    };
    for (const auto name : names) {
        Shell shell;
        const auto outcome = dispatch_json(shell, name, "{}");
        EXPECT_FALSE(outcome.handled) << "\"" << name << "\"";
        EXPECT_EQ(outcome.answers, 0) << "\"" << name << "\"";
    }
}

// Every entry must be reachable by its page-facing name, and every one of
// them must be granted by the compiled-in rules: a command added to the table
// but not to the rules would be refused to every page.
TEST(Dispatch, EveryCommandIsNamedAndGranted)
{
    std::vector<std::string_view> names;
    for (const auto& command : command_table())
        names.push_back(command.name);
    const std::vector<std::string_view> expected = {"tts_available",      "tts_speak",          "tts_stop",
                                                    "orvek_update_begin", "orvek_update_chunk", "orvek_update_install"};
    EXPECT_EQ(names, expected);

    auto rules = orvek::shell::AccessRules::load(orvek::config::access_rules_json.text(),
                                                 "https://panel.orvek.ir/app/rirazozevara?standalone=1", "orvek.ir");
    ASSERT_TRUE(rules.ok()) << rules.error().message;
    for (const auto name : names) {
        EXPECT_TRUE(rules->allows("main", "https://panel.orvek.ir", name)) << name;
        EXPECT_TRUE(rules->allows("main", "orvek://localhost", name)) << name;
    }
}

struct ArgumentErrorCase {
    const char* name;
    const char* command;
    const char* json;
    Slot slot;
    const char* rejection;
};

void PrintTo(const ArgumentErrorCase& c, std::ostream* os)
{
    *os << c.command << " " << c.json;
}

class ArgumentErrors : public testing::TestWithParam<ArgumentErrorCase> {};

// A call with a bad parameter is rejected with that parameter's text, and the
// command does not run: no download file appears and the slot stays empty.
TEST_P(ArgumentErrors, RejectBeforeTheCommandRuns)
{
    const auto& c = GetParam();
    Shell shell(c.slot);
    const auto outcome = dispatch_json(shell, c.command, c.json);
    EXPECT_TRUE(outcome.handled);
    EXPECT_EQ(outcome.answers, 1);
    EXPECT_EQ(outcome.answer, std::string("reject ") + c.rejection);
    EXPECT_TRUE(download_dir_is_empty());
    if (shell.slot()) {
        EXPECT_FALSE(shell.slot()->session.has_value());
    }
    EXPECT_TRUE(shell.backend->events.empty());
}

INSTANTIATE_TEST_SUITE_P(
    Dispatch, ArgumentErrors,
    testing::Values(
        ArgumentErrorCase{"speak_empty_object", "tts_speak", "{}", Slot::Registered,
                          "command tts_speak is missing argument text"},
        ArgumentErrorCase{"speak_non_object", "tts_speak", "[\"hello\"]", Slot::Registered,
                          "command tts_speak is missing argument text"},
        ArgumentErrorCase{"speak_text_null", "tts_speak", R"({"text":null})", Slot::Registered,
                          "command tts_speak got the wrong type for argument text: expected a string"},
        ArgumentErrorCase{"speak_text_number", "tts_speak", R"({"text":5})", Slot::Registered,
                          "command tts_speak got the wrong type for argument text: expected a string"},
        ArgumentErrorCase{"speak_lang_number", "tts_speak", R"({"text":"hi","lang":3})", Slot::Registered,
                          "command tts_speak got the wrong type for argument lang: expected a string"},
        ArgumentErrorCase{"speak_rate_string", "tts_speak", R"({"text":"hi","rate":"fast"})", Slot::Registered,
                          "command tts_speak got the wrong type for argument rate: expected a number"},
        // Decoding goes in table order and stops at the first failure.
        ArgumentErrorCase{"speak_text_before_rate", "tts_speak", R"({"rate":"fast","text":5})", Slot::Registered,
                          "command tts_speak got the wrong type for argument text: expected a string"},
        ArgumentErrorCase{"speak_lang_before_rate", "tts_speak", R"({"rate":"fast","lang":[],"text":"hi"})",
                          Slot::Registered,
                          "command tts_speak got the wrong type for argument lang: expected a string"},
        ArgumentErrorCase{"begin_filename_before_total", "orvek_update_begin", R"({"total":-1,"filename":5})",
                          Slot::Registered,
                          "command orvek_update_begin got the wrong type for argument filename: expected a string"},
        ArgumentErrorCase{"begin_missing_filename", "orvek_update_begin", R"({"total":5})", Slot::Registered,
                          "command orvek_update_begin is missing argument filename"},
        ArgumentErrorCase{"begin_total_with_fraction", "orvek_update_begin", R"({"filename":"Setup.exe","total":5.0})",
                          Slot::Registered,
                          "command orvek_update_begin got the wrong type for argument total: "
                          "expected a non-negative integer"},
        ArgumentErrorCase{"begin_total_exponent", "orvek_update_begin", R"({"filename":"Setup.exe","total":1e3})",
                          Slot::Registered,
                          "command orvek_update_begin got the wrong type for argument total: "
                          "expected a non-negative integer"},
        ArgumentErrorCase{"begin_total_beyond_64_bits", "orvek_update_begin",
                          R"({"filename":"Setup.exe","total":18446744073709551616})", Slot::Registered,
                          "command orvek_update_begin got the wrong type for argument total: "
                          "expected a non-negative integer"},
        ArgumentErrorCase{"begin_total_negative", "orvek_update_begin", R"({"filename":"Setup.exe","total":-1})",
                          Slot::Registered,
                          "command orvek_update_begin got an invalid value for argument total: "
                          "expected a non-negative integer"},
        ArgumentErrorCase{"begin_total_string", "orvek_update_begin", R"({"filename":"Setup.exe","total":"5"})",
                          Slot::Registered,
                          "command orvek_update_begin got the wrong type for argument total: "
                          "expected a non-negative integer"},
        ArgumentErrorCase{"chunk_missing_data", "orvek_update_chunk", "{}", Slot::Registered,
                          "command orvek_update_chunk is missing argument data"},
        ArgumentErrorCase{"chunk_data_number", "orvek_update_chunk", R"({"data":1})", Slot::Registered,
                          "command orvek_update_chunk got the wrong type for argument data: expected a string"},
        // The shell's parameters come before the page's: without the slot the
        // page's arguments are not looked at, good or bad.
        ArgumentErrorCase{"begin_without_slot", "orvek_update_begin", R"({"filename":5})", Slot::Missing,
                          "command orvek_update_begin cannot reach state slot"},
        ArgumentErrorCase{"begin_without_slot_good_arguments", "orvek_update_begin",
                          R"({"filename":"Setup.exe","total":5})", Slot::Missing,
                          "command orvek_update_begin cannot reach state slot"},
        ArgumentErrorCase{"chunk_without_slot", "orvek_update_chunk", R"({"data":"QUJD"})", Slot::Missing,
                          "command orvek_update_chunk cannot reach state slot"},
        ArgumentErrorCase{"install_without_slot", "orvek_update_install", "{}", Slot::Missing,
                          "command orvek_update_install cannot reach state slot"}),
    [](const testing::TestParamInfo<ArgumentErrorCase>& row) { return std::string(row.param.name); });

TEST(Dispatch, RawBytesFailKeyedArgumentsOnly)
{
    struct Case {
        const char* command;
        Slot slot;
        const char* answer;
    };
    const Case cases[] = {
        {"tts_speak", Slot::Registered, "reject command tts_speak cannot read argument text from raw bytes"},
        {"orvek_update_begin", Slot::Registered,
         "reject command orvek_update_begin cannot read argument filename from raw bytes"},
        {"orvek_update_chunk", Slot::Registered,
         "reject command orvek_update_chunk cannot read argument data from raw bytes"},
        {"orvek_update_chunk", Slot::Missing, "reject command orvek_update_chunk cannot reach state slot"},
        // Commands without page arguments run as usual.
        {"tts_available", Slot::Registered, "resolve false"},
        {"tts_stop", Slot::Registered, "resolve null"},
        {"orvek_update_install", Slot::Registered, "reject no download in progress"},
    };
    for (const auto& c : cases) {
        Shell shell(c.slot);
        const auto outcome = dispatch_bytes(shell, c.command, "{\"text\":\"hi\"}");
        EXPECT_TRUE(outcome.handled) << c.command;
        EXPECT_EQ(outcome.answers, 1) << c.command;
        EXPECT_EQ(outcome.answer, c.answer) << c.command;
    }
    EXPECT_TRUE(download_dir_is_empty());
}

TEST(Dispatch, CommandsWithoutPageArgumentsIgnoreWhatTheyAreGiven)
{
    for (const char* json : {"{}", R"({"text":5,"filename":null,"x":[1]})", "[]", "3", "\"x\"", "null"}) {
        Shell shell;
        EXPECT_EQ(dispatch_json(shell, "tts_available", json).answer, "resolve false") << json;
        EXPECT_EQ(dispatch_json(shell, "tts_stop", json).answer, "resolve null") << json;
        EXPECT_EQ(dispatch_json(shell, "orvek_update_install", json).answer, "reject no download in progress") << json;
    }
}

// Decoded values reach the commands, and their own errors come back as the
// plain rejection text.
TEST(Dispatch, SpeakReachesTheCommand)
{
    Shell shell;
    for (const char* json : {R"({"text":"hello","lang":"fa-IR","rate":2})", R"({"text":"hello","lang":null})",
                             R"({"text":"hello","rate":0.5,"unknown":{}})"}) {
        const auto outcome = dispatch_json(shell, "tts_speak", json);
        EXPECT_EQ(outcome.answers, 1) << json;
        EXPECT_EQ(outcome.answer, "reject no tts backend") << json;
    }
}

// A download through the table: begin with each form of the size, then a
// chunk, with real files in the test's temporary directory.
TEST(Dispatch, UpdateCommandsRunWithDecodedValues)
{
    const std::string path = (download_dir() / "Setup.exe").string();
    struct Case {
        const char* json;
        std::uint64_t stored_total;
    };
    for (const Case c : {Case{R"({"filename":"Setup.exe","total":18446744073709551615})", UINT64_MAX},
                         Case{R"({"filename":"Setup.exe","total":null})", 0}, Case{R"({"filename":"Setup.exe"})", 0},
                         Case{R"({"filename":"Setup.exe","total":3})", 3}}) {
        Shell shell;
        const auto begun = dispatch_json(shell, "orvek_update_begin", c.json);
        EXPECT_EQ(begun.answer, "resolve \"" + path + "\"") << c.json;
        ASSERT_TRUE(shell.slot()->session.has_value()) << c.json;
        EXPECT_EQ(shell.slot()->session->total, c.stored_total) << c.json;

        const auto chunk = dispatch_json(shell, "orvek_update_chunk", R"({"data":"QUJD"})");
        EXPECT_EQ(chunk.answers, 1);
        EXPECT_EQ(chunk.answer, "resolve 3") << c.json;
        EXPECT_EQ(shell.backend->events.size(), 1u) << c.json;
    }
    std::filesystem::remove_all(download_dir());
}

// A deferred command's settlement is handed over once: the responder the
// shell gave counts as settled from then on (so the shell does not answer it
// as a command that gave no answer), and the heap reply answers the page
// exactly once, also when it is dropped unsettled.
TEST(DeferredReply, AnswersExactlyOnceThroughWhatItWasHandedOver)
{
    using orvek::test_support::RecordingResponder;
    {
        RecordingResponder responder;
        auto reply = responder.defer("tts_speak");
        ASSERT_NE(reply, nullptr);
        EXPECT_TRUE(responder.settled());
        EXPECT_EQ(responder.defer("tts_speak"), nullptr);
        responder.reject("too late");
        EXPECT_EQ(responder.answers().count, 0);
        reply->resolve("null");
        reply->reject("twice");
        reply.reset();
        EXPECT_EQ(responder.answers().count, 1);
        EXPECT_EQ(responder.answers().last, "resolve null");
    }
    {
        RecordingResponder responder;
        responder.defer("tts_speak").reset();
        EXPECT_EQ(responder.answers().count, 1);
        EXPECT_EQ(responder.answers().last, "reject command tts_speak gave no answer");
    }
    {
        RecordingResponder responder;
        responder.resolve("true");
        EXPECT_EQ(responder.defer("tts_available"), nullptr);
        EXPECT_EQ(responder.answers().count, 1);
    }
}

// Without their state the speech commands are rejected at once, like the
// update commands without the slot, and nothing is run.
TEST(Dispatch, SpeechCommandsWithoutTheirStateAreRejected)
{
    orvek::shell::StateRegistry empty;
    orvek::shell::InvokeContext context{
        orvek::shell::AppHandle(std::make_shared<orvek::test_support::RecordingBackend>()), empty};
    for (const char* command : {"tts_available", "tts_speak", "tts_stop"}) {
        orvek::test_support::JsonArgs args(R"({"text":"hi"})");
        const auto outcome = orvek::test_support::dispatch_in(context, command, args.args);
        EXPECT_TRUE(outcome.handled);
        EXPECT_EQ(outcome.answers, 1) << command;
        EXPECT_EQ(outcome.answer, "reject command " + std::string(command) + " cannot reach state speech");
    }
}

TEST(Results, AreCompactJson)
{
    EXPECT_EQ(orvek::shell::json_bool(true), "true");
    EXPECT_EQ(orvek::shell::json_bool(false), "false");
    EXPECT_EQ(orvek::shell::json_null(), "null");
    EXPECT_EQ(orvek::shell::json_count(0), "0");
    EXPECT_EQ(orvek::shell::json_count(UINT64_MAX), "18446744073709551615");

    struct Case {
        std::string text;
        std::string json;
    };
    const Case texts[] = {
        {"/tmp/orvek-update/Setup.exe", R"("/tmp/orvek-update/Setup.exe")"},
        {"", R"("")"},
        {"quote \" backslash \\ slash /", R"("quote \" backslash \\ slash /")"},
        {"line\nfeed\ttab", R"("line\nfeed\ttab")"},
        {std::string("nul\0byte", 8), R"("nul\u0000byte")"},
        {"\x1f", R"("\u001F")"},
        // UTF-8 goes through as it is.
        {"/tmp/\xD8\xA8\xD9\x87/\xF0\x9F\x98\x80", "\"/tmp/\xD8\xA8\xD9\x87/\xF0\x9F\x98\x80\""},
        // Bytes that are not UTF-8 become U+FFFD, so the text stays valid JSON.
        {"bad\xFF", "\"bad\xEF\xBF\xBD\""},
        {"\xC3", "\"\xEF\xBF\xBD\""},
    };
    for (const auto& c : texts)
        EXPECT_EQ(orvek::shell::json_string(c.text), c.json) << c.text;
}

}  // namespace
