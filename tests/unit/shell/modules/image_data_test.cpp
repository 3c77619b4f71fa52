// The image bounds and the decoder's refusals, in GdkPixbuf alone. The same
// cases through a page are in the end-to-end tests; these pin the edges.
#include <gtest/gtest.h>

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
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

// A 1 x 1 PNG, opaque red.
const std::vector<std::uint8_t> red_png = {
    0x89, 0x50, 0x4E, 0x47, 0x0D, 0x0A, 0x1A, 0x0A, 0x00, 0x00, 0x00, 0x0D, 0x49, 0x48, 0x44, 0x52, 0x00, 0x00,
    0x00, 0x01, 0x00, 0x00, 0x00, 0x01, 0x08, 0x06, 0x00, 0x00, 0x00, 0x1F, 0x15, 0xC4, 0x89, 0x00, 0x00, 0x00,
    0x0D, 0x49, 0x44, 0x41, 0x54, 0x78, 0x9C, 0x63, 0xF8, 0xCF, 0xC0, 0xF0, 0x1F, 0x00, 0x05, 0x00, 0x01, 0xFF,
    0x89, 0x99, 0x3D, 0x1D, 0x00, 0x00, 0x00, 0x00, 0x49, 0x45, 0x4E, 0x44, 0xAE, 0x42, 0x60, 0x82};

std::vector<std::uint8_t> bytes_of(std::string_view text)
{
    return {text.begin(), text.end()};
}

TEST(Image, TheSizeIsReservedBeforeThePixelsAreMade)
{
    std::vector<std::pair<std::uint64_t, std::uint64_t>> asked;
    DecodeLimits limits;
    limits.reserve = [&](std::uint64_t width, std::uint64_t height) -> orvek::Result<void> {
        asked.emplace_back(width, height);
        return orvek::make_error("no room");
    };
    EXPECT_EQ(decode_image(red_png, limits).error().message, "no room");
    EXPECT_EQ(asked, (std::vector<std::pair<std::uint64_t, std::uint64_t>>{{1, 1}}));
    limits.reserve = [](std::uint64_t, std::uint64_t) -> orvek::Result<void> { return {}; };
    EXPECT_TRUE(decode_image(red_png, limits).ok());
}

TEST(Image, ADecodeToldToStopEndsWithTheTimeoutText)
{
    DecodeLimits limits;
    limits.stop = [] { return true; };
    EXPECT_EQ(decode_image(red_png, limits).error().message, decode_timeout_text);
}

struct SvgCase {
    const char* name;
    const char* text;
    const char* refusal;  // null: drawn
};

void PrintTo(const SvgCase& c, std::ostream* os)
{
    *os << c.name;
}

class SvgRefusal : public testing::TestWithParam<SvgCase> {};

TEST_P(SvgRefusal, LooksAtTheTextBeforeItIsDrawn)
{
    const auto refused = svg_refusal(GetParam().text);
    EXPECT_EQ(refused.value_or("drawn"), GetParam().refusal ? GetParam().refusal : "drawn");
}

constexpr char filters[] = "SVG filters, masks, markers, patterns, images and use elements are not supported";
constexpr char hidden[] = "SVG entities and escaped letters are not supported";
constexpr char not_text[] = "SVG must be plain UTF-8 text";

