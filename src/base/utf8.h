// Reading UTF-8 as the Encoding Standard's decoder does
// (https://encoding.spec.whatwg.org/#utf-8-decoder): a well-formed sequence is
// one scalar value; anything else is replaced by U+FFFD, one replacement for
// each maximal subpart of an ill-formed sequence.
#pragma once

#include <cstddef>
#include <string>
#include <string_view>

namespace orvek {

inline constexpr std::string_view replacement_character = "\xEF\xBF\xBD";

struct Utf8Sequence {
    std::size_t length;  // bytes taken: the sequence, or the maximal subpart one U+FFFD replaces
    bool valid;
    char32_t scalar;  // the scalar value; U+FFFD when the sequence is not valid
};

// The sequence that begins at `at` (which must be inside `text`).
inline Utf8Sequence utf8_sequence_at(std::string_view text, std::size_t at)
{
    constexpr char32_t replacement = 0xFFFD;
    const auto lead = static_cast<unsigned char>(text[at]);
    if (lead < 0x80)
        return {1, true, lead};
    std::size_t needed = 0;
    unsigned char lower = 0x80;
    unsigned char upper = 0xBF;
    char32_t scalar = 0;
    if (lead >= 0xC2 && lead <= 0xDF) {
        needed = 1;
        scalar = lead & 0x1F;
    } else if (lead >= 0xE0 && lead <= 0xEF) {
        needed = 2;
        scalar = lead & 0x0F;
        lower = lead == 0xE0 ? 0xA0 : 0x80;  // no overlong forms
        upper = lead == 0xED ? 0x9F : 0xBF;  // no surrogates
    } else if (lead >= 0xF0 && lead <= 0xF4) {
        needed = 3;
        scalar = lead & 0x07;
        lower = lead == 0xF0 ? 0x90 : 0x80;
        upper = lead == 0xF4 ? 0x8F : 0xBF;  // nothing above U+10FFFF
    } else {
        return {1, false, replacement};
    }
    for (std::size_t k = 1; k <= needed; ++k) {
        if (at + k >= text.size())
            return {k, false, replacement};
        const auto next = static_cast<unsigned char>(text[at + k]);
        if (next < lower || next > upper)
            return {k, false, replacement};
        scalar = (scalar << 6) | (next & 0x3F);
        lower = 0x80;
        upper = 0xBF;
    }
    return {needed + 1, true, scalar};
}

// Whether `bytes` is well-formed UTF-8 throughout.
inline bool is_valid_utf8(std::string_view bytes)
{
    for (std::size_t i = 0; i < bytes.size();) {
        if (static_cast<unsigned char>(bytes[i]) < 0x80) {
            ++i;
            continue;
        }
        const auto sequence = utf8_sequence_at(bytes, i);
        if (!sequence.valid)
            return false;
        i += sequence.length;
    }
    return true;
}

// `bytes` as well-formed UTF-8, every ill-formed part replaced by U+FFFD.
inline std::string to_utf8_lossy(std::string_view bytes)
{
    std::string out;
    out.reserve(bytes.size());
    for (std::size_t i = 0; i < bytes.size();) {
        const auto sequence = utf8_sequence_at(bytes, i);
        if (sequence.valid)
            out.append(bytes.substr(i, sequence.length));
        else
            out.append(replacement_character);
        i += sequence.length;
    }
    return out;
}

// How much of well-formed UTF-8 `text` to keep to hold it to `limit` bytes:
// all of it when it fits, else the longest prefix that fits and ends
// between two characters, never inside one.
inline std::size_t utf8_prefix_length(std::string_view text, std::size_t limit)
{
    if (text.size() <= limit)
        return text.size();
    std::size_t end = limit;
    while (end > 0 && (static_cast<unsigned char>(text[end]) & 0xC0) == 0x80)
        --end;
    return end;
}

}  // namespace orvek
