// The readers of a call's arguments, one table for each way a message comes:
// one string, pieces, raw bytes, byte arrays beside the text. Each row is a
// message as the relay posts it (or as a page that skips the relay's API
// might), read as the router reads it once the call is admitted.
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include <rapidjson/stringbuffer.h>
#include <rapidjson/writer.h>

#include "fixture.h"
#include "shell/bridge/call_body.h"

namespace {

using namespace orvek::shell;
using orvek::test_support::PlainMessage;

constexpr char HEAD[] = R"(["https://panel.orvek.ir","t1","mod.op"])";

std::string head(const char* tail = "")
{
    std::string text = HEAD;
    text.insert(text.size() - 1, tail);
    return text + "\n";
}

// What the reader made of the message: its answer, and the arguments as
// the operation sees them (JSON, with the packed members unpacked), or the
// raw bytes as numbers.
std::string read(PlainMessage message, const std::vector<std::string>& packed_keys = {})
{
    const auto call = read_call_message(message.text());
    if (!call)
        return "no head";
    CallBodyReader body;
    switch (body.read(message, *call)) {
    case BodyRead::Malformed:
        return "malformed";
    case BodyRead::NotJson:
        return "not json";
    case BodyRead::Read:
        break;
    }
    const InvokeArgs& args = body.args();
    if (args.is_bytes()) {
        std::string text = "bytes";
        for (const auto byte : args.bytes)
            text += " " + std::to_string(byte);
        return text;
    }
    for (const auto& key : packed_keys)
        EXPECT_NE(args.arguments->find_member(key), nullptr) << key;
    rapidjson::StringBuffer buffer;
    rapidjson::Writer<rapidjson::StringBuffer> writer(buffer);
    args.json->Accept(writer);
    return buffer.GetString();
}

struct Case {
    const char* name;
    PlainMessage message;
    std::string expected;
    std::vector<std::string> packed_keys = {};
};

std::vector<Case> cases()
{
    return {
        // One string: the text after the head, parsed where it stands.
        {"text", PlainMessage::text(head() + R"({"a":[1,"x"]})"), R"({"a":[1,"x"]})"},
        {"text_not_json", PlainMessage::text(head() + R"({"a":)"), "not json"},
        {"text_empty", PlainMessage::text(head()), "not json"},
        {"text_nested_past_the_bound", PlainMessage::text(head() + std::string(600, '[') + std::string(600, ']')),
         "not json"},
        {"text_lone_surrogate_repaired", PlainMessage::text(head() + R"(["\ud800"])"), "[\"\xef\xbf\xbd\"]"},
        {"text_packed_without_pieces", PlainMessage::text(head(R"(,"packed","k",1)") + "{}"), "malformed"},
        {"text_bytes_without_pieces", PlainMessage::text(head(R"(,"bytes")")), "malformed"},
        // Pieces: the first after the head, the rest whole; a piece may end
        // anywhere in the text.
        {"pieces", PlainMessage::in_pieces({head() + R"({"a":"x)", R"(y","b)", R"(":2})"}), R"({"a":"xy","b":2})"},
        {"pieces_one", PlainMessage::in_pieces({head() + "[1]"}), "[1]"},
        {"pieces_not_json", PlainMessage::in_pieces({head() + R"({"a":)", "}"}), "not json"},
        {"pieces_lone_surrogate_across_a_cut", PlainMessage::in_pieces({head() + R"(["\ud8)", R"(00"])"}),
         "[\"\xef\xbf\xbd\"]"},
        // Raw bytes: the head alone, and the bytes beside it in as many
        // strings as the relay cut them into.
        {"bytes", PlainMessage::in_pieces({head(R"(,"bytes")")}, {{"\x01\x02", "\xff"}}), "bytes 1 2 255"},
        {"bytes_none", PlainMessage::in_pieces({head(R"(,"bytes")")}, {{}}), "bytes"},
        {"bytes_with_text", PlainMessage::in_pieces({head(R"(,"bytes")") + "{}"}, {{"\x01"}}), "malformed"},
        {"bytes_in_two_pieces", PlainMessage::in_pieces({head(R"(,"bytes")"), ""}, {{"\x01"}}), "malformed"},
        {"bytes_no_list", PlainMessage::in_pieces({head(R"(,"bytes")")}), "malformed"},
        // Byte arrays beside the text join it as the members they were.
        {"packed",
         PlainMessage::in_pieces({head(R"(,"packed","k",3,"m",1)") + R"({"a":1})"}, {{"\x01\x02", "\x03\xfe"}}),
         R"({"a":1,"k":[1,2,3],"m":[254]})",
         {"k", "m"}},
        {"packed_too_few_bytes", PlainMessage::in_pieces({head(R"(,"packed","k",3)") + "{}"}, {{"\x01\x02"}}),
         "malformed"},
        {"packed_too_many_bytes", PlainMessage::in_pieces({head(R"(,"packed","k",1)") + "{}"}, {{"\x01\x02"}}),
         "malformed"},
        {"packed_key_in_the_text", PlainMessage::in_pieces({head(R"(,"packed","k",1)") + R"({"k":0})"}, {{"\x01"}}),
         "malformed"},
        {"packed_arguments_no_object", PlainMessage::in_pieces({head(R"(,"packed","k",1)") + "[]"}, {{"\x01"}}),
         "malformed"},
        {"packed_no_list", PlainMessage::in_pieces({head(R"(,"packed","k",1)") + "{}"}), "malformed"},
        {"packed_text_not_json", PlainMessage::in_pieces({head(R"(,"packed","k",1)") + "{"}, {{"\x01"}}), "not json"},
    };
}

class CallBodyTest : public testing::TestWithParam<Case> {};

TEST_P(CallBodyTest, Reads)
{
    EXPECT_EQ(read(GetParam().message, GetParam().packed_keys), GetParam().expected);
}

INSTANTIATE_TEST_SUITE_P(CallBody, CallBodyTest, testing::ValuesIn(cases()),
                         [](const testing::TestParamInfo<Case>& row) { return std::string(row.param.name); });

// A byte string whose character is past 255 was not written by the relay.
TEST(CallBody, RefusesACharacterPastAByte)
{
    class WideBytes final : public PostedMessage {
    public:
        std::string_view text() const override { return m_text; }
        std::size_t pieces() const override { return 1; }
        char* pad_text(std::size_t) override { return nullptr; }
        void release_text() override {}
        void append_piece(std::size_t, std::string&) override {}
        std::optional<std::uint64_t> bytes_available() override { return 1; }
        bool read_bytes(ByteSection& section) override { return section.append("\xc4\x80"); }

    private:
        std::string m_text = head(R"(,"bytes")");
    } message;
    const auto call = read_call_message(message.text());
    ASSERT_TRUE(call);
    CallBodyReader body;
    EXPECT_EQ(body.read(message, *call), BodyRead::Malformed);
}

}  // namespace
