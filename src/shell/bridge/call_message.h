// The one string the relay posts for each page call: a JSON head the relay
// writes itself, a newline, then the call's arguments as the page gave them.
// (Long arguments come with that string cut into pieces, the head in the
// first, and bytes come beside the text as strings of their own:
// call_body.cpp reads them.)
// Nothing here includes a GTK or WebKit header, so the reader is tested
// without a display.
#pragma once

#include <cstddef>
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace orvek::shell {

// The longest head read, in bytes: an origin a page can be served from and
// any command of the tables fit many times over. A message whose first
// newline comes later is malformed, and nothing more of it is looked at.
inline constexpr std::size_t max_call_head = 4096;

// What the call carries: JSON text; raw bytes and no text (the page passed
// an ArrayBuffer or a typed array); or JSON text and, beside it, the byte
// arrays that were members of the page's argument object, which the head
// names with their lengths.
enum class CallBody { Json, Bytes, Packed };

// A byte array that crosses beside the JSON text: the member of the
// argument object it stands for, and how many bytes it holds.
struct PackedMember {
    std::string key;
    std::uint64_t length = 0;

    bool operator==(const PackedMember&) const = default;
};

struct CallMessage {
    // self.origin of the calling document, as the relay's world reads it.
    std::string origin;
    // The relay's name for the document.
    std::string token;
    std::string command;
    CallBody kind = CallBody::Json;
    // For CallBody::Packed, the byte arrays in the order their bytes come.
    std::vector<PackedMember> packed;
    // Everything after the head's newline, unread: a view into the message.
    std::string_view body;
};

// Splits `message` at its first newline and reads what comes before it, the
// head: a JSON array of the origin, the token and the command, all strings;
// for raw bytes a fourth string, "bytes"; for byte arrays beside the text a
// fourth string, "packed", then each array's key (a string) and length (an
// integer from 0 on) in turn. The relay writes the head with
// JSON.stringify, which escapes every newline inside a string, so the first
// newline always ends the relay's head, whatever the page put in the command
// or the arguments. Answers nothing when there is no newline within
// max_call_head bytes, or when the head is anything but such an array with
// nothing around it, not even whitespace.
std::optional<CallMessage> read_call_message(std::string_view message);

// The bytes of a call, which the relay sends as strings of code points 0 to
// 255 (the message handler receives no typed arrays), read one string at a
// time as the UTF-8 the engine hands over: one byte below 0x80, two from
// 0x80 on. They are cut into the arrays the head names, each reserved once.
class ByteSection {
public:
    // `lengths` are the arrays' lengths in the order their bytes come;
    // `available` is how many code points the strings hold together, which
    // the engine tells without reading them. Unless the two agree nothing is
    // reserved and finish() answers nothing.
    ByteSection(const std::vector<std::uint64_t>& lengths, std::uint64_t available);

    // Reads one string's UTF-8; false once a character is past 255 or past
    // the last array.
    bool append(std::string_view utf8);

    // The arrays, once every one is full; nothing otherwise.
    std::optional<std::vector<std::vector<std::uint8_t>>> finish() &&;

private:
    std::vector<std::vector<std::uint8_t>> m_arrays;
    std::vector<std::uint64_t> m_lengths;
    std::size_t m_current = 0;
    bool m_failed = false;
};

}  // namespace orvek::shell
