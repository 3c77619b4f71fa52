// Character classes and percent-encode sets of the URL Standard, over UTF-8
// bytes. Every percent-encode set contains all code points above U+007E, so
// encoding a code point's UTF-8 bytes one by one gives the same result as
// encoding the code point; the parser never has to decode UTF-8 for that.
#pragma once

#include <array>
#include <cstddef>
#include <string>
#include <string_view>

#if defined(__SSE2__)
#include <emmintrin.h>
#endif

#include "base/ascii.h"

namespace orvek::url::detail {

constexpr bool is_ascii_alpha(char c)
{
    return (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z');
}
constexpr bool is_ascii_digit(char c)
{
    return c >= '0' && c <= '9';
}
constexpr bool is_ascii_alphanumeric(char c)
{
    return is_ascii_alpha(c) || is_ascii_digit(c);
}
constexpr bool is_ascii_hex_digit(char c)
{
    return is_ascii_digit(c) || (c >= 'a' && c <= 'f') || (c >= 'A' && c <= 'F');
}
// The program's one lower-casing helper.
using orvek::to_ascii_lower;
constexpr int hex_value(char c)
{
    if (is_ascii_digit(c)) {
        return c - '0';
    }
    return to_ascii_lower(c) - 'a' + 10;
}

// A set of bytes, looked up by value.
class ByteSet {
public:
    constexpr ByteSet() = default;
    constexpr ByteSet(const ByteSet& base, std::string_view extra) : m_bits(base.m_bits)
    {
        for (char c : extra) {
            m_bits[static_cast<unsigned char>(c)] = true;
        }
    }
    static constexpr ByteSet range(unsigned char first, unsigned char last)
    {
        ByteSet set;
        for (unsigned i = first; i <= last; ++i) {
            set.m_bits[i] = true;
        }
        return set;
    }
    constexpr ByteSet with_range(unsigned char first, unsigned char last) const
    {
        ByteSet set = *this;
        for (unsigned i = first; i <= last; ++i) {
            set.m_bits[i] = true;
        }
        return set;
    }
    constexpr ByteSet without(std::string_view removed) const
    {
        ByteSet set = *this;
        for (char c : removed) {
            set.m_bits[static_cast<unsigned char>(c)] = false;
        }
        return set;
    }
    constexpr ByteSet complement() const
    {
        ByteSet set;
        for (std::size_t i = 0; i < m_bits.size(); ++i) {
            set.m_bits[i] = !m_bits[i];
        }
        return set;
    }
    constexpr bool contains(char c) const { return m_bits[static_cast<unsigned char>(c)]; }

private:
    std::array<bool, 256> m_bits{};
};

// https://url.spec.whatwg.org/#c0-control-percent-encode-set
inline constexpr ByteSet c0_control_set = ByteSet::range(0x00, 0x1F).with_range(0x7F, 0xFF);
// https://url.spec.whatwg.org/#fragment-percent-encode-set
inline constexpr ByteSet fragment_set{c0_control_set, " \"<>`"};
// https://url.spec.whatwg.org/#query-percent-encode-set
inline constexpr ByteSet query_set{c0_control_set, " \"#<>"};
// https://url.spec.whatwg.org/#special-query-percent-encode-set
inline constexpr ByteSet special_query_set{query_set, "'"};
// https://url.spec.whatwg.org/#path-percent-encode-set
inline constexpr ByteSet path_set{query_set, "?^`{}"};
// https://url.spec.whatwg.org/#userinfo-percent-encode-set
inline constexpr ByteSet userinfo_set{path_set, "/:;=@[\\]^|"};

// https://url.spec.whatwg.org/#forbidden-host-code-point
inline constexpr ByteSet forbidden_host_set{ByteSet{}, std::string_view("\0\t\n\r #/:<>?@[\\]^|", 17)};
// https://url.spec.whatwg.org/#forbidden-domain-code-point
inline constexpr ByteSet forbidden_domain_set =
    ByteSet{forbidden_host_set, "%"}.with_range(0x00, 0x1F).with_range(0x7F, 0x7F);

// What ends a component that the parser scans for: "/", "?" and "#", and in
// special URLs "\" too. The host scan also stops at ":" and the brackets of
// an IPv6 address, the authority scan at "@".
inline constexpr ByteSet component_end_set{ByteSet{}, "/?#"};
inline constexpr ByteSet special_component_end_set{component_end_set, "\\"};
inline constexpr ByteSet host_end_set{component_end_set, ":[]"};
inline constexpr ByteSet special_host_end_set{special_component_end_set, ":[]"};
inline constexpr ByteSet authority_end_set{component_end_set, "@"};
inline constexpr ByteSet special_authority_end_set{special_component_end_set, "@"};

// The bytes that a special URL's path state copies as they are: printable
// ASCII outside the path percent-encode set, other than the "/" and "\\"
// that end a segment. "." and "%" are among them, so a dot segment (".",
// "..", "%2e" and the like) must be looked for at each segment's start.
inline constexpr ByteSet plain_path_set = ByteSet::range(0x21, 0x7E).without("\"#<>?^`{}/\\");

// The bytes of a host that is its own serialisation once ASCII lower-cased,
// unless it ends in a number: ASCII letters, digits, ".", "-" and "_"; and
// the same without the upper-case letters.
inline constexpr ByteSet lower_host_set = ByteSet{ByteSet::range('a', 'z').with_range('0', '9'), ".-_"};
inline constexpr ByteSet simple_host_set = lower_host_set.with_range('A', 'Z');

// Scans that the shortcuts make over most of every URL: the first position
// from `from` on whose byte is in a set, or the end. With SSE2 (part of every
// x86-64) they test sixteen bytes at a time; a last stretch shorter than
// that is tested with the input's final sixteen bytes, when it has that
// many, so that no load reaches past its end.
namespace scan {

#if defined(__SSE2__)
inline __m128i bytes(char c)
{
    return _mm_set1_epi8(c);
}
// Bytes from lo to hi, by a signed comparison once lo is moved to -128.
inline __m128i in_range(__m128i block, char lo, char hi)
{
    return _mm_cmplt_epi8(_mm_add_epi8(block, bytes(static_cast<char>(0x80 - lo))),
                          bytes(static_cast<char>(-128 + (hi - lo + 1))));
}
inline __m128i equal(__m128i block, char c)
{
    return _mm_cmpeq_epi8(block, bytes(c));
}
inline __m128i either(__m128i a, __m128i b)
{
    return _mm_or_si128(a, b);
}
// C0 controls, space and every byte of 0x80 or more: as signed bytes, all
// those below 0x21.
inline __m128i control_space_or_high(__m128i block)
{
    return _mm_cmplt_epi8(block, bytes(0x21));
}
#endif

// `in_set` maps sixteen bytes to 0xFF for each byte of `set`, and must agree
// with it.
template <typename InSet>
inline std::size_t find_first(std::string_view input, std::size_t from, const ByteSet& set,
                              [[maybe_unused]] InSet in_set)
{
    const std::size_t size = input.size();
    std::size_t i = from;
#if defined(__SSE2__)
    if (size >= 16) {
        const char* data = input.data();
        while (size - i >= 16) {
            const auto mask = static_cast<unsigned>(
                _mm_movemask_epi8(in_set(_mm_loadu_si128(reinterpret_cast<const __m128i*>(data + i)))));
            if (mask != 0) {
                return i + static_cast<std::size_t>(__builtin_ctz(mask));
            }
            i += 16;
        }
        if (i == size) {
            return size;
        }
        const auto scanned = static_cast<unsigned>(16 - (size - i));
        const auto mask = static_cast<unsigned>(_mm_movemask_epi8(
                              in_set(_mm_loadu_si128(reinterpret_cast<const __m128i*>(data + size - 16))))) >>
            scanned;
        return mask != 0 ? i + static_cast<std::size_t>(__builtin_ctz(mask)) : size;
    }
#endif
    while (i < size && !set.contains(input[i])) {
        ++i;
    }
    return i;
}

}  // namespace scan

// The end of a run of lower_host_set's bytes.
inline std::size_t skip_lower_host(std::string_view input, std::size_t from)
{
    static constexpr ByteSet others = lower_host_set.complement();
    return scan::find_first(input, from, others, [](auto block) {
#if defined(__SSE2__)
        using namespace scan;
        const __m128i host = either(either(in_range(block, 'a', 'z'), in_range(block, '0', '9')),
                                    either(either(equal(block, '.'), equal(block, '-')), equal(block, '_')));
        return _mm_andnot_si128(host, _mm_set1_epi8(-1));
#else
        return block;
#endif
    });
}

// The first byte of the special-query percent-encode set, "#" among them.
inline std::size_t find_special_query_byte(std::string_view input, std::size_t from)
{
    return scan::find_first(input, from, special_query_set, [](auto block) {
#if defined(__SSE2__)
        using namespace scan;
        const __m128i a =
            either(either(equal(block, '"'), equal(block, '#')), either(equal(block, '<'), equal(block, '>')));
        return either(either(control_space_or_high(block), a), either(equal(block, '\''), equal(block, 0x7F)));
#else
        return block;
#endif
    });
}

// The first byte of the fragment percent-encode set.
inline std::size_t find_fragment_byte(std::string_view input, std::size_t from)
{
    return scan::find_first(input, from, fragment_set, [](auto block) {
#if defined(__SSE2__)
        using namespace scan;
        const __m128i a =
            either(either(equal(block, '"'), equal(block, '`')), either(equal(block, '<'), equal(block, '>')));
        return either(either(control_space_or_high(block), a), equal(block, 0x7F));
#else
        return block;
#endif
    });
}

// https://url.spec.whatwg.org/#string-utf-8-percent-encode
// Appends input to out with every byte of the set written as "%XX".
inline void percent_encode_append(std::string& out, std::string_view input, const ByteSet& set)
{
    static constexpr char hex[] = "0123456789ABCDEF";
    std::size_t run = 0;
    for (std::size_t i = 0; i < input.size(); ++i) {
        if (set.contains(input[i])) {
            out.append(input.data() + run, i - run);
            const auto byte = static_cast<unsigned char>(input[i]);
            const char escaped[3] = {'%', hex[byte >> 4], hex[byte & 0xF]};
            out.append(escaped, 3);
            run = i + 1;
        }
    }
    out.append(input.data() + run, input.size() - run);
}

}  // namespace orvek::url::detail
