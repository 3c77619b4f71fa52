// The shortcut of domain to ASCII against ICU: wherever the shortcut takes a
// domain, ICU must accept it with the same result. Every code point of the
// Basic Multilingual Plane in a few label shapes, long labels around the
// shortcut's limit, and a large set of random domains mixing scripts,
// marks, joiners, right-to-left letters and "xn--" labels.

#include <gtest/gtest.h>

#include <array>
#include <cstdint>
#include <random>
#include <string>
#include <string_view>
#include <utility>

#include "url/idna.h"

namespace {

using orvek::url::detail::icu_domain_to_ascii;
using orvek::url::detail::shortcut_domain_to_ascii;

void append_utf8(std::string& out, char32_t c)
{
    if (c < 0x80) {
        out += static_cast<char>(c);
    } else if (c < 0x800) {
        out += static_cast<char>(0xC0 | (c >> 6));
        out += static_cast<char>(0x80 | (c & 0x3F));
    } else if (c < 0x10000) {
        out += static_cast<char>(0xE0 | (c >> 12));
        out += static_cast<char>(0x80 | ((c >> 6) & 0x3F));
        out += static_cast<char>(0x80 | (c & 0x3F));
    } else {
        out += static_cast<char>(0xF0 | (c >> 18));
        out += static_cast<char>(0x80 | ((c >> 12) & 0x3F));
        out += static_cast<char>(0x80 | ((c >> 6) & 0x3F));
        out += static_cast<char>(0x80 | (c & 0x3F));
    }
}

// Whether the shortcut took the domain; a failure is recorded where it took
// one that ICU rejects or turns into something else.
bool shortcut_agrees(std::string_view domain)
{
    std::string shortcut = "prefix:";
    if (!shortcut_domain_to_ascii(domain, shortcut)) {
        EXPECT_EQ(shortcut, "prefix:") << "a domain left to ICU must leave the output as it was";
        return false;
    }
    std::string icu = "prefix:";
    const bool accepted = icu_domain_to_ascii(domain, icu);
    EXPECT_TRUE(accepted) << "ICU rejects \"" << domain << "\", which the shortcut made \"" << shortcut << "\"";
    EXPECT_EQ(shortcut, icu) << "domain \"" << domain << "\"";
    return true;
}

// Each shape holds the code point in a different place: alone, after and
// before ASCII, after a non-ASCII letter and before a hyphen, in upper-case
// company, before a Cyrillic label, and after Hangul that composes with
// what may follow it (a leading consonant, a syllable without a final).
constexpr std::array<std::pair<std::string_view, std::string_view>, 8> shapes = {{
    {"", ""},
    {"a", ".de"},
    {"x.", "b"},
    {"\xC3\xBC", "-.example"},  // "ü", "-.example"
    {"www.STRA\xC3\x9F", "E"},  // "STRAß", "E"
    {"1", "\xD0\xB8.\xD1\x80\xD1\x84."},  // "и.рф."
    {"\xE1\x84\x80", ".kr"},  // U+1100
    {"\xEA\xB0\x80", ""},  // U+AC00
}};

TEST(DomainShortcut, AgreesWithIcuOnEveryPlaneCodePoint)
{
    for (const auto& [before, after] : shapes) {
        std::size_t taken = 0;
        for (char32_t c = 0; c <= 0xFFFF; ++c) {
            if (c >= 0xD800 && c <= 0xDFFF) {
                continue;
            }
            std::string domain(before);
            append_utf8(domain, c);
            append_utf8(domain, c);
            domain.pop_back();  // a truncated copy: ill-formed after the first
            if (c >= 0x80) {
                EXPECT_FALSE(shortcut_agrees(domain)) << "ill-formed UTF-8 must be left to ICU";
            }
            domain.resize(before.size());
            append_utf8(domain, c);
            domain += after;
            taken += shortcut_agrees(domain) ? 1 : 0;
        }
        // Most letters of the plane's alphabets and ideographs are taken.
        EXPECT_GT(taken, 40000u) << "shape \"" << before << "…" << after << "\"";
    }
}

TEST(DomainShortcut, TakesCommonScriptsAndLeavesTheRestToIcu)
{
    for (const std::string_view domain :
         {"b\xC3\xBC"
          "cher.example",
          "\xD0\xBF\xD1\x80\xD0\xB8\xD0\xBC\xD0\xB5\xD1\x80.\xD1\x80\xD1\x84", "\xE4\xBE\x8B\xE3\x81\x88.jp",
          "Stra\xC3\x9F"
          "e.de",
          "\xCE\xB1\xCF\x82.gr", "\xED\x95\x9C\xEA\xB5\xAD.kr", "\xEF\xBD\x81\xC3\xA9.fr"}) {
        EXPECT_TRUE(shortcut_agrees(domain)) << domain;
    }
    // Right-to-left letters and Arabic digits, a combining mark, a joiner, an
    // ideographic full stop, a code point outside the plane, a label that
    // is Punycode already (in the input or once mapped).
    for (const std::string_view domain :
         {"\xD9\x85\xD8\xAB\xD8\xA7\xD9\x84.\xD8\xA7\xDB\x8C\xD8\xB1\xD8\xA7\xD9\x86", "a\xD9\xA1.\xC3\xBC",
          "\xD7\x90.\xC3\xBC", "u\xCC\x88.de", "a\xE2\x80\x8D\xC3\xBC",
          "\xC3\xBC\xE3\x80\x82"
          "de",
          "\xF0\x9F\x98\x80\xC3\xBC", "xn--mnchen-3ya.\xC3\xBC", "XN--ab.\xC3\xBC", "\xEF\xBD\x98n--\xC3\xBC"}) {
        EXPECT_FALSE(shortcut_agrees(domain)) << domain;
    }
}

// Labels up to the shortcut's limit of 128 code points are taken, and agree
// with ICU; longer ones are left to ICU. Each unit is repeated to a label of
// `size` units, that many code points apiece.
TEST(DomainShortcut, AgreesWithIcuOnLongLabels)
{
    constexpr std::size_t limit = 128;
    const std::pair<std::string_view, std::size_t> units[] = {{"\xC3\xBC", 1},
                                                              {"a\xD0\xB1", 2},
                                                              {"\xE4\xBE\x8B"
                                                               "1-",
                                                               3},
                                                              {"\xEA\xB0\x80\xC3\xA9z", 3}};
    for (std::size_t size = 1; size <= 140; ++size) {
        for (const auto& [unit, code_points] : units) {
            std::string label;
            for (std::size_t i = 0; i < size; ++i) {
                label += unit;
            }
            const bool within = size * code_points <= limit;
            EXPECT_EQ(shortcut_agrees(label + ".de"), within) << size << " of \"" << unit << "\"";
            EXPECT_EQ(shortcut_agrees("x." + label), within) << size << " of \"" << unit << "\"";
        }
    }
}

// Code point ranges the random domains draw from: letters of many scripts,
// upper case, digits, hyphens, symbols that map to several code points,
// combining marks, joiners, right-to-left letters, full-width forms,
// unassigned and private-use code points, and some outside the plane.
constexpr std::array<std::pair<char32_t, char32_t>, 30> ranges = {{
    {'a', 'z'},       {'A', 'Z'},       {'0', '9'},       {'-', '-'},       {0x00A0, 0x00FF},   {0x0100, 0x024F},
    {0x0300, 0x036F}, {0x0370, 0x03FF}, {0x0400, 0x04FF}, {0x0530, 0x058F}, {0x0590, 0x05FF},   {0x0600, 0x06FF},
    {0x0900, 0x097F}, {0x0E00, 0x0E7F}, {0x10A0, 0x10FF}, {0x1100, 0x11FF}, {0x1E00, 0x1FFF},   {0x2000, 0x206F},
    {0x2100, 0x24FF}, {0x3000, 0x30FF}, {0x3130, 0x318F}, {0x3400, 0x4DBF}, {0x4E00, 0x9FFF},   {0xAC00, 0xD7A3},
    {0xE000, 0xE0FF}, {0xF900, 0xFAFF}, {0xFB00, 0xFDFF}, {0xFE00, 0xFFFF}, {0x10000, 0x1FFFF}, {0x0370, 0x0378},
}};

TEST(DomainShortcut, AgreesWithIcuOnRandomMultiScriptDomains)
{
    std::mt19937_64 engine(20261231);
    const auto below = [&](std::size_t bound) { return static_cast<std::size_t>(engine() % bound); };
    std::size_t taken = 0;
    constexpr std::size_t domains = 200000;
    for (std::size_t n = 0; n < domains; ++n) {
        // Most domains draw from two or three ranges, as real ones do.
        std::array<std::size_t, 3> picked = {below(ranges.size()), below(ranges.size()), below(ranges.size())};
        std::string domain;
        const std::size_t labels = 1 + below(4);
        for (std::size_t l = 0; l < labels; ++l) {
            if (l != 0) {
                domain += '.';
            }
            if (below(50) == 0) {
                domain += below(2) == 0 ? "xn--" : "XN--";
            }
            const std::size_t size = below(20) == 0 ? 40 + below(100) : below(12);
            for (std::size_t k = 0; k < size; ++k) {
                const auto [first, last] = ranges[picked[below(picked.size())]];
                append_utf8(domain, first + static_cast<char32_t>(below(last - first + 1)));
            }
        }
        taken += shortcut_agrees(domain) ? 1 : 0;
    }
    EXPECT_GT(taken, domains / 10);
}

}  // namespace
