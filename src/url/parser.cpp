// The basic URL parser, https://url.spec.whatwg.org/#concept-basic-url-parser,
// without a state override (this program never sets a component on its own).
//
// The states keep the standard's names and steps. Where the standard moves
// its pointer one code point at a time and collects a buffer, a state here
// finds the end of its run first and then appends the run, percent-encoded,
// straight to the serialisation: the URL record is built as its href, with
// the component boundaries noted on the way, so that a parse makes one string.
// Every delimiter is ASCII, so the parser works on UTF-8 bytes; "decrease
// pointer by 1" becomes leaving the pointer where it is.
//
// A few states begin with a shortcut for the common case (see FastPaths in
// parser.h). A shortcut does what the state machine would do with the input
// it can take, perhaps the work of several states at once, and leaves the
// URL and the pointer just where the state machine would have: at the first
// byte that needs the general steps, in the state that takes it. A shortcut
// that can take nothing changes nothing.

#include <algorithm>
#include <charconv>
#include <cstdint>
#include <cstring>

#include "base/utf8.h"
#include "url/chars.h"
#include "url/host.h"
#include "url/parser.h"
#include "url/url.h"

#if defined(__SSE2__)
#include <emmintrin.h>
#endif

namespace orvek::url::detail {

namespace {

constexpr int eof = -1;

bool is_c0_control_or_space(char c)
{
    return static_cast<unsigned char>(c) <= 0x20;
}
bool is_ascii_tab_or_newline(char c)
{
    return c == '\t' || c == '\n' || c == '\r';
}

// https://url.spec.whatwg.org/#windows-drive-letter
bool is_windows_drive_letter(std::string_view s)
{
    return s.size() == 2 && is_ascii_alpha(s[0]) && (s[1] == ':' || s[1] == '|');
}

// https://url.spec.whatwg.org/#normalized-windows-drive-letter
bool is_normalized_windows_drive_letter(std::string_view s)
{
    return s.size() == 2 && is_ascii_alpha(s[0]) && s[1] == ':';
}

// https://url.spec.whatwg.org/#start-with-a-windows-drive-letter
bool starts_with_windows_drive_letter(std::string_view s)
{
    if (s.size() < 2 || !is_windows_drive_letter(s.substr(0, 2))) {
        return false;
    }
    return s.size() == 2 || s[2] == '/' || s[2] == '\\' || s[2] == '?' || s[2] == '#';
}

enum class DotSegment { None, Single, Double };

// https://url.spec.whatwg.org/#single-dot-path-segment and
// https://url.spec.whatwg.org/#double-dot-path-segment: "." or "%2e", and
// any two of them, in any case.
DotSegment classify_dot_segment(std::string_view segment)
{
    int dots = 0;
    std::size_t i = 0;
    while (i < segment.size()) {
        if (segment[i] == '.') {
            i += 1;
        } else if (segment.size() - i >= 3 && segment[i] == '%' && segment[i + 1] == '2' &&
                   (segment[i + 2] == 'e' || segment[i + 2] == 'E')) {
            i += 3;
        } else {
            return DotSegment::None;
        }
        if (++dots > 2) {
            return DotSegment::None;
        }
    }
    return dots == 1 ? DotSegment::Single : dots == 2 ? DotSegment::Double : DotSegment::None;
}

// Whether the segment that begins at start is a dot segment. None is longer
// than six bytes ("%2e%2e"), so no more is looked at.
bool is_dot_segment_at(std::string_view input, std::size_t start)
{
    std::size_t end = start;
    while (end < input.size() && end - start <= 6 && !special_component_end_set.contains(input[end])) {
        ++end;
    }
    return classify_dot_segment(input.substr(start, end - start)) != DotSegment::None;
}

// What a special URL's path state (file aside) would copy as it stands, from
// `from`, the start of a segment, on.
struct PathRun {
    // Where copying must stop: the end of the input, "?" or "#", a byte to
    // percent-encode or a "\\", or the start of a dot segment.
    std::size_t end;
    // The start of the segment that holds `end`.
    std::size_t segment;
};

PathRun scan_plain_path(std::string_view input, std::size_t from)
{
    const std::size_t size = input.size();
    std::size_t segment = from;
#if defined(__SSE2__)
    // Sixteen bytes at a time, with three masks of each block: the bytes
    // that stop the run, the slashes, and "." and "%", of which only those
    // at a segment's start (after a slash) can begin a dot segment. As in
    // scan::find_first, a last stretch shorter than a block is taken with the
    // input's final sixteen bytes, of which the first `skip` were seen.
    if (size >= 16) {
        using namespace scan;
        unsigned carry = 1;  // whether the byte at i begins a segment
        for (std::size_t i = from; i < size;) {
            const std::size_t base = size - i >= 16 ? i : size - 16;
            const auto skip = static_cast<unsigned>(i - base);
            const __m128i block = _mm_loadu_si128(reinterpret_cast<const __m128i*>(input.data() + base));
            const __m128i a =
                either(either(equal(block, '"'), equal(block, '#')), either(equal(block, '<'), equal(block, '>')));
            const __m128i b =
                either(either(equal(block, '?'), equal(block, '^')), either(equal(block, '`'), equal(block, '{')));
            const __m128i c = either(either(equal(block, '}'), equal(block, '\\')), equal(block, 0x7F));
            const unsigned fresh = 0xFFFFu << skip & 0xFFFFu;
            const __m128i stop_bytes = either(either(control_space_or_high(block), a), either(b, c));
            const unsigned stops = static_cast<unsigned>(_mm_movemask_epi8(stop_bytes)) & fresh;
            const auto slashes = static_cast<unsigned>(_mm_movemask_epi8(equal(block, '/')));
            const auto dots = static_cast<unsigned>(_mm_movemask_epi8(either(equal(block, '.'), equal(block, '%'))));
            const unsigned limit = stops != 0 ? static_cast<unsigned>(__builtin_ctz(stops)) : 16;
            const unsigned before_stop = ((1u << limit) - 1) & fresh;
            unsigned starts = ((slashes << 1) | (carry << skip)) & dots & before_stop;
            while (starts != 0) {
                const std::size_t start = base + static_cast<std::size_t>(__builtin_ctz(starts));
                if (is_dot_segment_at(input, start)) {
                    return {start, start};
                }
                starts &= starts - 1;
            }
            const unsigned slashes_before = slashes & before_stop;
            if (slashes_before != 0) {
                segment = base + static_cast<std::size_t>(32 - __builtin_clz(slashes_before));
            }
            if (stops != 0) {
                return {base + limit, segment};
            }
            carry = (slashes >> 15) & 1;
            i = base + 16;
        }
        return {size, segment};
    }
#endif
    std::size_t i = from;
    for (;;) {
        if (i < size && (input[i] == '.' || input[i] == '%') && is_dot_segment_at(input, i)) {
            return {i, i};
        }
        while (i < size && plain_path_set.contains(input[i])) {
            ++i;
        }
        if (i < size && input[i] == '/') {
            segment = ++i;
            continue;
        }
        return {i, segment};
    }
}

// Whether the input can be parsed in place: it is well-formed UTF-8 and has
// no ASCII tab or newline. Most inputs are, and then nothing is copied.
bool is_clean_input(std::string_view input)
{
    std::size_t i = 0;
    const std::size_t size = input.size();
#if defined(__SSE2__)
    // Sixteen bytes at a time while none is a C0 control or non-ASCII: as
    // signed bytes, exactly those are below 0x20.
    // The last block may overlap the one before it.
    const __m128i space = _mm_set1_epi8(0x20);
    if (size >= 16) {
        for (;;) {
            const __m128i block = _mm_loadu_si128(reinterpret_cast<const __m128i*>(input.data() + i));
            if (_mm_movemask_epi8(_mm_cmplt_epi8(block, space)) != 0) {
                break;
            }
            if (i + 16 == size) {
                return true;
            }
            i = std::min(i + 16, size - 16);
        }
    }
#endif
    while (i < size) {
        // Eight bytes at a time while none is a C0 control or non-ASCII
        // (the test for a byte below 0x20 is exact, borrows and all).
        if (size - i >= 8) {
            std::uint64_t word;
            std::memcpy(&word, input.data() + i, 8);
            constexpr std::uint64_t ones = 0x0101010101010101;
            constexpr std::uint64_t high = 0x8080808080808080;
            if (((((word - ones * 0x20) & ~word) | word) & high) == 0) {
                i += 8;
                continue;
            }
        }
        const auto byte = static_cast<unsigned char>(input[i]);
        if (byte < 0x80) {
            if (is_ascii_tab_or_newline(static_cast<char>(byte))) {
                return false;
            }
            ++i;
            continue;
        }
        const auto sequence = utf8_sequence_at(input, i);
        if (!sequence.valid) {
            return false;
        }
        i += sequence.length;
    }
    return true;
}

// Copies input without ASCII tabs and newlines, and with every ill-formed
// UTF-8 sequence replaced by U+FFFD the way the Encoding Standard's UTF-8
// decoder replaces it: the URL Standard works on scalar values, and this
// keeps a re-parse of the result equal to it.
void clean_input(std::string_view input, std::string& out)
{
    out.reserve(input.size());
    for (std::size_t i = 0; i < input.size();) {
        const auto byte = static_cast<unsigned char>(input[i]);
        if (byte < 0x80) {
            if (!is_ascii_tab_or_newline(static_cast<char>(byte))) {
                out += static_cast<char>(byte);
            }
            ++i;
            continue;
        }
        const auto sequence = utf8_sequence_at(input, i);
        if (sequence.valid) {
            out.append(input.substr(i, sequence.length));
        } else {
            out.append(replacement_character);
        }
        i += sequence.length;
    }
}

}  // namespace

class Parser {
public:
    Parser(std::string_view input, const Url* base, FastPaths fast_paths, DomainShortcut domain_shortcut)
        : m_input(input), m_base(base), m_fast(fast_paths == FastPaths::On), m_domain_shortcut(domain_shortcut)
    {}

