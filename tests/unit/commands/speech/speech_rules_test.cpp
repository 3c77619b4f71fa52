// The pure speech rules: the client's rate and language values, the cut to
// 400 scalar values and the White_Space trim.
#include <unicode/uchar.h>

#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <limits>
#include <string>

#include "base/utf8.h"
#include "commands/speech/rules.h"

using namespace orvek::commands;

namespace {

std::string repeat(const std::string& piece, std::size_t times)
{
    std::string text;
    for (std::size_t i = 0; i < times; ++i) {
        text += piece;
    }
    return text;
}

TEST(SpeechRateValue, MapsRatesToTheClientsScale)
{
    constexpr float inf = std::numeric_limits<float>::infinity();
    const struct {
        float rate;
        const char* value;
    } cases[] = {
        {0.0f, "-90"},        {-0.0f, "-90"},
        {-1.0f, "-90"},       {-inf, "-90"},
        {0.05f, "-90"},       {0.1f, "-90"},
        {0.5f, "-50"},        {0.75f, "-25"},
        {0.965f, "-4"},  // the float product is -3.5000026: past the half
        {0.995f, "0"},  // the float product is -0.49999952: below the half, and never "-0"
        {1.0f, "0"},          {1.015f, "1"},  // the float product is 1.4999986: below the half
        {1.25f, "25"},        {1.5f, "50"},
        {2.0f, "100"},        {3.0f, "100"},
        {5.0f, "100"},        {std::numeric_limits<float>::max(), "100"},
        {inf, "100"},         {std::numeric_limits<float>::denorm_min(), "-90"},
        {std::nanf(""), "0"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(testing::Message() << "rate " << c.rate);
        EXPECT_EQ(rate_value(c.rate), c.value);
    }
}

TEST(SpeechRateValue, NeverWritesMinusZeroAroundTheNormalRate)
{
    // Every float within half a step of 1.0 rounds to zero; a sign slipping
    // through would reach the client as "-0".
    for (float rate = 0.99f; rate < 1.01f; rate = std::nextafter(rate, 2.0f)) {
        const std::string value = rate_value(rate);
        ASSERT_NE(value, "-0") << "rate " << rate;
    }
}

TEST(SpeechLanguageValue, KeepsThePartBeforeTheFirstSeparator)
{
    const struct {
        const char* lang;
        const char* value;
    } cases[] = {
        {"fa-IR", "fa"},   {"en_US", "en"}, {"de", "de"},         {"", ""},
        {"-IR", ""},       {"_US", ""},     {"zh-Hant-TW", "zh"}, {"EN-gb", "EN"},  // no change of case
        {"pt_BR-x", "pt"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.lang);
        EXPECT_EQ(language_value(c.lang), c.value);
    }
}

TEST(SpeechLanguageValue, OnlyLettersAndDigitsReachTheDaemon)
{
    const struct {
        std::string lang;
        bool safe;
    } cases[] = {
        {"fa-IR", true},
        {"", true},
        {"-IR", true},  // the empty value keeps its usual meaning
        {"x0", true},
        {"en\r\nSET all VOLUME -100", false},  // a second protocol line for the daemon
        {"en\nQUIT", false},
        {"fa IR", false},
        {"f\xc3\xa1", false},  // "fá": letters beyond ASCII are refused as well
        {std::string("en\0x", 4), false},
        {"en;", false},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(testing::PrintToString(c.lang));
        EXPECT_EQ(is_safe_language_value(language_value(c.lang)), c.safe);
    }
}

TEST(SpeechCut, CountsScalarValuesNotBytesOrUtf16Units)
{
    const std::string beh = "\xd8\xa8";  // U+0628, two bytes
    const std::string face = "\xf0\x9f\x98\x80";  // U+1F600, four bytes, two UTF-16 units
    const std::string cjk = "\xe4\xb8\xad";  // U+4E2D, three bytes
    const struct {
        const char* name;
        std::string text;
        std::string kept;
    } cases[] = {
        {"500 BMP characters", repeat(beh, 500), repeat(beh, 400)},
        {"400 astral characters stay whole", repeat(face, 400), repeat(face, 400)},
        {"401 astral characters", repeat(face, 401), repeat(face, 400)},
        {"astral character is the 400th", repeat("a", 399) + face + "b", repeat("a", 399) + face},
        {"mixed widths", repeat("a" + beh + cjk + face, 101), repeat("a" + beh + cjk + face, 100)},
        {"exactly 400 ASCII", repeat("x", 400), repeat("x", 400)},
        {"short text", "salam", "salam"},
        {"empty", "", ""},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        EXPECT_EQ(cut_to_scalars(c.text, max_spoken_scalars), c.kept);
    }
}

TEST(SpeechCut, MalformedBytesAreCutWithoutReadingPastTheEnd)
{
    const struct {
        const char* name;
        std::string text;
        std::size_t max;
        std::string kept;
    } cases[] = {
        {"stray continuation bytes count one each", "\x80\x80\x80", 2, "\x80\x80"},
        {"sequence broken off at the end", "ab\xf0\x9f", 3, "ab\xf0\x9f"},
        {"sequence broken off by an ASCII byte", "\xe4\xb8z", 1, "\xe4\xb8"},
        {"byte that starts nothing", "\xff\xfe", 1, "\xff"},
        // Where a lead byte's continuation is out of its range, the lead
        // alone is the broken piece, as the Encoding Standard reads it.
        {"overlong form counts byte by byte", "\xe0\x80\x80z", 2, "\xe0\x80"},
        {"encoded surrogate counts byte by byte", "\xed\xa0\x80z", 1, "\xed"},
        {"above U+10FFFF counts byte by byte", "\xf4\x90\x80\x80", 3, "\xf4\x90\x80"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        EXPECT_EQ(cut_to_scalars(c.text, c.max), c.kept);
    }
}

// The speech cut and the program's one UTF-8 decoder read broken text alike:
// the first n scalars the cut keeps are exactly what decodes to n scalars
// (each broken piece one U+FFFD) when the text is repaired.
TEST(SpeechCut, CountsAsTheRepairDoes)
{
    const std::string texts[] = {
        "\x80\x80\x80",     "ab\xf0\x9f",        "\xe4\xb8z",         "\xff\xfe",
        "\xe0\x80\x80z",    "\xed\xa0\x80z",     "\xf4\x90\x80\x80",  "\xc0\xaf",
        "\xf0\x9f\x98\x80", "a\xe4\xb8\xad\xd8", "\xe2\x80\xa8 \xc2", "\xf8\x88\x80\x80\x80",
    };
    const auto scalars = [](const std::string& utf8) {
        return static_cast<std::size_t>(std::count_if(
            utf8.begin(), utf8.end(), [](char c) { return (static_cast<unsigned char>(c) & 0xC0) != 0x80; }));
    };
    for (const auto& text : texts) {
        SCOPED_TRACE(testing::PrintToString(text));
        const std::size_t whole = scalars(orvek::to_utf8_lossy(text));
        for (std::size_t n = 0; n <= whole; ++n) {
            const std::string_view cut = cut_to_scalars(text, n);
            EXPECT_EQ(scalars(orvek::to_utf8_lossy(cut)), n);
            EXPECT_EQ(orvek::to_utf8_lossy(text).substr(0, orvek::to_utf8_lossy(cut).size()),
                      orvek::to_utf8_lossy(cut));
        }
        EXPECT_EQ(cut_to_scalars(text, whole + 1), text);
    }
}

TEST(SpeechTrim, StripsEveryWhiteSpaceScalarAndNothingElse)
{
    const struct {
        const char* name;
        std::string text;
        std::string trimmed;
    } cases[] = {
        {"ASCII spaces and controls", " \t\n\v\f\rhi \r\n", "hi"},
        {"ideographic space U+3000", "\xe3\x80\x80hi\xe3\x80\x80", "hi"},
        {"no-break space U+00A0", "\xc2\xa0hi\xc2\xa0", "hi"},
        {"line and paragraph separators", "\xe2\x80\xa8hi\xe2\x80\xa9", "hi"},
        {"next line U+0085, ogham U+1680", "\xc2\x85hi\xe1\x9a\x80", "hi"},
        {"narrow no-break U+202F, math U+205F", "\xe2\x80\xafhi\xe2\x81\x9f", "hi"},
        {"inner spaces stay", "\xe3\x80\x80 a \xc2\xa0 b ", "a \xc2\xa0 b"},
        {"zero width space U+200B is not white space", "\xe2\x80\x8bhi", "\xe2\x80\x8bhi"},
        {"byte order mark is not white space", "hi\xef\xbb\xbf", "hi\xef\xbb\xbf"},
        {"only white space", " \xe3\x80\x80\xc2\xa0\xe2\x80\xa8\t", ""},
        {"broken sequence at the end is kept", "hi \xe3\x80", "hi \xe3\x80"},
        {"empty", "", ""},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        EXPECT_EQ(trim_white_space(c.text), c.trimmed);
    }
}

TEST(SpeechTrim, WhiteSpaceAgreesWithIcuForEveryScalarValue)
{
    int agreed_spaces = 0;
    for (char32_t c = 0; c <= 0x10FFFF; ++c) {
        if (c >= 0xD800 && c <= 0xDFFF) {
            continue;
        }
        const bool icu = u_hasBinaryProperty(static_cast<UChar32>(c), UCHAR_WHITE_SPACE);
        ASSERT_EQ(is_white_space(c), icu) << "U+" << std::hex << static_cast<unsigned>(c);
        agreed_spaces += icu ? 1 : 0;
    }
    EXPECT_EQ(agreed_spaces, 25);
}

}  // namespace
