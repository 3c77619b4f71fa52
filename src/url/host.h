// The host parser and serialisers, used by the URL parser.
#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>

#include "base/result.h"
#include "url/idna.h"
#include "url/url.h"

namespace orvek::url::detail {

// Whether the host belongs to a special scheme (a domain, an IPv4 or an IPv6
// address) or to a non-special one (an IPv6 address or an opaque host).
enum class HostSyntax { Domain, Opaque };

// https://url.spec.whatwg.org/#concept-host-parser
// Appends the serialised host to out. On failure, out holds a partial host.
// shortcut chooses how domain to ASCII goes about a non-ASCII domain.
Result<Url::HostKind> parse_host(std::string_view input, HostSyntax syntax, std::string& out, DomainShortcut shortcut);

// What the host parser makes of the hosts most special URLs have, found
// without decoding, IDNA or a copy. host must be non-empty and made of
// simple_host_set's bytes: then it is a domain, which the host parser only
// lower-cases, unless it ends in a number; or an IPv4 address in canonical
// dotted-decimal form, which the host parser writes back as it is. Returns
// nothing for any other host (one that ends in a number in another form,
// say), which the full host parser must take.
std::optional<Url::HostKind> simple_host_kind(std::string_view host);

// https://url.spec.whatwg.org/#concept-domain-to-ascii with beStrict false,
// without the checks for an empty result and forbidden domain code points.
// Appends the ASCII domain to out; false when UTS #46 processing fails.
bool domain_to_ascii(std::string_view domain, std::string& out, DomainShortcut shortcut);

}  // namespace orvek::url::detail
