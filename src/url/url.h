// URLs and origins as the WHATWG URL Standard defines them
// (https://url.spec.whatwg.org/). This module includes no GTK or WebKit
// header, so it is tested and fuzzed without a display.
#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>

#include "base/result.h"

namespace orvek::url {

namespace detail {
class Parser;
}

// https://url.spec.whatwg.org/#concept-origin
// An origin is either a tuple (scheme, host, port) or opaque. Opaque origins
// carry an identity: a copy of an opaque origin is the same origin as the one
// it was copied from, and no other origin.
class Origin {
public:
    // A new opaque origin, distinct from every other.
    Origin();

    static Origin make_opaque() { return Origin(); }
    // The scheme must be one with a tuple origin ("http", "https", "ws",
    // "wss" or "ftp") and the host serialised; a port equal to the scheme's
    // default port is dropped so that equal origins compare equal.
    static Origin make_tuple(std::string_view scheme, std::string_view host, std::optional<std::uint16_t> port);

    bool is_opaque() const { return m_opaque_id != 0; }
    std::string_view scheme() const { return m_scheme; }
    std::string_view host() const { return m_host; }
    std::optional<std::uint16_t> port() const { return m_port; }
    std::optional<std::uint16_t> effective_port() const;

    // https://url.spec.whatwg.org/#concept-origin-serializer (the ASCII serialisation)
    std::string serialize() const;
    // https://html.spec.whatwg.org/multipage/browsers.html#same-origin
    bool same_origin(const Origin& other) const;

private:
    struct TupleTag {};
    explicit Origin(TupleTag) {}

    std::string m_scheme;  // empty when opaque
    std::string m_host;
    std::optional<std::uint16_t> m_port;
    std::uint64_t m_opaque_id = 0;  // 0 for a tuple origin
};

// A parsed URL. The serialisation (href) is kept in one string and every
// component is a range of it, so the getters that return views never
// allocate and a copy of a URL is one string copy.
class Url {
public:
    enum class HostKind : std::uint8_t { None, Domain, Ipv4, Ipv6, Opaque, Empty };

    // https://url.spec.whatwg.org/#concept-url-serializer
    std::string_view href() const { return m_href; }
    std::string_view scheme() const { return std::string_view(m_href).substr(0, m_scheme_end); }
    std::string protocol() const { return std::string(m_href, 0, m_scheme_end + 1); }
    std::string_view username() const;
    std::string_view password() const;
    // The host with ":" and the port when the URL has one; empty when the
    // host is null.
    std::string host() const;
    // The serialised host: a lower-case ASCII domain, a dotted IPv4 address,
    // a bracketed IPv6 address or an opaque host; empty when the host is null.
    std::string_view hostname() const;
    // The port in decimal, or empty when the URL has none (a default port
    // given in the input is not kept).
    std::string port() const;
    std::optional<std::uint16_t> port_number() const { return m_port; }
    std::string pathname() const { return std::string(pathname_view()); }
    std::string_view pathname_view() const;
    // "?" and the query, or empty when the query is null or empty.
    std::string search() const;
    // "#" and the fragment, or empty when the fragment is null or empty.
    std::string hash() const;

    HostKind host_kind() const { return m_host_kind; }
    bool has_host() const { return m_host_kind != HostKind::None; }
    bool has_opaque_path() const { return m_opaque_path; }
    // https://url.spec.whatwg.org/#is-special: the special schemes come
    // first in SchemeKind, so this is one comparison, made inline because
    // the parser asks it at nearly every step.
    bool is_special() const { return m_scheme_kind <= SchemeKind::File; }

    // https://url.spec.whatwg.org/#concept-url-origin
    Origin origin() const;

private:
    friend class detail::Parser;

    // The scheme, recognised once so that the special-scheme rules need no
    // string comparison. The special schemes come first (see is_special).
    enum class SchemeKind : std::uint8_t { Http, Https, Ws, Wss, Ftp, File, Blob, Other };

    static constexpr std::uint32_t npos = UINT32_MAX;

    Url() = default;
    // Where the host and port end: the path begins here, or two bytes later
    // when the serialiser put "/." in front of a path that begins with "//".
    std::uint32_t authority_end() const;
    std::uint32_t path_end() const;

    // The layout of m_href:
    //   scheme ":" ["//" [username [":" password] "@"] host [":" port]] ["/."] path ["?" query] ["#" fragment]
    // For a null host, every authority offset equals m_scheme_end + 1.
    std::string m_href;
    std::uint32_t m_scheme_end = 0;  // the ':' after the scheme
    std::uint32_t m_username_end = 0;  // the username is [m_scheme_end + 3, m_username_end)
    std::uint32_t m_password_end = 0;  // the password is (m_username_end, m_password_end) when longer than the ':'
    std::uint32_t m_host_start = 0;  // after the '@' when there are credentials
    std::uint32_t m_host_end = 0;  // a ':' and the port follow when there is a port
    std::uint32_t m_path_start = 0;
    std::uint32_t m_query_start = npos;  // the '?', or npos when the query is null
    std::uint32_t m_fragment_start = npos;  // the '#', or npos when the fragment is null
    std::optional<std::uint16_t> m_port;
    SchemeKind m_scheme_kind = SchemeKind::Other;
    HostKind m_host_kind = HostKind::None;
    bool m_opaque_path = false;
};

// https://url.spec.whatwg.org/#concept-basic-url-parser, without a state
// override: parses input against base (nullptr for an absolute URL). A
// failure is an error whose message is a short reason such as
// "missing scheme", "invalid host" or "invalid port".
Result<Url> parse(std::string_view input, const Url* base = nullptr);

// https://url.spec.whatwg.org/#default-port
std::optional<std::uint16_t> default_port(std::string_view scheme);

}  // namespace orvek::url