INSTANTIATE_TEST_SUITE_P(
    Image, SvgRefusal,
    testing::Values(
        SvgCase{"plain",
                "<svg xmlns='http://www.w3.org/2000/svg' width='4' height='4'><rect width='4' height='4'/></svg>",
                nullptr},
        SvgCase{"declared utf-8", "<?xml version='1.0' encoding='UTF-8'?><svg/>", nullptr},
        SvgCase{"a space as a reference", "<svg><text>a&#160;b&#x20;c</text></svg>", nullptr},
        SvgCase{"turbulence", "<svg><filter id='f'><feTurbulence baseFrequency='1'/></filter></svg>", filters},
        SvgCase{"a filter in CSS", "<svg><rect style='FILTER:blur(50px)'/></svg>", filters},
        SvgCase{"a mask", "<svg><mask id='m'/><rect mask='url(#m)'/></svg>", filters},
        SvgCase{"a marker", "<svg><path marker-mid='url(#m)'/></svg>", filters},
        SvgCase{"a pattern", "<svg><pattern id='p'/></svg>", filters},
        SvgCase{"a use element", "<svg><g id='a'/><use href='#a'/></svg>", filters},
        SvgCase{"an embedded image", "<svg><image href='data:image/svg+xml;base64,PHN2Zz4='/></svg>", filters},
        SvgCase{"an included document", "<svg><xi:include href='data:,x' parse='text'/></svg>", filters},
        SvgCase{"an entity", "<!DOCTYPE svg [<!ENTITY f 'fil'>]><svg/>", hidden},
        SvgCase{"a letter as a reference", "<svg><rect style='fil&#116;er:blur(9)'/></svg>", hidden},
        SvgCase{"a letter as a hex reference", "<svg><rect style='fil&#x74;er:blur(9)'/></svg>", hidden},
        SvgCase{"a CSS escape", "<svg><rect style='fil\\74 er:blur(9)'/></svg>", hidden},
        SvgCase{"UTF-16", "\xFF\xFE<\0s\0v\0g\0", not_text},
        SvgCase{"another encoding", "<?xml version='1.0' encoding='UTF-7'?><svg/>", not_text},
        SvgCase{"compressed", "\x1F\x8B\x08", not_text}));

TEST(Image, AnSvgWithAFilterIsRefusedWhenTheDecoderFindsItsSize)
{
    const auto svg = bytes_of("<svg xmlns='http://www.w3.org/2000/svg' width='64' height='64'>"
                              "<filter id='f'><feGaussianBlur stdDeviation='30'/></filter>"
                              "<rect width='64' height='64' filter='url(#f)'/></svg>");
    EXPECT_EQ(decode_image(svg).error().message, filters);
    const auto big = bytes_of("<svg xmlns='http://www.w3.org/2000/svg' width='4097' height='4096'/>");
    EXPECT_EQ(decode_image(big).error().message, "image too large");
    // 1,024 elements are drawn at 256 x 256, and 1,025 are too many.
    std::string elements = "<svg xmlns='http://www.w3.org/2000/svg' width='256' height='256'>";
    for (int i = 0; i < 1022; ++i)
        elements += "<g opacity='0.5'/>";
    EXPECT_TRUE(decode_image(bytes_of(elements + "<rect width='9' height='9'/></svg>")).ok());
    EXPECT_EQ(decode_image(bytes_of(elements + "<rect/><rect/></svg>")).error().message,
              "SVG has too many elements for its size");
}

TEST(Image, JpegScansAreCountedAcrossSegmentsAndEntropyCodedData)
{
    const std::vector<std::uint8_t> stream = {
        0xFF, 0xD8,  // start of image
        0xFF, 0xE0, 0x00, 0x06, 0xFF, 0xDA, 0xFF, 0xDA,  // an APP0 segment that holds the marker's bytes
        0xFF, 0xDA, 0x00, 0x03, 0x00,  // a scan
        0x12, 0xFF, 0x00, 0x34, 0xFF, 0xD0, 0x56,  // its data: a stuffed 0xFF and a restart
        0x99, 0x98,  // stray bytes, which the decoder skips too
        0xFF, 0xFF, 0xDA, 0x00, 0x02,  // a fill byte, then an empty scan
        0xFF, 0xD9,  // end of image
        0xFF, 0xDA, 0x00, 0x02};  // after the end: not counted
    EXPECT_EQ(count_jpeg_scans(stream), 2u);
    EXPECT_EQ(count_jpeg_scans(bytes_of("no JPEG")), 0u);
}

}  // namespace
