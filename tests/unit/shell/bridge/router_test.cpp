// A call's whole route without the engine: from the message the relay posts
// to the operation's answer, through the access rules, the tables and the
// readers. Each row is one message and the one answer the page gets.
#include <gtest/gtest.h>

#include <stdexcept>
#include <string>
#include <vector>

#include "fixture.h"
#include "shell/bridge/json_write.h"
#include "shell/bridge/router.h"

namespace {

using namespace orvek::shell;
using orvek::test_support::PlainMessage;
using orvek::test_support::RecordingResponder;
using orvek::test_support::Shell;
using orvek::test_support::TestWindow;

// Builds a Router over one rule set and two small operation tables, feeds it messages, and
// compares the answer the responder recorded with the expected text. Messages go in through the
// fixture's route(), which also checks that exactly one answer came. The rules grant names that no
// table has and leave out one that a table has, and both end in the same unknown-command answer.
// Further tests count what is read of a message sent in pieces, and ask find_operation directly.
constexpr char RULES[] = R"({"rules": [{
    "window": "main",
    "origins": [{"context": "panel-origin"}],
    "commands": ["echo", "throws", "silent", "dropped", "granted_only"],
    "modules": ["mod", "nomodule"]
}]})";

// What the operations saw, as their answer.
const Operation commands[] = {
    {"echo",
     [](const OperationCall& call, Responder& responder) {
         // A failed decode becomes the rejection text, so with {} the page reads that argument
         // text is missing. With {"text":"hi"} the answer is "hi" with its quotes, because an
         // answer is JSON.
         auto text = RequiredString{"text"}.decode(call);
         if (!text)
             responder.reject(text.error().message);
         else
             responder.resolve(json_string(*text));
     }},
    {"throws", [](const OperationCall&, Responder&) { throw std::runtime_error("out of memory"); }},
    {"silent", [](const OperationCall&, Responder&) {}},
    {"dropped", [](const OperationCall& call, Responder& responder) { responder.defer(call.command); }},
    {"ungranted", [](const OperationCall&, Responder& responder) { responder.resolve("null"); }},
};

// Names here carry no module prefix: the group adds it, so this entry is reached as mod.where.
const Operation module_operations[] = {
    {"where",
     [](const OperationCall& call, Responder& responder) {
         // Puts the window's label and the call's token in the answer, which shows that both
         // reached the operation: "main t7".
         responder.resolve(json_string(call.window.label() + " " + std::string(call.token)));
     }},
};

const OperationGroup modules[] = {{"mod", module_operations}};

class RouterTest : public testing::Test {
protected:
    RouterTest()
        : rules(AccessRules::load(RULES, "https://panel.orvek.ir/app", "orvek.ir")),
          router(*rules, {modules, commands}, shell.state)
    {
        router.serve(shell.backend);
    }

    // Takes the message by reference so that a test can read its counters afterwards. Window and
    // responder are new for each call, so the count of one catches both a missing and a second
    // answer.
    std::string route(PlainMessage& message, const char* label = "main")
    {
        TestWindow window(label);
        RecordingResponder responder;
        router.route(window, message, responder);
        EXPECT_EQ(responder.answers().count, 1);
        return responder.answers().last;
    }
    std::string route(std::string text, const char* label = "main")
    {
        auto message = PlainMessage::text(std::move(text));
        return route(message, label);
    }

    // The order of these members matters: router is built from shell.state and *rules, so both
    // must be declared before it.
    Shell shell;
    orvek::Result<AccessRules> rules;
    Router router;
};

std::string call(const char* command, const char* body = R"({"text":"hi"})",
                 const char* origin = "https://panel.orvek.ir")
{
    return std::string(R"([")") + origin + R"(","t7",")" + command + "\"]\n" + body;
}

