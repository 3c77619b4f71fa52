#include "shell/json_text.h"

#include <cstring>
#include <optional>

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

bool is_high(unsigned unit) { return unit >= 0xD800 && unit <= 0xDBFF; }
bool is_low(unsigned unit) { return unit >= 0xDC00 && unit <= 0xDFFF; }

}  // namespace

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
