#include "shell/bridge/call_message.h"

#include <utility>

#include <rapidjson/memorystream.h>
#include <rapidjson/reader.h>

#include "shell/bridge/json_text.h"

namespace orvek::shell {

namespace {

// Takes the head's parse events and refuses every one that does not fit
// ["origin", "token", "command"] or ["origin", "token", "command", "bytes"].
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
        switch (m_strings++) {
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
            m_out.kind = CallBody::Bytes;
            return value == "bytes";
        default:
            return false;
        }
    }
    bool EndArray(rapidjson::SizeType elements)
    {
        m_closed = true;
        return elements == 3 || elements == 4;
    }
    bool complete() const { return m_closed; }

private:
    CallMessage& m_out;
    bool m_opened = false;
    bool m_closed = false;
    unsigned m_strings = 0;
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

}  // namespace orvek::shell
