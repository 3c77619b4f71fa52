// Lone surrogates in a call's JSON text become U+FFFD; everything else stays.
#include <gtest/gtest.h>

#include <rapidjson/document.h>

#include <string>

#include "shell/bridge/json_text.h"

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

}  // namespace
