#include "url/idna.h"

#include <unicode/uchar.h>
#include <unicode/uidna.h>
#include <unicode/unorm2.h>

#include <array>
#include <atomic>
#include <cstdint>
#include <cstring>
#include <string>
#include <string_view>

#include "base/ascii.h"
#include "base/utf8.h"

namespace orvek::url::detail {

namespace {

// UTS #46 validity criterion 4 (revision 31 on): without CheckHyphens, a
// label must not begin with "xn--" once its Punycode is decoded. ICU 72
// predates that rule. Workaround: decode the candidates here; remove it
// once the ICU in use applies the rule itself (ICU 74 does).
bool has_no_nested_ace_label(const UIDNA* idna, std::string_view domain)
{
    std::size_t start = 0;
    while (start <= domain.size()) {
        std::size_t end = domain.find('.', start);
        if (end == std::string_view::npos) {
            end = domain.size();
        }
        const std::string_view label = domain.substr(start, end - start);
        // Punycode writes a label's ASCII code points first, in order, so
        // only "xn--xn--..." can decode to a label that begins with "xn--".
        if (label.size() > 8 && label.substr(0, 8) == "xn--xn--") {
            // Each decoded code point takes at least one ASCII character.
            std::string decoded(label.size() * 4, '\0');
            UErrorCode status = U_ZERO_ERROR;
            UIDNAInfo info = UIDNA_INFO_INITIALIZER;
            const int32_t length =
                uidna_labelToUnicodeUTF8(idna, label.data(), static_cast<int32_t>(label.size()), decoded.data(),
                                         static_cast<int32_t>(decoded.size()), &info, &status);
            if (U_FAILURE(status) || length < 4 || std::string_view(decoded).substr(0, 4) == "xn--") {
                return false;
            }
        }
        start = end + 1;
    }
    return true;
}

// Whether a code point may stand in a domain the shortcut takes, before or
// after its mapping: defined, no combining mark (UTS #46's rule against a
// leading one, and the marks the composition step could join to what comes
// before them), no joiner (CheckJoiners), and neither right-to-left nor an
// Arabic digit (a domain with any of those is a bidi domain name, which
// CheckBidi must see whole).
bool shortcut_may_hold(UChar32 c)
{
    if (c == 0x200C || c == 0x200D || !u_isdefined(c)) {
        return false;
    }
    if ((U_GET_GC_MASK(c) & (U_GC_M_MASK | U_GC_CS_MASK | U_GC_CO_MASK)) != 0) {
        return false;
    }
    const UCharDirection direction = u_charDirection(c);
    return direction != U_RIGHT_TO_LEFT && direction != U_RIGHT_TO_LEFT_ARABIC && direction != U_ARABIC_NUMBER;
}

// What the shortcut knows of a code point of the Basic Multilingual Plane
// from U+0080 up (ASCII, which UTS #46 without the STD3 rules only
// lower-cases, is mapped in the code): the code point it maps to, where a
// domain made of such code points needs nothing of UTS #46 beyond the
// mapping; left_to_icu where the domain is left to ICU; unread where it has
// not been read yet. Each entry is read from ICU the first time a domain
// holds its code point, so that the first non-ASCII host of a process costs
// what its own code points do (about a thousand instructions each), not the
// whole plane's. An entry is written at most once with the same value
// whichever thread writes it, and read without a lock.
constexpr char16_t unread = 0;
constexpr char16_t left_to_icu = 1;  // no code point maps to a control character
std::array<std::atomic<char16_t>, 0x10000> shortcut_table;

// The mapping of the code point `c`, read from ICU's own UTS #46 data (its
// mapping and normalisation in one), kept where the code point maps to a
// single code point that the shortcut may hold, and that is of combining
// class 0 and NFC_Quick_Check=Yes: a string of such code points is in NFC
// whatever their order, so mapping each on its own is mapping the whole. ICU
// maps a disallowed code point to U+FFFD, which is left to ICU as well, as is
// every code point when ICU's data cannot be had.
char16_t read_shortcut_mapping(UChar32 c)
{
    static const UNormalizer2* const uts46 = [] {
        UErrorCode status = U_ZERO_ERROR;
        const UNormalizer2* const instance = unorm2_getInstance(nullptr, "uts46", UNORM2_COMPOSE, &status);
        return U_SUCCESS(status) ? instance : nullptr;
    }();
    if (uts46 == nullptr || !shortcut_may_hold(c)) {
        return left_to_icu;
    }
    const UChar source = static_cast<UChar>(c);
    UChar mapped[4];
    UErrorCode status = U_ZERO_ERROR;
    const int32_t length = unorm2_normalize(uts46, &source, 1, mapped, 4, &status);
    if (U_FAILURE(status) || length != 1) {
        return left_to_icu;
    }
    const UChar32 m = mapped[0];
    if (m < 0x20 || m == 0xFFFD || m == '.' || U16_IS_SURROGATE(m) || !shortcut_may_hold(m) ||
        u_getCombiningClass(m) != 0 || u_getIntPropertyValue(m, UCHAR_NFC_QUICK_CHECK) != UNORM_YES) {
        return left_to_icu;
    }
    return static_cast<char16_t>(m);
}

// The shortcut's entry for the code point `c` (U+0080 to U+FFFF), read
// from ICU when it is unread.
char16_t read_shortcut_entry(char32_t c)
{
    std::atomic<char16_t>& entry = shortcut_table[c];
    char16_t mapped = entry.load(std::memory_order_relaxed);
    if (mapped == unread) {
        mapped = read_shortcut_mapping(static_cast<UChar32>(c));
        entry.store(mapped, std::memory_order_relaxed);
    }
    return mapped;
}

// Labels longer than this are left to ICU, whose Punycode encoder takes
// labels of a limited length only; no usual label comes near it.
constexpr std::size_t shortcut_label_limit = 128;

// https://www.rfc-editor.org/rfc/rfc3492#section-6.1
std::uint32_t adapt_bias(std::uint32_t delta, std::uint32_t points, bool first)
{
    constexpr std::uint32_t base = 36;
    constexpr std::uint32_t t_min = 1;
    constexpr std::uint32_t t_max = 26;
    delta = first ? delta / 700 : delta / 2;
    delta += delta / points;
    std::uint32_t k = 0;
    while (delta > ((base - t_min) * t_max) / 2) {
        delta /= base - t_min;
        k += base;
    }
    return k + (((base - t_min + 1) * delta) / (delta + 38));
}

char punycode_digit(std::uint32_t digit)
{
    return static_cast<char>(digit < 26 ? 'a' + digit : '0' + (digit - 26));
}

// The most bytes a label of the shortcut's takes once encoded: "xn--", the
// ASCII code points and a "-", and for each other code point a delta below
// 2^32, of which each digit but the last takes a factor of 10 at least.
constexpr std::size_t encoded_label_limit = 4 + shortcut_label_limit + 1 + shortcut_label_limit * 11;

// https://www.rfc-editor.org/rfc/rfc3492#section-6.3, for a label of at
// most shortcut_label_limit code points of the plane, of which one at least
// is not ASCII: the deltas stay far below 2^32. Writes "xn--" and the
// encoded label at `to`; returns the end of what it wrote.
char* write_punycode(const char16_t* label, std::size_t size, char* to)
{
    constexpr std::uint32_t base = 36;
    constexpr std::uint32_t t_min = 1;
    constexpr std::uint32_t t_max = 26;
    std::memcpy(to, "xn--", 4);
    to += 4;
    std::uint32_t basic = 0;
    std::uint32_t next = 0xFFFF;  // the least code point not yet written
    for (std::size_t i = 0; i < size; ++i) {
        if (label[i] < 0x80) {
            *to++ = static_cast<char>(label[i]);
            ++basic;
        } else if (label[i] < next) {
            next = label[i];
        }
    }
    if (basic > 0) {
        *to++ = '-';
    }
    std::uint32_t n = 0x80;
    std::uint32_t delta = 0;
    std::uint32_t bias = 72;
    std::uint32_t handled = basic;
    while (handled < size) {
        delta += (next - n) * (handled + 1);
        n = next;
        // One pass writes the code points equal to n and finds the next
        // least one above it.
        next = 0xFFFF;
        for (std::size_t i = 0; i < size; ++i) {
            const std::uint32_t c = label[i];
            if (c < n) {
                ++delta;
                continue;
            }
            if (c > n) {
                next = c < next ? c : next;
                continue;
            }
            std::uint32_t q = delta;
            for (std::uint32_t k = base;; k += base) {
                const std::uint32_t t = k <= bias ? t_min : k >= bias + t_max ? t_max : k - bias;
                if (q < t) {
                    break;
                }
                *to++ = punycode_digit(t + (q - t) % (base - t));
                q = (q - t) / (base - t);
            }
            *to++ = punycode_digit(q);
            bias = adapt_bias(delta, handled + 1, handled == basic);
            delta = 0;
            ++handled;
        }
        ++delta;
        ++n;
    }
    return to;
}

}  // namespace

bool icu_domain_to_ascii(std::string_view domain, std::string& out)
{
    // UTS #46 with CheckBidi, CheckJoiners and nontransitional processing.
    // ICU has no CheckHyphens or VerifyDnsLength option: it always reports
    // those errors, and the URL Standard turns both checks off, so they are
    // ignored below. UseSTD3ASCIIRules stays off, as ICU's default.
    static const UIDNA* const idna = [] {
        UErrorCode status = U_ZERO_ERROR;
        UIDNA* opened = uidna_openUTS46(UIDNA_CHECK_BIDI | UIDNA_CHECK_CONTEXTJ | UIDNA_NONTRANSITIONAL_TO_ASCII |
                                            UIDNA_NONTRANSITIONAL_TO_UNICODE,
                                        &status);
        return U_SUCCESS(status) ? opened : nullptr;
    }();
    if (idna == nullptr || domain.size() > INT32_MAX / 4) {
        return false;
    }
    constexpr std::uint32_t ignored_errors = UIDNA_ERROR_EMPTY_LABEL | UIDNA_ERROR_LABEL_TOO_LONG |
        UIDNA_ERROR_DOMAIN_NAME_TOO_LONG | UIDNA_ERROR_LEADING_HYPHEN | UIDNA_ERROR_TRAILING_HYPHEN |
        UIDNA_ERROR_HYPHEN_3_4;

    // ICU writes to a buffer on the stack, which holds the ASCII form of a
    // domain of any usual length, so that the href is not grown to room for
    // ICU's worst case only to be cut back.
    const std::size_t start = out.size();
    char local[256];
    std::string large;
    char* buffer = local;
    std::size_t capacity = sizeof local;
    for (;;) {
        UErrorCode status = U_ZERO_ERROR;
        UIDNAInfo info = UIDNA_INFO_INITIALIZER;
        const int32_t length = uidna_nameToASCII_UTF8(idna, domain.data(), static_cast<int32_t>(domain.size()), buffer,
                                                      static_cast<int32_t>(capacity), &info, &status);
        if (status == U_BUFFER_OVERFLOW_ERROR) {
            large.resize(static_cast<std::size_t>(length));
            buffer = large.data();
            capacity = large.size();
            continue;
        }
        if (U_FAILURE(status) || (info.errors & ~ignored_errors) != 0) {
            return false;
        }
        out.append(buffer, static_cast<std::size_t>(length));
        break;
    }
    // Without errors ICU's output is ASCII; a non-ASCII byte would mean a
    // label it left unconverted, which must not pass as a host.
    for (std::size_t i = start; i < out.size(); ++i) {
        if (static_cast<unsigned char>(out[i]) >= 0x80) {
            out.resize(start);
            return false;
        }
    }
    if (!has_no_nested_ace_label(idna, std::string_view(out).substr(start))) {
        out.resize(start);
        return false;
    }
    return true;
}

bool shortcut_domain_to_ascii(std::string_view domain, std::string& out)
{
    const std::size_t start = out.size();
    std::array<char16_t, shortcut_label_limit> label;
    char encoded[encoded_label_limit + 1];  // and a "."
    std::size_t i = 0;
    for (;;) {
        // One label's code points, mapped.
        std::size_t size = 0;
        bool ascii = true;
        while (i < domain.size() && domain[i] != '.') {
            const auto byte = static_cast<unsigned char>(domain[i]);
            char16_t mapped = 0;
            if (byte < 0x80) {
                mapped = static_cast<char16_t>(to_ascii_lower(static_cast<char>(byte)));
                ++i;
            } else {
                const Utf8Sequence sequence = utf8_sequence_at(domain, i);
                if (!sequence.valid || sequence.scalar > 0xFFFF) {
                    out.resize(start);
                    return false;
                }
                // One comparison for a code point already read and taken.
                mapped = shortcut_table[sequence.scalar].load(std::memory_order_relaxed);
                if (mapped <= left_to_icu) [[unlikely]] {
                    mapped = read_shortcut_entry(sequence.scalar);
                    if (mapped == left_to_icu) {
                        out.resize(start);
                        return false;
                    }
                }
                ascii = ascii && mapped < 0x80;
                i += sequence.length;
            }
            if (size == label.size()) {
                out.resize(start);
                return false;
            }
            label[size++] = mapped;
        }
        // A label that begins with "xn--" is Punycode for ICU to check.
        if (size >= 4 && label[0] == 'x' && label[1] == 'n' && label[2] == '-' && label[3] == '-') {
            out.resize(start);
            return false;
        }
        char* end = encoded;
        if (ascii) {
            for (std::size_t k = 0; k < size; ++k) {
                *end++ = static_cast<char>(label[k]);
            }
        } else {
            end = write_punycode(label.data(), size, encoded);
        }
        const bool last = i == domain.size();
        if (!last) {
            *end++ = '.';
            ++i;
        }
        out.append(encoded, static_cast<std::size_t>(end - encoded));
        if (last) {
            return true;
        }
    }
}

}  // namespace orvek::url::detail
