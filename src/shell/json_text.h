// Repairs to the JSON text of a page's call before it is parsed.
#pragma once

#include <cstddef>
#include <string>

namespace orvek::shell {

// Bytes of spare capacity a text needs after its end for the JSON reader,
// whose vector loads may run up to 15 bytes past the end of what it reads.
inline constexpr std::size_t json_padding = 16;

// JavaScript strings may hold lone surrogates (a text cut between the two
// halves of a pair), which JSON.stringify writes as "\ud83d" escapes and
// which no UTF-8 string can carry. Each such escape becomes "\ufffd", the
// replacement character, as the web platform does when it turns a string
// into scalar values. The text keeps its length; nothing else changes.
void replace_lone_surrogate_escapes(std::string& json);

}  // namespace orvek::shell
