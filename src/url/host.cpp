#include "url/host.h"

#include <array>
#include <charconv>
#include <optional>

#include "url/chars.h"

namespace orvek::url::detail {

namespace {

// IPv4 parts saturate here: anything above 2^32 fails the same way, and the
// cap keeps arbitrarily long numbers from overflowing.
constexpr std::uint64_t ipv4_part_cap = std::uint64_t{1} << 40;

struct Ipv4Number {
    std::uint64_t value = 0;
    bool validation_error = false;
};

// https://url.spec.whatwg.org/#ipv4-number-parser
std::optional<Ipv4Number> parse_ipv4_number(std::string_view input)
{
    // 1. If input is the empty string, then return failure.
    if (input.empty()) {
        return std::nullopt;
    }
    // 2-5. Pick the radix from the prefix.
    Ipv4Number result;
    unsigned radix = 10;
    if (input.size() >= 2 && input[0] == '0' && (input[1] == 'x' || input[1] == 'X')) {
        result.validation_error = true;
        input.remove_prefix(2);
        radix = 16;
    } else if (input.size() >= 2 && input[0] == '0') {
        result.validation_error = true;
        input.remove_prefix(1);
        radix = 8;
    }
    // 6. If input is the empty string, then return (0, true).
    if (input.empty()) {
        return result;
    }
    // 7-8. Every code point must be a radix-R digit.
    for (char c : input) {
        unsigned digit = 0;
        if (radix == 16 && is_ascii_hex_digit(c)) {
            digit = static_cast<unsigned>(hex_value(c));
        } else if (radix == 10 && is_ascii_digit(c)) {
            digit = static_cast<unsigned>(c - '0');
        } else if (radix == 8 && c >= '0' && c <= '7') {
            digit = static_cast<unsigned>(c - '0');
        } else {
            return std::nullopt;
        }
        result.value = result.value * radix + digit;
        if (result.value > ipv4_part_cap) {
            result.value = ipv4_part_cap;
        }
    }
    return result;
}

// https://url.spec.whatwg.org/#ends-in-a-number-checker
bool ends_in_a_number(std::string_view input)
{
    // 1-2. Split on "." and drop one empty last part, unless it is the only one.
    if (!input.empty() && input.back() == '.') {
        input.remove_suffix(1);
        if (input.empty()) {
            // Either the input was "." (whose parts end in an empty part
            // after the drop) or it was empty; neither ends in a number.
            return false;
        }
    } else if (input.empty()) {
        return false;
    }
    // 3. Let last be the last item in parts.
    const std::size_t dot = input.rfind('.');
    const std::string_view last = dot == std::string_view::npos ? input : input.substr(dot + 1);
    // 4. If last is non-empty and contains only ASCII digits, return true.
    if (!last.empty()) {
        bool digits = true;
        for (char c : last) {
            digits = digits && is_ascii_digit(c);
        }
        if (digits) {
            return true;
        }
    }
    // 5. If parsing last as an IPv4 number does not return failure, return
    // true: that is, last is "0x" or "0X" followed by hex digits.
    if (last.size() >= 2 && last[0] == '0' && (last[1] == 'x' || last[1] == 'X')) {
        for (char c : last.substr(2)) {
            if (!is_ascii_hex_digit(c)) {
                return false;
            }
        }
        return true;
    }
    // 6. Return false.
    return false;
}

// https://url.spec.whatwg.org/#concept-ipv4-parser
std::optional<std::uint32_t> parse_ipv4(std::string_view input)
{
    // 1-2. Strictly split on "." and drop an empty last part.
    if (!input.empty() && input.back() == '.') {
        input.remove_suffix(1);
    }
    std::array<std::uint64_t, 4> numbers{};
    std::size_t count = 0;
    std::size_t start = 0;
    for (;;) {
        const std::size_t dot = input.find('.', start);
        const std::string_view part = input.substr(start, dot == std::string_view::npos ? input.npos : dot - start);
        // 3. If parts's size is greater than 4, return failure.
        if (count == 4) {
            return std::nullopt;
        }
        // 5. Each part must be an IPv4 number.
        const auto number = parse_ipv4_number(part);
        if (!number) {
            return std::nullopt;
        }
        numbers[count++] = number->value;
        if (dot == std::string_view::npos) {
            break;
        }
        start = dot + 1;
    }
    // 7. If any but the last item in numbers is greater than 255, return failure.
    for (std::size_t i = 0; i + 1 < count; ++i) {
        if (numbers[i] > 255) {
            return std::nullopt;
        }
    }
    // 8. If the last item in numbers is greater than or equal to
    // 256^(5 - numbers's size), return failure.
    if (numbers[count - 1] >= (std::uint64_t{1} << (8 * (5 - count)))) {
        return std::nullopt;
    }
    // 9-13. The last number fills the remaining bytes.
    std::uint64_t ipv4 = numbers[count - 1];
    for (std::size_t i = 0; i + 1 < count; ++i) {
        ipv4 += numbers[i] << (8 * (3 - i));
    }
    return static_cast<std::uint32_t>(ipv4);
}

// https://url.spec.whatwg.org/#concept-ipv4-serializer
void serialize_ipv4(std::uint32_t address, std::string& out)
{
    // Each number takes at most four bytes, its three digits and a ".", so
    // that the bound is plain wherever the loop is unrolled.
    char buffer[16];
    std::size_t length = 0;
    for (int shift = 24; shift >= 0; shift -= 8) {
        const unsigned number = (address >> shift) & 0xFF;
        if (number >= 100) {
            buffer[length++] = static_cast<char>('0' + number / 100);
        }
        if (number >= 10) {
            buffer[length++] = static_cast<char>('0' + number / 10 % 10);
        }
        buffer[length++] = static_cast<char>('0' + number % 10);
        if (shift != 0) {
            buffer[length++] = '.';
        }
    }
    out.append(buffer, length);
}

using Ipv6Address = std::array<std::uint16_t, 8>;

// https://url.spec.whatwg.org/#concept-ipv6-parser
std::optional<Ipv6Address> parse_ipv6(std::string_view input)
{
    // 1-4. address is eight zero pieces; pieceIndex, compress and pointer.
    Ipv6Address address{};
    std::size_t piece_index = 0;
    std::optional<std::size_t> compress;
    std::size_t pointer = 0;
    const std::size_t size = input.size();
    auto c = [&]() -> int { return pointer < size ? static_cast<unsigned char>(input[pointer]) : -1; };

    // 5. A leading "::".
    if (c() == ':') {
        if (pointer + 1 >= size || input[pointer + 1] != ':') {
            return std::nullopt;
        }
        pointer += 2;
        ++piece_index;
        compress = piece_index;
    }
    // 6. While c is not the EOF code point:
    while (c() != -1) {
        // 6.1. If pieceIndex is 8, return failure.
        if (piece_index == 8) {
            return std::nullopt;
        }
        // 6.2. A "::" in the middle.
        if (c() == ':') {
            if (compress) {
                return std::nullopt;
            }
            ++pointer;
            ++piece_index;
            compress = piece_index;
            continue;
        }
        // 6.3-6.4. Up to four hex digits.
        unsigned value = 0;
        std::size_t length = 0;
        while (length < 4 && c() != -1 && is_ascii_hex_digit(static_cast<char>(c()))) {
            value = value * 0x10 + static_cast<unsigned>(hex_value(static_cast<char>(c())));
            ++pointer;
            ++length;
        }
        // 6.5. An embedded IPv4 address.
        if (c() == '.') {
            if (length == 0) {
                return std::nullopt;
            }
            pointer -= length;
            if (piece_index > 6) {
                return std::nullopt;
            }
            int numbers_seen = 0;
            while (c() != -1) {
                int ipv4_piece = -1;
                if (numbers_seen > 0) {
                    if (c() == '.' && numbers_seen < 4) {
                        ++pointer;
                    } else {
                        return std::nullopt;
                    }
                }
                if (c() == -1 || !is_ascii_digit(static_cast<char>(c()))) {
                    return std::nullopt;
                }
                while (c() != -1 && is_ascii_digit(static_cast<char>(c()))) {
                    const int number = c() - '0';
                    if (ipv4_piece == -1) {
                        ipv4_piece = number;
                    } else if (ipv4_piece == 0) {
                        return std::nullopt;
                    } else {
                        ipv4_piece = ipv4_piece * 10 + number;
                    }
                    if (ipv4_piece > 255) {
                        return std::nullopt;
                    }
                    ++pointer;
                }
                address[piece_index] = static_cast<std::uint16_t>(address[piece_index] * 0x100 + ipv4_piece);
                ++numbers_seen;
                if (numbers_seen == 2 || numbers_seen == 4) {
                    ++piece_index;
                }
            }
            if (numbers_seen != 4) {
                return std::nullopt;
            }
            break;
        }
        // 6.6. A ":" separates pieces, and may not end the address.
        if (c() == ':') {
            ++pointer;
            if (c() == -1) {
                return std::nullopt;
            }
        } else if (c() != -1) {
            // 6.7. Anything else is a failure.
            return std::nullopt;
        }
        // 6.8. Store the piece.
        address[piece_index] = static_cast<std::uint16_t>(value);
        ++piece_index;
    }
    // 7. Move the pieces after the compression to the end.
    if (compress) {
        std::size_t swaps = piece_index - *compress;
        piece_index = 7;
        while (piece_index != 0 && swaps > 0) {
            std::swap(address[piece_index], address[*compress + swaps - 1]);
            --piece_index;
            --swaps;
        }
    } else if (piece_index != 8) {
        // 8. Without compression, all eight pieces must be given.
        return std::nullopt;
    }
    return address;
}

// https://url.spec.whatwg.org/#concept-ipv6-serializer
void serialize_ipv6(const Ipv6Address& address, std::string& out)
{
    // 2. The first longest run of two or more zero pieces is compressed.
    std::optional<std::size_t> compress;
    std::size_t best_length = 1;
    for (std::size_t i = 0; i < 8;) {
        if (address[i] != 0) {
            ++i;
            continue;
        }
        std::size_t end = i;
        while (end < 8 && address[end] == 0) {
            ++end;
        }
        if (end - i > best_length) {
            best_length = end - i;
            compress = i;
        }
        i = end;
    }
    // 3-5. Lower-case hex pieces without leading zeros, separated by ":".
    bool ignore0 = false;
    for (std::size_t i = 0; i < 8; ++i) {
        if (ignore0 && address[i] == 0) {
            continue;
        }
        ignore0 = false;
        if (compress == i) {
            out += (i == 0) ? "::" : ":";
            ignore0 = true;
            continue;
        }
        char buffer[4];
        const auto end = std::to_chars(buffer, buffer + sizeof buffer, address[i], 16).ptr;
        out.append(buffer, static_cast<std::size_t>(end - buffer));
        if (i != 7) {
            out += ':';
        }
    }
}

// https://url.spec.whatwg.org/#concept-opaque-host-parser
Result<Url::HostKind> parse_opaque_host(std::string_view input, std::string& out)
{
    // 1. A forbidden host code point fails; the validation errors of steps
    // 2 and 3 change nothing.
    for (char c : input) {
        if (forbidden_host_set.contains(c)) {
            return make_error("invalid host");
        }
    }
    if (input.empty()) {
        return Url::HostKind::Empty;
    }
    // 4. UTF-8 percent-encode input using the C0 control percent-encode set.
    percent_encode_append(out, input, c0_control_set);
    return Url::HostKind::Opaque;
}

// https://url.spec.whatwg.org/#percent-decode
void percent_decode(std::string_view input, std::string& out)
{
    out.reserve(input.size());
    for (std::size_t i = 0; i < input.size(); ++i) {
        if (input[i] == '%' && i + 2 < input.size() && is_ascii_hex_digit(input[i + 1]) &&
            is_ascii_hex_digit(input[i + 2])) {
            out += static_cast<char>(hex_value(input[i + 1]) * 16 + hex_value(input[i + 2]));
            i += 2;
        } else {
            out += input[i];
        }
    }
}

// Appends the ASCII lower-casing of text to out; or, when text is not
// ASCII, appends nothing and returns false.
bool append_ascii_lowercase(std::string_view text, std::string& out)
{
    const std::size_t start = out.size();
    out.append(text);
    for (auto it = out.begin() + static_cast<std::ptrdiff_t>(start); it != out.end(); ++it) {
        if (static_cast<unsigned char>(*it) >= 0x80) {
            out.resize(start);
            return false;
        }
        *it = to_ascii_lower(*it);
    }
    return true;
}

// Whether input is four decimal numbers of 0 to 255 without leading zeros,
// joined by ".": the form the IPv4 serialiser writes.
bool is_canonical_ipv4(std::string_view input)
{
    const std::size_t size = input.size();
    std::size_t i = 0;
    for (int part = 0;; ++part) {
        const std::size_t start = i;
        unsigned value = 0;
        while (i < size && i - start < 3 && is_ascii_digit(input[i])) {
            value = value * 10 + static_cast<unsigned>(input[i] - '0');
            ++i;
        }
        const std::size_t length = i - start;
        if (length == 0 || value > 255 || (length > 1 && input[start] == '0')) {
            return false;
        }
        if (i == size) {
            return part == 3;
        }
        if (part == 3 || input[i] != '.') {
            return false;
        }
        ++i;
    }
}

}  // namespace

std::optional<Url::HostKind> simple_host_kind(std::string_view host)
{
    // Such a host is ASCII, so domain to ASCII only lower-cases it, and it
    // has no "%" to decode and no forbidden domain code point. What is left
    // of the host parser is step 7: whether it ends in a number. Its last
    // label (after one trailing ".") does only if it begins with a digit:
    // all digits, or "0x" and hex digits.
    std::string_view trimmed = host;
    if (trimmed.back() == '.') {
        trimmed.remove_suffix(1);
    }
    const std::size_t dot = trimmed.rfind('.');
    const std::size_t last = dot == std::string_view::npos ? 0 : dot + 1;
    if (last < trimmed.size() && is_ascii_digit(trimmed[last])) {
        if (!is_canonical_ipv4(host)) {
            return std::nullopt;
        }
        return Url::HostKind::Ipv4;
    }
    return Url::HostKind::Domain;
}

bool domain_to_ascii(std::string_view domain, std::string& out, DomainShortcut shortcut)
{
    // An ASCII domain is only lower-cased: where UTS #46 processing would
    // reject it (an "xn--" label that is not valid Punycode, say), the
    // standard falls back to the lower-cased input for web compatibility,
    // and where it accepts it, the result is the lower-cased input anyway.
    if (append_ascii_lowercase(domain, out)) {
        return true;
    }
    return (shortcut == DomainShortcut::On && shortcut_domain_to_ascii(domain, out)) ||
        icu_domain_to_ascii(domain, out);
}

Result<Url::HostKind> parse_host(std::string_view input, HostSyntax syntax, std::string& out, DomainShortcut shortcut)
{
    // 1. An IPv6 address in brackets.
    if (!input.empty() && input.front() == '[') {
        if (input.size() < 2 || input.back() != ']') {
            return make_error("invalid IPv6 address");
        }
        const auto address = parse_ipv6(input.substr(1, input.size() - 2));
        if (!address) {
            return make_error("invalid IPv6 address");
        }
        out += '[';
        serialize_ipv6(*address, out);
        out += ']';
        return Url::HostKind::Ipv6;
    }
    // 2. If isOpaque is true, then return the result of opaque-host parsing input.
    if (syntax == HostSyntax::Opaque) {
        return parse_opaque_host(input, out);
    }
    // 4. Let domain be the result of running UTF-8 decode without BOM on the
    // percent-decoding of input. Ill-formed UTF-8 is left to ICU, which
    // rejects it as a disallowed code point, just as the U+FFFD that the
    // decoder would give.
    std::string decoded;
    std::string_view domain = input;
    if (input.find('%') != std::string_view::npos) {
        percent_decode(input, decoded);
        domain = decoded;
    }
    // 5-6. Let asciiDomain be the result of running domain to ASCII.
    const std::size_t start = out.size();
    if (!domain_to_ascii(domain, out, shortcut)) {
        return make_error("invalid host");
    }
    const std::string_view ascii_domain = std::string_view(out).substr(start);
    // The checks that follow UTS #46 processing in domain to ASCII: the
    // result is not empty and has no forbidden domain code point.
    if (ascii_domain.empty()) {
        return make_error("invalid host");
    }
    for (char c : ascii_domain) {
        if (forbidden_domain_set.contains(c)) {
            return make_error("invalid host");
        }
    }
    // 7. If asciiDomain ends in a number, return the result of IPv4 parsing it.
    if (ends_in_a_number(ascii_domain)) {
        const auto address = parse_ipv4(ascii_domain);
        if (!address) {
            return make_error("invalid IPv4 address");
        }
        out.resize(start);
        serialize_ipv4(*address, out);
        return Url::HostKind::Ipv4;
    }
    // 8. Return asciiDomain.
    return Url::HostKind::Domain;
}

}  // namespace orvek::url::detail
