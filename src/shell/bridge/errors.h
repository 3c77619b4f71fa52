// Every text a page's call can be rejected with by the shell itself, before
// or around the operation it names: the message, the access rules, the
// arguments and the answer. An operation's own failures ("no download in
// progress") are its own. Nothing here includes a GTK or WebKit header.
#pragma once

#include <cstddef>
#include <string>
#include <string_view>

namespace orvek::shell {

// Why the shell itself rejects a call.
enum class Rejection {
    // A message that the relay did not write: no head, or bytes that do not
    // fit it.
    Malformed,
    // The page may not make this call: every name is refused alike, so a
    // foreign page learns nothing about which commands exist.
    Refused,
    // Nothing of that name exists for a page the rules admit.
    UnknownCommand,
    // The call's arguments did not parse, or nested too deeply.
    NotJson,
    // The operation ended, or its deferred answer went away, unsettled.
    NoAnswer,
    // The operation threw.
    Failed,
};

// The text the page gets for a rejection of a call of `command`.
std::string rejection_text(Rejection rejection, std::string_view command);

// What an argument of the wrong type should have been, for the texts below.
enum class Expected { String, Number, Count, StringList, Boolean, Integer, ByteArray };

// The argument-error texts. They name the command and the key so a page
// developer can tell which call went wrong.
std::string missing_argument_text(std::string_view command, std::string_view key);
std::string wrong_type_text(std::string_view command, std::string_view key, Expected expected);
// `expected` says what a valid value is; a count unless told.
std::string invalid_value_text(std::string_view command, std::string_view key, Expected expected = Expected::Count);
// For an array with more items than the argument may hold.
std::string too_many_items_text(std::string_view command, std::string_view key, std::size_t most);
std::string raw_bytes_text(std::string_view command, std::string_view key);
std::string missing_state_text(std::string_view command, std::string_view name);

}  // namespace orvek::shell
