// The pure parts of the speech commands: the client's rate and language
// values, the cut of a text to its first scalar values and the white-space
// trim. Nothing here starts a process.
#pragma once

#include <cstddef>
#include <string>
#include <string_view>

namespace orvek::commands {

// The most Unicode scalar values of one text that are spoken.
inline constexpr std::size_t max_spoken_scalars = 400;

// The client's rate value for a relative rate (1.0 is the normal rate): the
// rate limited to 0.1...2.0, as (rate - 1) * 100 in 32-bit float, rounded
// half away from zero and kept within -100...100, in decimal ("0", never
// "-0"). A NaN gives "0", the normal rate.
std::string rate_value(float rate);

// The client's language value: `lang` up to its first '-' or '_', unchanged.
// "fa-IR" gives "fa", "-IR" and "" give "".
std::string_view language_value(std::string_view lang);

// Whether a language value may be handed to the client. The client writes it
// unescaped into the speech daemon's line protocol, so only ASCII letters and
// digits are let through; the empty value is fine too.
bool is_safe_language_value(std::string_view value);

// The first `max` scalar values of the UTF-8 `text` (all of it when shorter).
// The cut never splits a sequence. What is not well-formed counts as the
// Encoding Standard's decoder reads it: one scalar (a U+FFFD) for each
// maximal subpart of an ill-formed sequence, so a bad text is still cut,
// never read past its end.
std::string_view cut_to_scalars(std::string_view text, std::size_t max);

// Whether the scalar value `c` has the Unicode White_Space property.
bool is_white_space(char32_t c);

// `text` without the leading and trailing scalars that have the White_Space
// property.
std::string_view trim_white_space(std::string_view text);

}  // namespace orvek::commands
