// The decoding kinds over JSON texts as a page would send them. Each kind is
// decoded on its own here, so no command runs; the table's use of them is in
// tests/unit/commands/dispatch_test.cpp.
#include <gtest/gtest.h>

#include <cstdio>
#include <iterator>
#include <memory>
#include <string>
#include <vector>

#include "fixture.h"
#include "shell/bridge/args.h"

namespace {

using namespace orvek::shell;
using orvek::test_support::JsonArgs;
using orvek::test_support::Shell;

constexpr char COMMAND[] = "some_command";

std::string describe(const std::string& value)
{
    return "\"" + value + "\"";
}

std::string describe(const std::optional<std::string>& value)
{
    return value ? describe(*value) : "nothing";
}

std::string describe(const std::optional<std::uint64_t>& value)
{
    return value ? std::to_string(*value) : "nothing";
}

// Nine significant digits tell every float apart; the sign of a zero is shown.
std::string describe(float value)
{
    char text[32];
    std::snprintf(text, sizeof text, "%.9g", static_cast<double>(value));
    return text;
}

template <typename Kind>
std::string describe(const orvek::Result<typename Kind::Value>& result)
{
    return result ? describe(*result) : "error: " + result.error().message;
}

template <typename Kind>
std::string decode_json(const Kind& kind, const char* json)
{
    Shell shell;
    JsonArgs args(json);
    return describe<Kind>(kind.decode(Call{COMMAND, args.args, shell.context}));
}

template <typename Kind>
std::string decode_bytes(const Kind& kind)
{
    Shell shell;
    orvek::shell::InvokeArgs args;  // no JSON: raw bytes, here none at all
    return describe<Kind>(kind.decode(Call{COMMAND, args, shell.context}));
}

struct Case {
    const char* name;
    const char* json;
    const char* expected;
};

void PrintTo(const Case& c, std::ostream* os)
{
    *os << c.json;
}

std::string case_name(const testing::TestParamInfo<Case>& row)
{
    return row.param.name;
}

// Arguments that are not an object count as an object with no members, so
// every table ends with these rows, each expecting what an absent key gives.
std::vector<Case> with_non_object_rows(std::vector<Case> cases, const char* absent)
{
    const Case non_objects[] = {
        {"array_arguments", "[]", absent},  {"array_holding_the_object", R"([{"k":"x"}])", absent},
        {"number_arguments", "3", absent},  {"string_arguments", R"("x")", absent},
        {"null_arguments", "null", absent}, {"bool_arguments", "true", absent},
    };
    cases.insert(cases.end(), std::begin(non_objects), std::end(non_objects));
    return cases;
}

class RequiredStringKind : public testing::TestWithParam<Case> {};

TEST_P(RequiredStringKind, Decodes)
{
    EXPECT_EQ(decode_json(RequiredString{"k"}, GetParam().json), GetParam().expected);
}

INSTANTIATE_TEST_SUITE_P(
    Args, RequiredStringKind,
    testing::ValuesIn(with_non_object_rows(
        {
            {"string", R"({"k":"hello"})", "\"hello\""},
            {"empty_string", R"({"k":""})", "\"\""},
            {"non_ascii_kept", R"({"k":"s\u00e9l\u0627\ud83d\ude00"})", "\"s\xC3\xA9l\xD8\xA7\xF0\x9F\x98\x80\""},
            {"unknown_members_ignored", R"({"other":1,"k":"x","more":[1]})", "\"x\""},
            {"key_is_case_sensitive", R"({"K":"x"})", "error: command some_command is missing argument k"},
            {"missing", "{}", "error: command some_command is missing argument k"},
            {"null", R"({"k":null})",
             "error: command some_command got the wrong type for argument k: expected a string"},
            {"number", R"({"k":5})",
             "error: command some_command got the wrong type for argument k: expected a string"},
            {"bool", R"({"k":false})",
             "error: command some_command got the wrong type for argument k: expected a string"},
            {"array", R"({"k":["x"]})",
             "error: command some_command got the wrong type for argument k: expected a string"},
            {"object", R"({"k":{"k":"x"}})",
             "error: command some_command got the wrong type for argument k: expected a string"},
        },
        "error: command some_command is missing argument k")),
    case_name);

TEST(Args, RequiredStringKeepsEmbeddedNul)
{
    Shell shell;
    JsonArgs args(R"({"k":"a\u0000b"})");
    const auto value = RequiredString{"k"}.decode(Call{COMMAND, args.args, shell.context});
    ASSERT_TRUE(value.ok());
    EXPECT_EQ(*value, std::string("a\0b", 3));
}

class OptionalStringKind : public testing::TestWithParam<Case> {};

TEST_P(OptionalStringKind, Decodes)
{
    EXPECT_EQ(decode_json(OptionalString{"k"}, GetParam().json), GetParam().expected);
}

INSTANTIATE_TEST_SUITE_P(Args, OptionalStringKind,
                         testing::ValuesIn(with_non_object_rows(
                             {
                                 {"string", R"({"k":"fa-IR"})", "\"fa-IR\""},
                                 {"empty_string_kept", R"({"k":""})", "\"\""},
                                 {"absent", "{}", "nothing"},
                                 {"null", R"({"k":null})", "nothing"},
                                 {"number", R"({"k":1})",
                                  "error: command some_command got the wrong type for argument k: expected a string"},
                                 {"bool", R"({"k":true})",
                                  "error: command some_command got the wrong type for argument k: expected a string"},
                                 {"array", R"({"k":[]})",
                                  "error: command some_command got the wrong type for argument k: expected a string"},
                             },
                             "nothing")),
                         case_name);

class OptionalNumberKind : public testing::TestWithParam<Case> {};

TEST_P(OptionalNumberKind, Decodes)
{
    EXPECT_EQ(decode_json(OptionalNumber{"k"}, GetParam().json), GetParam().expected);
}

INSTANTIATE_TEST_SUITE_P(Args, OptionalNumberKind,
                         testing::ValuesIn(with_non_object_rows(
                             {
                                 {"absent_is_one", "{}", "1"},
                                 {"null_is_one", R"({"k":null})", "1"},
                                 {"unsigned_integer", R"({"k":2})", "2"},
                                 {"negative_integer", R"({"k":-3})", "-3"},
                                 {"fraction", R"({"k":0.5})", "0.5"},
                                 {"fraction_rounded_to_float", R"({"k":0.1})", "0.100000001"},
                                 {"exponent", R"({"k":1e3})", "1000"},
                                 {"integer_written_with_fraction", R"({"k":5.0})", "5"},
                                 // Zeros: "-0" is the integer zero to the JSON reader; a double keeps its sign.
                                 {"zero", R"({"k":0})", "0"},
                                 {"minus_zero_integer", R"({"k":-0})", "0"},
                                 {"minus_zero_double", R"({"k":-0.0})", "-0"},
                                 {"underflow_keeps_sign", R"({"k":-1e-50})", "-0"},
                                 // Integers round to the nearest float once: 2^24 + 1 ties to even, and
                                 // 2^63 + 2^39 + 1 is just above a midpoint, which a detour through
                                 // double would round away (giving 2^63).
                                 {"integer_tie_to_even", R"({"k":16777217})", "16777216"},
                                 {"integer_rounded_once", R"({"k":9223372586610589697})", "9.22337314e+18"},
                                 {"largest_unsigned", R"({"k":18446744073709551615})", "1.84467441e+19"},
                                 {"smallest_signed", R"({"k":-9223372036854775808})", "-9.22337204e+18"},
                                 {"beyond_64_bits", R"({"k":18446744073709551616})", "1.84467441e+19"},
                                 {"beyond_float_range", R"({"k":1e300})", "inf"},
                                 {"beyond_float_range_negative", R"({"k":-1e300})", "-inf"},
                                 {"string", R"({"k":"fast"})",
                                  "error: command some_command got the wrong type for argument k: expected a number"},
                                 {"numeric_string", R"({"k":"1.5"})",
                                  "error: command some_command got the wrong type for argument k: expected a number"},
                                 {"bool", R"({"k":true})",
                                  "error: command some_command got the wrong type for argument k: expected a number"},
                                 {"object", R"({"k":{}})",
                                  "error: command some_command got the wrong type for argument k: expected a number"},
                             },
                             "1")),
                         case_name);

class OptionalCountKind : public testing::TestWithParam<Case> {};

TEST_P(OptionalCountKind, Decodes)
{
    EXPECT_EQ(decode_json(OptionalCount{"k"}, GetParam().json), GetParam().expected);
}

INSTANTIATE_TEST_SUITE_P(
    Args, OptionalCountKind,
    testing::ValuesIn(with_non_object_rows(
        {
            {"absent", "{}", "nothing"},
            {"null", R"({"k":null})", "nothing"},
            {"zero", R"({"k":0})", "0"},
            {"minus_zero_is_zero", R"({"k":-0})", "0"},
            {"integer", R"({"k":5})", "5"},
            {"beyond_32_bits", R"({"k":4294967296})", "4294967296"},
            {"largest", R"({"k":18446744073709551615})", "18446744073709551615"},
            {"negative", R"({"k":-1})",
             "error: command some_command got an invalid value for argument k: expected a non-negative integer"},
            {"most_negative", R"({"k":-9223372036854775808})",
             "error: command some_command got an invalid value for argument k: expected a non-negative integer"},
            {"written_with_fraction", R"({"k":5.0})",
             "error: command some_command got the wrong type for argument k: expected a non-negative integer"},
            {"fraction", R"({"k":1.5})",
             "error: command some_command got the wrong type for argument k: expected a non-negative integer"},
            {"negative_fraction", R"({"k":-1.5})",
             "error: command some_command got the wrong type for argument k: expected a non-negative integer"},
            {"exponent", R"({"k":1e3})",
             "error: command some_command got the wrong type for argument k: expected a non-negative integer"},
            {"beyond_64_bits", R"({"k":18446744073709551616})",
             "error: command some_command got the wrong type for argument k: expected a non-negative integer"},
            {"negative_beyond_64_bits", R"({"k":-9223372036854775809})",
             "error: command some_command got the wrong type for argument k: expected a non-negative integer"},
            {"numeric_string", R"({"k":"5"})",
             "error: command some_command got the wrong type for argument k: expected a non-negative integer"},
            {"bool", R"({"k":true})",
             "error: command some_command got the wrong type for argument k: expected a non-negative integer"},
            {"array", R"({"k":[5]})",
             "error: command some_command got the wrong type for argument k: expected a non-negative integer"},
        },
        "nothing")),
    case_name);

// Raw bytes have no keys: every keyed kind fails, the optional ones too,
// rather than quietly running the command with defaults.
TEST(Args, RawBytesFailEveryKeyedKind)
{
    const std::string expected = "error: command some_command cannot read argument k from raw bytes";
    EXPECT_EQ(decode_bytes(RequiredString{"k"}), expected);
    EXPECT_EQ(decode_bytes(OptionalString{"k"}), expected);
    EXPECT_EQ(decode_bytes(OptionalNumber{"k"}), expected);
    EXPECT_EQ(decode_bytes(OptionalCount{"k"}), expected);
}

TEST(Args, OnlyWhenLooksAtTheArgumentOnlyWhenEnabled)
{
    EXPECT_EQ(decode_json(OnlyWhen<OptionalString>{false, {"k"}}, R"({"k":5})"), "nothing");
    EXPECT_EQ(decode_bytes(OnlyWhen<OptionalString>{false, {"k"}}), "nothing");
    EXPECT_EQ(decode_json(OnlyWhen<OptionalString>{true, {"k"}}, R"({"k":"sig"})"), "\"sig\"");
    EXPECT_EQ(decode_json(OnlyWhen<OptionalString>{true, {"k"}}, R"({"k":5})"),
              "error: command some_command got the wrong type for argument k: expected a string");
}

struct Tally {
    int count = 0;
};

TEST(Args, StateIsFoundByTypeOrNamed)
{
    JsonArgs args("{}");
    Shell with_tally;
    ASSERT_TRUE(with_tally.state.manage(std::make_unique<Tally>()));
    const auto found = StateParam<Tally>{"tally"}.decode(Call{COMMAND, args.args, with_tally.context});
    ASSERT_TRUE(found.ok());
    EXPECT_EQ(&found->get(), with_tally.state.try_get<Tally>());

    Shell without_tally;
    const auto missing = StateParam<Tally>{"tally"}.decode(Call{COMMAND, args.args, without_tally.context});
    ASSERT_FALSE(missing.ok());
    EXPECT_EQ(missing.error().message, "command some_command cannot reach state tally");
}

}  // namespace
