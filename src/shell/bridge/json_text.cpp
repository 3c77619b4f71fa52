#include "shell/bridge/json_text.h"

#include <cstdint>
#include <cstring>
#include <optional>

#include <rapidjson/reader.h>

namespace orvek::shell {

namespace {

// The code unit of the "\uXXXX" escape at `at` (which points at the
// backslash), or nothing when there is none.
std::optional<unsigned> unicode_escape(const std::string& text, size_t at)
{
    if (at + 6 > text.size() || text[at] != '\\' || text[at + 1] != 'u')
        return std::nullopt;
    unsigned unit = 0;
    for (size_t i = at + 2; i < at + 6; ++i) {
        const char c = text[i];
        unit <<= 4;
        if (c >= '0' && c <= '9')
            unit |= static_cast<unsigned>(c - '0');
        else if (c >= 'a' && c <= 'f')
            unit |= static_cast<unsigned>(c - 'a' + 10);
        else if (c >= 'A' && c <= 'F')
            unit |= static_cast<unsigned>(c - 'A' + 10);
        else
            return std::nullopt;
    }
    return unit;
}

bool is_high(unsigned unit)
{
    return unit >= 0xD800 && unit <= 0xDBFF;
}
bool is_low(unsigned unit)
{
    return unit >= 0xDC00 && unit <= 0xDFFF;
}

// Hands every parse event to the document, refusing to open a level past
// the bound: the reader then stops with an error at once, so even a text of
// a million '[' costs no more than scanning up to the bound.
class DepthLimit {
public:
    explicit DepthLimit(rapidjson::Document& document) : m_document(document) {}

    bool Null() { return m_document.Null(); }
    bool Bool(bool b) { return m_document.Bool(b); }
    bool Int(int i) { return m_document.Int(i); }
    bool Uint(unsigned i) { return m_document.Uint(i); }
    bool Int64(std::int64_t i) { return m_document.Int64(i); }
    bool Uint64(std::uint64_t i) { return m_document.Uint64(i); }
    bool Double(double d) { return m_document.Double(d); }
    bool RawNumber(const char* text, rapidjson::SizeType length, bool copy)
    {
        return m_document.RawNumber(text, length, copy);
    }
    bool String(const char* text, rapidjson::SizeType length, bool copy)
    {
        return m_document.String(text, length, copy);
    }
    bool Key(const char* text, rapidjson::SizeType length, bool copy) { return m_document.Key(text, length, copy); }
    bool StartObject() { return enter() && m_document.StartObject(); }
    bool EndObject(rapidjson::SizeType members)
    {
        --m_depth;
        return m_document.EndObject(members);
    }
    bool StartArray() { return enter() && m_document.StartArray(); }
    bool EndArray(rapidjson::SizeType elements)
    {
        --m_depth;
        return m_document.EndArray(elements);
    }

private:
    bool enter() { return ++m_depth <= max_json_depth; }

    rapidjson::Document& m_document;
    unsigned m_depth = 0;
};

}  // namespace

bool parse_call_arguments(std::string& json, rapidjson::Document& document)
{
    bool parsed = false;
    // The iterative reader keeps its state on the heap rather than the call
    // stack, so no text can exhaust the stack while it is read.
    auto generate = [&](rapidjson::Document& target) {
        DepthLimit limit(target);
        rapidjson::InsituStringStream stream(json.data());
        rapidjson::Reader reader;
        parsed = !reader.Parse<rapidjson::kParseInsituFlag | rapidjson::kParseIterativeFlag>(stream, limit).IsError();
        return parsed;
    };
    document.Populate(generate);
    if (!parsed)
        document.SetNull();
    return parsed;
}

void replace_lone_surrogate_escapes(std::string& json)
{
    // Backslashes stand only inside strings, each starting one escape, so
    // hopping from one to the next never lands inside an escape. Most calls
    // carry none, and memchr skips the rest of the text quickly.
    size_t at = 0;
    while (at < json.size()) {
        const void* found = std::memchr(json.data() + at, '\\', json.size() - at);
        if (!found)
            return;
        at = static_cast<size_t>(static_cast<const char*>(found) - json.data());
        const auto unit = unicode_escape(json, at);
        if (!unit) {
            at += 2;  // "\\", "\"", "\n" and the like
            continue;
        }
        if (is_high(*unit)) {
            const auto next = unicode_escape(json, at + 6);
            if (next && is_low(*next)) {
                at += 12;  // a whole pair
                continue;
            }
        }
        if (is_high(*unit) || is_low(*unit))
            json.replace(at + 2, 4, "fffd");
        at += 6;
    }
}

}  // namespace orvek::shell