    Result<Url> run();

private:
    using SchemeKind = Url::SchemeKind;

    enum class State {
        SchemeStart,
        Scheme,
        NoScheme,
        SpecialRelativeOrAuthority,
        PathOrAuthority,
        Relative,
        RelativeSlash,
        SpecialAuthoritySlashes,
        SpecialAuthorityIgnoreSlashes,
        Authority,
        Host,
        Port,
        File,
        FileSlash,
        FileHost,
        PathStart,
        Path,
        OpaquePath,
        Query,
        Fragment,
        Done,
        Failure,
    };

    State scheme_start_state();
    State scheme_state();
    State no_scheme_state();
    State special_relative_or_authority_state();
    State path_or_authority_state();
    State relative_state();
    State relative_slash_state();
    State special_authority_slashes_state();
    State special_authority_ignore_slashes_state();
    State authority_state();
    State host_state();
    State port_state();
    State file_state();
    State file_slash_state();
    State file_host_state();
    State path_start_state();
    State path_state();
    State opaque_path_state();
    State query_state();
    State fragment_state();

    // The shortcuts, each for the state it is named after. A shortcut that
    // does not apply returns Failure without touching the URL or the pointer.
    State scheme_start_shortcut();
    State authority_shortcut();
    State path_shortcut();
    int c() const { return m_pointer < m_input.size() ? static_cast<unsigned char>(m_input[m_pointer]) : eof; }
    // https://url.spec.whatwg.org/#remaining, after c
    bool remaining_starts_with(char next) const
    {
        return m_pointer + 1 < m_input.size() && m_input[m_pointer + 1] == next;
    }
    // The code points from the pointer to the end, c included.
    std::string_view from_pointer() const { return m_input.substr(m_pointer); }
    bool is_special() const { return m_url.is_special(); }
    const ByteSet& component_end() const { return is_special() ? special_component_end_set : component_end_set; }
    // The first position from start on whose byte is in the set, or the end.
    std::size_t find_first_of(const ByteSet& set, std::size_t start) const
    {
        while (start < m_input.size() && !set.contains(m_input[start])) {
            ++start;
        }
        return start;
    }

    // https://url.spec.whatwg.org/#default-port, by scheme kind.
    static std::optional<std::uint16_t> default_port_of(SchemeKind kind)
    {
        switch (kind) {
        case SchemeKind::Http:
        case SchemeKind::Ws:
            return 80;
        case SchemeKind::Https:
        case SchemeKind::Wss:
            return 443;
        case SchemeKind::Ftp:
            return 21;
        case SchemeKind::File:
        case SchemeKind::Blob:
        case SchemeKind::Other:
            break;
        }
        return std::nullopt;
    }

    State fail(std::string message)
    {
        m_error = make_error(std::move(message));
        return State::Failure;
    }

    // Ends the scheme written to the href so far with ":", and gives the URL
    // a null host until a state sets one.
    void end_scheme();
    void end_scheme(SchemeKind kind);
    void copy_scheme(const Url& base);
    // Sets url's username, password, host and port to base's.
    void copy_authority(const Url& base);
    void copy_path(const Url& base);
    void copy_query(const Url& base);
    // An empty host, as the file state sets it.
    void set_empty_host();
    // https://url.spec.whatwg.org/#shorten-a-urls-path
    void shorten_path();
    // The serialiser's "/." in front of a path that would otherwise begin
    // with "//" and read as a host.
    void finish();

