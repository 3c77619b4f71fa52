// The JSON text of a call: lone surrogates become U+FFFD, the bounded reader
// keeps its depth, every number exactly and byte arrays as bytes, and the
// writer writes only what JSON carries.
#include <gtest/gtest.h>

#include <rapidjson/document.h>

#include <charconv>
#include <cmath>
#include <cstdint>
#include <cstring>
#include <limits>
#include <optional>
#include <random>
#include <span>
#include <string>
#include <vector>

#include "shell/bridge/json_text.h"
#include "shell/bridge/json_write.h"

namespace {

struct Case {
    const char* name;
    std::string in;
    std::string out;
};

class LoneSurrogateTest : public testing::TestWithParam<Case> {};

TEST_P(LoneSurrogateTest, Repairs)
{
    std::string text = GetParam().in;
    orvek::shell::replace_lone_surrogate_escapes(text);
    EXPECT_EQ(text, GetParam().out);
    // Whatever JSON.stringify can write parses once repaired.
    rapidjson::Document document;
    document.Parse(text.c_str());
    EXPECT_FALSE(document.HasParseError()) << text;
}

INSTANTIATE_TEST_SUITE_P(
    Cases, LoneSurrogateTest,
    testing::Values(Case{"plain", R"({"text":"salam"})", R"({"text":"salam"})"},
                    Case{"pair_kept", R"({"text":"a\ud83d\ude00b"})", R"({"text":"a\ud83d\ude00b"})"},
                    Case{"pair_upper_hex_kept", R"(["\uD83D\uDE00"])", R"(["\uD83D\uDE00"])"},
                    Case{"high_at_end", R"({"text":"a\ud83d"})", R"({"text":"a\ufffd"})"},
                    Case{"high_before_text", R"({"text":"\ud83dx"})", R"({"text":"\ufffdx"})"},
                    Case{"high_before_high", R"(["\ud83d\ud83d\ude00"])", R"(["\ufffd\ud83d\ude00"])"},
                    Case{"low_alone", R"(["x\ude00"])", R"(["x\ufffd"])"},
                    Case{"low_before_high", R"(["\ude00\ud83d"])", R"(["\ufffd\ufffd"])"},
                    // An escaped backslash followed by letters is no escape of a code unit.
                    Case{"escaped_backslash", R"(["\\ud83d"])", R"(["\\ud83d"])"},
                    Case{"escaped_quote_then_lone", R"(["\"\ud83d"])", R"(["\"\ufffd"])"},
                    Case{"in_a_key", R"({"\udc00":1})", R"({"\ufffd":1})"},
                    Case{"other_escapes", R"(["\u0041\n\u00e9"])", R"(["\u0041\n\u00e9"])"}),
    [](const testing::TestParamInfo<Case>& row) { return std::string(row.param.name); });

}  // namespace

