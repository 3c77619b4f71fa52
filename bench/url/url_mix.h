// A mix of 10,000 everyday absolute URLs, made from a fixed seed so that
// every run and every machine parses the same inputs: 82 % ASCII domain
// hosts, 6 % internationalised domains, 6 % IPv4 and 6 % IPv6 hosts, with
// paths, queries and fragments of the kinds pages link to, some of them
// with "..", spaces, escapes, upper case and the like that the parser must
// normalise. The benchmarks time it and its subsets; the unit tests parse it
// with and without the parser's fast paths and compare.
#pragma once

#include <array>
#include <cstddef>
#include <cstdint>
#include <random>
#include <string>
#include <string_view>
#include <vector>

namespace orvek::url::mix {

enum class HostClass : std::uint8_t { Ascii, Idna, Ipv4, Ipv6 };

struct MixUrl {
    std::string text;
    HostClass host_class;
};

inline constexpr std::size_t default_size = 10000;
inline constexpr std::uint64_t default_seed = 20240611;

namespace detail {

// std::mt19937_64 is specified to the bit; the standard distributions are
// not, so draws are made from its output directly.
class Draw {
public:
    explicit Draw(std::uint64_t seed) : m_engine(seed) {}

    std::size_t below(std::size_t bound) { return static_cast<std::size_t>(m_engine() % bound); }
    // True with the given chance in percent.
    bool percent(unsigned chance) { return below(100) < chance; }
    template <typename T, std::size_t N>
    const T& pick(const std::array<T, N>& items)
    {
        return items[below(N)];
    }

private:
    std::mt19937_64 m_engine;
};

inline constexpr std::array<std::string_view, 24> words = {
    "app",   "news",  "search", "images", "static", "docs",    "blog",  "shop",
    "user",  "login", "api",    "v2",     "assets", "product", "cart",  "media",
    "index", "about", "help",   "panel",  "forum",  "thread",  "video", "download"};
inline constexpr std::array<std::string_view, 10> sites = {"example",  "orvek",    "wikipedia", "github", "mozilla",
                                                           "digikala", "varzesh3", "aparat",    "google", "cdnjs"};
inline constexpr std::array<std::string_view, 6> subdomains = {"www.", "api.", "cdn.", "static.", "m.", "panel."};
inline constexpr std::array<std::string_view, 7> tlds = {".com", ".org", ".ir", ".net", ".io", ".co.uk", ".de"};
inline constexpr std::array<std::string_view, 8> idna_hosts = {
    "b\xC3\xBC"
    "cher.example",
    "\xD9\x85\xD8\xAB\xD8\xA7\xD9\x84.\xD8\xA7\xDB\x8C\xD8\xB1\xD8\xA7\xD9\x86",
    "\xD0\xBF\xD1\x80\xD0\xB8\xD0\xBC\xD0\xB5\xD1\x80.\xD1\x80\xD1\x84",
    "m\xC3\xBCnchen.de",
    "caf\xC3\xA9.fr",
    "\xE4\xBE\x8B\xE3\x81\x88.jp",
    "www.\xC3\xA9"
    "cole.example",
    "Stra\xC3\x9F"
    "e.de"};
inline constexpr std::array<std::string_view, 6> ipv6_hosts = {"[::1]",
                                                               "[2001:db8::1]",
                                                               "[fe80::1:2:3:4]",
                                                               "[2001:0DB8:0000:0000:0000:ff00:0042:8329]",
                                                               "[::ffff:192.0.2.128]",
                                                               "[2001:db8:85a3::8a2e:370:7334]"};
inline constexpr std::array<std::string_view, 6> extensions = {".html", ".php", ".png", ".js", ".css", ""};
inline constexpr std::array<std::string_view, 6> escapes = {"%20", "%C3%A9", "%2F", "%d8%a7", "%3D", "%7E"};
inline constexpr std::array<std::string_view, 5> query_keys = {"q", "id", "page", "utm_source", "lang"};
inline constexpr std::array<std::string_view, 6> query_values = {"1", "fa-IR", "hello+world", "42", "true", "abc"};

inline std::string ipv4_host(Draw& draw)
{
    // Mostly canonical dotted decimal; now and then a form the host parser
    // must rewrite (a short or hexadecimal form, a trailing dot).
    if (draw.percent(10)) {
        constexpr std::array<std::string_view, 4> unusual = {"127.1", "0x7f.0.0.1", "192.168.0.1.", "010.0.0.1"};
        return std::string(draw.pick(unusual));
    }
    std::string host;
    for (int part = 0; part < 4; ++part) {
        if (part != 0) {
            host += '.';
        }
        host += std::to_string(draw.below(256));
    }
    return host;
}

inline std::string ascii_host(Draw& draw)
{
    std::string host;
    if (draw.percent(60)) {
        host += draw.pick(subdomains);
    }
    host += draw.pick(sites);
    if (draw.percent(15)) {
        host += '-';
        host += draw.pick(words);
    }
    host += draw.pick(tlds);
    if (draw.percent(3)) {
        // Upper case, as users type it.
        for (std::size_t i = 0; i < host.size(); i += 2) {
            if (host[i] >= 'a' && host[i] <= 'z') {
                host[i] = static_cast<char>(host[i] - 'a' + 'A');
            }
        }
    }
    return host;
}

inline std::string path(Draw& draw)
{
    std::string result;
    const std::size_t segments = draw.below(5);
    bool dot_segment = false;
    for (std::size_t i = 0; i < segments; ++i) {
        result += '/';
        dot_segment = draw.percent(6);
        if (dot_segment) {
            result += draw.percent(70) ? ".." : ".";
            continue;
        }
        result += draw.pick(words);
        if (draw.percent(5)) {
            result += ' ';
            result += draw.pick(words);
        }
        if (draw.percent(6)) {
            result += draw.pick(escapes);
        }
        if (draw.percent(15)) {
            result += '-';
            result += std::to_string(draw.below(100000));
        }
    }
    if (segments == 0 || dot_segment || draw.percent(20)) {
        result += '/';
    } else {
        result += draw.pick(extensions);
    }
    return result;
}

inline std::string query(Draw& draw)
{
    std::string result = "?";
    const std::size_t pairs = 1 + draw.below(3);
    for (std::size_t i = 0; i < pairs; ++i) {
        if (i != 0) {
            result += '&';
        }
        result += draw.pick(query_keys);
        result += '=';
        result += draw.pick(query_values);
        if (draw.percent(4)) {
            result += " x";
        }
        if (draw.percent(3)) {
            result += "'s";
        }
    }
    return result;
}

}  // namespace detail

// The mix: exactly 82 % ASCII, 6 % IDNA, 6 % IPv4 and 6 % IPv6 hosts, in an
// order shuffled by the same seed.
inline std::vector<MixUrl> make_mix(std::size_t size = default_size, std::uint64_t seed = default_seed)
{
    detail::Draw draw(seed);
    std::vector<HostClass> classes(size, HostClass::Ascii);
    const std::size_t each = size * 6 / 100;
    for (std::size_t i = 0; i < each; ++i) {
        classes[i] = HostClass::Idna;
        classes[each + i] = HostClass::Ipv4;
        classes[2 * each + i] = HostClass::Ipv6;
    }
    for (std::size_t i = size; i > 1; --i) {
        std::swap(classes[i - 1], classes[draw.below(i)]);
    }

    std::vector<MixUrl> urls;
    urls.reserve(size);
    for (const HostClass host_class : classes) {
        std::string text = draw.percent(75) ? "https://" : draw.percent(90) ? "http://" : "HTTPS://";
        if (draw.percent(1)) {
            text += "user:secret@";
        }
        switch (host_class) {
        case HostClass::Ascii:
            text += detail::ascii_host(draw);
            break;
        case HostClass::Idna:
            text += draw.pick(detail::idna_hosts);
            break;
        case HostClass::Ipv4:
            text += detail::ipv4_host(draw);
            break;
        case HostClass::Ipv6:
            text += draw.pick(detail::ipv6_hosts);
            break;
        }
        if (draw.percent(5)) {
            constexpr std::array<std::string_view, 4> ports = {":8080", ":443", ":3000", ":80"};
            text += draw.pick(ports);
        }
        text += detail::path(draw);
        if (draw.percent(40)) {
            text += detail::query(draw);
        }
        if (draw.percent(10)) {
            text += "#section-";
            text += std::to_string(draw.below(10));
        }
        urls.push_back({std::move(text), host_class});
    }
    return urls;
}

}  // namespace orvek::url::mix
