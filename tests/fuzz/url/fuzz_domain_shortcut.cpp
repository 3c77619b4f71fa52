// Domain to ASCII's shortcut against ICU: wherever the shortcut takes a
// domain, ICU must accept it with the same result; the fuzzer stops at the
// first domain on which the two disagree. The input is the domain's UTF-8
// as it stands and, read a second way, a domain of code points of the Basic
// Multilingual Plane: two bytes each, little-endian, where 0x002E parts the
// labels. The second way reaches every code point of the plane without
// the mutations having to find well-formed UTF-8 for it.

#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <string>
#include <string_view>

#include "url/idna.h"

namespace {

using orvek::url::detail::icu_domain_to_ascii;
using orvek::url::detail::shortcut_domain_to_ascii;

void check(std::string_view domain)
{
    std::string shortcut;
    if (!shortcut_domain_to_ascii(domain, shortcut)) {
        if (!shortcut.empty()) {
            std::fprintf(stderr, "domain \"%.*s\": left to ICU with \"%s\" written\n", static_cast<int>(domain.size()),
                         domain.data(), shortcut.c_str());
            std::abort();
        }
        return;
    }
    std::string icu;
    const bool accepted = icu_domain_to_ascii(domain, icu);
    if (!accepted || icu != shortcut) {
        std::fprintf(stderr, "domain \"%.*s\"\nthe shortcut: \"%s\"\nICU: %s \"%s\"\n", static_cast<int>(domain.size()),
                     domain.data(), shortcut.c_str(), accepted ? "accepts" : "rejects", icu.c_str());
        std::abort();
    }
}

void append_utf8(std::string& out, std::uint32_t c)
{
    if (c < 0x80) {
        out += static_cast<char>(c);
    } else if (c < 0x800) {
        out += static_cast<char>(0xC0 | (c >> 6));
        out += static_cast<char>(0x80 | (c & 0x3F));
    } else {
        out += static_cast<char>(0xE0 | (c >> 12));
        out += static_cast<char>(0x80 | ((c >> 6) & 0x3F));
        out += static_cast<char>(0x80 | (c & 0x3F));
    }
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size)
{
    check(std::string_view(reinterpret_cast<const char*>(data), size));
    std::string domain;
    for (std::size_t i = 0; i + 1 < size; i += 2) {
        const std::uint32_t c = data[i] | (static_cast<std::uint32_t>(data[i + 1]) << 8);
        if (c < 0xD800 || c > 0xDFFF) {
            append_utf8(domain, c);
        }
    }
    check(domain);
    return 0;
}
