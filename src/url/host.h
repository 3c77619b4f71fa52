// The host parser and serialisers, used by the URL parser.
#pragma once

#include <cstdint>
#include <string>
#include <string_view>

#include "base/result.h"
#include "url/url.h"

namespace orvek::url::detail {

// Whether the host belongs to a special scheme (a domain, an IPv4 or an IPv6
// address) or to a non-special one (an IPv6 address or an opaque host).
enum class HostSyntax { Domain, Opaque };

// https://url.spec.whatwg.org/#concept-host-parser
// Appends the serialised host to out. On failure, out holds a partial host.
Result<Url::HostKind> parse_host(std::string_view input, HostSyntax syntax, std::string& out);

// https://url.spec.whatwg.org/#concept-domain-to-ascii with beStrict false,
// without the checks for an empty result and forbidden domain code points.
// Appends the ASCII domain to out; false when UTS #46 processing fails.
bool domain_to_ascii(std::string_view domain, std::string& out);

}  // namespace orvek::url::detail
