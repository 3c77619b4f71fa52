#include "commands/speech/rules.h"

#include <algorithm>
#include <cmath>
#include <cstdint>

#include "base/utf8.h"

namespace orvek::commands {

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

std::string_view language_value(std::string_view lang)
{
    return lang.substr(0, lang.find_first_of("-_"));
}

bool is_safe_language_value(std::string_view value)
{
    return std::all_of(value.begin(), value.end(), [](char c) {
        return (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || (c >= '0' && c <= '9');
    });
}

std::string_view cut_to_scalars(std::string_view text, std::size_t max)
{
    std::size_t pos = 0;
    for (std::size_t count = 0; count < max && pos < text.size(); ++count)
        pos += utf8_sequence_at(text, pos).length;
    return text.substr(0, pos);
}

bool is_white_space(char32_t c)
{
    return (c >= 0x09 && c <= 0x0D) || c == 0x20 || c == 0x85 || c == 0xA0 || c == 0x1680 ||
        (c >= 0x2000 && c <= 0x200A) || c == 0x2028 || c == 0x2029 || c == 0x202F || c == 0x205F || c == 0x3000;
}

std::string_view trim_white_space(std::string_view text)
{
    std::size_t begin = 0;
    while (begin < text.size()) {
        const Utf8Sequence sequence = utf8_sequence_at(text, begin);
        if (!sequence.valid || !is_white_space(sequence.scalar))
            break;
        begin += sequence.length;
    }
    std::size_t end = text.size();
    while (end > begin) {
        // Step back to the lead byte of the last sequence; a scalar is at
        // most four bytes. Unless a valid sequence ends exactly here, the
        // last bytes are a broken piece, which is no white space.
        std::size_t start = end - 1;
        while (start > begin && end - start < 4 && (static_cast<unsigned char>(text[start]) & 0xC0) == 0x80)
            --start;
        const Utf8Sequence sequence = utf8_sequence_at(text, start);
        if (!sequence.valid || start + sequence.length != end || !is_white_space(sequence.scalar))
            break;
        end = start;
    }
    return text.substr(begin, end - begin);
}

}  // namespace orvek::commands