namespace {

std::string nested(std::size_t depth, char open, char close, std::string_view inner = "")
{
    std::string text;
    text.reserve(depth * 2 + inner.size() + orvek::shell::json_padding);
    text.append(depth, open);
    text.append(inner);
    text.append(depth, close);
    return text;
}

std::string nested_objects(std::size_t depth)
{
    std::string text;
    for (std::size_t i = 0; i < depth; ++i)
        text += "{\"a\":";
    text += "1";
    text.append(depth, '}');
    return text;
}

struct DepthCase {
    const char* name;
    std::string text;
    bool parses;
};

class CallArgumentsTest : public testing::TestWithParam<DepthCase> {};

// Text past the nesting bound is treated as text that is not JSON, and no
// depth of it, however great, takes the program's stack with it.
TEST_P(CallArgumentsTest, ParsesWithinTheBoundOnly)
{
    std::string text = GetParam().text;
    text.reserve(text.size() + orvek::shell::json_padding);
    rapidjson::Document document;
    EXPECT_EQ(orvek::shell::parse_call_arguments(text, document), GetParam().parses);
    if (!GetParam().parses) {
        EXPECT_TRUE(document.IsNull());
    }
}

constexpr auto bound = orvek::shell::max_json_depth;

INSTANTIATE_TEST_SUITE_P(Cases, CallArgumentsTest,
                         testing::Values(DepthCase{"object", R"({"text":"salam","rate":1.5,"lang":null})", true},
                                         DepthCase{"arrays_at_the_bound", nested(bound, '[', ']'), true},
                                         DepthCase{"arrays_past_the_bound", nested(bound + 1, '[', ']'), false},
                                         DepthCase{"objects_at_the_bound", nested_objects(bound), true},
                                         DepthCase{"objects_past_the_bound", nested_objects(bound + 1), false},
                                         // Brackets inside strings are text, not levels.
                                         DepthCase{"brackets_in_a_string", "[\"" + std::string(100000, '[') + "\"]",
                                                   true},
                                         DepthCase{"a_million_open_brackets", std::string(1000000, '['), false},
                                         DepthCase{"a_million_levels_closed", nested(1000000, '[', ']'), false},
                                         DepthCase{"siblings_do_not_add_up",
                                                   "[" +
                                                       [] {
                                                           std::string many;
                                                           for (int i = 0; i < 2000; ++i)
                                                               many += (i ? "," : "") + nested(bound - 1, '[', ']');
                                                           return many;
                                                       }() +
                                                       "]",
                                                   true},
                                         DepthCase{"trailing_text", "{} x", false}, DepthCase{"empty", "", false}),
                         [](const testing::TestParamInfo<DepthCase>& row) { return std::string(row.param.name); });

TEST(CallArguments, StringsPointIntoTheText)
{
    std::string text = R"({"data":"QUFB"})";
    text.reserve(text.size() + orvek::shell::json_padding);
    rapidjson::Document document;
    ASSERT_TRUE(orvek::shell::parse_call_arguments(text, document));
    const auto& data = document["data"];
    EXPECT_EQ(std::string_view(data.GetString(), data.GetStringLength()), "QUFB");
    EXPECT_GE(data.GetString(), text.data());
    EXPECT_LT(data.GetString(), text.data() + text.size());
}

// The shell parses a call's arguments inside the message that carried them:
// the part after the head, repaired and read where it stands, with nothing
// before or after it looked at but the padding the reader may use.
TEST(CallArguments, ParsesAPartOfABufferWhereItStands)
{
    const std::string head = R"(["origin","token","event.emit"])"
                             "\n";
    const std::string body = R"({"event":"x","payload":["\ud83d",)" +
        [] {
            std::string bytes = "[";
            for (int i = 0; i < 100; ++i)
                bytes += (i ? "," : "") + std::to_string(i);
            return bytes + "]";
        }() +
        "]}";
    // What follows the part would make it no JSON, were it read.
    std::vector<char> buffer(head.begin(), head.end());
    buffer.insert(buffer.end(), body.begin(), body.end());
    buffer.insert(buffer.end(), orvek::shell::json_padding, ']');
    char* const part = buffer.data() + head.size();

    orvek::shell::replace_lone_surrogate_escapes(std::span<char>(part, body.size()));
    orvek::shell::CallArguments arguments;
    ASSERT_TRUE(orvek::shell::parse_call_arguments(part, body.size(), arguments));
    EXPECT_EQ(std::string_view(buffer.data(), head.size()), head);
    const auto* event = arguments.find_member("event");
    ASSERT_TRUE(event && event->IsString());
    EXPECT_GE(event->GetString(), part);
    EXPECT_LT(event->GetString(), part + body.size());
    const auto* payload = arguments.find_member("payload");
    ASSERT_TRUE(payload && payload->IsArray() && payload->Size() == 2);
    EXPECT_EQ(std::string((*payload)[0].GetString()), "\xEF\xBF\xBD");
    EXPECT_EQ((*payload)[1].Size(), 100u);

    // A part cut short is no JSON, whatever follows it in the buffer.
    std::vector<char> again(head.begin(), head.end());
    again.insert(again.end(), body.begin(), body.end());
    again.insert(again.end(), orvek::shell::json_padding, ' ');
    EXPECT_FALSE(orvek::shell::parse_call_arguments(again.data() + head.size(), body.size() - 1, arguments));
    EXPECT_TRUE(arguments.root().IsNull());
}

}  // namespace

