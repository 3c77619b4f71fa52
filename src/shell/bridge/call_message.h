// The one string the relay posts for each page call: a JSON head the relay
// writes itself, a newline, then the call's arguments as the page gave them.
// (Long arguments come with that string cut into pieces, the head in the
// first: calls.cpp reads them.)
// Nothing here includes a GTK or WebKit header, so the reader is tested
// without a display.
#pragma once

#include <cstddef>
#include <optional>
#include <string>
#include <string_view>

namespace orvek::shell {

// The longest head read, in bytes: an origin a page can be served from and
// any command of the tables fit many times over. A message whose first
// newline comes later is malformed, and nothing more of it is looked at.
inline constexpr std::size_t max_call_head = 4096;

// What follows the head: JSON text, or raw bytes the relay wrote as a string
// of code points 0 to 255.
enum class CallBody { Json, Bytes };

struct CallMessage {
    // self.origin of the calling document, as the relay's world reads it.
    std::string origin;
    // The relay's name for the document.
    std::string token;
    std::string command;
    CallBody kind = CallBody::Json;
    // Everything after the head's newline, unread: a view into the message.
    std::string_view body;
};

// Splits `message` at its first newline and reads what comes before it, the
// head: a JSON array of the origin, the token and the command, all strings,
// and for raw bytes a fourth string, "bytes". The relay writes the head with
// JSON.stringify, which escapes every newline inside a string, so the first
// newline always ends the relay's head, whatever the page put in the command
// or the arguments. Answers nothing when there is no newline within
// max_call_head bytes, or when the head is anything but such an array with
// nothing around it.
std::optional<CallMessage> read_call_message(std::string_view message);

}  // namespace orvek::shell
