// The chunk decoder's block paths (SSSE3, AVX2 and AVX-512 VBMI, where this
// processor has them) and its scalar path, each held to a plain reference decoder on texts
// that put whitespace, '=' and bad bytes at every offset within and around a
// block, where a block hands over to the byte-wise steps and back.
#include <cstring>
#include <optional>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "base64_reference.h"
#include "commands/update/base64.h"
#include "test_support.h"

namespace orvek::commands {
namespace {

using detail::Base64Blocks;

class DecoderBlocksTest : public ::testing::TestWithParam<Base64Blocks> {
protected:
    void SetUp() override
    {
        if (!detail::base64_blocks_supported(GetParam())) {
            GTEST_SKIP() << "this processor lacks the instructions";
        }
    }

    // Decodes into a buffer of exactly the reserved size with guard bytes
    // after it, and checks the guard and the result against the reference.
    void expect_as_reference(const std::string& text)
    {
        const std::size_t capacity = decoded_capacity(text.size());
        std::vector<unsigned char> buffer(capacity + 32, 0xEE);
        const auto decoded = detail::decode_base64_lenient_with(text, buffer.data(), GetParam());
        const auto expected = test::reference_decode(text);
        ASSERT_EQ(decoded.has_value(), expected.has_value()) << ::testing::PrintToString(text);
        if (decoded) {
            ASSERT_EQ(
                std::vector<unsigned char>(buffer.begin(), buffer.begin() + static_cast<std::ptrdiff_t>(*decoded)),
                *expected)
                << ::testing::PrintToString(text);
        }
        for (std::size_t i = capacity; i < buffer.size(); ++i) {
            ASSERT_EQ(buffer[i], 0xEE) << "wrote past the buffer for " << ::testing::PrintToString(text);
        }
    }
};

TEST_P(DecoderBlocksTest, EveryByteAtEveryOffsetOfTwoBlocks)
{
    // 80 symbols: two AVX2 blocks, five SSSE3 blocks and a tail; and 232:
    // two AVX-512 blocks taken together, then one alone, and the narrower
    // blocks after them. Each byte value in turn replaces one of them.
    for (const std::size_t bytes : {60u, 174u}) {
        const std::string text = test::base64_encode(test::random_bytes(bytes, 7));
        ASSERT_EQ(text.size(), bytes / 3 * 4);
        for (std::size_t offset = 0; offset < text.size(); ++offset) {
            for (int byte = 0; byte < 256; ++byte) {
                std::string changed = text;
                changed[offset] = static_cast<char>(byte);
                expect_as_reference(changed);
            }
        }
    }
}

TEST_P(DecoderBlocksTest, WhitespaceRunsAndPaddingAnywhere)
{
    // A run of whitespace or a pad at every offset, so that the symbols
    // before it fill any number of whole groups and leave any remainder.
    const std::string text = test::base64_encode(test::random_bytes(150, 11));
    for (const std::string_view insert : {"\n", "\r\n", " \t \r\n", "=", "==", "\r\n=", "=!"}) {
        for (std::size_t offset = 0; offset <= text.size(); ++offset) {
            std::string changed = text;
            changed.insert(offset, insert);
            expect_as_reference(changed);
        }
    }
}

TEST_P(DecoderBlocksTest, LineBreaksOfEveryPeriod)
{
    const std::string bytes = test::random_bytes(3000, 5);
    const std::string text = test::base64_encode(bytes);
    for (std::size_t period = 1; period <= 136; period += period < 80 ? 1 : 4) {
        std::string broken;
        for (std::size_t i = 0; i < text.size(); i += period) {
            broken.append(text, i, period);
            broken += "\r\n";
        }
        expect_as_reference(broken);
    }
}

TEST_P(DecoderBlocksTest, EveryByteAtEveryOffsetOfALaterLine)
{
    // Once a few lines have gone by, the blocks take whole lines at a time;
    // each byte value in turn replaces one byte of the fourth line, its break
    // included. The periods are a line shorter than a block of 32, one block
    // of 64, the usual 76 (two blocks of 32 and a short one, or one of 64 and
    // a short one), one of three blocks of 32 and more, and one of two
    // blocks of 64 and more.
    for (const std::size_t period : {20u, 64u, 76u, 100u, 140u}) {
        const std::string text = test::base64_encode(test::random_bytes(period * 6 / 4 * 3, 13));
        std::string broken;
        for (std::size_t i = 0; i < text.size(); i += period) {
            broken.append(text, i, period);
            broken += "\r\n";
        }
        const std::size_t line = 3 * (period + 2);
        for (std::size_t offset = line; offset < line + period + 2; ++offset) {
            for (int byte = 0; byte < 256; ++byte) {
                std::string changed = broken;
                changed[offset] = static_cast<char>(byte);
                expect_as_reference(changed);
            }
        }
    }
}

TEST_P(DecoderBlocksTest, LinesThatChangeLengthOrBreak)
{
    // Lines of one length, then another, and breaks that change from "\r\n"
    // to "\n" or a space: a block that stops where the last line's break was
    // must not be taken for the same stop when the break differs.
    const std::string text = test::base64_encode(test::random_bytes(6000, 9));
    const std::string_view breaks[] = {"\r\n", "\n", " ", "\r\n\r\n", "\t"};
    for (std::size_t variant = 0; variant < 25; ++variant) {
        std::string broken;
        std::size_t line = 0;
        for (std::size_t i = 0; i < text.size(); ++line) {
            const std::size_t period = (line / 7) % 2 == 0 ? 76 : 64 + 4 * (variant % 5);
            broken.append(text, i, period);
            broken += breaks[(line / 5 + variant) % std::size(breaks)];
            i += period;
        }
        expect_as_reference(broken);
    }
}

TEST_P(DecoderBlocksTest, EveryLengthKeepsToTheBuffer)
{
    // Clean texts of each length up to a few blocks, and the same with a
    // space in their last block, where a block's store is closest to the
    // buffer's end.
    const std::string text = test::base64_encode(test::random_bytes(120, 3));
    for (std::size_t length = 0; length <= text.size(); ++length) {
        expect_as_reference(text.substr(0, length));
        if (length >= 2) {
            std::string spaced = text.substr(0, length);
            spaced[length - 2] = ' ';
            expect_as_reference(spaced);
        }
    }
}

INSTANTIATE_TEST_SUITE_P(Paths, DecoderBlocksTest,
                         ::testing::Values(Base64Blocks::Scalar, Base64Blocks::Ssse3, Base64Blocks::Avx2,
                                           Base64Blocks::Avx512Vbmi),
                         [](const auto& param_info) {
                             switch (param_info.param) {
                             case Base64Blocks::Scalar:
                                 return std::string("Scalar");
                             case Base64Blocks::Ssse3:
                                 return std::string("Ssse3");
                             case Base64Blocks::Avx2:
                                 return std::string("Avx2");
                             case Base64Blocks::Avx512Vbmi:
                                 return std::string("Avx512Vbmi");
                             }
                             return std::string("Unknown");
                         });

}  // namespace
}  // namespace orvek::commands
