// Arbitrary bytes as the message a relay posts for a call: the head, then
// the body, read by each of the shell's readers. Stops at the first input on
// which they disagree:
//
// - A head that reads, written out again as the relay writes it, reads back
//   to the same message.
// - Raw bytes (the head ending in "bytes") take the body as the UTF-8 of the
//   strings the bytes cross in, cut where the input says: the byte section
//   reads them exactly when each character is below 256, as those bytes.
// - JSON text is read in place (repaired first, as the message handler
//   does), in pieces of a size the input picks, and into a plain document
//   with every array as JSON; the first two keep byte arrays as bytes. All
//   three agree on whether the text is JSON and, member by member through
//   find_member, on what it holds.
// - Byte arrays beside the text (the head ending in "packed" and its keys and
//   lengths) are made up, sent through the byte section as the relay sends
//   them and added to each reader's arguments with add_packed: the readers
//   still agree with the plain document that holds them as JSON arrays, and
//   refuse the same keys.
//
// Run with the seeds and the dictionary of this folder, e.g.
//   fuzz_call_message -dict=message.dict -max_total_time=600 <corpus dir> seeds
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <functional>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include <rapidjson/document.h>

#include "base/utf8.h"
#include "shell/bridge/call_message.h"
#include "shell/bridge/json_text.h"
#include "shell/bridge/json_write.h"