    std::string_view m_input;
    const Url* m_base;
    bool m_fast;
    DomainShortcut m_domain_shortcut;
    Url m_url;
    std::size_t m_pointer = 0;
    Error m_error;
    // The file host state hands a Windows drive letter to the path state as
    // the start of the first segment, which the path state then continues.
    bool m_segment_open = false;
    // The scheme start state's shortcut stopped at a segment that the path
    // state's own shortcut cannot take either.
    bool m_path_shortcut_failed = false;
};

Result<Url> Parser::run()
{
    // Room for the input and base, and for a few bytes more that encoding
    // and normalising commonly add (a "%20" for a space, the "/" of an empty
    // path), so that the href is allocated once.
    m_url.m_href.reserve(m_input.size() + 16 + (m_base != nullptr ? m_base->m_href.size() : 0));
    State state = State::SchemeStart;
    for (;;) {
        switch (state) {
        case State::SchemeStart:
            state = scheme_start_state();
            break;
        case State::Scheme:
            state = scheme_state();
            break;
        case State::NoScheme:
            state = no_scheme_state();
            break;
        case State::SpecialRelativeOrAuthority:
            state = special_relative_or_authority_state();
            break;
        case State::PathOrAuthority:
            state = path_or_authority_state();
            break;
        case State::Relative:
            state = relative_state();
            break;
        case State::RelativeSlash:
            state = relative_slash_state();
            break;
        case State::SpecialAuthoritySlashes:
            state = special_authority_slashes_state();
            break;
        case State::SpecialAuthorityIgnoreSlashes:
            state = special_authority_ignore_slashes_state();
            break;
        case State::Authority:
            state = authority_state();
            break;
        case State::Host:
            state = host_state();
            break;
        case State::Port:
            state = port_state();
            break;
        case State::File:
            state = file_state();
            break;
        case State::FileSlash:
            state = file_slash_state();
            break;
        case State::FileHost:
            state = file_host_state();
            break;
        case State::PathStart:
            state = path_start_state();
            break;
        case State::Path:
            state = path_state();
            break;
        case State::OpaquePath:
            state = opaque_path_state();
            break;
        case State::Query:
            state = query_state();
            break;
        case State::Fragment:
            state = fragment_state();
            break;
        case State::Done:
            finish();
            return std::move(m_url);
        case State::Failure:
            return std::move(m_error);
        }
    }
}

void Parser::end_scheme()
{
    const std::string_view scheme = m_url.m_href;
    SchemeKind kind = SchemeKind::Other;
    switch (scheme.size()) {
    case 2:
        kind = scheme == "ws" ? SchemeKind::Ws : SchemeKind::Other;
        break;
    case 3:
        kind = scheme == "wss" ? SchemeKind::Wss : scheme == "ftp" ? SchemeKind::Ftp : SchemeKind::Other;
        break;
    case 4:
        kind = scheme == "http" ? SchemeKind::Http
            : scheme == "file"  ? SchemeKind::File
            : scheme == "blob"  ? SchemeKind::Blob
                                : SchemeKind::Other;
        break;
    case 5:
        kind = scheme == "https" ? SchemeKind::Https : SchemeKind::Other;
        break;
    default:
        break;
    }
    end_scheme(kind);
}

void Parser::end_scheme(SchemeKind kind)
{
    std::string& href = m_url.m_href;
    m_url.m_scheme_end = static_cast<std::uint32_t>(href.size());
    href += ':';
    m_url.m_scheme_kind = kind;
    const auto after = static_cast<std::uint32_t>(href.size());
    m_url.m_username_end = m_url.m_password_end = m_url.m_host_start = m_url.m_host_end = after;
    m_url.m_path_start = after;
    m_url.m_host_kind = Url::HostKind::None;
    m_url.m_port.reset();
}

void Parser::copy_scheme(const Url& base)
{
    m_url.m_href.assign(base.m_href, 0, base.m_scheme_end);
    end_scheme(base.m_scheme_kind);
}

void Parser::copy_authority(const Url& base)
{
    // The scheme is base's, so base's offsets hold for url as well.
    const std::uint32_t start = base.m_scheme_end + 1;
    m_url.m_href.append(base.m_href, start, base.authority_end() - start);
    m_url.m_username_end = base.m_username_end;
    m_url.m_password_end = base.m_password_end;
    m_url.m_host_start = base.m_host_start;
    m_url.m_host_end = base.m_host_end;
    m_url.m_host_kind = base.m_host_kind;
    m_url.m_port = base.m_port;
    m_url.m_path_start = static_cast<std::uint32_t>(m_url.m_href.size());
}

void Parser::copy_path(const Url& base)
{
    m_url.m_href.append(base.m_href, base.m_path_start, base.path_end() - base.m_path_start);
}

void Parser::copy_query(const Url& base)
{
    if (base.m_query_start == Url::npos) {
        return;
    }
    const std::uint32_t end =
        base.m_fragment_start == Url::npos ? static_cast<std::uint32_t>(base.m_href.size()) : base.m_fragment_start;
    m_url.m_query_start = static_cast<std::uint32_t>(m_url.m_href.size());
    m_url.m_href.append(base.m_href, base.m_query_start, end - base.m_query_start);
}

void Parser::set_empty_host()
{
    std::string& href = m_url.m_href;
    href += "//";
    const auto here = static_cast<std::uint32_t>(href.size());
    m_url.m_username_end = m_url.m_password_end = m_url.m_host_start = m_url.m_host_end = here;
    m_url.m_path_start = here;
    m_url.m_host_kind = Url::HostKind::Empty;
}

void Parser::shorten_path()
{
    std::string& href = m_url.m_href;
    const std::string_view path = std::string_view(href).substr(m_url.m_path_start);
    // 2. If url's scheme is "file", path's size is 1, and path[0] is a
    // normalized Windows drive letter, then return.
    if (m_url.m_scheme_kind == SchemeKind::File && path.size() == 3 &&
        is_normalized_windows_drive_letter(path.substr(1))) {
        return;
    }
    // 3. Remove path's last item, if any.
    if (!path.empty()) {
        href.resize(m_url.m_path_start + path.rfind('/'));
    }
}

void Parser::finish()
{
    // https://url.spec.whatwg.org/#concept-url-serializer, step 3.
    std::string& href = m_url.m_href;
    if (m_url.m_host_kind == Url::HostKind::None && !m_url.m_opaque_path &&
        href.compare(m_url.m_path_start, 2, "//") == 0) {
        href.insert(m_url.m_path_start, "/.");
        m_url.m_path_start += 2;
        if (m_url.m_query_start != Url::npos) {
            m_url.m_query_start += 2;
        }
        if (m_url.m_fragment_start != Url::npos) {
            m_url.m_fragment_start += 2;
        }
    }
}

// The scheme start state's shortcut, for input that begins with "http://"
// or "https://" in lower case: the scheme, and then as much of the rest as
// the parser would write as it stands. That is most URLs whole: a lower-case
// host that simple_host_kind takes, a port that is not the default, written
// without leading zeros, a path, a query and a fragment with nothing to
// encode and no dot segment. The only change such a URL may need is the "/"
// of an empty path, which is inserted.
//
// The scan notes each component's bounds and stops where the input first
// needs more than copying; the href is then the input up to there, and the
// state machine goes on from the state that the stop is in: the authority
// (with the pointer after the slashes, which both routes through the
// authority slashes states come to, with a base of the same scheme or
// without), the port, the path (at the start of a segment), the query or the
// fragment.
Parser::State Parser::scheme_start_shortcut()
{
    const std::string_view input = m_input;
    const std::size_t size = input.size();
    std::size_t scheme_length = 0;
    SchemeKind kind = SchemeKind::Http;
    if (size >= 7 && input.compare(0, 7, "http://") == 0) {
        scheme_length = 4;
    } else if (size >= 8 && input.compare(0, 8, "https://") == 0) {
        scheme_length = 5;
        kind = SchemeKind::Https;
    } else {
        return State::Failure;
    }
    Url& url = m_url;
    std::string& href = url.m_href;
    const auto scheme_end = static_cast<std::uint32_t>(scheme_length);
    const auto host_start = scheme_end + 3;
    auto at_authority = [&] {
        href.append(input.substr(0, scheme_length));
        end_scheme(kind);
        m_pointer = host_start;
        return State::SpecialAuthorityIgnoreSlashes;
    };

    // The authority: a host without credentials, and perhaps a port.
    const std::size_t end = skip_lower_host(input, host_start);
    std::size_t after = end;
    if (after < size && input[after] == ':') {
        ++after;
        while (after < size && is_ascii_digit(input[after])) {
            ++after;
        }
    }
    if (end == host_start || (after < size && input[after] != '/' && input[after] != '?' && input[after] != '#')) {
        return at_authority();
    }
    const auto host = simple_host_kind(input.substr(host_start, end - host_start));
    if (!host) {
        return at_authority();
    }
    url.m_scheme_end = scheme_end;
    url.m_scheme_kind = kind;
    url.m_username_end = url.m_password_end = url.m_host_start = host_start;
    url.m_host_end = static_cast<std::uint32_t>(end);
    url.m_host_kind = *host;
    if (after != end) {
        // A port is copied when the port state would write it as it stands.
        const std::string_view digits = input.substr(end + 1, after - end - 1);
        std::uint32_t port = 0;
        for (const char digit : digits.substr(0, 6)) {
            port = port * 10 + static_cast<std::uint32_t>(digit - '0');
        }
        if (digits.empty() || digits.size() > 5 || digits[0] == '0' || port > 65535 || port == *default_port_of(kind)) {
            href.append(input.substr(0, end));
            m_pointer = end + 1;
            return State::Port;
        }
        url.m_port = static_cast<std::uint16_t>(port);
    }

    // The href is the input up to `to`, with "/" inserted at `slash_at` for
    // an empty path.
    std::size_t slash_at = std::string_view::npos;
    auto copy_to = [&](std::size_t to) {
        if (slash_at == std::string_view::npos) {
            href.append(input.substr(0, to));
        } else {
            href.append(input.substr(0, slash_at));
            href += '/';
            href.append(input.substr(slash_at, to - slash_at));
        }
    };

    // The path.
    std::size_t i = after;
    url.m_path_start = static_cast<std::uint32_t>(i);
    if (i == size || input[i] != '/') {
        slash_at = i;
    } else {
        const PathRun run = scan_plain_path(input, i + 1);
        i = run.end;
        if (i < size && input[i] != '?' && input[i] != '#') {
            // The segment at run.segment needs the path state's steps; those
            // before it are written as they stand.
            href.append(input.substr(0, run.segment - 1));
            m_pointer = run.segment;
            m_path_shortcut_failed = true;
            return State::Path;
        }
    }
    const std::uint32_t shift = slash_at == std::string_view::npos ? 0 : 1;

    // The query.
    if (i < size && input[i] == '?') {
        const std::size_t query = i;
        i = find_special_query_byte(input, i + 1);
        if (i < size && input[i] != '#') {
            copy_to(query);
            m_pointer = query + 1;
            return State::Query;
        }
        url.m_query_start = static_cast<std::uint32_t>(query) + shift;
    }

    // The fragment.
    if (i < size) {
        const std::size_t fragment = i;
        i = find_fragment_byte(input, i + 1);
        if (i < size) {
            copy_to(fragment);
            m_pointer = fragment + 1;
            return State::Fragment;
        }
        url.m_fragment_start = static_cast<std::uint32_t>(fragment) + shift;
    }
    copy_to(size);
    m_pointer = size;
    return State::Done;
}

// https://url.spec.whatwg.org/#scheme-start-state
Parser::State Parser::scheme_start_state()
{
    if (m_fast) {
        if (const State next = scheme_start_shortcut(); next != State::Failure) {
            return next;
        }
    }
    // 1. If c is an ASCII alpha, append c, lower-cased, to buffer, and set
    // state to scheme state. (The scheme state collects the whole scheme.)
    if (c() != eof && is_ascii_alpha(static_cast<char>(c()))) {
        return State::Scheme;
    }
    // 2. Otherwise, set state to no scheme state and decrease pointer by 1.
    return State::NoScheme;
}

// https://url.spec.whatwg.org/#scheme-state
Parser::State Parser::scheme_state()
{
    std::size_t end = m_pointer;
    while (end < m_input.size()) {
        const char ch = m_input[end];
        if (!is_ascii_alphanumeric(ch) && ch != '+' && ch != '-' && ch != '.') {
            break;
        }
        ++end;
    }
    // 2. Otherwise, if c is U+003A (:), then:
    if (end < m_input.size() && m_input[end] == ':') {
        std::string& href = m_url.m_href;
        href.append(m_input.substr(m_pointer, end - m_pointer));
        for (char& ch : href) {
            ch = to_ascii_lower(ch);
        }
        // 2.2. Set url's scheme to buffer.
        end_scheme();
        m_pointer = end + 1;
        // 2.5. If url's scheme is "file", set state to file state.
        if (m_url.m_scheme_kind == SchemeKind::File) {
            return State::File;
        }
        if (is_special()) {
            // 2.6. A special URL with a base of the same scheme may be relative.
            if (m_base != nullptr && m_base->scheme() == m_url.scheme()) {
                return State::SpecialRelativeOrAuthority;
            }
            // 2.7. Otherwise, if url is special, set state to special authority slashes state.
            return State::SpecialAuthoritySlashes;
        }
        // 2.8. Otherwise, if remaining starts with an U+002F (/), set state
        // to path or authority state and increase pointer by 1.
        if (c() == '/') {
            ++m_pointer;
            return State::PathOrAuthority;
        }
        // 2.9. Otherwise, set url's path to the empty string and set state
        // to opaque path state.
        m_url.m_opaque_path = true;
        return State::OpaquePath;
    }
    // 3. Otherwise, set buffer to the empty string, state to no scheme
    // state, and start over (from the first code point in input).
    m_url.m_href.clear();
    m_pointer = 0;
    return State::NoScheme;
}

// https://url.spec.whatwg.org/#no-scheme-state
Parser::State Parser::no_scheme_state()
{
    // 1. If base is null, or base has an opaque path and c is not U+0023
    // (#), missing-scheme-non-relative-URL validation error, return failure.
    if (m_base == nullptr || (m_base->m_opaque_path && c() != '#')) {
        return fail("missing scheme");
    }
    // 2. Otherwise, if base has an opaque path and c is U+0023 (#), set
    // url's scheme, path and query to base's, url's fragment to the empty
    // string, and set state to fragment state.
    if (m_base->m_opaque_path) {
        m_url = *m_base;
        if (m_url.m_fragment_start != Url::npos) {
            m_url.m_href.resize(m_url.m_fragment_start);
            m_url.m_fragment_start = Url::npos;
        }
        ++m_pointer;
        return State::Fragment;
    }
    // 3. Otherwise, if base's scheme is not "file", set state to relative
    // state and decrease pointer by 1.
    if (m_base->m_scheme_kind != SchemeKind::File) {
        return State::Relative;
    }
    // 4. Otherwise, set state to file state and decrease pointer by 1.
    return State::File;
}

// https://url.spec.whatwg.org/#special-relative-or-authority-state
Parser::State Parser::special_relative_or_authority_state()
{
    // 1. If c is U+002F (/) and remaining starts with U+002F (/), then set
    // state to special authority ignore slashes state and increase pointer by 1.
    if (c() == '/' && remaining_starts_with('/')) {
        m_pointer += 2;
        return State::SpecialAuthorityIgnoreSlashes;
    }
    // 2. Otherwise, set state to relative state and decrease pointer by 1.
    return State::Relative;
}

// https://url.spec.whatwg.org/#path-or-authority-state
Parser::State Parser::path_or_authority_state()
{
    // 1. If c is U+002F (/), then set state to authority state.
    if (c() == '/') {
        ++m_pointer;
        return State::Authority;
    }
    // 2. Otherwise, set state to path state, and decrease pointer by 1.
    return State::Path;
}

// https://url.spec.whatwg.org/#relative-state
Parser::State Parser::relative_state()
{
    const Url& base = *m_base;
    // 2. Set url's scheme to base's scheme.
    copy_scheme(base);
    // 3-4. If c is U+002F (/), or url is special and c is U+005C (\), set
    // state to relative slash state.
    if (c() == '/' || (is_special() && c() == '\\')) {
        ++m_pointer;
        return State::RelativeSlash;
    }
    // 5.1. Set url's username, password, host, port, path and query to
    // base's. The query is copied only where the steps below keep it.
    copy_authority(base);
    copy_path(base);
    // 5.2. If c is U+003F (?), then set url's query to the empty string, and
    // state to query state.
    if (c() == '?') {
        ++m_pointer;
        return State::Query;
    }
    // 5.3. Otherwise, if c is U+0023 (#), set url's fragment to the empty
    // string and state to fragment state.
    if (c() == '#') {
        copy_query(base);
        ++m_pointer;
        return State::Fragment;
    }
    // 5.4. Otherwise, if c is not the EOF code point: set url's query to
    // null, shorten url's path, set state to path state and decrease
    // pointer by 1.
    if (c() != eof) {
        shorten_path();
        return State::Path;
    }
    copy_query(base);
    return State::Done;
}

// https://url.spec.whatwg.org/#relative-slash-state
Parser::State Parser::relative_slash_state()
{
    // 1. If url is special and c is U+002F (/) or U+005C (\), set state to
    // special authority ignore slashes state.
    if (is_special() && (c() == '/' || c() == '\\')) {
        ++m_pointer;
        return State::SpecialAuthorityIgnoreSlashes;
    }
    // 2. Otherwise, if c is U+002F (/), then set state to authority state.
    if (c() == '/') {
        ++m_pointer;
        return State::Authority;
    }
    // 3. Otherwise, set url's username, password, host and port to base's,
    // state to path state, and then, decrease pointer by 1.
    copy_authority(*m_base);
    return State::Path;
}

// https://url.spec.whatwg.org/#special-authority-slashes-state
Parser::State Parser::special_authority_slashes_state()
{
    // 1. If c is U+002F (/) and remaining starts with U+002F (/), then set
    // state to special authority ignore slashes state and increase pointer by 1.
    if (c() == '/' && remaining_starts_with('/')) {
        m_pointer += 2;
    }
    // 2. Otherwise, special-scheme-missing-following-solidus validation
    // error, set state to special authority ignore slashes state and
    // decrease pointer by 1.
    return State::SpecialAuthorityIgnoreSlashes;
}

// https://url.spec.whatwg.org/#special-authority-ignore-slashes-state
Parser::State Parser::special_authority_ignore_slashes_state()
{
    // 1. If c is neither U+002F (/) nor U+005C (\), then set state to
    // authority state and decrease pointer by 1.
    // 2. Otherwise, special-scheme-missing-following-solidus validation error.
    while (c() == '/' || c() == '\\') {
        ++m_pointer;
    }
    return State::Authority;
}

// The authority state's shortcut, which does the host state's work as well:
// an authority without credentials whose host parse_simple_host takes, and
// whose port, if any, is all digits.
Parser::State Parser::authority_shortcut()
{
    const std::string_view input = m_input;
    const std::size_t size = input.size();
    std::size_t end = m_pointer;
    bool has_upper = false;
    while (end < size && simple_host_set.contains(input[end])) {
        has_upper |= static_cast<unsigned char>(input[end] - 'A') < 26;
        ++end;
    }
    if (end == m_pointer) {
        return State::Failure;
    }
    // What follows the host must end the authority; a ":" must be followed
    // by digits that do, or the ":" may belong to credentials.
    std::size_t after = end;
    if (after < size && input[after] == ':') {
        ++after;
        while (after < size && is_ascii_digit(input[after])) {
            ++after;
        }
    }
    if (after < size && !special_component_end_set.contains(input[after])) {
        return State::Failure;
    }
    const std::string_view buffer = input.substr(m_pointer, end - m_pointer);
    const auto host = simple_host_kind(buffer);
    if (!host) {
        return State::Failure;
    }
    std::string& href = m_url.m_href;
    href += "//";
    const auto host_start = static_cast<std::uint32_t>(href.size());
    href.append(buffer);
    if (has_upper) {
        for (std::size_t i = host_start; i < href.size(); ++i) {
            href[i] = to_ascii_lower(href[i]);
        }
    }
    m_url.m_username_end = m_url.m_password_end = m_url.m_host_start = host_start;
    m_url.m_host_kind = *host;
    m_url.m_host_end = static_cast<std::uint32_t>(href.size());
    m_pointer = end;
    if (end < size && input[end] == ':') {
        ++m_pointer;
        return State::Port;
    }
    return State::PathStart;
}

// https://url.spec.whatwg.org/#authority-state
Parser::State Parser::authority_state()
{
    if (m_fast && is_special()) {
        if (const State next = authority_shortcut(); next != State::Failure) {
            return next;
        }
    }
    std::string& href = m_url.m_href;
    href += "//";
    const std::size_t username_start = href.size();

    // The standard collects the buffer up to each "@" and moves what it
    // holds into the credentials, writing an earlier "@" as "%40". That is
    // the same as taking everything before the last "@" of the authority as
    // the credentials, split at their first ":".
    const ByteSet& stops = is_special() ? special_authority_end_set : authority_end_set;
    std::size_t end = find_first_of(stops, m_pointer);
    std::size_t last_at = std::string_view::npos;
    while (end < m_input.size() && m_input[end] == '@') {
        last_at = end;
        end = find_first_of(stops, end + 1);
    }
    if (last_at != std::string_view::npos) {
        // 1. c is U+0040 (@): invalid-credentials validation error.
        const std::string_view credentials = m_input.substr(m_pointer, last_at - m_pointer);
        const std::size_t colon = credentials.find(':');
        percent_encode_append(href, credentials.substr(0, colon), userinfo_set);
        m_url.m_username_end = static_cast<std::uint32_t>(href.size());
        if (colon != std::string_view::npos && colon + 1 < credentials.size()) {
            href += ':';
            percent_encode_append(href, credentials.substr(colon + 1), userinfo_set);
        }
        m_url.m_password_end = static_cast<std::uint32_t>(href.size());
        // https://url.spec.whatwg.org/#include-credentials
        if (href.size() > username_start) {
            href += '@';
        }
        m_pointer = last_at + 1;
        // 2.1. If atSignSeen is true and buffer is the empty string,
        // host-missing validation error, return failure.
        if (m_pointer == end) {
            return fail("missing host");
        }
    } else {
        m_url.m_username_end = m_url.m_password_end = static_cast<std::uint32_t>(href.size());
    }
    m_url.m_host_start = static_cast<std::uint32_t>(href.size());
    // 2.2. Decrease pointer by buffer's code point length + 1, set buffer
    // to the empty string, and set state to host state.
    return State::Host;
}

// https://url.spec.whatwg.org/#host-state
Parser::State Parser::host_state()
{
    const ByteSet& stops = is_special() ? special_host_end_set : host_end_set;
    std::size_t end = find_first_of(stops, m_pointer);
    bool inside_brackets = false;
    while (end < m_input.size()) {
        const char ch = m_input[end];
        // 4. The brackets of an IPv6 address hide its colons.
        if (ch == '[') {
            inside_brackets = true;
        } else if (ch == ']') {
            inside_brackets = false;
        } else if (ch != ':' || !inside_brackets) {
            break;
        }
        end = find_first_of(stops, end + 1);
    }
    const std::string_view buffer = m_input.substr(m_pointer, end - m_pointer);
    const bool port_follows = end < m_input.size() && m_input[end] == ':';
    // 2.1 / 3.1. A host that a port follows, and a special URL's host, may
    // not be empty: host-missing validation error, return failure.
    if (buffer.empty() && (port_follows || is_special())) {
        return fail("missing host");
    }
    // 2.3 / 3.3. Let host be the result of host parsing buffer with url is
    // not special.
    auto host =
        parse_host(buffer, is_special() ? HostSyntax::Domain : HostSyntax::Opaque, m_url.m_href, m_domain_shortcut);
    if (!host) {
        m_error = std::move(host).take_error();
        return State::Failure;
    }
    m_url.m_host_kind = *host;
    m_url.m_host_end = static_cast<std::uint32_t>(m_url.m_href.size());
    m_pointer = end;
    // 2.5. Set url's host to host, buffer to the empty string, and state to port state.
    if (port_follows) {
        ++m_pointer;
        return State::Port;
    }
    // 3.5. Set url's host to host, buffer to the empty string, and state to path start state.
    return State::PathStart;
}

// https://url.spec.whatwg.org/#port-state
Parser::State Parser::port_state()
{
    // 1. If c is an ASCII digit, append c to buffer.
    std::size_t end = m_pointer;
    std::uint32_t port = 0;
    while (end < m_input.size() && is_ascii_digit(m_input[end])) {
        // Saturating keeps a long run of digits from overflowing; anything
        // above 65535 fails alike.
        port = std::min<std::uint32_t>(port * 10 + static_cast<std::uint32_t>(m_input[end] - '0'), 65536);
        ++end;
    }
    // 3. Otherwise, port-invalid validation error, return failure.
    if (end < m_input.size() && !component_end().contains(m_input[end])) {
        return fail("invalid port");
    }
    // 2.1. If buffer is not the empty string:
    if (end > m_pointer) {
        // 2.1.2. If port is not a 16-bit unsigned integer, port-out-of-range
        // validation error, return failure.
        if (port > 65535) {
            return fail("invalid port");
        }
        // 2.1.3. Set url's port to null, if port is url's scheme's default
        // port; otherwise to port.
        if (default_port_of(m_url.m_scheme_kind) != port) {
            std::string& href = m_url.m_href;
            href += ':';
            char digits[8];
            const auto last = std::to_chars(digits, digits + sizeof digits, port).ptr;
            href.append(digits, static_cast<std::size_t>(last - digits));
            m_url.m_port = static_cast<std::uint16_t>(port);
        }
    }
    // 2.3. Set state to path start state and decrease pointer by 1.
    m_pointer = end;
    return State::PathStart;
}

// https://url.spec.whatwg.org/#file-state
Parser::State Parser::file_state()
{
    // 1. Set url's scheme to "file".
    m_url.m_href.assign("file");
    end_scheme();
    // 2. Set url's host to the empty string: written with the path below,
    // since the file slash state may still take base's host.
    // 3. If c is U+002F (/) or U+005C (\), set state to file slash state.
    if (c() == '/' || c() == '\\') {
        ++m_pointer;
        return State::FileSlash;
    }
    // 4. Otherwise, if base is non-null and base's scheme is "file":
    if (m_base != nullptr && m_base->m_scheme_kind == SchemeKind::File) {
        const Url& base = *m_base;
        // 4.1. Set url's host to base's host, url's path to a clone of
        // base's path, and url's query to base's query.
        copy_authority(base);
        // 4.2. If c is U+003F (?), set url's query to the empty string and
        // state to query state.
        if (c() == '?') {
            copy_path(base);
            ++m_pointer;
            return State::Query;
        }
        // 4.3. Otherwise, if c is U+0023 (#), set url's fragment to the
        // empty string and state to fragment state.
        if (c() == '#') {
            copy_path(base);
            copy_query(base);
            ++m_pointer;
            return State::Fragment;
        }
        // 4.4. Otherwise, if c is not the EOF code point: set url's query to
        // null; shorten url's path unless the rest starts with a Windows
        // drive letter, in which case set url's path to « »; set state to
        // path state and decrease pointer by 1.
        if (c() != eof) {
            if (!starts_with_windows_drive_letter(from_pointer())) {
                copy_path(base);
                shorten_path();
            }
            return State::Path;
        }
        copy_path(base);
        copy_query(base);
        return State::Done;
    }
    // 5. Otherwise, set state to path state, and decrease pointer by 1.
    set_empty_host();
    return State::Path;
}

// https://url.spec.whatwg.org/#file-slash-state
Parser::State Parser::file_slash_state()
{
    // 1. If c is U+002F (/) or U+005C (\), set state to file host state.
    if (c() == '/' || c() == '\\') {
        ++m_pointer;
        return State::FileHost;
    }
    // 2.1. If base is non-null and base's scheme is "file", then:
    if (m_base != nullptr && m_base->m_scheme_kind == SchemeKind::File) {
        const Url& base = *m_base;
        // 2.1.1. Set url's host to base's host.
        copy_authority(base);
        // 2.1.2. If the rest does not start with a Windows drive letter and
        // base's path[0] is a normalized Windows drive letter, append
        // base's path[0] to url's path.
        const std::string_view base_path = base.pathname_view();
        if (!starts_with_windows_drive_letter(from_pointer()) && base_path.size() >= 3 &&
            is_normalized_windows_drive_letter(base_path.substr(1, 2)) &&
            (base_path.size() == 3 || base_path[3] == '/')) {
            m_url.m_href.append(base_path.substr(0, 3));
        }
    } else {
        set_empty_host();
    }
    // 2.2. Set state to path state, and decrease pointer by 1.
    return State::Path;
}

// https://url.spec.whatwg.org/#file-host-state
Parser::State Parser::file_host_state()
{
    std::size_t end = m_pointer;
    while (end < m_input.size()) {
        const char ch = m_input[end];
        if (ch == '/' || ch == '\\' || ch == '?' || ch == '#') {
            break;
        }
        ++end;
    }
    const std::string_view buffer = m_input.substr(m_pointer, end - m_pointer);
    // 1. If c is the EOF code point, U+002F (/), U+005C (\), U+003F (?), or
    // U+0023 (#), then decrease pointer by 1 and then:
    m_pointer = end;
    set_empty_host();
    // 1.1. If buffer is a Windows drive letter, set state to path state.
    // This is a Windows drive letter quirk: buffer is not reset here and
    // instead used in the path state.
    if (is_windows_drive_letter(buffer)) {
        m_url.m_href += '/';
        m_url.m_href.append(buffer);
        m_segment_open = true;
        return State::Path;
    }
    // 1.2. Otherwise, if buffer is the empty string: set url's host to the
    // empty string and state to path start state.
    if (buffer.empty()) {
        return State::PathStart;
    }
    // 1.3.1. Let host be the result of host parsing buffer with url is not special.
    auto host = parse_host(buffer, HostSyntax::Domain, m_url.m_href, m_domain_shortcut);
    if (!host) {
        m_error = std::move(host).take_error();
        return State::Failure;
    }
    // 1.3.3. If host is "localhost", then set host to the empty string.
    if (std::string_view(m_url.m_href).substr(m_url.m_host_start) == "localhost") {
        m_url.m_href.resize(m_url.m_host_start);
    } else {
        m_url.m_host_kind = *host;
    }
    // 1.3.4-5. Set url's host to host, and state to path start state.
    m_url.m_host_end = static_cast<std::uint32_t>(m_url.m_href.size());
    return State::PathStart;
}

// https://url.spec.whatwg.org/#path-start-state
Parser::State Parser::path_start_state()
{
    m_url.m_path_start = static_cast<std::uint32_t>(m_url.m_href.size());
    // 1. If url is special: set state to path state; if c is neither U+002F
    // (/) nor U+005C (\), decrease pointer by 1.
    if (is_special()) {
        if (c() == '/' || c() == '\\') {
            ++m_pointer;
        }
        return State::Path;
    }
    // 2. Otherwise, if c is U+003F (?), set url's query to the empty string
    // and state to query state.
    if (c() == '?') {
        ++m_pointer;
        return State::Query;
    }
    // 3. Otherwise, if c is U+0023 (#), set url's fragment to the empty
    // string and state to fragment state.
    if (c() == '#') {
        ++m_pointer;
        return State::Fragment;
    }
    // 4. Otherwise, if c is not the EOF code point: set state to path
    // state; if c is not U+002F (/), decrease pointer by 1.
    if (c() != eof) {
        if (c() == '/') {
            ++m_pointer;
        }
        return State::Path;
    }
    return State::Done;
}

// The path state's shortcut for a special URL other than file (whose drive
// letters the general steps handle): a path up to the query, the fragment or
// the end with nothing to percent-encode, no "\\" and no dot segment, which
// the general steps would write as it stands, segment by segment.
Parser::State Parser::path_shortcut()
{
    const std::string_view input = m_input;
    const std::size_t size = input.size();
    const PathRun run = scan_plain_path(input, m_pointer);
    std::string& href = m_url.m_href;
    State next = State::Done;
    if (run.end < size) {
        if (input[run.end] == '?') {
            next = State::Query;
        } else if (input[run.end] == '#') {
            next = State::Fragment;
        } else {
            // The segments before the one that needs the general steps are
            // written as they stand.
            if (run.segment == m_pointer) {
                return State::Failure;
            }
            href += '/';
            href.append(input.substr(m_pointer, run.segment - 1 - m_pointer));
            m_pointer = run.segment;
            m_path_shortcut_failed = true;
            return State::Path;
        }
    }
    href += '/';
    href.append(input.substr(m_pointer, run.end - m_pointer));
    m_pointer = next == State::Done ? run.end : run.end + 1;
    return next;
}

// https://url.spec.whatwg.org/#path-state
Parser::State Parser::path_state()
{
    if (m_fast && !m_path_shortcut_failed && !m_segment_open && is_special() &&
        m_url.m_scheme_kind != SchemeKind::File) {
        if (const State next = path_shortcut(); next != State::Failure) {
            return next;
        }
    }
    std::string& href = m_url.m_href;
    for (;;) {
        // Each segment is written as "/" and the buffer, which is what the
        // path serialiser makes of it.
        std::size_t segment_start = href.size();
        if (m_segment_open) {
            segment_start = m_url.m_path_start;
            m_segment_open = false;
        } else {
            href += '/';
        }
        const std::size_t end = find_first_of(component_end(), m_pointer);
        // 2.3. UTF-8 percent-encode c using the path percent-encode set and
        // append the result to buffer.
        percent_encode_append(href, m_input.substr(m_pointer, end - m_pointer), path_set);

        // 1. c is the EOF code point, "/", "?" or "#" (or "\" if special).
        const int ch = end < m_input.size() ? static_cast<unsigned char>(m_input[end]) : eof;
        const bool slash = ch == '/' || (ch == '\\' && is_special());
        const std::string_view buffer = std::string_view(href).substr(segment_start + 1);
        switch (classify_dot_segment(buffer)) {
        case DotSegment::Double:
            // 1.2. If buffer is a double-dot URL path segment: shorten url's
            // path, and append the empty string unless c is a slash.
            href.resize(segment_start);
            shorten_path();
            if (!slash) {
                href += '/';
            }
            break;
        case DotSegment::Single:
            // 1.3. A single-dot segment is dropped; the empty string is
            // appended unless c is a slash.
            href.resize(segment_start);
            if (!slash) {
                href += '/';
            }
            break;
        case DotSegment::None:
            // 1.4.1. If url's scheme is "file", url's path is empty, and
            // buffer is a Windows drive letter, then replace the second code
            // point in buffer with U+003A (:).
            if (m_url.m_scheme_kind == SchemeKind::File && segment_start == m_url.m_path_start &&
                is_windows_drive_letter(buffer)) {
                href[segment_start + 2] = ':';
            }
            break;
        }
        m_pointer = ch == eof ? end : end + 1;
        if (slash) {
            continue;
        }
        // 1.6. If c is U+003F (?), set url's query to the empty string and
        // state to query state.
        if (ch == '?') {
            return State::Query;
        }
        // 1.7. If c is U+0023 (#), set url's fragment to the empty string and
        // state to fragment state.
        if (ch == '#') {
            return State::Fragment;
        }
        return State::Done;
    }
}

// https://url.spec.whatwg.org/#cannot-be-a-base-url-path-state
Parser::State Parser::opaque_path_state()
{
    std::string& href = m_url.m_href;
    std::size_t end = m_pointer;
    while (end < m_input.size() && m_input[end] != '?' && m_input[end] != '#') {
        ++end;
    }
    // 4. UTF-8 percent-encode c using the C0 control percent-encode set and
    // append the result to url's path.
    percent_encode_append(href, m_input.substr(m_pointer, end - m_pointer), c0_control_set);
    if (end == m_input.size()) {
        return State::Done;
    }
    // 3.1. A space directly before the query or fragment is written as
    // "%20": the path would otherwise end in a space, which a re-parse of
    // the href without its query and fragment would strip.
    if (end > m_pointer && m_input[end - 1] == ' ') {
        href.pop_back();
        href += "%20";
    }
    m_pointer = end + 1;
    // 1. If c is U+003F (?), set url's query to the empty string and state to query state.
    // 2. Otherwise, if c is U+0023 (#), set url's fragment to the empty
    // string and state to fragment state.
    return m_input[end] == '?' ? State::Query : State::Fragment;
}

// https://url.spec.whatwg.org/#query-state
Parser::State Parser::query_state()
{
    std::string& href = m_url.m_href;
    m_url.m_query_start = static_cast<std::uint32_t>(href.size());
    href += '?';
    const ByteSet& set = is_special() ? special_query_set : query_set;
    if (m_fast) {
        // A query with nothing to encode is copied after one scan, for "#"
        // is in both sets.
        const std::size_t end =
            is_special() ? find_special_query_byte(m_input, m_pointer) : find_first_of(query_set, m_pointer);
        if (end == m_input.size() || m_input[end] == '#') {
            href.append(m_input.substr(m_pointer, end - m_pointer));
            if (end == m_input.size()) {
                m_pointer = end;
                return State::Done;
            }
            m_pointer = end + 1;
            return State::Fragment;
        }
    }
    std::size_t end = m_input.find('#', m_pointer);
    if (end == std::string_view::npos) {
        end = m_input.size();
    }
    // 2.1-2.2. Percent-encode buffer with the special-query percent-encode
    // set if url is special, otherwise the query percent-encode set, and
    // append the result to url's query.
    percent_encode_append(href, m_input.substr(m_pointer, end - m_pointer), set);
    if (end == m_input.size()) {
        return State::Done;
    }
    // 2.4. If c is U+0023 (#), then set url's fragment to the empty string
    // and state to fragment state.
    m_pointer = end + 1;
    return State::Fragment;
}

// https://url.spec.whatwg.org/#fragment-state
Parser::State Parser::fragment_state()
{
    std::string& href = m_url.m_href;
    m_url.m_fragment_start = static_cast<std::uint32_t>(href.size());
    href += '#';
    // 1. If c is not the EOF code point: UTF-8 percent-encode c using the
    // fragment percent-encode set and append the result to url's fragment.
    percent_encode_append(href, m_input.substr(m_pointer), fragment_set);
    m_pointer = m_input.size();
    return State::Done;
}

}  // namespace orvek::url::detail

