// The parser's entry point with its shortcuts selectable, for the tests and
// the differential fuzzer that hold the shortcuts to the plain state machine.
#pragma once

#include <cstdint>
#include <string_view>

#include "base/result.h"
#include "url/idna.h"
#include "url/url.h"

namespace orvek::url::detail {

// The parser's shortcuts for what real URLs are mostly made of: an
// "http://" or "https://" prefix, a simple ASCII host or a canonical IPv4
// address, a path and a query with nothing to encode or normalise. Each one
// hands over to the state machine as soon as an input needs more, so both
// settings give the same result on every input; Off is the state machine
// alone.
enum class FastPaths : std::uint8_t { On, Off };

// url::parse, which is parse_with(input, base, FastPaths::On,
// DomainShortcut::On). The parser's shortcuts and domain to ASCII's (see
// url/idna.h) are chosen apart, so that each may be weighed alone.
Result<Url> parse_with(std::string_view input, const Url* base, FastPaths fast_paths, DomainShortcut domain_shortcut);

}  // namespace orvek::url::detail
