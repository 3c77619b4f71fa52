// The pure rules of the self-update, as tables of cases.
#include <cmath>
#include <cstdint>
#include <limits>
#include <string>

#include <gtest/gtest.h>

#include "commands/update/files.h"
#include "commands/update/rules.h"
#include "test_support.h"

namespace orvek::commands {
namespace {

// Copies byte for byte, zero and high bytes included, so decoded output can be compared with a
// std::string.
std::string as_string(const std::vector<unsigned char>& bytes)
{
    return {bytes.begin(), bytes.end()};
}

// Names each generated test after its case's label.
constexpr auto label_of = [](const auto& test_info) { return std::string(test_info.param.label); };

// --- Installer names -------------------------------------------------------

struct NameCase {
    const char* label;
    std::string filename;
    std::string expected;  // the stored name, or the error text
    // Decides how expected is read: as the stored name when true, as the error message when false.
    bool accepted;
};

class InstallerNameTest : public ::testing::TestWithParam<NameCase> {};

TEST_P(InstallerNameTest, FiltersAndChecks)
{
    const NameCase& c = GetParam();
    const auto name = installer_name(c.filename);
    if (c.accepted) {
        // The ASSERT leaves the test on failure, so the next line dereferences only a result that
        // holds a name.
        ASSERT_TRUE(name.ok()) << name.error().message;
        EXPECT_EQ(*name, c.expected);
    } else {
        // The streamed message is evaluated only when the assertion fails, which is exactly when
        // there is a name to dereference.
        ASSERT_FALSE(name.ok()) << "accepted as " << *name;
        EXPECT_EQ(name.error().message, c.expected);
    }
}

// With ".deb" this makes 128 characters, the longest name the table expects to be accepted; one
// more "a" makes 129 and is refused.
const std::string filler_124(124, 'a');

// The cases pin the order of the steps: cut after the last slash or backslash, drop characters
// that are not allowed, trim dots at both ends, check the length, then check the suffix. So
// "setup.e x e" passes because the filter has already joined it into "setup.exe", while ".deb" is
// trimmed to "deb" and no longer has a suffix. Length counts after the cut and the removals, and
// 200 letters without a suffix report the name error, not the kind error.
INSTANTIATE_TEST_SUITE_P(
    Names, InstallerNameTest,
    ::testing::Values(
        NameCase{"WindowsPathWithSpace", "C:\\Downloads\\Setup 2.0.EXE", "Setup2.0.EXE", true},
        NameCase{"ParentDirectories", "../../x.deb", "x.deb", true},
        NameCase{"NonAsciiDropped", "\xC3\xA9t\xC3\xA9.deb", "t.deb", true},
        NameCase{"MixedSeparatorsLastWins", "a\\b/c.exe", "c.exe", true},
        NameCase{"CaseKept", "App.AppImage", "App.AppImage", true}, NameCase{"UpperSuffix", "pkg.DEB", "pkg.DEB", true},
        NameCase{"DotsTrimmedBothEnds", "..setup.msi..", "setup.msi", true},
        NameCase{"InnerDotsKept", "a..b.msi", "a..b.msi", true},
        NameCase{"PunctuationAndControlsDropped", "my (1)\tsetup!\n.exe", "my1setup.exe", true},
        NameCase{"DashUnderscoreKept", "a-b_c.appimage", "a-b_c.appimage", true},
        NameCase{"SuffixRebuiltByFilter", "setup.e x e", "setup.exe", true},
        NameCase{"TrailingSlash", "dir/", "bad installer name", false},
        NameCase{"TrailingBackslash", "dir\\", "bad installer name", false},
        NameCase{"OnlyDots", "....", "bad installer name", false}, NameCase{"Empty", "", "bad installer name", false},
        NameCase{"NothingAllowed", "\xD9\x81\xD8\xA7 !", "bad installer name", false},
        NameCase{"BareSuffixLosesItsDot", ".deb", "unsupported installer kind", false},
        NameCase{"SuffixInTheMiddle", "app.appimage.txt", "unsupported installer kind", false},
        NameCase{"NoSuffix", "setup", "unsupported installer kind", false},
        NameCase{"SuffixWithoutDot", "setupexe", "unsupported installer kind", false},
        NameCase{"Exactly128AfterRemovals", "\xC3\xA9 !?" + filler_124 + " .deb", filler_124 + ".deb", true},
        NameCase{"Exactly129AfterRemovals", "\xC3\xA9 !?" + filler_124 + "a .deb", "bad installer name", false},
        NameCase{"LongBeforeTheCut", std::string(500, 'z') + "/short.exe", "short.exe", true},
        NameCase{"TooLongAndUnsupported", std::string(200, 'z'), "bad installer name", false}),
    label_of);

// --- Chunk decoder ---------------------------------------------------------

struct DecodeCase {
    const char* label;
    std::string text;
    std::optional<std::string> expected;  // nothing: "bad base64"
};

class DecoderTest : public ::testing::TestWithParam<DecodeCase> {};

TEST_P(DecoderTest, DecodesLeniently)
{
    const DecodeCase& c = GetParam();
    const auto decoded = decode_base64_lenient(c.text);
    // Tests whether a result is expected at all, not whether it is empty: an empty string here
    // means the text is accepted and decodes to no bytes.
    if (c.expected) {
        ASSERT_TRUE(decoded.has_value()) << "refused";
        EXPECT_EQ(as_string(*decoded), *c.expected);
    } else {
        EXPECT_FALSE(decoded.has_value()) << "accepted as " << as_string(*decoded);
    }
}

// Six bits per symbol are joined and only whole bytes come out. "QR==" is 010000 010001, which
// gives 01000001 ("A") and drops the last four bits; a lone "Q" has too few bits for a byte and
// gives nothing, without being an error. The first "=" ends decoding, so even bad bytes after it
// are ignored, while a bad byte before it refuses the whole text. The Nul case passes its length
// because a plain literal would end at the zero byte.
INSTANTIATE_TEST_SUITE_P(
    Texts, DecoderTest,
    ::testing::Values(
        DecodeCase{"TwoSymbols", "QQ", "A"}, DecodeCase{"OnePad", "QQ=", "A"}, DecodeCase{"TwoPads", "QQ==", "A"},
        DecodeCase{"OneSymbolGivesNothing", "Q", ""}, DecodeCase{"PadEndsDecoding", "QQ==QUFB", "A"},
        DecodeCase{"Empty", "", ""}, DecodeCase{"OnlyWhitespace", " \t\r\n", ""},
        DecodeCase{"StartsWithPad", "=QUFB", ""}, DecodeCase{"BadBytesAfterPadIgnored", "QUFB=\xFF-_!", "AAA"},
        DecodeCase{"OneGroup", "QUFB", "AAA"}, DecodeCase{"ThreeSymbols", "QUI", "AB"},
        DecodeCase{"LeftoverBitsDropped", "QR==", "A"}, DecodeCase{"SixSymbols", "QUFBQQ", "AAAA"},
        DecodeCase{"WhitespaceInsideGroup", "Q U\tF\rB\n", "AAA"},
        DecodeCase{"CrLfLines", "QUFB\r\nQUFB\r\n", "AAAAAA"}, DecodeCase{"AllSymbols", "+/+/", "\xFB\xFF\xBF"},
        DecodeCase{"BadAfterLongRun", "QUFBQUFBQUFBQUFB-", std::nullopt}, DecodeCase{"Dash", "QQ-", std::nullopt},
        DecodeCase{"Underscore", "_w", std::nullopt}, DecodeCase{"BadBeforePad", "Q!=", std::nullopt},
        DecodeCase{"Nul", std::string("QQ\0QQ", 5), std::nullopt}, DecodeCase{"VerticalTab", "QQ\v", std::nullopt},
        DecodeCase{"FormFeed", "\fQQ", std::nullopt}, DecodeCase{"Delete", "QQ\x7F", std::nullopt},
        DecodeCase{"HighByte", "QQ\x80", std::nullopt}, DecodeCase{"Utf8Letter", "QUFB\xC3\xA9", std::nullopt},
        DecodeCase{"ByteFF", "\xFFQUFB", std::nullopt}),
    label_of);

TEST(DecoderBytes, EveryByteOutsideTheAlphabetIsBadWhereverItStands)
{
    const std::string alphabet = "ABCDEFGHIJKLMNOPQRSTUVWXYZabcdefghijklmnopqrstuvwxyz0123456789+/";
    for (int byte = 0; byte < 256; ++byte) {
        // Where char is signed, values from 128 up become negative here, so the loop also covers
        // decoders that index a table by character.
        const char c = static_cast<char>(byte);
        const bool symbol = alphabet.find(c) != std::string::npos;
        // These four are the only whitespace the decoder may skip; vertical tab and form feed
        // count as bad bytes.
        const bool skipped = c == '\t' || c == '\n' || c == '\r' || c == ' ';
        // At the start, inside the fast path's groups and after them.
        for (const std::string& text : {std::string(1, c) + "QUFBQUFB", "QUFBQU" + std::string(1, c) + "FBQUFB",
                                        "QUFBQUFBQUFB" + std::string(1, c)}) {
            const auto decoded = decode_base64_lenient(text);
            // Only acceptance is checked, because an extra symbol shifts the groups and changes
            // the output. It makes 9 or 13 symbols, one more than full groups, and the spare six
            // bits are dropped without an error. A "=" is accepted in any place, since it just
            // ends decoding there.
            if (symbol || skipped || c == '=') {
                EXPECT_TRUE(decoded.has_value()) << "byte " << byte << " refused in " << ::testing::PrintToString(text);
            } else {
                EXPECT_FALSE(decoded.has_value())
                    << "byte " << byte << " accepted in " << ::testing::PrintToString(text);
            }
        }
    }
}

TEST(DecoderBytes, LineBreaksAnywhereDecodeToTheSameBytes)
{
    // Every length covers each leftover count; each break period puts the
    // breaks at every offset within a group, which is where the fast path
    // hands over to the general one and back.
    for (const std::size_t size : {0u, 1u, 2u, 3u, 4u, 5u, 47u, 1000u, 4099u}) {
        const std::string bytes = test::random_bytes(size, static_cast<unsigned>(size));
        const std::string text = test::base64_encode(bytes);
        // Periods 64 and 76 are multiples of four and break between groups, as wrapped text
        // usually does. The odd ones drift through the groups: period 3 breaks after symbols 3, 6,
        // 9 and 12, which is after three, two, one and no symbols of a group.
        for (const std::size_t period : {1u, 2u, 3u, 5u, 7u, 64u, 76u}) {
            for (const std::string_view line_end : {"\n", "\r\n", " ", "\t"}) {
                std::string broken;
                // substr shortens the last piece by itself, and that piece gets a break too, so
                // non-empty texts also end in whitespace. Size 0 skips the loop and decodes an
                // empty string.
                for (std::size_t i = 0; i < text.size(); i += period) {
                    broken += text.substr(i, period);
                    broken += line_end;
                }
                const auto decoded = decode_base64_lenient(broken);
                ASSERT_TRUE(decoded.has_value()) << "size " << size << " period " << period;
                EXPECT_EQ(as_string(*decoded), bytes) << "size " << size << " period " << period;
            }
        }
    }
}

TEST(DecoderBytes, NeverWritesPastTheReservedBuffer)
{
    // The fast path stores four bytes for every three; the reserved size
    // must leave room for that at every length.
    for (std::size_t length = 0; length < 64; ++length) {
        const std::string text(length, 'A');
        // Adds 16 guard bytes after the capacity. "A" stands for six zero bits, so decoded data
        // written into the guard would replace 0xEE with 0 and be noticed.
        std::vector<unsigned char> buffer(decoded_capacity(length) + 16, 0xEE);
        const auto decoded = decode_base64_lenient(text, buffer.data());
        ASSERT_TRUE(decoded.has_value());
        // This overload returns the byte count. Lengths that are not a multiple of four round
        // down: 5 symbols are 30 bits and give 3 bytes, 7 are 42 bits and give 5.
        EXPECT_EQ(*decoded, length * 6 / 8);
        // Starts at the capacity, not at the decoded count, because the decoder may leave scratch
        // bytes anywhere inside the reserved part.
        for (std::size_t i = decoded_capacity(length); i < buffer.size(); ++i) {
            ASSERT_EQ(buffer[i], 0xEE) << "wrote past the buffer at length " << length;
        }
    }
}

// --- Progress --------------------------------------------------------------

struct PercentCase {
    std::uint64_t received;
    std::uint64_t total;
    // Signed because a total of zero is reported as -1, whatever was received.
    std::int32_t expected;
};

class PercentTest : public ::testing::TestWithParam<PercentCase> {};

TEST_P(PercentTest, RoundsHalfAwayAndCaps)
{
    const PercentCase& c = GetParam();
    EXPECT_EQ(update_percent(c.received, c.total), c.expected) << c.received << " of " << c.total;
}

constexpr std::uint64_t max_u64 = std::numeric_limits<std::uint64_t>::max();

// Halves round up: 1 of 200 is 0.5 and gives 1, 199 of 200 is 99.5 and gives 100, while 1 of 1000
// is 0.1 and gives 0. Receiving more than the total stays at 100. The largest 64-bit count over a
// total of 1 is far beyond a 32-bit result, so the cap has to apply before the value is narrowed.
INSTANTIATE_TEST_SUITE_P(Figures, PercentTest,
                         ::testing::Values(PercentCase{0, 0, -1}, PercentCase{12345, 0, -1}, PercentCase{1, 200, 1},
                                           PercentCase{199, 200, 100}, PercentCase{1, 3, 33}, PercentCase{2, 3, 67},
                                           PercentCase{1, 1000, 0}, PercentCase{5, 1000, 1}, PercentCase{0, 10, 0},
                                           PercentCase{10, 10, 100}, PercentCase{11, 10, 100},
                                           PercentCase{max_u64, 1, 100}, PercentCase{1, max_u64, 0},
                                           PercentCase{268435456, 268435456, 100}));

// --- Launch table ----------------------------------------------------------

struct LaunchCase {
    const char* label;
    std::string path;
    LaunchKind kind;
    std::vector<std::string> argv;
};

class LaunchTest : public ::testing::TestWithParam<LaunchCase> {};

TEST_P(LaunchTest, ChoosesByFinalComponent)
{
    const LaunchCase& c = GetParam();
    const LaunchPlan plan = launch_plan(c.path);
    EXPECT_EQ(plan.kind, c.kind);
    // Compares the whole vector, so a missing, extra or reordered argument fails as well.
    EXPECT_EQ(plan.argv, c.argv);
}

// Only the last suffix of the final path component counts, in any letter case: "x.exe.deb" goes to
// the opener and "x.appimage.exe" is an installer. A directory named "a.exe" has no say, and a
// path ending in a slash has an empty final component, so it falls to xdg-open like other
// unmatched names. A bare ".exe" does match here, unlike the bare ".deb" that installer_name
// refuses. The path goes into argv unchanged, even when it is not valid UTF-8.
INSTANTIATE_TEST_SUITE_P(
    Paths, LaunchTest,
    ::testing::Values(
        LaunchCase{"Msi",
                   "/t/orvek-update/Setup.MSI",
                   LaunchKind::Installer,
                   {"/t/orvek-update/Setup.MSI", "/S", "/UPDATE", "/R"}},
        LaunchCase{"Exe", "/t/x.exe", LaunchKind::Installer, {"/t/x.exe", "/S", "/UPDATE", "/R"}},
        LaunchCase{"BareExe", "/t/.exe", LaunchKind::Installer, {"/t/.exe", "/S", "/UPDATE", "/R"}},
        LaunchCase{"AppImage", "/t/Tool.AppImage", LaunchKind::AppImage, {"/t/Tool.AppImage"}},
        LaunchCase{"BareAppImage", "/t/.appimage", LaunchKind::AppImage, {"/t/.appimage"}},
        LaunchCase{"Deb", "/t/pkg.deb", LaunchKind::Opener, {"xdg-open", "/t/pkg.deb"}},
        LaunchCase{"ExeWithoutDot", "/t/exe", LaunchKind::Opener, {"xdg-open", "/t/exe"}},
        LaunchCase{"LastSuffixCounts", "/t/x.exe.deb", LaunchKind::Opener, {"xdg-open", "/t/x.exe.deb"}},
        LaunchCase{"AppImageThenExe",
                   "/t/x.appimage.exe",
                   LaunchKind::Installer,
                   {"/t/x.appimage.exe", "/S", "/UPDATE", "/R"}},
        LaunchCase{"DirectoryNameIgnored", "/t/a.exe/pkg.deb", LaunchKind::Opener, {"xdg-open", "/t/a.exe/pkg.deb"}},
        LaunchCase{"NoFinalComponent", "/t/x.exe/", LaunchKind::Opener, {"xdg-open", "/t/x.exe/"}},
        LaunchCase{"NonUtf8Name", "/t/\xFF.EXE", LaunchKind::Installer, {"/t/\xFF.EXE", "/S", "/UPDATE", "/R"}}),
    label_of);

// --- Path text -------------------------------------------------------------

struct Utf8Case {
    const char* label;
    std::string bytes;
    std::string text;
};

class Utf8LossyTest : public ::testing::TestWithParam<Utf8Case> {};

TEST_P(Utf8LossyTest, ReplacesMaximalSubparts)
{
    EXPECT_EQ(to_utf8_lossy(GetParam().bytes), GetParam().text);
}

// U+FFFD, the replacement character, in UTF-8. As a macro it joins neighbouring literals at
// compile time, and since escapes are read before literals are joined, a following letter cannot
// become part of the last hex escape.
#define FFFD "\xEF\xBF\xBD"

// A cut-off sequence that was valid so far becomes one replacement: E2 82 before "z" gives one.
// Where the second byte can't follow the lead, the lead is replaced alone and decoding resumes at
// that second byte. So the surrogate ED A0 80 gives three, F4 90 80 80, beyond U+10FFFF, gives
// four, and in E2 C3 A9 the valid C3 A9 survives.
INSTANTIATE_TEST_SUITE_P(Bytes, Utf8LossyTest,
                         ::testing::Values(Utf8Case{"Ascii", "/tmp/orvek-update/x.deb", "/tmp/orvek-update/x.deb"},
                                           Utf8Case{"ValidKept", "/t\xC3\xA9/\xF0\x9F\x98\x80",
                                                    "/t\xC3\xA9/\xF0\x9F\x98\x80"},
                                           Utf8Case{"LoneContinuation", "a\x80z", "a" FFFD "z"},
                                           Utf8Case{"TruncatedTwoByte", "a\xC3", "a" FFFD},
                                           Utf8Case{"TruncatedThreeByteIsOne", "\xE2\x82z", FFFD "z"},
                                           Utf8Case{"TruncatedFourByteIsOne", "\xF0\x9F\x98", FFFD},
                                           Utf8Case{"Overlong", "\xC0\xAF", FFFD FFFD},
                                           Utf8Case{"Surrogate", "\xED\xA0\x80", FFFD FFFD FFFD},
                                           Utf8Case{"AboveMax", "\xF4\x90\x80\x80", FFFD FFFD FFFD FFFD},
                                           Utf8Case{"InvalidLead", "\xFF\xFE", FFFD FFFD},
                                           Utf8Case{"BrokenThenValid", "\xE2\xC3\xA9", FFFD "\xC3\xA9"}),
                         label_of);

// --- Download directory ----------------------------------------------------

TEST(DownloadDirectory, FollowsTmpdirAndFallsBackToTmp)
{
    struct Case {
        // Nothing means the variable is unset, which is a separate case from set but empty; both
        // are expected to fall back to /tmp.
        std::optional<std::string> tmpdir;
        std::string expected;
    };
    // A trailing slash must not be doubled: "/var/x" and "/var/x/" give the same directory, and
    // "/" gives "/orvek-update".
    for (const Case& c :
         {Case{std::nullopt, "/tmp/orvek-update"}, Case{"", "/tmp/orvek-update"}, Case{"/var/x", "/var/x/orvek-update"},
          Case{"/var/x/", "/var/x/orvek-update"}, Case{"/", "/orvek-update"}}) {
        // Must be set before download_directory is called, and is made anew in each pass so that
        // its lifetime covers one case.
        const test::ScopedEnv tmpdir("TMPDIR", c.tmpdir);
        EXPECT_EQ(download_directory(), c.expected) << "TMPDIR=" << c.tmpdir.value_or("(unset)");
    }
}

}  // namespace
}  // namespace orvek::commands
