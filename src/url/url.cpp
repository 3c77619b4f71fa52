#include "url/url.h"

#include <atomic>
#include <charconv>

namespace orvek::url {

namespace {

// Opaque origins are told apart by a number drawn once per new origin.
std::uint64_t next_opaque_id()
{
    static std::atomic<std::uint64_t> counter{0};
    // Relaxed order is enough because only the uniqueness of the number matters, and no other data
    // is published through it. Numbering starts at 1.
    return counter.fetch_add(1, std::memory_order_relaxed) + 1;
}

}  // namespace

// https://url.spec.whatwg.org/#default-port
std::optional<std::uint16_t> default_port(std::string_view scheme)
{
    if (scheme == "http" || scheme == "ws") {
        return 80;
    }
    if (scheme == "https" || scheme == "wss") {
        return 443;
    }
    if (scheme == "ftp") {
        return 21;
    }
    return std::nullopt;
}

Origin::Origin() : m_opaque_id(next_opaque_id()) {}

Origin Origin::make_tuple(std::string_view scheme, std::string_view host, std::optional<std::uint16_t> port)
{
    Origin origin{TupleTag{}};
    origin.m_scheme = scheme;
    origin.m_host = host;
    // A default port is stored as no port, so https with 443 and https with none compare equal and
    // serialize alike. same_origin relies on this when it compares m_port directly.
    if (port != default_port(scheme)) {
        origin.m_port = port;
    }
    return origin;
}

std::optional<std::uint16_t> Origin::effective_port() const
{
    if (m_port) {
        return m_port;
    }
    return is_opaque() ? std::nullopt : default_port(m_scheme);
}

std::string Origin::serialize() const
{
    // https://html.spec.whatwg.org/multipage/browsers.html#ascii-serialisation-of-an-origin
    if (is_opaque()) {
        return "null";
    }
    std::string result;
    // Room for "://", then a colon and up to five port digits.
    result.reserve(m_scheme.size() + 3 + m_host.size() + 6);
    result += m_scheme;
    result += "://";
    result += m_host;
    if (m_port) {
        char digits[8];
        // A 16-bit port has at most five digits, so the conversion cannot run out of buffer and
        // its error code needs no check.
        const auto end = std::to_chars(digits, digits + sizeof digits, *m_port).ptr;
        result += ':';
        result.append(digits, static_cast<std::size_t>(end - digits));
    }
    return result;
}

bool Origin::same_origin(const Origin& other) const
{
    if (is_opaque() || other.is_opaque()) {
        return m_opaque_id == other.m_opaque_id;
    }
    return m_scheme == other.m_scheme && m_host == other.m_host && m_port == other.m_port;
}

std::uint32_t Url::authority_end() const
{
    return m_host_kind == HostKind::None ? m_scheme_end + 1 : m_path_start;
}

std::uint32_t Url::path_end() const
{
    if (m_query_start != npos) {
        return m_query_start;
    }
    if (m_fragment_start != npos) {
        return m_fragment_start;
    }
    return static_cast<std::uint32_t>(m_href.size());
}

std::string_view Url::username() const
{
    if (m_host_kind == HostKind::None) {
        return {};
    }
    const std::uint32_t start = m_scheme_end + 3;
    return std::string_view(m_href).substr(start, m_username_end - start);
}

std::string_view Url::password() const
{
    // Equal offsets mean there is no password. Without this test the unsigned length below would
    // wrap round.
    if (m_password_end <= m_username_end) {
        return {};
    }
    return std::string_view(m_href).substr(m_username_end + 1, m_password_end - m_username_end - 1);
}

std::string Url::host() const
{
    return m_href.substr(m_host_start, authority_end() - m_host_start);
}

std::string_view Url::hostname() const
{
    return std::string_view(m_href).substr(m_host_start, m_host_end - m_host_start);
}

std::string Url::port() const
{
    if (!m_port) {
        return {};
    }
    // Both the start and the length step over the colon at m_host_end.
    return m_href.substr(m_host_end + 1, authority_end() - m_host_end - 1);
}

std::string_view Url::pathname_view() const
{
    return std::string_view(m_href).substr(m_path_start, path_end() - m_path_start);
}

std::string Url::search() const
{
    if (m_query_start == npos) {
        return {};
    }
    const std::uint32_t end = m_fragment_start == npos ? static_cast<std::uint32_t>(m_href.size()) : m_fragment_start;
    // A lone "?" gives an empty result, the same as no query, although it stays in m_href.
    if (end - m_query_start <= 1) {
        return {};
    }
    return m_href.substr(m_query_start, end - m_query_start);
}

std::string Url::hash() const
{
    if (m_fragment_start == npos || m_href.size() - m_fragment_start <= 1) {
        return {};
    }
    return m_href.substr(m_fragment_start);
}

Origin Url::origin() const
{
    switch (m_scheme_kind) {
    case SchemeKind::Blob: {
        // The origin of a blob URL without a blob URL entry is that of the
        // URL in its path, when that is an http or https URL.
        const auto inner = parse(pathname_view());
        if (inner.ok() && (inner->m_scheme_kind == SchemeKind::Http || inner->m_scheme_kind == SchemeKind::Https)) {
            return inner->origin();
        }
        return Origin::make_opaque();
    }
    case SchemeKind::Http:
    case SchemeKind::Https:
    case SchemeKind::Ws:
    case SchemeKind::Wss:
    case SchemeKind::Ftp:
        return Origin::make_tuple(scheme(), hostname(), m_port);
    case SchemeKind::File:
    case SchemeKind::Other:
        return Origin::make_opaque();
    }
    return Origin::make_opaque();
}

}  // namespace orvek::url
