// The chunk decoder's rules, one byte at a time, with no tables and no fast
// path: what the unit tests and the fuzzer hold the decoder to.
#pragma once

#include <optional>
#include <string_view>
#include <vector>

namespace orvek::test {

inline std::optional<std::vector<unsigned char>> reference_decode(std::string_view text)
{
    std::vector<unsigned char> out;
    unsigned accumulator = 0;
    int bits = 0;
    for (const char c : text) {
        int value = -1;
        if (c >= 'A' && c <= 'Z') {
            value = c - 'A';
        } else if (c >= 'a' && c <= 'z') {
            value = c - 'a' + 26;
        } else if (c >= '0' && c <= '9') {
            value = c - '0' + 52;
        } else if (c == '+') {
            value = 62;
        } else if (c == '/') {
            value = 63;
        } else if (c == '\t' || c == '\n' || c == '\r' || c == ' ') {
            continue;
        } else if (c == '=') {
            break;
        } else {
            return std::nullopt;
        }
        accumulator = (accumulator << 6) | static_cast<unsigned>(value);
        bits += 6;
        if (bits >= 8) {
            bits -= 8;
            out.push_back(static_cast<unsigned char>((accumulator >> bits) & 0xFF));
        }
    }
    return out;
}

}  // namespace orvek::test
