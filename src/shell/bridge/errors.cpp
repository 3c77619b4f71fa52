/*
 * Builds the sentences a page's promise is rejected with, as plain text put together from the
 * arguments alone, with no shared state. The command and key go in exactly as given, without
 * quoting or escaping; turning the text into a JSON string is left to the responder.
 */
#include "shell/bridge/errors.h"

namespace orvek::shell {

namespace {

// Ends in a space so that a caller appends its verb phrase directly: "save" and "failed" give
// "command save failed".
std::string prefix(std::string_view command)
{
    return "command " + std::string(command) + " ";
}

// The views point at string literals, so they stay valid after the return.
std::string_view expected_text(Expected expected)
{
    switch (expected) {
    case Expected::String:
        return "a string";
    case Expected::Number:
        return "a number";
    case Expected::Count:
        return "a non-negative integer";
    case Expected::StringList:
        return "an array of strings";
    case Expected::Boolean:
        return "a boolean";
    case Expected::Integer:
        return "an integer";
    case Expected::ByteArray:
        return "an array of integers from 0 to 255";
    }
    // Reached only by a value outside the enumerators; without it the function would end with no
    // return value, which is undefined.
    return "a value";
}

}  // namespace

std::string rejection_text(Rejection rejection, std::string_view command)
{
    switch (rejection) {
    case Rejection::Malformed:
        // `command` is left out, as a message whose head could not be read names none.
        return "malformed bridge message";
    case Rejection::Refused:
        return prefix(command) + "is not allowed for this page";
    case Rejection::UnknownCommand:
        return "unknown command " + std::string(command);
    case Rejection::NotJson:
        return prefix(command) + "got arguments that are not JSON";
    case Rejection::NoAnswer:
        return prefix(command) + "gave no answer";
    case Rejection::Failed:
        return prefix(command) + "failed";
    }
    return prefix(command) + "failed";
}

std::string missing_argument_text(std::string_view command, std::string_view key)
{
    return prefix(command) + "is missing argument " + std::string(key);
}

// For "save", "path" and Expected::String: "command save got the wrong type for argument path:
// expected a string".
std::string wrong_type_text(std::string_view command, std::string_view key, Expected expected)
{
    return prefix(command) + "got the wrong type for argument " + std::string(key) + ": expected " +
        std::string(expected_text(expected));
}

std::string invalid_value_text(std::string_view command, std::string_view key, Expected expected)
{
    return prefix(command) + "got an invalid value for argument " + std::string(key) + ": expected " +
        std::string(expected_text(expected));
}

// `most` is the limit itself, not the number of items received.
std::string too_many_items_text(std::string_view command, std::string_view key, std::size_t most)
{
    return prefix(command) + "got too many items for argument " + std::string(key) + ": at most " +
        std::to_string(most);
}

std::string raw_bytes_text(std::string_view command, std::string_view key)
{
    return prefix(command) + "cannot read argument " + std::string(key) + " from raw bytes";
}

std::string missing_state_text(std::string_view command, std::string_view name)
{
    return prefix(command) + "cannot reach state " + std::string(name);
}

}  // namespace orvek::shell
