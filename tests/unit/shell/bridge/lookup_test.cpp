// An argument looked up by its key, on every path a call's arguments take:
// parsed where they stand, read in pieces, with bytes added beside the text,
// and a plain document. Keys are matched by length: a key may hold NUL, a
// key may be the start of another, and a key is never read past its end
// (run under the sanitizers, a key with nothing after it shows an over-read).
#include <gtest/gtest.h>

#include <rapidjson/document.h>

#include <cstdlib>
#include <cstring>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "shell/bridge/args.h"
#include "shell/bridge/json_text.h"
#include "shell/bridge/json_write.h"

namespace {

using namespace orvek::shell;
using namespace std::string_literals;
using namespace std::string_view_literals;

class NoBackend : public AppBackend {
public:
    void emit(std::string_view, std::string_view) override {}
    bool request_exit(int) override { return false; }
    [[noreturn]] void cleanup_and_exit(int) override { std::abort(); }
};

// A key in a heap block of exactly its size, with no NUL after it: reading
// one byte past its end is an over-read the address sanitizer reports.
class BareKey {
public:
    explicit BareKey(std::string_view key) : m_size(key.size()), m_bytes(new char[key.size() ? key.size() : 1])
    {
        std::memcpy(m_bytes.get(), key.data(), key.size());
    }
    std::string_view view() const { return {m_bytes.get(), m_size}; }

private:
    std::size_t m_size;
    std::unique_ptr<char[]> m_bytes;
};

// Members whose keys hold NUL, or are the start of one another.
const std::string members = R"({"a\u0000b":1,"a":2,"ab":3,"\u0000":4,"":5,"abc\u0000":6})";

struct Lookup {
    const char* name;
    std::string key;
    std::optional<int> value;  // nothing: no such member
};

const Lookup lookups[] = {
    {"key_with_nul", "a\0b"s, 1},
    {"key_that_starts_others", "a", 2},
    {"key_between", "ab", 3},
    {"nul_alone", "\0"s, 4},
    {"empty_key", "", 5},
    {"nul_at_the_end", "abc\0"s, 6},
    {"cut_at_the_nul", "a\0"s, std::nullopt},
    {"longer_than_any", "a\0bc"s, std::nullopt},
    {"prefix_of_a_key", "abc", std::nullopt},
    {"other_byte_after_nul", "a\0c"s, std::nullopt},
};

std::optional<int> value_of(const rapidjson::Value* value)
{
    if (value == nullptr)
        return std::nullopt;
    EXPECT_TRUE(value->IsInt());
    return value->IsInt() ? std::optional<int>(value->GetInt()) : std::nullopt;
}

std::string padded(std::string text)
{
    text.reserve(text.size() + json_padding);
    return text;
}

TEST(KeyLookup, CallArgumentsMatchKeysByLength)
{
    std::string text = padded(members);
    CallArguments in_place;
    ASSERT_TRUE(parse_call_arguments(text, in_place));

    std::size_t at = 0;
    CallArguments in_pieces;
    ASSERT_TRUE(parse_call_arguments(
        [&](std::string& piece) {
            if (at >= members.size())
                return false;
            piece.append(members, at, 3);
            at += 3;
            return true;
        },
        in_pieces));

    for (const auto& row : lookups) {
        const BareKey key(row.key);
        EXPECT_EQ(value_of(in_place.find_member(key.view())), row.value) << row.name;
        EXPECT_EQ(value_of(in_pieces.find_member(key.view())), row.value) << row.name << ", in pieces";
        EXPECT_EQ(in_place.find_packed_bytes(key.view()), nullptr) << row.name;
    }
}

TEST(KeyLookup, FindArgumentMatchesKeysByLengthOnAPlainDocument)
{
    StateRegistry state;
    InvokeContext context{AppHandle(std::make_shared<NoBackend>()), state};
    rapidjson::Document document;
    document.Parse(members.data(), members.size());
    ASSERT_FALSE(document.HasParseError());
    InvokeArgs args;
    args.json = &document;

    for (const auto& row : lookups) {
        const BareKey key(row.key);
        const auto found = find_argument(Call{"mod.op", args, context}, key.view());
        ASSERT_TRUE(found) << row.name;
        EXPECT_EQ(value_of(*found), row.value) << row.name;
    }
}

// Bytes that crossed beside the text under a key with NUL join the
// arguments as a member of their own, beside the members their key starts
// with, and read back under that key alone.
TEST(KeyLookup, PackedKeysHoldingNulAreTheirOwnMembers)
{
    std::string text = padded(R"({"k":"text","k\u0000":"more"})");
    CallArguments arguments;
    ASSERT_TRUE(parse_call_arguments(text, arguments));
    const std::vector<std::uint8_t> bytes(70, 7);
    const BareKey packed_key("k\0x"s);
    ASSERT_TRUE(arguments.add_packed(packed_key.view(), bytes));
    // The same key again is refused; a key it starts with is not it.
    EXPECT_FALSE(arguments.add_packed(BareKey("k\0x"s).view(), bytes));
    EXPECT_FALSE(arguments.add_packed(BareKey("k").view(), bytes));
    EXPECT_TRUE(arguments.add_packed(BareKey("k\0"s + "xy").view(), {1, 2}));

    const auto* kept = arguments.find_packed_bytes(BareKey("k\0x"s).view());
    ASSERT_NE(kept, nullptr);
    EXPECT_EQ(*kept, bytes);
    EXPECT_EQ(arguments.find_packed_bytes(BareKey("k").view()), nullptr);
    EXPECT_EQ(arguments.find_packed_bytes(BareKey("k\0"s).view()), nullptr);
    const auto* as_json = arguments.find_member(BareKey("k\0x"s).view());
    ASSERT_NE(as_json, nullptr);
    ASSERT_TRUE(as_json->IsArray());
    EXPECT_EQ(as_json->Size(), 70u);
    EXPECT_EQ(write_json([&](JsonWriter& w) { w.value(*arguments.find_member(BareKey("k").view())); }), R"("text")");
    EXPECT_EQ(write_json([&](JsonWriter& w) { w.value(*arguments.find_member(BareKey("k\0"s).view())); }), R"("more")");

    // The decoding kinds read through the same lookup.
    StateRegistry state;
    InvokeContext context{AppHandle(std::make_shared<NoBackend>()), state};
    InvokeArgs args;
    args.json = &arguments.root();
    args.arguments = &arguments;
    const Call call{"mod.op", args, context};
    const auto read = RequiredByteArray{"k\0x"sv, 100}.decode(call);
    ASSERT_TRUE(read);
    EXPECT_EQ(*read, bytes);
    const auto string = RequiredString{"k\0"sv}.decode(call);
    ASSERT_TRUE(string);
    EXPECT_EQ(*string, "more");
    const auto missing = RequiredString{"k\0z"sv}.decode(call);
    ASSERT_FALSE(missing);
}

// Keys with lone surrogates are read as U+FFFD, as the web platform reads
// them: '\ud800' and '\udc00' are one key to native code. In the text such
// members stay as they are, two members of one name, of which a lookup finds
// the first, in place and in pieces alike. Bytes that came beside the text
// under that name are refused (the page-side API sends such objects whole in
// the text, so only a hand-written call has them).
TEST(KeyLookup, LoneSurrogateKeysReadAsOneKey)
{
    const std::string replacement = "\xEF\xBF\xBD";
    struct Row {
        const char* name;
        std::string json;
        int first;  // what the lookup of U+FFFD finds
    };
    const Row rows[] = {
        {"high_then_low", R"({"\ud800":1,"\udc00":2})", 1},
        {"low_then_high", R"({"\udc00":3,"\ud800":4})", 3},
        {"lone_then_the_character_itself", R"({"\udfff":5,"\ufffd":6})", 5},
        {"a_pair_is_no_lone_surrogate", R"({"\ud83d\ude00":7,"\ud83d":8})", 8},
    };
    for (const auto& row : rows) {
        std::string whole = padded(row.json);
        replace_lone_surrogate_escapes(whole);
        CallArguments in_place;
        ASSERT_TRUE(parse_call_arguments(whole, in_place)) << row.name;
        std::size_t at = 0;
        CallArguments in_pieces;
        ASSERT_TRUE(parse_call_arguments(
            [&](std::string& piece) {
                if (at >= row.json.size())
                    return false;
                piece.append(row.json, at, 5);
                at += 5;
                return true;
            },
            in_pieces))
            << row.name;
        for (const CallArguments* arguments : {&in_place, &in_pieces}) {
            EXPECT_EQ(arguments->root().MemberCount(), 2u) << row.name;
            EXPECT_EQ(value_of(arguments->find_member(replacement)), row.first) << row.name;
        }
        EXPECT_FALSE(in_place.add_packed(replacement, {1, 2, 3})) << row.name;
    }
}

}  // namespace
