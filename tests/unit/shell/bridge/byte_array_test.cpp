// A byte-array argument read from the bytes the shell's reader kept, beside
// the same argument read from plain JSON: one answer and one error text for
// both, the length checked before any item.
#include <gtest/gtest.h>

#include <cstdlib>
#include <memory>
#include <string>
#include <vector>

#include <rapidjson/document.h>

#include "shell/bridge/args.h"
#include "shell/bridge/json_text.h"

namespace {

using namespace orvek::shell;

// Decodes one byte-array argument along two routes and compares a short text of each result with
// the row's expected text. bytes_json builds the object, decode_both parses it twice and runs the
// same decoder on both forms, and describe turns bytes or an error into a string. The backend does
// nothing; it is there so that a call context can be built.
class NoBackend : public AppBackend {
public:
    void emit(std::string_view, std::string_view) override {}
    bool request_exit(int) override { return false; }
    [[noreturn]] void cleanup_and_exit(int) override { std::abort(); }
};

std::string describe(const orvek::Result<std::vector<std::uint8_t>>& result)
{
    if (!result)
        return "error: " + result.error().message;
    // Size and sum stand for the contents, so a mismatch prints one short line and not a thousand
    // numbers.
    return std::to_string(result->size()) + " bytes, sum " + std::to_string([&] {
               unsigned long sum = 0;
               for (const auto byte : *result)
                   sum += byte;
               return sum;
           }());
}

// The decoded argument, through the shell's reader (packed) and through a
// plain document: both must agree.
std::pair<std::string, std::string> decode_both(const RequiredByteArray& kind, const std::string& json)
{
    StateRegistry state;
    InvokeContext context{AppHandle(std::make_shared<NoBackend>()), state};

    std::string text = json;
    // The parsed arguments' strings point into this buffer, so it has json_padding spare bytes and
    // is declared before arguments, to outlive them.
    text.reserve(text.size() + json_padding);
    CallArguments arguments;
    EXPECT_TRUE(parse_call_arguments(text, arguments)) << json.substr(0, 80);
    InvokeArgs packed;
    packed.json = &arguments.root();
    // The one difference from plain below, which is given json alone.
    packed.arguments = &arguments;

    rapidjson::Document document;
    document.Parse(json.data(), json.size());
    InvokeArgs plain;
    plain.json = &document;

    return {describe(kind.decode(Call{"mod.op", packed, context})),
            describe(kind.decode(Call{"mod.op", plain, context}))};
}

std::string bytes_json(std::size_t count, std::string_view last = "")
{
    // A count of 3 with last "256" gives {"k":[0,1,2,256]}. A last item needs a count of at least
    // 1, or the array would open with a comma.
    std::string text = R"({"k":[)";
    for (std::size_t i = 0; i < count; ++i)
        text += (i ? "," : "") + std::to_string(i % 256);
    if (!last.empty())
        text += "," + std::string(last);
    return text + "]}";
}

struct Case {
    const char* name;
    std::string json;
    std::string expected;
};

class ByteArrayTest : public testing::TestWithParam<Case> {};

TEST_P(ByteArrayTest, ReadsAsPlainJsonDoes)
{
    // The key and the bound must match the key in bytes_json and the number in too_many.
    const auto [packed, plain] = decode_both(RequiredByteArray{"k", 1000}, GetParam().json);
    EXPECT_EQ(packed, GetParam().expected);
    EXPECT_EQ(plain, GetParam().expected);
}

// For integers out of range, such as 256 and -1; an item that is no integer, even 1.0, gets
// not_bytes.
constexpr char past_a_byte[] =
    "error: command mod.op got an invalid value for argument k: expected an array of integers from 0 to 255";
constexpr char not_bytes[] =
    "error: command mod.op got the wrong type for argument k: expected an array of integers from 0 to 255";
constexpr char too_many[] = "error: command mod.op got too many items for argument k: at most 1000";

// 1000 items are three runs of 0 to 255 (32640 each) and then 0 to 231 (26796), 124716 in all. A
// thousand items and a string make 1001, so the length is reported and not the string.
INSTANTIATE_TEST_SUITE_P(Cases, ByteArrayTest,
                         testing::Values(Case{"at_the_bound", bytes_json(1000), "1000 bytes, sum 124716"},
                                         Case{"past_the_bound", bytes_json(1001), too_many},
                                         Case{"past_the_bound_with_a_bad_item", bytes_json(1000, "\"x\""), too_many},
                                         Case{"item_past_a_byte", bytes_json(500, "256"), past_a_byte},
                                         Case{"negative_item", bytes_json(500, "-1"), past_a_byte},
                                         Case{"string_item", bytes_json(500, "\"1\""), not_bytes},
                                         Case{"fraction_item", bytes_json(500, "1.0"), not_bytes}),
                         [](const testing::TestParamInfo<Case>& row) { return std::string(row.param.name); });

}  // namespace
