#include "shell/bridge/call_message.h"

#include <limits>
#include <utility>

#include <rapidjson/memorystream.h>
#include <rapidjson/reader.h>

#include "shell/bridge/json_text.h"

namespace orvek::shell {

namespace {

// Takes the head's parse events and refuses every one that does not fit
// ["origin", "token", "command"], ["origin", "token", "command", "bytes"] or
// ["origin", "token", "command", "packed", "key", length, ...].
class HeadReader : public rapidjson::BaseReaderHandler<rapidjson::UTF8<>, HeadReader> {
public:
    explicit HeadReader(CallMessage& out) : m_out(out) {}

    bool Default() { return false; }
    bool StartArray() { return !std::exchange(m_opened, true); }
    bool String(const char* text, rapidjson::SizeType length, bool)
    {
        if (!m_opened)
            return false;
        const std::string_view value(text, length);
        const unsigned index = m_items++;
        switch (index) {
        case 0:
            m_out.origin = value;
            return true;
        case 1:
            m_out.token = value;
            return true;
        case 2:
            m_out.command = value;
            return true;
        case 3:
            if (value == "bytes") {
                m_out.kind = CallBody::Bytes;
                return true;
            }
            m_out.kind = CallBody::Packed;
            return value == "packed";
        default:
            // A key of a byte array, which its length follows.
            if (m_out.kind != CallBody::Packed || index % 2 == 1)
                return false;
            m_out.packed.push_back({std::string(value), 0});
            return true;
        }
    }
    bool Uint(unsigned length) { return Uint64(length); }
    bool Uint64(std::uint64_t length)
    {
        const unsigned index = m_items++;
        if (m_out.kind != CallBody::Packed || index < 5 || index % 2 == 0)
            return false;
        m_out.packed.back().length = length;
        return true;
    }
    bool EndArray(rapidjson::SizeType elements)
    {
        m_closed = true;
        switch (m_out.kind) {
        case CallBody::Json:
            return elements == 3;
        case CallBody::Bytes:
            return elements == 4;
        case CallBody::Packed:
            return elements >= 6 && elements % 2 == 0;
        }
        return false;
    }
    bool complete() const { return m_closed; }

private:
    CallMessage& m_out;
    bool m_opened = false;
    bool m_closed = false;
    unsigned m_items = 0;
};

}  // namespace

std::optional<CallMessage> read_call_message(std::string_view message)
{
    const auto cut = message.substr(0, max_call_head + 1).find('\n');
    if (cut == std::string_view::npos || cut > max_call_head)
        return std::nullopt;
    // A command may hold a lone surrogate, which JSON.stringify writes as an
    // escape that no UTF-8 string can carry.
    std::string head(message.substr(0, cut));
    replace_lone_surrogate_escapes(head);

    // The relay writes the head with JSON.stringify, which puts nothing
    // before the array or after it: whitespace on either side is refused
    // alike.
    if (head.empty() || head.front() != '[')
        return std::nullopt;

    CallMessage out;
    HeadReader reader(out);
    rapidjson::MemoryStream stream(head.data(), head.size());
    rapidjson::Reader parser;
    // The parse stops at the array's end; whatever stands after it, up to
    // the newline, makes the head malformed.
    constexpr unsigned flags = rapidjson::kParseStopWhenDoneFlag | rapidjson::kParseValidateEncodingFlag;
    if (parser.Parse<flags>(stream, reader).IsError() || !reader.complete() || stream.Tell() != head.size())
        return std::nullopt;
    out.body = message.substr(cut + 1);
    return out;
}

ByteSection::ByteSection(const std::vector<std::uint64_t>& lengths, std::uint64_t available) : m_lengths(lengths)
{
    std::uint64_t total = 0;
    for (const auto length : lengths) {
        if (length > std::numeric_limits<std::uint64_t>::max() - total) {
            m_failed = true;
            return;
        }
        total += length;
    }
    if (total != available) {
        m_failed = true;
        return;
    }
    m_arrays.resize(lengths.size());
    for (std::size_t i = 0; i < lengths.size(); ++i)
        m_arrays[i].reserve(lengths[i]);
}

bool ByteSection::append(std::string_view utf8)
{
    const auto* at = reinterpret_cast<const unsigned char*>(utf8.data());
    const auto* const end = at + utf8.size();
    while (!m_failed && at < end) {
        while (m_current < m_arrays.size() && m_arrays[m_current].size() == m_lengths[m_current])
            ++m_current;
        if (m_current == m_arrays.size()) {
            m_failed = true;
            break;
        }
        auto& array = m_arrays[m_current];
        // Room is reserved for the whole array: the copy writes into it.
        const auto room = m_lengths[m_current] - array.size();
        std::uint64_t taken = 0;
        while (taken < room && at < end) {
            const unsigned char c = *at;
            if (c < 0x80) {
                array.push_back(c);
                ++at;
            } else if ((c == 0xC2 || c == 0xC3) && end - at >= 2 && (at[1] & 0xC0) == 0x80) {
                array.push_back(static_cast<std::uint8_t>(((c & 0x1F) << 6) | (at[1] & 0x3F)));
                at += 2;
            } else {
                m_failed = true;
                break;
            }
            ++taken;
        }
    }
    return !m_failed;
}

std::optional<std::vector<std::vector<std::uint8_t>>> ByteSection::finish() &&
{
    if (m_failed)
        return std::nullopt;
    for (std::size_t i = 0; i < m_arrays.size(); ++i) {
        if (m_arrays[i].size() != m_lengths[i])
            return std::nullopt;
    }
    return std::move(m_arrays);
}

}  // namespace orvek::shell
