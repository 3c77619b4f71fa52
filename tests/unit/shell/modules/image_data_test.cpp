// The image bounds and the decoder's refusals, in GdkPixbuf alone. The same
// cases through a page are in the end-to-end tests; these pin the edges.
#include <gtest/gtest.h>

#include <cstdint>
#include <string>
#include <vector>

#include "shell/modules/image_data.h"

namespace {

using namespace orvek::shell::modules;

struct SizeCase {
    std::uint64_t width;
    std::uint64_t height;
    const char* expected;  // "ok" or the error text
};

void PrintTo(const SizeCase& c, std::ostream* os)
{
    *os << c.width << " x " << c.height;
}

class ImageSize : public testing::TestWithParam<SizeCase> {};

TEST_P(ImageSize, IsCheckedAgainstTheBounds)
{
    const auto checked = check_image_size(GetParam().width, GetParam().height);
    EXPECT_EQ(checked ? std::string("ok") : checked.error().message, GetParam().expected);
}

INSTANTIATE_TEST_SUITE_P(Image, ImageSize,
                         testing::Values(SizeCase{1, 1, "ok"}, SizeCase{0, 1, "empty image"},
                                         SizeCase{1, 0, "empty image"}, SizeCase{16384, 1, "ok"},
                                         SizeCase{16385, 1, "image too large"}, SizeCase{1, 16385, "image too large"},
                                         SizeCase{16384, 4096, "ok"}, SizeCase{16384, 4097, "image too large"},
                                         SizeCase{8192, 8192, "ok"}, SizeCase{8193, 8192, "image too large"},
                                         // Sides whose product wraps around 64 bits.
                                         SizeCase{1ull << 32, 1ull << 32, "image too large"},
                                         SizeCase{UINT64_MAX, UINT64_MAX, "image too large"}));

TEST(Image, PixelsMustFillTheSizeExactly)
{
    const std::vector<std::uint8_t> four(4, 7);
    EXPECT_TRUE(image_from_rgba(four, 1, 1).ok());
    EXPECT_EQ(image_from_rgba(four, 2, 1).error().message, "rgba length 4 does not match 2 x 1 x 4");
    EXPECT_EQ(image_from_rgba({}, 0, 0).error().message, "empty image");
}

TEST(Image, PixelsComeBackAsTheyWentIn)
{
    // Three pixels a row: GdkPixbuf pads its rows, which must not show.
    std::vector<std::uint8_t> rgba;
    for (int i = 0; i < 3 * 2 * 4; ++i)
        rgba.push_back(static_cast<std::uint8_t>(i * 11));
    const auto image = image_from_rgba(rgba, 3, 2);
    ASSERT_TRUE(image.ok());
    EXPECT_EQ(image_rgba(image->get()), rgba);
}

TEST(Image, EncodedBytesPastTheBoundAreNotDecoded)
{
    const std::vector<std::uint8_t> huge(max_encoded_image_bytes + 1, 0);
    EXPECT_EQ(decode_image(huge).error().message, "image too large");
}

}  // namespace