TEST_F(RouterTest, AnswersEachCallOnce)
{
    struct Case {
        std::string message;
        const char* label;
        std::string answer;
    };
    // The name nope is "not allowed" from a foreign origin but "unknown" from the panel, so the
    // origin is judged before the lookup. The text of the exception in throws stays out of its
    // answer.
    const Case cases[] = {
        {call("echo"), "main", R"(resolve "hi")"},
        {call("mod.where"), "main", R"(resolve "main t7")"},
        // The access rules: the window, the origin, then the name.
        {call("echo"), "other", "reject command echo is not allowed for this page"},
        {call("echo", "{}", "https://evil.test"), "main", "reject command echo is not allowed for this page"},
        {call("nope", "{}", "https://evil.test"), "main", "reject command nope is not allowed for this page"},
        {call("nope"), "main", "reject unknown command nope"},
        {call("ungranted"), "main", "reject unknown command ungranted"},
        // Granted, but nothing of that name in the tables.
        {call("mod.nope"), "main", "reject unknown command mod.nope"},
        {call("mod."), "main", "reject unknown command mod."},
        {call("nomodule.op"), "main", "reject unknown command nomodule.op"},
        {call("granted_only"), "main", "reject unknown command granted_only"},
        // The message and the arguments.
        {"no head", "main", "reject malformed bridge message"},
        {call("echo", R"({"text":)"), "main", "reject command echo got arguments that are not JSON"},
        {call("echo", "{}"), "main", "reject command echo is missing argument text"},
        // The operation's own end.
        {call("throws"), "main", "reject command throws failed"},
        {call("silent"), "main", "reject command silent gave no answer"},
        {call("dropped"), "main", "reject command dropped gave no answer"},
    };
    for (const auto& row : cases)
        EXPECT_EQ(route(row.message, row.label), row.answer) << row.message << " in " << row.label;
}

// A call that may not go on costs nothing but its head: no piece and no byte
// is read, whatever the page sent after it.
TEST_F(RouterTest, ReadsNothingButTheHeadOfACallThatMayNotGoOn)
{
    struct Case {
        std::string head;
        std::string answer;
    };
    const Case cases[] = {
        {R"(["https://evil.test","t","echo","packed","k",1])", "reject command echo is not allowed for this page"},
        {R"(["https://panel.orvek.ir","t","nope","packed","k",1])", "reject unknown command nope"},
        {R"(["https://panel.orvek.ir","t","mod.nope","packed","k",1])", "reject unknown command mod.nope"},
    };
    for (const auto& row : cases) {
        // The head and the start of the arguments are in the first string, so a refusal can be
        // given without asking for the second.
        auto message = PlainMessage::in_pieces({row.head + "\n{", "}"}, {{"\x01"}});
        EXPECT_EQ(route(message), row.answer) << row.head;
        EXPECT_EQ(message.pieces_read, 0) << row.head;
        EXPECT_EQ(message.byte_reads, 0) << row.head;
    }
    // The counterpart of the refused rows: the same kind of message, admitted, moves both counters
    // to one. The first of its two strings is not counted as a piece read.
    auto admitted = PlainMessage::in_pieces({R"(["https://panel.orvek.ir","t","echo","packed","k",1])"
                                             "\n{\"text\":",
                                             "\"hi\"}"},
                                            {{"\x01"}});
    EXPECT_EQ(route(admitted), R"(resolve "hi")");
    EXPECT_EQ(admitted.pieces_read, 1);
    EXPECT_EQ(admitted.byte_reads, 1);
}

TEST(Router, FindsOperationsByTheirWholeName)
{
    const OperationTables tables{modules, commands};
    // Compares addresses, so the lookup must return the table's own entry and not a copy.
    EXPECT_EQ(find_operation(tables, "echo"), &commands[0]);
    EXPECT_EQ(find_operation(tables, "mod.where"), &module_operations[0]);
    // Near misses: other case, a trailing space, an empty half on either side of the dot, a module
    // or operation alone, and a known command under an unknown module.
    for (const char* name : {"Echo", "echo ", "mod.where ", "mod.", ".where", "mod", "where", "nomodule.echo", ""})
        EXPECT_EQ(find_operation(tables, name), nullptr) << '"' << name << '"';
}

}  // namespace
