#include "commands/speech_rules.h"

#include <algorithm>
#include <cmath>
#include <cstdint>
#include <optional>

namespace orvek::commands {

namespace {

bool is_continuation(unsigned char byte) { return (byte & 0xC0) == 0x80; }

// Decodes the well-formed UTF-8 sequence that starts at `pos` and ends
// exactly at `end`, or answers nothing.
std::optional<char32_t> decode_exact(std::string_view text, std::size_t pos, std::size_t end)
{
    const auto lead = static_cast<unsigned char>(text[pos]);
    std::size_t length;
    char32_t value;
    char32_t smallest;
    if (lead < 0x80) {
        length = 1;
        value = lead;
        smallest = 0;
    } else if ((lead & 0xE0) == 0xC0) {
        length = 2;
        value = lead & 0x1F;
        smallest = 0x80;
    } else if ((lead & 0xF0) == 0xE0) {
        length = 3;
        value = lead & 0x0F;
        smallest = 0x800;
    } else if ((lead & 0xF8) == 0xF0) {
        length = 4;
        value = lead & 0x07;
        smallest = 0x10000;
    } else {
        return std::nullopt;
    }
    if (end - pos != length) {
        return std::nullopt;
    }
    for (std::size_t i = pos + 1; i < end; ++i) {
        const auto byte = static_cast<unsigned char>(text[i]);
        if (!is_continuation(byte)) {
            return std::nullopt;
        }
        value = (value << 6) | (byte & 0x3F);
    }
    if (value < smallest || value > 0x10FFFF || (value >= 0xD800 && value <= 0xDFFF)) {
        return std::nullopt;
    }
    return value;
}

// The length of the sequence that a lead byte announces; 1 for a byte that
// cannot start one.
std::size_t announced_length(unsigned char lead)
{
    if ((lead & 0xE0) == 0xC0) {
        return 2;
    }
    if ((lead & 0xF0) == 0xE0) {
        return 3;
    }
    if ((lead & 0xF8) == 0xF0) {
        return 4;
    }
    return 1;
}

}  // namespace

std::string rate_value(float rate)
{
    // std::clamp is undefined for a NaN, and a NaN has no sensible rate of its
    // own. JSON cannot carry one, so this only guards direct callers: they get
    // the normal rate.
    if (std::isnan(rate)) {
        return "0";
    }
    const float limited = std::min(std::max(rate, 0.1f), 2.0f);
    // std::round on a float rounds halves away from zero in float, which keeps
    // products like 1.4999986 (from 1.015) below the half.
    const float rounded = std::round((limited - 1.0f) * 100.0f);
    // The limit above keeps the value within -90...100, so the conversion is
    // always defined; the second limit only states the client's range.
    const auto value = std::clamp(static_cast<std::int32_t>(rounded), std::int32_t{-100}, std::int32_t{100});
    return std::to_string(value);
}

std::string_view language_value(std::string_view lang) { return lang.substr(0, lang.find_first_of("-_")); }

bool is_safe_language_value(std::string_view value)
{
    return std::all_of(value.begin(), value.end(), [](char c) {
        return (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || (c >= '0' && c <= '9');
    });
}

std::string_view cut_to_scalars(std::string_view text, std::size_t max)
{
    std::size_t pos = 0;
    for (std::size_t count = 0; count < max && pos < text.size(); ++count) {
        const auto lead = static_cast<unsigned char>(text[pos]);
        std::size_t length = announced_length(lead);
        // A sequence that is broken off early ends where its continuation
        // bytes end, and the byte that breaks it starts the next scalar. A
        // stray continuation byte announces no sequence and counts alone.
        std::size_t end = pos + 1;
        while (end < text.size() && end < pos + length && is_continuation(static_cast<unsigned char>(text[end]))) {
            ++end;
        }
        pos = end;
    }
    return text.substr(0, pos);
}

bool is_white_space(char32_t c)
{
    return (c >= 0x09 && c <= 0x0D) || c == 0x20 || c == 0x85 || c == 0xA0 || c == 0x1680 ||
           (c >= 0x2000 && c <= 0x200A) || c == 0x2028 || c == 0x2029 || c == 0x202F || c == 0x205F ||
           c == 0x3000;
}

std::string_view trim_white_space(std::string_view text)
{
    std::size_t begin = 0;
    while (begin < text.size()) {
        const std::size_t end = begin + announced_length(static_cast<unsigned char>(text[begin]));
        if (end > text.size()) {
            break;
        }
        const std::optional<char32_t> c = decode_exact(text, begin, end);
        if (!c || !is_white_space(*c)) {
            break;
        }
        begin = end;
    }
    std::size_t end = text.size();
    while (end > begin) {
        // Step back to the lead byte of the last sequence; a scalar is at most four bytes.
        std::size_t start = end - 1;
        while (start > begin && end - start < 4 && is_continuation(static_cast<unsigned char>(text[start]))) {
            --start;
        }
        const std::optional<char32_t> c = decode_exact(text, start, end);
        if (!c || !is_white_space(*c)) {
            break;
        }
        end = start;
    }
    return text.substr(begin, end - begin);
}

}  // namespace orvek::commands
