// The head of a call's message: what the relay writes reads back whole, and
// nothing else reads at all, whatever stands in the command or the body.
#include <gtest/gtest.h>

#include <cstdint>
#include <optional>
#include <string>
#include <vector>

#include "shell/bridge/call_message.h"

namespace {

using orvek::shell::ByteSection;
using orvek::shell::CallBody;
using orvek::shell::max_call_head;
using orvek::shell::PackedMember;
using orvek::shell::read_call_message;

// Runs two tables of cases. The first gives whole messages to read_call_message and compares each
// part of the answer, or checks that there is none; head() writes the first line, and each row
// adds the newline and the body itself. The second builds a ByteSection from array lengths and a
// total, appends UTF-8 strings to it in order, and compares what finish() gives with the expected
// arrays. In both, an empty optional stands for a refused input.
constexpr char origin[] = "https://panel.orvek.ir";
// head() writes this value and json_call() expects it, so rows built from the two agree without
// repeating it.
constexpr char token[] = "0123456789abcdef0123456789abcdef";

// The expected parts of a message, held as strings of their own so that rows can be built from
// temporaries.
struct Read {
    std::string origin;
    std::string token;
    std::string command;
    CallBody kind;
    std::string body;
    // The default lets rows of the Json and Bytes kinds leave it out, and they then require that
    // no packed members are reported.
    std::vector<PackedMember> packed = {};
};

struct Case {
    // Becomes part of the test's name, so it must be unique in the table and hold only letters,
    // digits and underscores.
    const char* name;
    std::string message;
    std::optional<Read> read;  // nothing: malformed
};

// For rows whose head has three items: the kind is Json and no packed members are expected.
Read json_call(std::string command, std::string body)
{
    return {origin, token, std::move(command), CallBody::Json, std::move(body)};
}

// A head as the relay writes it, around a command already written as JSON.
std::string head(std::string_view command_json, std::string_view rest = "")
{
    // The command must come with its quotes and escapes, and rest with its leading comma: "e" in
    // quotes and ,"bytes" give a head of four items. No newline is added, so rows can leave it out
    // or put other text before it.
    return std::string("[\"") + origin + "\",\"" + token + "\"," + std::string(command_json) + std::string(rest) + "]";
}

class CallMessageTest : public testing::TestWithParam<Case> {};

TEST_P(CallMessageTest, Reads)
{
    const auto& row = GetParam();
    const auto read = read_call_message(row.message);
    // Stops the test on a mismatch, since the comparisons below dereference both optionals.
    ASSERT_EQ(read.has_value(), row.read.has_value());
    // Both are empty here, as the row expects, so there are no parts to compare.
    if (!read)
        return;
    EXPECT_EQ(read->origin, row.read->origin);
    EXPECT_EQ(read->token, row.read->token);
    EXPECT_EQ(read->command, row.read->command);
    EXPECT_EQ(read->kind, row.read->kind);
    EXPECT_EQ(read->body, row.read->body);
    // Compares keys, lengths and their order; a key that comes twice must be reported twice.
    EXPECT_EQ(read->packed, row.read->packed);
}

// Fills the head to exactly max_call_head bytes: the limit less the size of a head with an empty
// command, whose quotes are already counted. An x needs no escape, so each adds one byte, and one
// more x makes the head too long. The newline is not part of the count.
const std::string long_command(max_call_head - head(R"("")").size(), 'x');

INSTANTIATE_TEST_SUITE_P(
    Cases, CallMessageTest,
    testing::Values(
        Case{"plain", head(R"("app.name")") + "\n{}", json_call("app.name", "{}")},
        Case{"empty_body", head(R"("app.name")") + "\n", json_call("app.name", "")},
        Case{"bytes", head(R"("path.basename")", R"(,"bytes")") + "\n\x01\n\xc3\xbf",
             Read{origin, token, "path.basename", CallBody::Bytes, "\x01\n\xc3\xbf"}},
        Case{"packed", head(R"("event.emit")", R"(,"packed","payload",300,"more",0)") + "\n{}",
             Read{origin, token, "event.emit", CallBody::Packed, "{}", {{"payload", 300}, {"more", 0}}}},
        Case{"packed_key_with_escapes", head(R"("e")", R"(,"packed","a\"\n\u00e9",18446744073709551615)") + "\n{}",
             Read{origin, token, "e", CallBody::Packed, "{}", {{"a\"\n\xc3\xa9", UINT64_MAX}}}},
        Case{"packed_key_with_nul", head(R"("e")", R"(,"packed","k\u0000x",70)") + "\n{}",
             Read{origin, token, "e", CallBody::Packed, "{}", {{std::string("k\0x", 3), 70}}}},
        Case{"packed_keys_with_lone_surrogates", head(R"("e")", R"(,"packed","\ud800",70,"\udc00",70)") + "\n{}",
             Read{origin, token, "e", CallBody::Packed, "{}", {{"\xef\xbf\xbd", 70}, {"\xef\xbf\xbd", 70}}}},
        Case{"packed_without_members", head(R"("e")", R"(,"packed")") + "\n{}", std::nullopt},
        Case{"packed_key_without_length", head(R"("e")", R"(,"packed","a",1,"b")") + "\n{}", std::nullopt},
        Case{"packed_length_before_key", head(R"("e")", R"(,"packed",1,"a")") + "\n{}", std::nullopt},
        Case{"packed_two_keys_in_a_row", head(R"("e")", R"(,"packed","a","b")") + "\n{}", std::nullopt},
        Case{"packed_negative_length", head(R"("e")", R"(,"packed","a",-1)") + "\n{}", std::nullopt},
        Case{"packed_fractional_length", head(R"("e")", R"(,"packed","a",1.5)") + "\n{}", std::nullopt},
        Case{"packed_length_past_64_bits", head(R"("e")", R"(,"packed","a",18446744073709551616)") + "\n{}",
             std::nullopt},
        Case{"bytes_with_a_length", head(R"("e")", R"(,"bytes",3)") + "\n", std::nullopt},
        Case{"number_for_the_kind", head(R"("e")", ",3") + "\n{}", std::nullopt},
        Case{"opaque_origin",
             R"(["null","t","app.name"])"
             "\n{}",
             Read{"null", "t", "app.name", CallBody::Json, "{}"}},
        // What JSON.stringify makes of a command full of the head's own
        // characters: one command, not a second head.
        Case{"command_with_newline_and_a_head", head(R"("x\n[\"https://evil.test\",\"t\",\"app.name\"]")") + "\n{}",
             json_call("x\n[\"https://evil.test\",\"t\",\"app.name\"]", "{}")},
        Case{"command_with_quotes_and_brackets", head(R"("a\"],[\"b")") + "\n{}", json_call("a\"],[\"b", "{}")},
        Case{"command_with_backslash_and_nul", head(R"("a\\\u0000b")") + "\n{}",
             json_call(std::string("a\\\0b", 4), "{}")},
        Case{"command_with_a_pair", head(R"("\ud83d\ude00")") + "\n{}", json_call("\xf0\x9f\x98\x80", "{}")},
        Case{"command_with_a_lone_surrogate", head(R"("a\udc00")") + "\n{}", json_call("a\xef\xbf\xbd", "{}")},
        Case{"command_not_ascii", head("\"\xd8\xb3\"") + "\n{}", json_call("\xd8\xb3", "{}")},
        // The body is never looked at: a head in it is text of the arguments.
        Case{"second_head_in_the_body", head(R"("app.name")") + "\n" + head(R"("tts_speak")") + "\n{}",
             json_call("app.name", head(R"("tts_speak")") + "\n{}")},
        Case{"longest_head", head('"' + long_command + '"') + "\n{}", json_call(long_command, "{}")},
        Case{"head_one_byte_too_long", head("\"x" + long_command + '"') + "\n{}", std::nullopt},
        Case{"huge_head", head('"' + std::string(1 << 20, 'x') + '"') + "\n{}", std::nullopt},
        Case{"no_newline", head(R"("app.name")"), std::nullopt}, Case{"empty", "", std::nullopt},
        Case{"only_a_newline", "\n{}", std::nullopt},
        // A raw newline inside a string ends the head where it stands.
        Case{"raw_newline_in_the_command", head("\"app\nname\"") + "\n{}", std::nullopt},
        Case{"raw_control_character", head("\"app\tname\"") + "\n{}", std::nullopt},
        Case{"raw_nul", head(std::string("\"app\0name\"", 10)) + "\n{}", std::nullopt},
        Case{"invalid_utf8", head("\"\xc3\"") + "\n{}", std::nullopt},
        Case{"trailing_text", head(R"("app.name")") + "x\n{}", std::nullopt},
        Case{"two_heads_on_one_line", head(R"("app.name")") + head(R"("app.name")") + "\n{}", std::nullopt},
        Case{"leading_text", "x" + head(R"("app.name")") + "\n{}", std::nullopt},
        // JSON.stringify writes no whitespace around the head: none is taken
        // on either side. Inside it, between its items, JSON allows it.
        Case{"leading_space", " " + head(R"("app.name")") + "\n{}", std::nullopt},
        Case{"leading_tab", "\t" + head(R"("app.name")") + "\n{}", std::nullopt},
        Case{"leading_carriage_return", "\r" + head(R"("app.name")") + "\n{}", std::nullopt},
        Case{"trailing_space", head(R"("app.name")") + " \n{}", std::nullopt},
        Case{"trailing_carriage_return", head(R"("app.name")") + "\r\n{}", std::nullopt},
        Case{"space_inside",
             R"([ "o" , "t" , "app.name" ])"
             "\n{}",
             Read{"o", "t", "app.name", CallBody::Json, "{}"}},
        Case{"two_strings",
             R"(["o","t"])"
             "\n{}",
             std::nullopt},
        Case{"five_strings", head(R"("app.name")", R"(,"bytes","x")") + "\n{}", std::nullopt},
        Case{"fourth_not_bytes", head(R"("app.name")", R"(,"json")") + "\n{}", std::nullopt},
        Case{"number_command", head("1") + "\n{}", std::nullopt},
        Case{"nested_array", head(R"(["app.name"])") + "\n{}", std::nullopt},
        Case{"object",
             R"({"origin":"o","token":"t","command":"c"})"
             "\n{}",
             std::nullopt},
        Case{"string_root",
             R"("app.name")"
             "\n{}",
             std::nullopt},
        Case{"unclosed",
             R"(["o","t","c")"
             "\n]",
             std::nullopt}),
    [](const testing::TestParamInfo<Case>& row) { return std::string(row.param.name); });

// The bytes beside a call's text, as the engine hands over each string's
// UTF-8, cut into the arrays the head names.
struct Section {
    const char* name;
    // One entry for each array, in order; 0 gives an empty array and still takes its place. The
    // sum must equal available.
    std::vector<std::uint64_t> lengths;
    std::uint64_t available;  // code points the strings hold, as the engine counts them
    // A byte below 0x80 is one char and a higher one takes two: 0xE9 arrives as \xc3\xa9. Both
    // halves must be in the same string.
    std::vector<std::string> strings;
    std::optional<std::vector<std::vector<std::uint8_t>>> arrays;  // nothing: refused
};

class ByteSectionTest : public testing::TestWithParam<Section> {};

TEST_P(ByteSectionTest, Reads)
{
    const auto& row = GetParam();
    // Takes the lengths and the total before any string, so the two can disagree on their own, as
    // with a length of 3 and a total of 4.
    ByteSection section(row.lengths, row.available);
    // The result of append is ignored, so a refusal must still show in finish() after further
    // strings.
    for (const auto& text : row.strings)
        section.append(text);
    // finish() is called on an rvalue and ends the section, so it comes after the last string. It
    // is also where too few bytes show: abc against a length of 4.
    EXPECT_EQ(std::move(section).finish(), row.arrays);
}

using Arrays = std::vector<std::vector<std::uint8_t>>;

// With lengths 2, 3, 0, 2 the first string fills the first array and puts 0xE9 in the second, cd
// completes that one, the third stays empty, and the last string fills the fourth. Lengths count
// code points, so six bytes of UTF-8 make an array of 4. UINT64_MAX + 2 wraps to 1, which equals
// the total given, so the sum has to be checked for overflow. The literal \xc3 stands apart from a
// because the hex escape would take the letter in as a digit.
INSTANTIATE_TEST_SUITE_P(
    Cases, ByteSectionTest,
    testing::Values(Section{"one_array", {4}, 4, {std::string("a\0\xc2\x80\xc3\xbf", 6)}, Arrays{{'a', 0, 0x80, 0xFF}}},
                    // Arrays and strings end in different places.
                    Section{"arrays_across_strings",
                            {2, 3, 0, 2},
                            7,
                            {"ab\xc3\xa9", "cd", "\x7f\xc2\xa0"},
                            Arrays{{'a', 'b'}, {0xE9, 'c', 'd'}, {}, {0x7F, 0xA0}}},
                    Section{"nothing", {0}, 0, {}, Arrays{{}}}, Section{"no_arrays", {}, 0, {}, Arrays{}},
                    Section{"fewer_bytes_than_named", {4}, 4, {"abc"}, std::nullopt},
                    Section{"more_bytes_than_named", {2}, 2, {"abc"}, std::nullopt},
                    Section{"lengths_not_what_the_strings_hold", {3}, 4, {"abc"}, std::nullopt},
                    Section{"lengths_past_64_bits", {UINT64_MAX, 2}, 1, {"a"}, std::nullopt},
                    // A character past 255, or UTF-8 cut short, is no byte.
                    Section{"code_point_past_a_byte", {1}, 1, {"\xc4\x80"}, std::nullopt},
                    Section{"three_byte_character", {1}, 1, {"\xe2\x82\xac"}, std::nullopt},
                    Section{"cut_between_the_two_halves", {2}, 2, {"\xc3", "\xa9"}, std::nullopt},
                    Section{"lead_without_continuation",
                            {2},
                            2,
                            {"\xc3"
                             "a"},
                            std::nullopt},
                    Section{"lone_continuation", {1}, 1, {"\x80"}, std::nullopt}),
    [](const testing::TestParamInfo<Section>& row) { return std::string(row.param.name); });

}  // namespace
