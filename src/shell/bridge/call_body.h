// A call's message as the relay posted it, and the readers of its arguments,
// one for each way they come: JSON text after the head, JSON text in
// pieces (with byte arrays beside it, or none), and raw bytes. The message
// is read through PostedMessage, which the engine's side implements
// (calls.cpp) and tests implement over plain strings: nothing here includes
// a GTK or WebKit header.
#pragma once

#include <cstddef>
#include <cstdint>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <vector>

#include "shell/bridge/call_message.h"
#include "shell/bridge/invoke.h"
#include "shell/bridge/json_text.h"

namespace orvek::shell {

// One message of the relay: a string (the head, a newline and the
// arguments' text), or an object of pieces, the head in the first, with
// byte strings beside them ({pieces: [...], bytes: [...]}).
class PostedMessage {
public:
    // The text the head is read from: the whole message when it was posted as
    // one string, else its first piece. Valid until pad_text or release_text.
    virtual std::string_view text() const = 0;
    // How many pieces the message came in; 0 when it was one string.
    virtual std::size_t pieces() const = 0;
    // text() in a buffer of its own followed by `padding` bytes that the
    // reader may overwrite, so that it is parsed where it stands.
    virtual char* pad_text(std::size_t padding) = 0;
    // Lets go of text() once it has been read.
    virtual void release_text() = 0;
    // Appends the text of piece `index`, from 1 to pieces() - 1, to `json`.
    virtual void append_piece(std::size_t index, std::string& json) = 0;
    // The byte strings' code points together, which the engine tells without
    // reading them; nothing when there is no list of strings beside the text.
    virtual std::optional<std::uint64_t> bytes_available() = 0;
    // Hands the byte strings to `section` one at a time, as their UTF-8:
    // false at the first it refuses.
    virtual bool read_bytes(ByteSection& section) = 0;

protected:
    ~PostedMessage() = default;
};

// How reading a call's arguments went.
enum class BodyRead {
    Read,
    // The text does not parse, or nests past the bound: the page-side API
    // writes arguments with JSON.stringify, so it did not write these.
    NotJson,
    // The message does not hold what its head names.
    Malformed,
};

// The arguments of one call, read once its head has been read and the call
// admitted. It holds what they point into, so it stays where it was made.
class CallBodyReader {
public:
    CallBodyReader() = default;
    CallBodyReader(const CallBodyReader&) = delete;
    CallBodyReader& operator=(const CallBodyReader&) = delete;

    // Reads the arguments of `call`, whose head was read from `message`'s
    // text, by the body kind the head names.
    BodyRead read(PostedMessage& message, const CallMessage& call);

    // The arguments, once read.
    const InvokeArgs& args() const { return m_args; }

private:
    BodyRead read_text(PostedMessage& message, std::size_t body_at);
    BodyRead read_pieces(PostedMessage& message, std::size_t body_at, const CallMessage& call);
    BodyRead read_raw_bytes(PostedMessage& message, bool has_text);

    InvokeArgs m_args;
    CallArguments m_document;
    std::vector<std::uint8_t> m_raw;
};

// Reads the byte strings beside a message's text, cut into arrays of
// `lengths`, or into one array of them all when `lengths` is empty; nothing
// when they do not fit.
std::optional<std::vector<std::vector<std::uint8_t>>> read_byte_strings(PostedMessage& message,
                                                                        std::vector<std::uint64_t> lengths);

}  // namespace orvek::shell
