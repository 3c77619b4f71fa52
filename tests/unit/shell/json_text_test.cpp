// Lone surrogates in a call's JSON text become U+FFFD; everything else stays.
#include <gtest/gtest.h>

#include <rapidjson/document.h>

#include <string>

#include "shell/json_text.h"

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
    testing::Values(
        Case{"plain", R"({"text":"salam"})", R"({"text":"salam"})"},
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