namespace orvek::url::detail {

namespace {

// https://url.spec.whatwg.org/#concept-basic-url-parser; inlined into
// url::parse, where the settings are constants.
[[gnu::always_inline]] inline Result<Url> parse_input(std::string_view input, const Url* base, FastPaths fast_paths,
                                                      DomainShortcut domain_shortcut)
{
    // 1-3. Remove any leading and trailing C0 control or space, and all
    // ASCII tabs and newlines.
    while (!input.empty() && is_c0_control_or_space(input.front())) {
        input.remove_prefix(1);
    }
    while (!input.empty() && is_c0_control_or_space(input.back())) {
        input.remove_suffix(1);
    }
    if (is_clean_input(input)) {
        return Parser(input, base, fast_paths, domain_shortcut).run();
    }
    std::string cleaned;
    clean_input(input, cleaned);
    return Parser(cleaned, base, fast_paths, domain_shortcut).run();
}

}  // namespace

Result<Url> parse_with(std::string_view input, const Url* base, FastPaths fast_paths, DomainShortcut domain_shortcut)
{
    return parse_input(input, base, fast_paths, domain_shortcut);
}

}  // namespace orvek::url::detail

namespace orvek::url {

Result<Url> parse(std::string_view input, const Url* base)
{
    return detail::parse_input(input, base, detail::FastPaths::On, detail::DomainShortcut::On);
}

}  // namespace orvek::url