namespace {

using orvek::shell::CallArguments;
using orvek::shell::JsonWriter;
using orvek::shell::parse_call_arguments;
using orvek::shell::write_json;

std::string padded(std::string text)
{
    text.reserve(text.size() + orvek::shell::json_padding);
    return text;
}

std::uint64_t bits_of(double value)
{
    std::uint64_t bits;
    std::memcpy(&bits, &value, sizeof bits);
    return bits;
}

// The one number of "[<text>]", as the shell reads it, or nothing when the
// text does not parse.
std::optional<double> read_number(std::string_view text)
{
    std::string json = padded("[" + std::string(text) + "]");
    rapidjson::Document document;
    if (!parse_call_arguments(json, document))
        return std::nullopt;
    return document[0].GetDouble();
}

struct NumberCase {
    const char* name;
    std::string text;
    std::optional<double> value;  // nothing: the arguments are refused
};

class NumberTest : public testing::TestWithParam<NumberCase> {};

// Each number is the double nearest to its text, bit for bit, and reads the
// same again after the writer has written it; a number beyond the largest
// double refuses the whole text rather than becoming infinity.
TEST_P(NumberTest, ReadsTheNearestDouble)
{
    const auto read = read_number(GetParam().text);
    ASSERT_EQ(read.has_value(), GetParam().value.has_value()) << GetParam().text;
    if (!read)
        return;
    EXPECT_EQ(bits_of(*read), bits_of(*GetParam().value)) << GetParam().text;
    const auto written = write_json([&](JsonWriter& w) { w.number(*read); });
    const auto again = read_number(written);
    ASSERT_TRUE(again) << written;
    EXPECT_EQ(bits_of(*again), bits_of(*read)) << written;
}

INSTANTIATE_TEST_SUITE_P(
    Cases, NumberTest,
    testing::Values(
        NumberCase{"five_e_29", "5e29", 5e29}, NumberCase{"tenth", "0.1", 0.1},
        NumberCase{"one_ulp_above_a_tenth", "0.10000000000000002", 0.10000000000000002},
        NumberCase{"largest", "1.7976931348623157e308", 1.7976931348623157e308},
        // Still rounds down to the largest double.
        NumberCase{"just_above_the_largest", "1.7976931348623158e308", 1.7976931348623157e308},
        NumberCase{"smallest_normal", "2.2250738585072014e-308", 2.2250738585072014e-308},
        NumberCase{"smallest_subnormal", "5e-324", 4.9406564584124654e-324},
        NumberCase{"halfway_to_the_smallest_rounds_up", "2.4703282292062328e-324", 4.9406564584124654e-324},
        NumberCase{"below_half_the_smallest", "2e-324", 0.0}, NumberCase{"far_below", "1e-400", 0.0},
        NumberCase{"far_below_negative", "-1e-400", -0.0},
        NumberCase{"exponent_past_any_length", "1e-99999999999999999999", 0.0},
        NumberCase{"negative_zero_fraction", "-0.0", -0.0}, NumberCase{"negative_zero_exponent", "-0e0", -0.0},
        NumberCase{"many_digits", "3.14159265358979323846264338327950288419716939937510", 3.141592653589793},
        NumberCase{"integer_past_64_bits", "18446744073709551616", 18446744073709551616.0},
        // Zero is zero whatever its exponent, and keeps its sign.
        NumberCase{"zero_exponent_999", "0e999", 0.0}, NumberCase{"zero_fraction_exponent_400", "0.0e400", 0.0},
        NumberCase{"negative_zero_exponent_325", "-0.00e325", -0.0},
        NumberCase{"zero_exponent_with_plus", "0E+99999999999999999999", 0.0},
        NumberCase{"negative_zero_negative_exponent", "-0.0e-400", -0.0},
        // Digits past a double's range that the exponent brings back.
        NumberCase{"many_digits_brought_back", "1" + std::string(400, '0') + "e-395", 1e5},
        NumberCase{"tiny_fraction_large_exponent", "0.0001e311", 1e307},
        NumberCase{"ten_e_308", "10e308", std::nullopt}, NumberCase{"negative_ten_e_308", "-10e308", std::nullopt},
        NumberCase{"fraction_past_the_largest", "179769313486231581e292", std::nullopt},
        NumberCase{"one_e_400", "1e400", std::nullopt},
        NumberCase{"four_hundred_digits", "1" + std::string(400, '0'), std::nullopt},
        NumberCase{"one_exponent_309", "1e309", std::nullopt},
        NumberCase{"small_fraction_past_the_largest", "0.01e311", std::nullopt},
        // What is left of the grammar: these are no numbers.
        NumberCase{"leading_zero", "01", std::nullopt}, NumberCase{"bare_minus", "-", std::nullopt},
        NumberCase{"no_fraction_digits", "1.", std::nullopt}, NumberCase{"no_exponent_digits", "1e", std::nullopt},
        NumberCase{"exponent_sign_alone", "1e+", std::nullopt}, NumberCase{"leading_dot", ".5", std::nullopt},
        NumberCase{"leading_plus", "+1", std::nullopt}, NumberCase{"infinity", "Infinity", std::nullopt},
        NumberCase{"hex", "0x10", std::nullopt}),
    [](const testing::TestParamInfo<NumberCase>& row) { return std::string(row.param.name); });

// Integers within 64 bits stay integers, exactly; "-0" is the integer zero.
TEST(CallArguments, KeepsIntegersExact)
{
    std::string json = padded("[9007199254740993,18446744073709551615,-9223372036854775808,-0]");
    rapidjson::Document document;
    ASSERT_TRUE(parse_call_arguments(json, document));
    EXPECT_EQ(document[0].GetUint64(), 9007199254740993u);
    EXPECT_EQ(document[1].GetUint64(), 18446744073709551615u);
    EXPECT_EQ(document[2].GetInt64(), INT64_MIN);
    EXPECT_TRUE(document[3].IsUint());
    EXPECT_EQ(write_json([&](JsonWriter& w) { w.value(document); }),
              "[9007199254740993,18446744073709551615,-9223372036854775808,0]");
}

// Every finite double, written in its shortest form as JSON.stringify would
// write it, is read back bit for bit, and so is the writer's own text of it.
TEST(CallArguments, RandomDoublesComeBackBitForBit)
{
    std::mt19937_64 random(20261231);
    for (int i = 0; i < 200000; ++i) {
        const std::uint64_t bits = random();
        double value;
        std::memcpy(&value, &bits, sizeof value);
        if (!std::isfinite(value))
            continue;
        char text[32];
        const auto end = std::to_chars(text, text + sizeof text, value).ptr;
        const auto read = read_number(std::string_view(text, static_cast<std::size_t>(end - text)));
        ASSERT_TRUE(read) << text;
        ASSERT_EQ(bits_of(*read), bits) << std::string_view(text, static_cast<std::size_t>(end - text));
        const auto written = write_json([&](JsonWriter& w) { w.number(value); });
        const auto again = read_number(written);
        ASSERT_TRUE(again) << written;
        ASSERT_EQ(bits_of(*again), bits) << written;
    }
}

// JSON carries no infinity and no NaN: the writer puts null in their place
// and never leaves a value out.
TEST(JsonWriter, WritesNullForNumbersJsonCannotCarry)
{
    const auto text = write_json([](JsonWriter& w) {
        w.start_array();
        w.number(1e308);
        w.number(std::numeric_limits<double>::infinity());
        w.number(-std::numeric_limits<double>::infinity());
        w.number(std::numeric_limits<double>::quiet_NaN());
        w.number(-0.0);
        w.end_array();
    });
    EXPECT_EQ(text, "[1e308,null,null,null,-0.0]");
}

std::string byte_array(std::size_t count, std::string_view last = "")
{
    std::string text = "[";
    for (std::size_t i = 0; i < count; ++i)
        text += (i ? "," : "") + std::to_string(i * 7 % 256);
    if (!last.empty())
        text += std::string(count ? "," : "") + std::string(last);
    return text + "]";
}

// A long array of bytes at the top level of the arguments is kept as bytes,
// and reads as the same JSON array to anything that asks for JSON.
TEST(CallArguments, KeepsTopLevelByteArraysAsBytes)
{
    const std::string bytes = byte_array(1000);
    std::string json = padded(R"({"a":1,"k":)" + bytes + R"(,"z":"end"})");
    CallArguments arguments;
    ASSERT_TRUE(parse_call_arguments(json, arguments));
    const auto* packed = arguments.find_packed_bytes("k");
    ASSERT_NE(packed, nullptr);
    ASSERT_EQ(packed->size(), 1000u);
    for (std::size_t i = 0; i < packed->size(); ++i)
        ASSERT_EQ((*packed)[i], i * 7 % 256);
    EXPECT_EQ(arguments.find_packed_bytes("a"), nullptr);
    EXPECT_EQ(arguments.find_member("z")->GetString(), std::string("end"));
    const auto* member = arguments.find_member("k");
    ASSERT_TRUE(member && member->IsArray());
    EXPECT_EQ(write_json([&](JsonWriter& w) { w.value(*member); }), bytes);
    // Asked again, the array is the one already built.
    EXPECT_EQ(arguments.find_member("k"), member);
    EXPECT_EQ(write_json([&](JsonWriter& w) { w.value(arguments.root()); }),
              R"({"a":1,"k":)" + bytes + R"(,"z":"end"})");
}

// Bytes that crossed beside the text join the parsed object as the member
// they were, read as bytes or as JSON as a member the reader packed is.
TEST(CallArguments, AddsBytesThatCameBesideTheText)
{
    std::string json = padded(R"({"a":1,"k":)" + byte_array(100) + "}");
    CallArguments arguments;
    ASSERT_TRUE(parse_call_arguments(json, arguments));
    ASSERT_TRUE(arguments.add_packed("b", {1, 2, 255}));
    ASSERT_TRUE(arguments.add_packed("", {}));
    EXPECT_EQ(*arguments.find_packed_bytes("b"), (std::vector<std::uint8_t>{1, 2, 255}));
    EXPECT_EQ(arguments.find_packed_bytes("k")->size(), 100u);
    EXPECT_EQ(write_json([&](JsonWriter& w) { w.value(*arguments.find_member("b")); }), "[1,2,255]");
    // Once each is asked for as JSON, the object is what the whole text would have been.
    arguments.find_member("k");
    arguments.find_member("");
    EXPECT_EQ(write_json([&](JsonWriter& w) { w.value(arguments.root()); }),
              R"({"a":1,"k":)" + byte_array(100) + R"(,"b":[1,2,255],"":[]})");
    // A member the text has, or was added already, is never named twice.
    EXPECT_FALSE(arguments.add_packed("a", {1}));
    EXPECT_FALSE(arguments.add_packed("k", {1}));
    EXPECT_FALSE(arguments.add_packed("b", {1}));
    EXPECT_EQ(arguments.root().MemberCount(), 4u);

    for (const char* text : {"[1]", "null", "\"b\""}) {
        std::string other = padded(text);
        CallArguments plain;
        ASSERT_TRUE(parse_call_arguments(other, plain));
        EXPECT_FALSE(plain.add_packed("b", {1})) << text;
    }
}

struct PackCase {
    const char* name;
    std::string json;
    bool packed;
};

class PackTest : public testing::TestWithParam<PackCase> {};

// What is not kept as bytes is the JSON it was, item for item.
TEST_P(PackTest, KeepsBytesOnlyWhereAByteArrayStands)
{
    std::string json = padded(GetParam().json);
    CallArguments arguments;
    ASSERT_TRUE(parse_call_arguments(json, arguments));
    EXPECT_EQ(arguments.find_packed_bytes("k") != nullptr, GetParam().packed);
    if (!GetParam().packed) {
        EXPECT_EQ(write_json([&](JsonWriter& w) { w.value(arguments.root()); }), GetParam().json);
    }
}

INSTANTIATE_TEST_SUITE_P(
    Cases, PackTest,
    testing::Values(PackCase{"long", R"({"k":)" + byte_array(64) + "}", true},
                    PackCase{"short", R"({"k":)" + byte_array(63) + "}", false},
                    PackCase{"past_a_byte_at_the_end", R"({"k":)" + byte_array(500, "256") + "}", false},
                    PackCase{"negative_at_the_end", R"({"k":)" + byte_array(500, "-1") + "}", false},
                    PackCase{"fraction_at_the_end", R"({"k":)" + byte_array(500, "1.5") + "}", false},
                    PackCase{"string_at_the_end", R"({"k":)" + byte_array(500, "\"x\"") + "}", false},
                    PackCase{"array_at_the_end", R"({"k":)" + byte_array(500, byte_array(100)) + "}", false},
                    PackCase{"object_at_the_end", R"({"k":)" + byte_array(500, R"({"k":1})") + "}", false},
                    PackCase{"nested_deeper", R"({"o":{"k":)" + byte_array(500) + "}}", false},
                    PackCase{"top_level_array", "[" + byte_array(500) + "]", false}),
    [](const testing::TestParamInfo<PackCase>& row) { return std::string(row.param.name); });

}  // namespace