namespace {

using namespace orvek::shell;

[[noreturn]] void fail(const char* what, std::string_view left = {}, std::string_view right = {})
{
    std::fprintf(stderr, "fuzz_call_message: %s\n  %.*s\n  %.*s\n", what, static_cast<int>(left.size()), left.data(),
                 static_cast<int>(right.size()), right.data());
    std::abort();
}

// The most bytes made up for the arrays beside the text: lengths past it are
// still read by the byte section, which must refuse them without reserving.
constexpr std::uint64_t most_bytes = 1 << 16;

std::string head_of(const CallMessage& call)
{
    return write_json([&](JsonWriter& w) {
        w.start_array();
        w.string(call.origin);
        w.string(call.token);
        w.string(call.command);
        if (call.kind == CallBody::Bytes)
            w.string("bytes");
        if (call.kind == CallBody::Packed) {
            w.string("packed");
            for (const auto& member : call.packed) {
                w.key(member.key);
                w.count(member.length);
            }
        }
        w.end_array();
    });
}

// Bytes as the relay sends them: code points 0 to 255, as UTF-8.
std::string latin1(const std::vector<std::uint8_t>& bytes)
{
    std::string text;
    for (const auto byte : bytes) {
        if (byte < 0x80) {
            text.push_back(static_cast<char>(byte));
        } else {
            text.push_back(static_cast<char>(0xC0 | (byte >> 6)));
            text.push_back(static_cast<char>(0x80 | (byte & 0x3F)));
        }
    }
    return text;
}

// The bytes `utf8` stands for when it is UTF-8 of code points below 256
// alone, read by the shell's one UTF-8 decoder; nothing otherwise.
// `code_points` is how many sequences it holds, as the engine would count
// the characters of its strings.
std::optional<std::vector<std::uint8_t>> reference_bytes(std::string_view utf8, std::uint64_t& code_points)
{
    std::vector<std::uint8_t> bytes;
    bool valid = true;
    code_points = 0;
    for (std::size_t i = 0; i < utf8.size(); ++code_points) {
        const auto sequence = orvek::utf8_sequence_at(utf8, i);
        valid = valid && sequence.valid && sequence.scalar <= 0xFF;
        bytes.push_back(static_cast<std::uint8_t>(sequence.scalar));
        i += sequence.length;
    }
    if (!valid)
        return std::nullopt;
    return bytes;
}

// The byte section over `utf8` cut into strings at `cuts` (offsets between
// characters, in order), for arrays of `lengths`.
std::optional<std::vector<std::vector<std::uint8_t>>> read_section(std::string_view utf8,
                                                                   const std::vector<std::size_t>& cuts,
                                                                   const std::vector<std::uint64_t>& lengths,
                                                                   std::uint64_t available)
{
    ByteSection section(lengths, available);
    std::size_t at = 0;
    for (std::size_t cut : cuts) {
        cut = std::min(cut, utf8.size());
        if (cut < at)
            continue;
        if (!section.append(utf8.substr(at, cut - at)))
            return std::nullopt;
        at = cut;
    }
    if (!section.append(utf8.substr(at)))
        return std::nullopt;
    return std::move(section).finish();
}

// Where a text may be cut between characters, every `step` bytes or so.
std::vector<std::size_t> cuts_of(std::string_view utf8, std::size_t step)
{
    std::vector<std::size_t> cuts;
    for (std::size_t at = step; at < utf8.size(); at += step) {
        while (at < utf8.size() && (static_cast<unsigned char>(utf8[at]) & 0xC0) == 0x80)
            ++at;
        cuts.push_back(at);
    }
    return cuts;
}

void check_raw_bytes(std::string_view body, std::size_t step)
{
    std::uint64_t code_points = 0;
    const auto expected = reference_bytes(body, code_points);
    // The engine counts the code points of the strings without reading
    // them; an input that is not UTF-8 has no such count, and then the
    // section must refuse whatever count it is given.
    const auto read = read_section(body, cuts_of(body, step), {code_points}, code_points);
    if (expected.has_value() != read.has_value())
        fail("the byte section and the reference disagree on whether bytes were sent", body);
    if (read && (read->size() != 1 || read->front() != *expected))
        fail("the byte section read other bytes than were sent", body);
    // A count that is not the strings' is refused before anything is read.
    if (read_section(body, {}, {code_points}, code_points + 1))
        fail("the byte section took more code points than there are", body);
}

// One member of what a reader read, as JSON, or what it has instead.
std::string member_text(const CallArguments& arguments, std::string_view key)
{
    const auto* value = arguments.find_member(key);
    if (!value)
        return "absent";
    const auto* packed = arguments.find_packed_bytes(key);
    const std::string json = write_json([&](JsonWriter& w) { w.value(*value); });
    // The bytes kept and the array they stand for mean one value.
    if (packed && json != write_json([&](JsonWriter& w) {
                      w.start_array();
                      for (const auto byte : *packed)
                          w.count(byte);
                      w.end_array();
                  }))
        fail("packed bytes and their array differ", json);
    return json;
}

std::string member_text(const rapidjson::Value& root, std::string_view key)
{
    if (!root.IsObject())
        return "absent";
    const auto member = find_key(root, key);
    if (member == root.MemberEnd())
        return "absent";
    return write_json([&](JsonWriter& w) { w.value(member->value); });
}

// The keys to look up: every member's, what the head names, and near
// misses of each (a prefix, the key with a NUL after it).
std::vector<std::string> keys_of(const rapidjson::Value& root, const CallMessage& call)
{
    std::vector<std::string> keys;
    const auto add = [&](std::string_view key) {
        keys.emplace_back(key);
        if (!key.empty())
            keys.emplace_back(key.substr(0, key.size() - 1));
        keys.push_back(std::string(key) + '\0');
    };
    if (root.IsObject()) {
        for (const auto& member : root.GetObject())
            add(std::string_view(member.name.GetString(), member.name.GetStringLength()));
    }
    for (const auto& member : call.packed)
        add(member.key);
    add(call.command);
    return keys;
}

void check_json(const CallMessage& call, std::string_view body, std::size_t step)
{
    // The arrays beside the text, made up from the head's lengths, and read
    // back through the byte section as the relay sends them.
    std::vector<std::vector<std::uint8_t>> arrays;
    if (call.kind == CallBody::Packed) {
        std::vector<std::uint64_t> lengths;
        std::uint64_t total = 0;
        bool small = true;
        for (const auto& member : call.packed) {
            lengths.push_back(member.length);
            if (member.length > most_bytes - total)
                small = false;
            else
                total += member.length;
        }
        if (!small) {
            // No strings fill such lengths, and none are reserved for.
            if (read_section("", {}, lengths, 0))
                fail("the byte section took lengths that no bytes fill", call.command);
            return;
        }
        std::vector<std::uint8_t> all;
        for (std::size_t i = 0; i < call.packed.size(); ++i) {
            std::vector<std::uint8_t> bytes(call.packed[i].length);
            for (std::size_t k = 0; k < bytes.size(); ++k)
                bytes[k] = static_cast<std::uint8_t>((k * 7 + i * 31 + step) & 0xFF);
            all.insert(all.end(), bytes.begin(), bytes.end());
            arrays.push_back(std::move(bytes));
        }
        const std::string utf8 = latin1(all);
        const auto read = read_section(utf8, cuts_of(utf8, step), lengths, total);
        if (!read || *read != arrays)
            fail("the byte section did not give back the arrays sent", call.command);
    }

    // In place, as the message handler reads a text that is not cut.
    std::string in_place(body);
    in_place.reserve(in_place.size() + json_padding);
    replace_lone_surrogate_escapes(in_place);
    CallArguments where_it_stands;
    const bool read_in_place = parse_call_arguments(in_place.data(), in_place.size(), where_it_stands);

    // In pieces, which the reader repairs as they come.
    std::size_t at = 0;
    CallArguments pieces;
    const bool read_in_pieces = parse_call_arguments(
        [&](std::string& text) {
            if (at >= body.size())
                return false;
            text.append(body.substr(at, step));
            at += step;
            return true;
        },
        pieces);

    // Into a plain document, every array JSON.
    std::string plain_text(body);
    plain_text.reserve(plain_text.size() + json_padding);
    replace_lone_surrogate_escapes(plain_text);
    rapidjson::Document plain;
    const bool read_plain = parse_call_arguments(plain_text, plain);

    if (read_in_place != read_plain || read_in_pieces != read_plain)
        fail("the readers disagree on whether the text is JSON", body,
             read_plain ? "the plain reader took it" : "the plain reader refused it");
    if (!read_plain)
        return;

    // The arrays join each reader's arguments; the plain document gets them
    // as JSON arrays where it has no member of their name.
    for (std::size_t i = 0; i < arrays.size(); ++i) {
        const std::string& key = call.packed[i].key;
        const rapidjson::Value& members = plain;
        const bool free = members.IsObject() && find_key(members, key) == members.MemberEnd();
        if (where_it_stands.add_packed(key, arrays[i]) != free || pieces.add_packed(key, arrays[i]) != free)
            fail("add_packed took a key the plain document has, or refused one it has not", key);
        if (free) {
            auto& allocator = plain.GetAllocator();
            rapidjson::Value array(rapidjson::kArrayType);
            for (const auto byte : arrays[i])
                array.PushBack(static_cast<unsigned>(byte), allocator);
            plain.AddMember(rapidjson::Value(key.data(), static_cast<rapidjson::SizeType>(key.size()), allocator),
                            array, allocator);
        }
    }

    for (const auto& key : keys_of(plain, call)) {
        const std::string expected = member_text(plain, key);
        const std::string in_place_member = member_text(where_it_stands, key);
        const std::string in_pieces_member = member_text(pieces, key);
        if (in_place_member != expected)
            fail("read in place, a member differs from the plain reader's", in_place_member, expected);
        if (in_pieces_member != expected)
            fail("read in pieces, a member differs from the plain reader's", in_pieces_member, expected);
    }
    // Arguments that are no object agree whole; an object has as many
    // members in each.
    const std::string whole = write_json([&](JsonWriter& w) { w.value(plain); });
    if (plain.IsObject()) {
        if (where_it_stands.root().MemberCount() != plain.MemberCount() ||
            pieces.root().MemberCount() != plain.MemberCount())
            fail("the readers read another number of members", whole);
    } else {
        if (write_json([&](JsonWriter& w) { w.value(where_it_stands.root()); }) != whole ||
            write_json([&](JsonWriter& w) { w.value(pieces.root()); }) != whole)
            fail("the readers read other arguments", whole);
    }
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size)
{
    const std::string_view message(reinterpret_cast<const char*>(data), size);
    const auto call = read_call_message(message);
    if (!call)
        return 0;
    if (call->body.data() + call->body.size() != message.data() + message.size())
        fail("the body is not the rest of the message", message);

    // The head as the relay would write it reads back to the same call.
    const std::string again = head_of(*call) + "\n" + std::string(call->body);
    const auto reread = read_call_message(again);
    if (!reread || reread->origin != call->origin || reread->token != call->token || reread->command != call->command ||
        reread->kind != call->kind || reread->packed != call->packed || reread->body != call->body)
        fail("a head written again reads as another", std::string_view(message).substr(0, 200), again);

    // The size of the pieces, and of the strings the bytes cross in.
    const std::size_t step = 1 + std::hash<std::string_view>()(call->token) % 13;
    if (call->kind == CallBody::Bytes)
        check_raw_bytes(call->body, step);
    else
        check_json(*call, call->body, step);
    return 0;
}
