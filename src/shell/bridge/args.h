// The decoding kinds of the command and module tables. Each kind is a small
// object that names where its value comes from (an argument key, or a piece
// of the shell) and turns one call into a typed value or the shell's
// argument-error text. Tables list them in decoding order. No GTK here.
#pragma once

#include <cstddef>
#include <cstdint>
#include <functional>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include <rapidjson/document.h>

#include "base/result.h"
#include "shell/bridge/errors.h"
#include "shell/bridge/invoke.h"

namespace orvek::shell {

// One call as the decoding kinds see it.
struct Call {
    std::string_view command;
    const InvokeArgs& args;
    InvokeContext& context;
};

// The argument-error texts and what a value should have been (Expected)
// are in errors.h, with every other text the shell rejects a call with.

// The member `key` of the call's arguments: null when it is absent (arguments
// that are not an object have no members), an error when the call carries
// raw bytes, which have no keys to look up.
Result<const rapidjson::Value*> find_argument(const Call& call, std::string_view key);

// Page arguments.

// A JSON string, taken unchanged. An absent key is a missing argument; null
// or any other type is the wrong type.
struct RequiredString {
    using Value = std::string;
    std::string_view key;
    Result<Value> decode(const Call& call) const;
};

// The same kind as RequiredString, but the value is a view into the call's
// parsed arguments, which outlive the command: for the large base64 text of
// a chunk, which would otherwise be copied once more on every call.
struct RequiredStringView {
    using Value = std::string_view;
    std::string_view key;
    Result<Value> decode(const Call& call) const;
};

// A JSON string, the empty one included; absent or null is nothing.
struct OptionalString {
    using Value = std::optional<std::string>;
    std::string_view key;
    Result<Value> decode(const Call& call) const;
};

// Any JSON number, as the nearest 32-bit float with its sign kept; absent or
// null gives `fallback`.
struct OptionalNumber {
    using Value = float;
    std::string_view key;
    float fallback = 1.0f;
    Result<Value> decode(const Call& call) const;
};

// A JSON integer from 0 to 2^64 - 1; absent or null is nothing. A negative
// integer is an invalid value. A number written with a fraction or an
// exponent, or an integer beyond 64 bits, is the wrong type: the JSON reader
// holds those as doubles, and a count is never read from a double.
struct OptionalCount {
    using Value = std::optional<std::uint64_t>;
    std::string_view key;
    Result<Value> decode(const Call& call) const;
};

// A JSON integer from 0 to 2^64 - 1 that must be there: absent is a missing
// argument, null or any other type the wrong type, a negative integer an
// invalid value.
struct RequiredCount {
    using Value = std::uint64_t;
    std::string_view key;
    Result<Value> decode(const Call& call) const;
};

// An array of JSON strings, each taken unchanged. An absent key is a missing
// argument; anything but an array of strings is the wrong type.
struct RequiredStringList {
    using Value = std::vector<std::string>;
    std::string_view key;
    Result<Value> decode(const Call& call) const;
};

// A JSON boolean that must be there: absent is a missing argument, null or
// any other type the wrong type.
struct RequiredBool {
    using Value = bool;
    std::string_view key;
    Result<Value> decode(const Call& call) const;
};

// A JSON integer from `least` to `most`; absent or null is nothing. An
// integer outside the range is an invalid value; a number written with a
// fraction or an exponent, or anything else, the wrong type.
struct OptionalInteger {
    using Value = std::optional<std::int64_t>;
    std::string_view key;
    std::int64_t least;
    std::int64_t most;
    Result<Value> decode(const Call& call) const;
};

// Bytes given as an array of JSON integers from 0 to 255, with at most
// `most` of them, which must be there. The length is checked before any item
// is read, so an array that is too long costs no copy; an array the shell's
// reader kept as bytes (json_text.h) is copied as it stands. An absent key is a
// missing argument; anything but an array, or an item that is not an
// integer, the wrong type; an integer beyond a byte an invalid value.
struct RequiredByteArray {
    using Value = std::vector<std::uint8_t>;
    std::string_view key;
    std::size_t most;
    Result<Value> decode(const Call& call) const;
};

// Any JSON value but null, as it stands in the call's arguments; absent or
// null is a missing argument. The operation reads its shape itself.
struct RequiredValue {
    using Value = const rapidjson::Value*;  // never null
    std::string_view key;
    Result<Value> decode(const Call& call) const;
};

// Any JSON value, as it stands in the call's arguments; absent is null.
struct OptionalValue {
    using Value = const rapidjson::Value*;  // null when the key is absent
    std::string_view key;
    Result<Value> decode(const Call& call) const;
};

// A page argument that is only read when `enabled` is set; otherwise it is
// never looked at and the command gets an empty value. It lets a build
// setting decide whether a command takes an argument at all.
template <typename Kind>
struct OnlyWhen {
    using Value = typename Kind::Value;
    bool enabled;
    Kind kind;
    Result<Value> decode(const Call& call) const { return enabled ? kind.decode(call) : Result<Value>(Value{}); }
};

// Parameters that the shell supplies and the page never sees.

// The application handle; it is always there.
struct AppParam {
    using Value = std::reference_wrapper<const AppHandle>;
    Result<Value> decode(const Call& call) const { return Value(call.context.app); }
};

// Shared state found by its type in the shell's registry, under the name the
// command table gives the parameter.
template <typename T>
struct StateParam {
    using Value = std::reference_wrapper<T>;
    std::string_view name;
    Result<Value> decode(const Call& call) const
    {
        if (T* state = call.context.state.template try_get<T>())
            return Value(*state);
        return make_error(missing_state_text(call.command, name));
    }
};

}  // namespace orvek::shell