namespace {

// What a parse kept: each top-level member as JSON and whether it was kept
// as bytes, or the whole value when it is no object, or that it failed.
std::string kept(bool parsed, const CallArguments& arguments)
{
    if (!parsed)
        return "refused; " + write_json([&](JsonWriter& w) { w.value(arguments.root()); });
    if (!arguments.root().IsObject())
        return write_json([&](JsonWriter& w) { w.value(arguments.root()); });
    std::string out;
    for (const auto& member : arguments.root().GetObject()) {
        const std::string name(member.name.GetString(), member.name.GetStringLength());
        out += name + (arguments.find_packed_bytes(name) ? " (bytes)=" : "=");
        out += write_json([&](JsonWriter& w) { w.value(*arguments.find_member(name)); }) + "\n";
    }
    return out;
}

struct PiecesCase {
    const char* name;
    std::string json;
};

class PiecesTest : public testing::TestWithParam<PiecesCase> {};

// A text read in pieces reads as the whole text does, repaired and parsed
// where it stands, wherever the cuts fall: inside an escape or a pair of
// them, a number, a multibyte character, a byte array.
TEST_P(PiecesTest, ReadAsTheWholeText)
{
    std::string whole = padded(GetParam().json);
    orvek::shell::replace_lone_surrogate_escapes(whole);
    CallArguments expected;
    const bool parsed = parse_call_arguments(whole, expected);
    const std::string want = kept(parsed, expected);

    for (const std::size_t piece : {1, 2, 5, 11, 12, 13, 4096}) {
        std::size_t at = 0;
        CallArguments arguments;
        const bool read = parse_call_arguments(
            [&](std::string& text) {
                if (at >= GetParam().json.size())
                    return false;
                text.append(GetParam().json, at, piece);
                at += piece;
                return true;
            },
            arguments);
        EXPECT_EQ(kept(read, arguments), want) << "pieces of " << piece;
    }
}

INSTANTIATE_TEST_SUITE_P(
    Cases, PiecesTest,
    testing::Values(PiecesCase{"bytes_among_members", R"({"a":"x","k":)" + byte_array(200) + R"(,"z":[1,2]})"},
                    PiecesCase{"bytes_then_no_byte", R"({"k":)" + byte_array(100, "256") + "}"},
                    PiecesCase{"lone_surrogates",
                               R"({"\udc00":["a\ud83d","\ude00\ud83d",)"
                               R"("\ud83d\ude00","\\ud83d","\"\ud83d\n"]})"},
                    PiecesCase{"text_of_many_bytes", "[\"salam \xE2\x9C\x93 \xF0\x9F\x98\x80\",\"\\u00e9\"]"},
                    PiecesCase{"numbers", "[5e29,-0.0,-0,1.7976931348623157e308,5e-324,18446744073709551615,0.1]"},
                    PiecesCase{"number_past_a_double", "[1e308,10e308]"},
                    PiecesCase{"at_the_depth_bound", nested(bound, '[', ']')},
                    PiecesCase{"past_the_depth_bound", nested(bound + 1, '[', ']')},
                    PiecesCase{"trailing_text", "{} x"}, PiecesCase{"cut_short", R"({"a":[1,)"},
                    PiecesCase{"empty", ""}),
    [](const testing::TestParamInfo<PiecesCase>& row) { return std::string(row.param.name); });

