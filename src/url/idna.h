// UTS #46 processing for domain to ASCII (CheckBidi, CheckJoiners,
// nontransitional, without CheckHyphens, VerifyDnsLength or the STD3 rules):
// by ICU, and by a shortcut of our own for the domains most pages use.
#pragma once

#include <cstdint>
#include <string>
#include <string_view>

namespace orvek::url::detail {

// Whether domain to ASCII may take the shortcut below; Off sends every
// non-ASCII domain to ICU. Both give the same result on every domain: Off is
// for the tests and the benchmark that weigh the shortcut.
enum class DomainShortcut : std::uint8_t { On, Off };

// The shortcut takes a domain whose code points are all in the Basic
// Multilingual Plane, each mapping to one code point that normalisation
// leaves in place and that is no combining mark, no joiner and nothing
// right-to-left. For such a domain UTS #46 is per code point: every code
// point is valid once mapped, no label can fail a check that is not ignored,
// and the result is each label's mapping, Punycode-encoded where it is not
// ASCII. A label that is (or maps to) one beginning with "xn--" is left to
// ICU too, as is any domain with a label longer than the shortcut keeps.
// What the shortcut knows of a code point is ICU's own mapping and
// properties, read the first time a domain holds it.
//
// Appends the ASCII domain to out and returns true where the shortcut
// takes the domain; otherwise appends nothing and returns false. A domain it
// takes is one UTS #46 processing accepts, with the same result.
bool shortcut_domain_to_ascii(std::string_view domain, std::string& out);

// UTS #46 processing by ICU alone. Appends the ASCII domain to out; false when
// processing fails, with out as it was.
bool icu_domain_to_ascii(std::string_view domain, std::string& out);

}  // namespace orvek::url::detail
