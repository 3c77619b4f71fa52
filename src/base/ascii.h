// ASCII case: the one lower-casing helper of the program. Only the letters
// A to Z change; every other byte, UTF-8 ones included, stays as it is.
#pragma once

#include <string>
#include <string_view>

namespace orvek {

constexpr char to_ascii_lower(char c)
{
    return (c >= 'A' && c <= 'Z') ? static_cast<char>(c + ('a' - 'A')) : c;
}

inline std::string to_ascii_lower(std::string_view text)
{
    std::string lower(text);
    for (char& c : lower)
        c = to_ascii_lower(c);
    return lower;
}

}  // namespace orvek