// A NUL is no JSON anywhere: after a complete value it does not end the text
// early, neither where the text stands nor in pieces, however it is cut.
TEST(CallArguments, NulAfterACompleteValueIsNoJson)
{
    using namespace std::string_literals;
    const std::string texts[] = {"[1]\0garbage"s, "[1]\0"s,        "{}\0"s,       "\0[1]"s,
                                 "[1] \0 "s,      "{\"a\":1}\0}"s, "[\"a\0b\"]"s, "[1,\0 2]"s};
    for (const auto& text : texts) {
        std::string json = padded(text);
        rapidjson::Document document;
        EXPECT_FALSE(parse_call_arguments(json, document)) << testing::PrintToString(text);
        EXPECT_TRUE(document.IsNull());

        json = padded(text);
        CallArguments in_place;
        EXPECT_FALSE(parse_call_arguments(json.data(), json.size(), in_place)) << testing::PrintToString(text);

        for (const std::size_t piece : {1, 3, 4096}) {
            std::size_t at = 0;
            CallArguments in_pieces;
            EXPECT_FALSE(parse_call_arguments(
                [&](std::string& next) {
                    if (at >= text.size())
                        return false;
                    next.append(text, at, piece);
                    at += piece;
                    return true;
                },
                in_pieces))
                << testing::PrintToString(text) << " in pieces of " << piece;
            EXPECT_TRUE(in_pieces.root().IsNull());
        }
    }
    // The same text without the NUL and what follows it reads.
    std::string json = padded("[1]");
    rapidjson::Document document;
    EXPECT_TRUE(parse_call_arguments(json, document));
}

}  // namespace
