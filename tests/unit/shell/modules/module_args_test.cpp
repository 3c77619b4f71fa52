// The argument kinds that the built-in modules add, over JSON texts as a page
// would send them, one table a kind.
#include <gtest/gtest.h>

#include <memory>
#include <string>
#include <vector>

#include <rapidjson/document.h>

#include "shell/bridge/args.h"
#include "shell/bridge/router.h"
#include "shell/modules/module.h"

namespace {

using namespace orvek::shell;

constexpr char COMMAND[] = "mod.op";

class NoBackend : public AppBackend {
public:
    void emit(std::string_view, std::string_view) override {}
    bool request_exit(int) override { return false; }
    [[noreturn]] void cleanup_and_exit(int) override { std::abort(); }
};

std::string describe(bool value)
{
    return value ? "true" : "false";
}

std::string describe(const std::optional<std::int64_t>& value)
{
    return value ? std::to_string(*value) : "nothing";
}

std::string describe(const std::vector<std::uint8_t>& bytes)
{
    std::string text = "[";
    for (const auto byte : bytes)
        text += (text.size() > 1 ? "," : "") + std::to_string(byte);
    return text + "]";
}

std::string describe(const rapidjson::Value* value)
{
    if (value->IsObject())
        return "object";
    if (value->IsArray())
        return "array";
    return "other";
}

template <typename Kind>
std::string decode(const Kind& kind, const char* json)
{
    StateRegistry state;
    InvokeContext context{AppHandle(std::make_shared<NoBackend>()), state};
    rapidjson::Document document;
    InvokeArgs args;
    if (json) {
        document.Parse(json);
        EXPECT_FALSE(document.HasParseError()) << json;
        args.json = &document;
    }
    const auto result = kind.decode(Call{COMMAND, args, context});
    return result ? describe(*result) : "error: " + result.error().message;
}

struct Case {
    const char* name;
    const char* json;  // null: the call carries raw bytes
    const char* expected;
};

void PrintTo(const Case& c, std::ostream* os)
{
    *os << (c.json ? c.json : "(raw bytes)");
}

std::string case_name(const testing::TestParamInfo<Case>& row)
{
    return row.param.name;
}

constexpr char raw_bytes[] = "error: command mod.op cannot read argument k from raw bytes";

class RequiredBoolKind : public testing::TestWithParam<Case> {};

TEST_P(RequiredBoolKind, Decodes)
{
    EXPECT_EQ(decode(RequiredBool{"k"}, GetParam().json), GetParam().expected);
}

INSTANTIATE_TEST_SUITE_P(
    Args, RequiredBoolKind,
    testing::Values(
        Case{"true", R"({"k":true})", "true"}, Case{"false", R"({"k":false})", "false"},
        Case{"missing", "{}", "error: command mod.op is missing argument k"},
        Case{"not_an_object", "[true]", "error: command mod.op is missing argument k"},
        Case{"null", R"({"k":null})", "error: command mod.op got the wrong type for argument k: expected a boolean"},
        Case{"number", R"({"k":1})", "error: command mod.op got the wrong type for argument k: expected a boolean"},
        Case{"string", R"({"k":"true"})",
             "error: command mod.op got the wrong type for argument k: expected a boolean"},
        Case{"raw_bytes", nullptr, raw_bytes}),
    case_name);

class OptionalIntegerKind : public testing::TestWithParam<Case> {};

TEST_P(OptionalIntegerKind, Decodes)
{
    EXPECT_EQ(decode(OptionalInteger{"k", -100, 100}, GetParam().json), GetParam().expected);
}

constexpr char outside[] =
    "error: command mod.op got an invalid value for argument k: expected an integer from -100 to 100";
constexpr char not_integer[] = "error: command mod.op got the wrong type for argument k: expected an integer";

INSTANTIATE_TEST_SUITE_P(Args, OptionalIntegerKind,
                         testing::Values(Case{"absent", "{}", "nothing"}, Case{"null", R"({"k":null})", "nothing"},
                                         Case{"zero", R"({"k":0})", "0"}, Case{"least", R"({"k":-100})", "-100"},
                                         Case{"most", R"({"k":100})", "100"}, Case{"below", R"({"k":-101})", outside},
                                         Case{"above", R"({"k":101})", outside},
                                         Case{"beyond_signed_64_bits", R"({"k":18446744073709551615})", outside},
                                         Case{"beyond_64_bits", R"({"k":18446744073709551616})", not_integer},
                                         Case{"fraction", R"({"k":1.5})", not_integer},
                                         Case{"written_with_fraction", R"({"k":1.0})", not_integer},
                                         Case{"string", R"({"k":"1"})", not_integer},
                                         Case{"raw_bytes", nullptr, raw_bytes}),
                         case_name);

class RequiredByteArrayKind : public testing::TestWithParam<Case> {};

TEST_P(RequiredByteArrayKind, Decodes)
{
    EXPECT_EQ(decode(RequiredByteArray{"k", 4}, GetParam().json), GetParam().expected);
}

constexpr char not_bytes[] =
    "error: command mod.op got the wrong type for argument k: expected an array of integers from 0 to 255";
constexpr char past_a_byte[] =
    "error: command mod.op got an invalid value for argument k: expected an array of integers from 0 to 255";

INSTANTIATE_TEST_SUITE_P(
    Args, RequiredByteArrayKind,
    testing::Values(
        Case{"bytes", R"({"k":[0,1,254,255]})", "[0,1,254,255]"}, Case{"empty", R"({"k":[]})", "[]"},
        Case{"missing", "{}", "error: command mod.op is missing argument k"}, Case{"null", R"({"k":null})", not_bytes},
        Case{"string", R"({"k":"\u0001"})", not_bytes}, Case{"object", R"({"k":{"0":1}})", not_bytes},
        Case{"string_item", R"({"k":[1,"2"]})", not_bytes}, Case{"null_item", R"({"k":[null]})", not_bytes},
        Case{"nested_array", R"({"k":[[1]]})", not_bytes}, Case{"fraction_item", R"({"k":[1.5]})", not_bytes},
        Case{"written_with_fraction", R"({"k":[1.0]})", not_bytes},
        Case{"item_past_a_byte", R"({"k":[256]})", past_a_byte}, Case{"negative_item", R"({"k":[-1]})", past_a_byte},
        Case{"item_past_32_bits", R"({"k":[4294967296]})", past_a_byte},
        Case{"item_past_signed_64_bits", R"({"k":[18446744073709551615]})", past_a_byte},
        Case{"item_beyond_64_bits", R"({"k":[18446744073709551616]})", not_bytes},
        // The length is checked before the items, so a long array of bad
        // items is too long, not of the wrong type.
        Case{"too_many", R"({"k":[1,2,3,4,5]})", "error: command mod.op got too many items for argument k: at most 4"},
        Case{"too_many_bad_items", R"({"k":["a","b","c","d","e"]})",
             "error: command mod.op got too many items for argument k: at most 4"},
        Case{"raw_bytes", nullptr, raw_bytes}),
    case_name);

class RequiredValueKind : public testing::TestWithParam<Case> {};

TEST_P(RequiredValueKind, Decodes)
{
    EXPECT_EQ(decode(RequiredValue{"k"}, GetParam().json), GetParam().expected);
}

INSTANTIATE_TEST_SUITE_P(Args, RequiredValueKind,
                         testing::Values(Case{"object", R"({"k":{}})", "object"}, Case{"array", R"({"k":[]})", "array"},
                                         Case{"number", R"({"k":0})", "other"},
                                         Case{"missing", "{}", "error: command mod.op is missing argument k"},
                                         Case{"null", R"({"k":null})", "error: command mod.op is missing argument k"},
                                         Case{"raw_bytes", nullptr, raw_bytes}),
                         case_name);

}  // namespace

namespace {

TEST(ModuleTable, OperationsAreFoundByTheirWholeName)
{
    const OperationTables tables{modules::module_table(), {}};
    const auto found = [&](std::string_view name) { return find_operation(tables, name) != nullptr; };
    EXPECT_FALSE(found("image.nope"));
    EXPECT_FALSE(found("image."));
    EXPECT_FALSE(found("image.from_bytes "));
    EXPECT_FALSE(found("Image.from_bytes"));
    EXPECT_TRUE(found("image.from_bytes"));
    EXPECT_TRUE(found("menu.set_text"));
    EXPECT_TRUE(found("event.listen"));
    EXPECT_FALSE(found("tts_speak"));
    EXPECT_FALSE(found("nomodule.op"));
    // Every operation is found under its module's name and its own.
    for (const auto& module : modules::module_table()) {
        for (const auto& operation : module.operations) {
            const std::string name = std::string(module.name) + "." + std::string(operation.name);
            EXPECT_EQ(find_operation(tables, name), &operation) << name;
        }
    }
}

}  // namespace
