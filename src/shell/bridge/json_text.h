// The JSON text of a page's call: repairs before it is parsed, and the
// bounded parse itself.
#pragma once

#include <cstddef>
#include <cstdint>
#include <functional>
#include <span>
#include <string>
#include <string_view>
#include <vector>

#include <rapidjson/document.h>

namespace orvek::shell {

// Bytes of spare capacity a text needs after its end for the JSON reader,
// whose vector loads may run up to 15 bytes past the end of what it reads.
inline constexpr std::size_t json_padding = 16;

// JavaScript strings may hold lone surrogates (a text cut between the two
// halves of a pair), which JSON.stringify writes as "\ud83d" escapes and
// which no UTF-8 string can carry. Each such escape becomes "\ufffd", the
// replacement character, as the web platform does when it turns a string
// into scalar values. The text keeps its length; nothing else changes.
void replace_lone_surrogate_escapes(std::span<char> json);
inline void replace_lone_surrogate_escapes(std::string& json)
{
    replace_lone_surrogate_escapes(std::span<char>(json.data(), json.size()));
}

// How deeply arrays and objects may nest in the arguments of a call. Nothing
// the shell or the program takes needs more than a few levels; the bound is
// there so that everything that walks a parsed value (the writer that sends
// an event's payload on, above all) walks a bounded depth.
inline constexpr unsigned max_json_depth = 512;

// The member `key` of the object `object` (its end when there is none),
// matched by length: a key may hold NUL, and a key that is the start of
// another is not that other. (A rapidjson::StringRef turns into a C string
// where FindMember takes one, which would be read up to its first NUL.)
template <typename Object>
auto find_key(Object& object, std::string_view key)
{
    const rapidjson::Value name(
        rapidjson::StringRef(key.empty() ? "" : key.data(), static_cast<rapidjson::SizeType>(key.size())));
    return object.FindMember(name);
}

// The parsed arguments of a call. An array of at least `min_packed_items`
// integers from 0 to 255 that is the value of a member of the top-level
// object (where a byte-array argument stands) is kept as bytes, one byte of
// memory for each, rather than as a JSON value for each item: the document
// holds null in its place until something asks for it as JSON
// (find_member), which builds the array then. A byte-array argument reads
// the bytes themselves (find_packed_bytes).
class CallArguments {
public:
    static constexpr std::size_t min_packed_items = 64;

    // One array kept as bytes.
    struct Packed {
        rapidjson::SizeType member;  // its index among the top-level object's members
        std::vector<std::uint8_t> bytes;
        bool unpacked = false;
    };

    CallArguments() = default;
    CallArguments(const CallArguments&) = delete;
    CallArguments& operator=(const CallArguments&) = delete;

    const rapidjson::Value& root() const { return m_document; }

    // The member `key` of the top-level object as a JSON value, or null when
    // the arguments are no object or have no such member. Packed bytes are
    // turned into the array they were written as, once.
    const rapidjson::Value* find_member(std::string_view key) const;
    // The bytes of the member `key` when the parse kept them packed, or null.
    const std::vector<std::uint8_t>* find_packed_bytes(std::string_view key) const;

    // Adds the member `key` to the parsed top-level object, as bytes that
    // crossed beside the JSON text rather than in it: the same arguments as
    // the array of their integers would be. False, changing nothing, when
    // the arguments are no object or already have such a member.
    bool add_packed(std::string_view key, std::vector<std::uint8_t> bytes);

private:
    friend bool parse_call_arguments(char* json, std::size_t size, CallArguments& arguments);
    friend bool parse_call_arguments(const std::function<bool(std::string&)>& next, CallArguments& arguments);
    // The member `key` of the top-level object (null when there is none) and
    // its packed bytes, when it has any.
    Packed* find(std::string_view key, rapidjson::Value** value) const;

    // Unpacking builds the array in the document; the arguments stay the
    // same as the commands see them.
    mutable rapidjson::Document m_document;
    mutable std::vector<Packed> m_packed;
};

// Parses the JSON text of a call's arguments in place (the strings of
// `arguments` point into `json`, which must outlive it), without recursion
// and without going deeper than max_json_depth. Answers false, leaving the
// arguments null, for text that is not JSON, for text nested deeper than the
// bound, and for a number beyond the range of a double (a finite number is
// read as the nearest double, so every double comes back as it was sent);
// either way nothing of the text is kept. `json` must have json_padding
// bytes of spare capacity.
bool parse_call_arguments(std::string& json, CallArguments& arguments);

// The same over a buffer of the caller's: the `size` bytes at `json`, which
// must be followed by json_padding more bytes that the reader may read and
// overwrite (the first of them becomes the text's end).
bool parse_call_arguments(char* json, std::size_t size, CallArguments& arguments);

// Appends the next piece of a text to `text`, or answers false when there is
// none.
using TextPieces = std::function<bool(std::string& text)>;

// The same reader over a text that comes in pieces (the pieces of a large
// call), which it repairs as they come (replace_lone_surrogate_escapes) and
// holds no more of than one piece at a time: the strings of `arguments` are
// their own copies.
bool parse_call_arguments(const TextPieces& next, CallArguments& arguments);

// The same reader into a plain document, with every array a JSON array.
bool parse_call_arguments(std::string& json, rapidjson::Document& document);

}  // namespace orvek::shell
