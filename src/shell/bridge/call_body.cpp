// The readers of a call's arguments, one for each body kind. The head names
// the kind; the bytes beside the text, when there are any, are read first,
// then the text.
#include "shell/bridge/call_body.h"

#include <utility>

namespace orvek::shell {

std::optional<std::vector<std::vector<std::uint8_t>>> read_byte_strings(PostedMessage& message,
                                                                        std::vector<std::uint64_t> lengths)
{
    const auto available = message.bytes_available();
    if (!available)
        return std::nullopt;
    if (lengths.empty())
        lengths.push_back(*available);
    ByteSection section(lengths, *available);
    if (!message.read_bytes(section))
        return std::nullopt;
    return std::move(section).finish();
}

BodyRead CallBodyReader::read(PostedMessage& message, const CallMessage& call)
{
    // Where the arguments begin in the text the head was read from.
    const auto body_at = static_cast<std::size_t>(call.body.data() - message.text().data());
    // Bytes cross only beside the text, as strings of their own, which the
    // relay posts as an object of pieces.
    if (call.kind != CallBody::Json && message.pieces() == 0)
        return BodyRead::Malformed;
    if (call.kind == CallBody::Bytes)
        return read_raw_bytes(message, !call.body.empty());
    if (message.pieces() > 0)
        return read_pieces(message, body_at, call);
    return read_text(message, body_at);
}

// Raw bytes come alone: one piece, the head, with no text after it.
BodyRead CallBodyReader::read_raw_bytes(PostedMessage& message, bool has_text)
{
    if (message.pieces() != 1 || has_text)
        return BodyRead::Malformed;
    auto arrays = read_byte_strings(message, {});
    if (!arrays)
        return BodyRead::Malformed;
    message.release_text();
    m_raw = std::move(arrays->front());
    m_args.bytes = m_raw;
    return BodyRead::Read;
}

// JSON text after the head of one string. The text grows by the reader's
// padding where it stands (the engine allocated room for the longest UTF-8
// it could have been, so this is a shrink in place nearly always), and is
// parsed there: the strings of the document point into it.
BodyRead CallBodyReader::read_text(PostedMessage& message, std::size_t body_at)
{
    const std::size_t size = message.text().size();
    char* text = message.pad_text(json_padding);
    const std::span<char> body(text + body_at, size - body_at);
    replace_lone_surrogate_escapes(body);
    const bool parsed = parse_call_arguments(body.data(), body.size(), m_document);
    m_args.json = &m_document.root();
    m_args.arguments = &m_document;
    return parsed ? BodyRead::Read : BodyRead::NotJson;
}

// JSON text in pieces, the first after the head, and the byte arrays the
// head names beside them. The document keeps copies of its strings, so each
// piece goes once it is read.
BodyRead CallBodyReader::read_pieces(PostedMessage& message, std::size_t body_at, const CallMessage& call)
{
    std::optional<std::vector<std::vector<std::uint8_t>>> arrays;
    if (call.kind == CallBody::Packed) {
        std::vector<std::uint64_t> lengths;
        lengths.reserve(call.packed.size());
        for (const auto& member : call.packed)
            lengths.push_back(member.length);
        arrays = read_byte_strings(message, std::move(lengths));
        if (!arrays)
            return BodyRead::Malformed;
    }
    std::size_t next = 0;
    const std::size_t count = message.pieces();
    const bool parsed = parse_call_arguments(
        [&](std::string& json) {
            if (next == 0) {
                json.append(message.text().substr(body_at));
                message.release_text();
                next = 1;
                return true;
            }
            if (next >= count)
                return false;
            message.append_piece(next++, json);
            return true;
        },
        m_document);
    m_args.json = &m_document.root();
    m_args.arguments = &m_document;
    if (!parsed)
        return BodyRead::NotJson;
    // The arrays beside the text join it as the members they were; the relay
    // never names one the text has too.
    for (std::size_t i = 0; arrays && i < call.packed.size(); ++i) {
        if (!m_document.add_packed(call.packed[i].key, std::move((*arrays)[i])))
            return BodyRead::Malformed;
    }
    return BodyRead::Read;
}

}  // namespace orvek::shell
