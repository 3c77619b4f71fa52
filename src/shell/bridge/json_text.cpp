#include "shell/bridge/json_text.h"

#include <algorithm>
#include <charconv>
#include <cstdint>
#include <cstring>
#include <functional>
#include <optional>
#include <string_view>
#include <system_error>

#include <rapidjson/reader.h>

namespace orvek::shell {

namespace {

// The code unit of the "\uXXXX" escape at `at` (which points at the
// backslash), or nothing when there is none.
std::optional<unsigned> unicode_escape(std::span<const char> text, size_t at)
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

// Whether a number's text that a double cannot hold (std::from_chars said
// so) is too large, rather than too small, for one: its decimal magnitude,
// where the first digit that is not zero stands moved by the exponent, is
// above zero. A number whose digits are all zero is zero, however large its
// exponent ("0e999"). The text is a JSON number, checked by the reader.
bool beyond_largest_double(std::string_view text)
{
    std::size_t at = text.front() == '-' ? 1 : 0;
    long magnitude = 0;
    if (text[at] != '0') {
        const std::size_t first = at;
        while (at < text.size() && text[at] >= '0' && text[at] <= '9')
            ++at;
        magnitude = static_cast<long>(at - first) - 1;
    } else {
        ++at;
        if (at >= text.size() || text[at] != '.')
            return false;
        ++at;
        long zeros = 0;
        while (at < text.size() && text[at] == '0') {
            ++at;
            ++zeros;
        }
        if (at >= text.size() || text[at] < '1' || text[at] > '9')
            return false;
        magnitude = -(zeros + 1);
    }
    at = text.find_first_of("eE", at);
    long exponent = 0;
    if (at != std::string_view::npos) {
        ++at;
        const bool negative = text[at] == '-';
        if (text[at] == '-' || text[at] == '+')
            ++at;
        // Saturated far beyond any double's exponent and any text's length.
        for (; at < text.size(); ++at)
            exponent = std::min(exponent * 10 + (text[at] - '0'), 1'000'000'000L);
        if (negative)
            exponent = -exponent;
    }
    return magnitude + exponent > 0;
}

// A JSON integer from 0 to 255 written plainly: an item of a byte array.
std::optional<std::uint8_t> byte_of(std::string_view text)
{
    if (text.empty() || text.size() > 3)
        return std::nullopt;
    unsigned value = 0;
    for (const char c : text) {
        if (c < '0' || c > '9')
            return std::nullopt;
        value = value * 10 + static_cast<unsigned>(c - '0');
    }
    if (value > 255)
        return std::nullopt;
    return static_cast<std::uint8_t>(value);
}

// Repairs the lone surrogate escapes of `json` (replace_lone_surrogate_escapes)
// and answers how much of it is final. Backslashes stand only inside
// strings, each starting one escape, so hopping from one to the next never
// lands inside an escape. Most calls carry none, and memchr skips the rest of
// the text quickly. For a text that is not `whole`, the escape of a backslash
// too near its end to be judged (a pair is 12 bytes) is left with all that
// follows it, for the caller to judge again once more of the text is there.
std::size_t repair_lone_surrogates(std::span<char> json, bool whole)
{
    constexpr std::size_t pair = 12;
    size_t at = 0;
    while (at < json.size()) {
        const void* found = std::memchr(json.data() + at, '\\', json.size() - at);
        if (!found)
            return json.size();
        at = static_cast<size_t>(static_cast<const char*>(found) - json.data());
        if (!whole && at + pair > json.size())
            return at;
        const auto unit = unicode_escape(json, at);
        if (!unit) {
            at += 2;  // "\\", "\"", "\n" and the like
            continue;
        }
        if (is_high(*unit)) {
            const auto next = unicode_escape(json, at + 6);
            if (next && is_low(*next)) {
                at += pair;  // a whole pair
                continue;
            }
        }
        if (is_high(*unit) || is_low(*unit))
            std::memcpy(json.data() + at + 2, "fffd", 4);
        at += 6;
    }
    return std::min(at, json.size());
}

// A text the reader takes in pieces, each repaired as it comes (what the
// repair cannot judge yet waits for the next piece). The reader sees one
// stream; nothing but the present piece is held.
class PieceStream {
public:
    using Ch = char;

    explicit PieceStream(const TextPieces& next) : m_next(next) {}

    RAPIDJSON_FORCEINLINE Ch Peek()
    {
        if (m_at == m_ready && !fill()) [[unlikely]]
            return '\0';
        return m_buffer[m_at];
    }
    RAPIDJSON_FORCEINLINE Ch Take()
    {
        if (m_at == m_ready && !fill()) [[unlikely]]
            return '\0';
        return m_buffer[m_at++];
    }
    std::size_t Tell() const { return m_before + m_at; }
    // Whether the whole text has been read: a NUL the reader stopped at
    // inside it is no end.
    bool at_end() const { return m_last && m_at == m_buffer.size(); }

    // Written only by a parse in place, which this is not.
    Ch* PutBegin() { return nullptr; }
    void Put(Ch) {}
    void Flush() {}
    std::size_t PutEnd(Ch*) { return 0; }

private:
    [[gnu::noinline]] bool fill()
    {
        while (!m_last) {
            m_buffer.erase(0, m_at);
            m_before += m_at;
            m_at = 0;
            m_last = !m_next(m_buffer);
            m_ready = repair_lone_surrogates(std::span<char>(m_buffer.data(), m_buffer.size()), m_last);
            if (m_ready > 0)
                return true;
        }
        return false;
    }

    const TextPieces& m_next;
    std::string m_buffer;
    std::size_t m_at = 0;
    std::size_t m_ready = 0;
    std::size_t m_before = 0;
    bool m_last = false;
};

// Builds the document from the reader's events. It refuses to open a level
// past the bound: the reader then stops with an error at once, so even a
// text of a million '[' costs no more than scanning up to the bound. Numbers
// come as their text and are read here, exactly. With `packed` given, an
// array that is the value of a top-level member is first read as bytes, and
// becomes a JSON array only when an item is no byte or the array turns out
// short.
class Builder {
public:
    using Ch = char;

    Builder(rapidjson::Document& document, std::vector<CallArguments::Packed>* packed)
        : m_document(document), m_packed(packed)
    {}

    bool Null() { return plain() && m_document.Null(); }
    bool Bool(bool b) { return plain() && m_document.Bool(b); }
    // The reader gives every number as text (kParseNumbersAsStringsFlag).
    bool Int(int) { return false; }
    bool Uint(unsigned) { return false; }
    bool Int64(std::int64_t) { return false; }
    bool Uint64(std::uint64_t) { return false; }
    bool Double(double) { return false; }
    bool RawNumber(const char* text, rapidjson::SizeType length, bool)
    {
        const std::string_view number(text, length);
        if (m_in_bytes) {
            if (const auto byte = byte_of(number)) {
                m_bytes.push_back(*byte);
                return true;
            }
            if (!plain())
                return false;
        }
        return read_number(number);
    }
    bool String(const char* text, rapidjson::SizeType length, bool copy)
    {
        return plain() && m_document.String(text, length, copy);
    }
    bool Key(const char* text, rapidjson::SizeType length, bool copy)
    {
        if (m_depth == 1)
            ++m_top_members;
        return m_document.Key(text, length, copy);
    }
    bool StartObject()
    {
        if (!plain() || !enter())
            return false;
        if (m_depth == 1)
            m_top_is_object = true;
        return m_document.StartObject();
    }
    bool EndObject(rapidjson::SizeType members)
    {
        --m_depth;
        return m_document.EndObject(members);
    }
    bool StartArray()
    {
        if (!plain() || !enter())
            return false;
        if (m_packed && m_depth == 2 && m_top_is_object) {
            m_in_bytes = true;
            m_bytes.clear();
            return true;
        }
        return m_document.StartArray();
    }
    bool EndArray(rapidjson::SizeType elements)
    {
        --m_depth;
        if (m_in_bytes && m_bytes.size() >= CallArguments::min_packed_items) {
            m_in_bytes = false;
            m_packed->push_back({m_top_members - 1, std::move(m_bytes)});
            m_bytes = {};
            return m_document.Null();
        }
        return plain() && m_document.EndArray(elements);
    }

private:
    bool enter() { return ++m_depth <= max_json_depth; }

    // Ends a run of bytes, if one is open, as the start of a JSON array with
    // those items: what follows is no byte.
    bool plain()
    {
        if (!m_in_bytes)
            return true;
        m_in_bytes = false;
        if (!m_document.StartArray())
            return false;
        for (const auto byte : m_bytes) {
            if (!m_document.Uint(byte))
                return false;
        }
        m_bytes.clear();
        return true;
    }

    // Integers within 64 bits stay integers ("-0" among them, the integer
    // zero, as a count reads it); every other number is the double nearest
    // to it, correctly rounded, so "-0.0" keeps its sign. A number too large for a double stops the parse: it
    // would be infinity, which JSON cannot carry on. One too small for the
    // smallest subnormal is zero of its sign, as a page reads it too.
    bool read_number(std::string_view text)
    {
        const char* const begin = text.data();
        const char* const end = begin + text.size();
        if (text.find_first_of(".eE") == std::string_view::npos) {
            if (text.front() == '-') {
                std::int64_t value = 0;
                const auto [ptr, error] = std::from_chars(begin, end, value);
                if (error == std::errc() && ptr == end)
                    return m_document.Int64(value);
            } else {
                std::uint64_t value = 0;
                const auto [ptr, error] = std::from_chars(begin, end, value);
                if (error == std::errc() && ptr == end)
                    return m_document.Uint64(value);
            }
        }
        double value = 0;
        const auto [ptr, error] = std::from_chars(begin, end, value);
        if (error == std::errc::result_out_of_range) {
            if (beyond_largest_double(text))
                return false;
            value = text.front() == '-' ? -0.0 : 0.0;
        } else if (error != std::errc() || ptr != end) {
            return false;
        }
        return m_document.Double(value);
    }

    rapidjson::Document& m_document;
    std::vector<CallArguments::Packed>* m_packed;
    unsigned m_depth = 0;
    bool m_top_is_object = false;
    rapidjson::SizeType m_top_members = 0;
    bool m_in_bytes = false;
    std::vector<std::uint8_t> m_bytes;
};

// The reader's flags for a text read where it stands and for one read in
// pieces.
constexpr unsigned in_place_flags =
    rapidjson::kParseInsituFlag | rapidjson::kParseIterativeFlag | rapidjson::kParseNumbersAsStringsFlag;
constexpr unsigned piece_flags = rapidjson::kParseIterativeFlag | rapidjson::kParseNumbersAsStringsFlag;

bool is_digit(char c)
{
    return c >= '0' && c <= '9';
}

// Takes a JSON number from `stream` (RFC 8259: "-"? int frac? exp?) and
// answers the reader's error for text that is none, with where it stands.
// The reader's own scan works the value out as it goes and refuses an
// exponent past 308 whatever the digits before it, so "0e999", a zero, would
// be refused as too big; here only the grammar is checked, and Builder
// reads the value from the text. `copy`, where given, gets the number's
// text.
template <typename Stream>
rapidjson::ParseErrorCode scan_number(Stream& stream, std::string* copy, std::size_t& error_at)
{
    const auto take = [&] {
        const char c = stream.Take();
        if (copy)
            copy->push_back(c);
    };
    const auto digits = [&] {
        while (is_digit(stream.Peek()))
            take();
    };
    if (stream.Peek() == '-')
        take();
    if (stream.Peek() == '0') {
        take();
    } else if (stream.Peek() >= '1' && stream.Peek() <= '9') {
        digits();
    } else {
        error_at = stream.Tell();
        return rapidjson::kParseErrorValueInvalid;
    }
    if (stream.Peek() == '.') {
        take();
        if (!is_digit(stream.Peek())) {
            error_at = stream.Tell();
            return rapidjson::kParseErrorNumberMissFraction;
        }
        digits();
    }
    if (stream.Peek() == 'e' || stream.Peek() == 'E') {
        take();
        if (stream.Peek() == '+' || stream.Peek() == '-')
            take();
        if (!is_digit(stream.Peek())) {
            error_at = stream.Tell();
            return rapidjson::kParseErrorNumberMissExponent;
        }
        digits();
    }
    return rapidjson::kParseErrorNone;
}

}  // namespace

}  // namespace orvek::shell

// The reader's number scan, replaced for the shell's two parses by the one
// above (the reader declares it as a member template, and this is the
// specialisation for exactly those parses: every other use of the reader
// keeps its own). A number is handed over as its text, as
// kParseNumbersAsStringsFlag asks.
template <>
template <>
void rapidjson::GenericReader<rapidjson::UTF8<>, rapidjson::UTF8<>, rapidjson::CrtAllocator>::ParseNumber<
    orvek::shell::in_place_flags, rapidjson::InsituStringStream, orvek::shell::Builder>(
    rapidjson::InsituStringStream& is, orvek::shell::Builder& handler)
{
    char* const start = is.src_;
    const std::size_t start_offset = is.Tell();
    std::size_t error_at = 0;
    const auto error = orvek::shell::scan_number(is, nullptr, error_at);
    if (error != kParseErrorNone)
        RAPIDJSON_PARSE_ERROR(error, error_at);
    if (!handler.RawNumber(start, static_cast<SizeType>(is.src_ - start), false))
        RAPIDJSON_PARSE_ERROR(kParseErrorTermination, start_offset);
}

template <>
template <>
void rapidjson::GenericReader<rapidjson::UTF8<>, rapidjson::UTF8<>, rapidjson::CrtAllocator>::ParseNumber<
    orvek::shell::piece_flags, orvek::shell::PieceStream, orvek::shell::Builder>(orvek::shell::PieceStream& is,
                                                                                 orvek::shell::Builder& handler)
{
    const std::size_t start_offset = is.Tell();
    std::string text;
    std::size_t error_at = 0;
    const auto error = orvek::shell::scan_number(is, &text, error_at);
    if (error != kParseErrorNone)
        RAPIDJSON_PARSE_ERROR(error, error_at);
    if (!handler.RawNumber(text.data(), static_cast<SizeType>(text.size()), true))
        RAPIDJSON_PARSE_ERROR(kParseErrorTermination, start_offset);
}

namespace orvek::shell {

namespace {

// Parses `stream` into `document`. `at_end` says whether the reader, which
// stops at a NUL, stopped at the text's end: text after a NUL is no JSON.
template <unsigned flags, typename Stream, typename AtEnd>
bool parse_stream(Stream& stream, rapidjson::Document& document, std::vector<CallArguments::Packed>* packed,
                  const AtEnd& at_end)
{
    bool parsed = false;
    // The iterative reader keeps its state on the heap rather than the call
    // stack, so no text can exhaust the stack while it is read.
    auto generate = [&](rapidjson::Document& target) {
        Builder builder(target, packed);
        rapidjson::Reader reader;
        parsed = !reader.Parse<flags>(stream, builder).IsError() && at_end(stream);
        return parsed;
    };
    document.Populate(generate);
    if (!parsed) {
        document.SetNull();
        if (packed)
            packed->clear();
    }
    return parsed;
}

bool parse_into(char* json, std::size_t size, rapidjson::Document& document, std::vector<CallArguments::Packed>* packed)
{
    // The reader stops at the first NUL, which ends the text here; one
    // inside it makes the text no JSON.
    json[size] = '\0';
    rapidjson::InsituStringStream stream(json);
    return parse_stream<in_place_flags>(stream, document, packed,
                                        [size](rapidjson::InsituStringStream& read) { return read.Tell() == size; });
}

}  // namespace

bool parse_call_arguments(std::string& json, rapidjson::Document& document)
{
    return parse_into(json.data(), json.size(), document, nullptr);
}

bool parse_call_arguments(std::string& json, CallArguments& arguments)
{
    return parse_call_arguments(json.data(), json.size(), arguments);
}

bool parse_call_arguments(char* json, std::size_t size, CallArguments& arguments)
{
    arguments.m_packed.clear();
    return parse_into(json, size, arguments.m_document, &arguments.m_packed);
}

bool parse_call_arguments(const TextPieces& next, CallArguments& arguments)
{
    arguments.m_packed.clear();
    PieceStream stream(next);
    return parse_stream<piece_flags>(stream, arguments.m_document, &arguments.m_packed,
                                     [](const PieceStream& read) { return read.at_end(); });
}

CallArguments::Packed* CallArguments::find(std::string_view key, rapidjson::Value** value) const
{
    *value = nullptr;
    if (!m_document.IsObject())
        return nullptr;
    const auto member = find_key(m_document, key);
    const auto index = static_cast<rapidjson::SizeType>(member - m_document.MemberBegin());
    if (index == m_document.MemberCount())
        return nullptr;
    *value = &member->value;
    for (auto& packed : m_packed) {
        if (packed.member == index)
            return &packed;
    }
    return nullptr;
}

const rapidjson::Value* CallArguments::find_member(std::string_view key) const
{
    rapidjson::Value* value = nullptr;
    Packed* packed = find(key, &value);
    if (packed && !packed->unpacked) {
        auto& allocator = m_document.GetAllocator();
        value->SetArray().Reserve(static_cast<rapidjson::SizeType>(packed->bytes.size()), allocator);
        for (const auto byte : packed->bytes)
            value->PushBack(static_cast<unsigned>(byte), allocator);
        packed->unpacked = true;
    }
    return value;
}

const std::vector<std::uint8_t>* CallArguments::find_packed_bytes(std::string_view key) const
{
    if (m_packed.empty())
        return nullptr;
    rapidjson::Value* value = nullptr;
    const Packed* packed = find(key, &value);
    return packed ? &packed->bytes : nullptr;
}

bool CallArguments::add_packed(std::string_view key, std::vector<std::uint8_t> bytes)
{
    if (!m_document.IsObject())
        return false;
    rapidjson::Value* existing = nullptr;
    find(key, &existing);
    if (existing)
        return false;
    auto& allocator = m_document.GetAllocator();
    const auto index = m_document.MemberCount();
    m_document.AddMember(rapidjson::Value(key.data(), static_cast<rapidjson::SizeType>(key.size()), allocator),
                         rapidjson::Value(), allocator);
    m_packed.push_back({index, std::move(bytes)});
    return true;
}

void replace_lone_surrogate_escapes(std::span<char> json)
{
    repair_lone_surrogates(json, true);
}

}  // namespace orvek::shell
