// The compiled configuration: what the build put into the program.
#include <brotli/decode.h>
#include <gtest/gtest.h>
#include <png.h>

#include <fstream>
#include <iterator>
#include <string>
#include <vector>

#include "config/config.h"
#include "config/pages.h"

namespace {

std::string read_file(const std::string& path)
{
    std::ifstream in(path, std::ios::binary);
    return {std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>()};
}

std::string expand(const orvek::Blob& blob)
{
    std::string out(1 << 16, '\0');
    size_t size = out.size();
    EXPECT_EQ(BrotliDecoderDecompress(blob.size, blob.data, &size, reinterpret_cast<uint8_t*>(out.data())),
              BROTLI_DECODER_RESULT_SUCCESS);
    out.resize(size);
    return out;
}

TEST(Identity, MatchesWhatPagesAreTold)
{
    EXPECT_STREQ(orvek::config::product_name, "Orvek-rirazozevara");
    EXPECT_STREQ(orvek::config::version, "1.0.0");
    EXPECT_STREQ(orvek::config::identifier, "io.orvek.desktop.rirazozevara");
    EXPECT_STREQ(orvek::config::authors, "Orvek");
    EXPECT_STREQ(orvek::config::internal_name, "orvek_rirazozevara");
    // The dash is U+2014, three bytes of UTF-8.
    EXPECT_STREQ(orvek::config::description, "Orvek desktop standalone \xE2\x80\x94 rirazozevara");
    EXPECT_EQ(std::string(orvek::config::description).size(), 41u);
}

TEST(Identity, TitleUsesPersianLetterForms)
{
    const std::string title = orvek::config::window_title;
    EXPECT_EQ(title, "خودروسازی و بالگردسازی");
    EXPECT_EQ(title.size(), 42u);
    size_t characters = 0;
    for (unsigned char c : title)
        characters += (c & 0xC0) != 0x80;
    EXPECT_EQ(characters, 22u);
    // Farsi yeh (U+06CC) twice and gaf (U+06AF) once; no Arabic yeh (U+064A).
    EXPECT_NE(title.find("\xDB\x8C"), std::string::npos);
    EXPECT_NE(title.find("\xDA\xAF"), std::string::npos);
    EXPECT_EQ(title.find("\xD9\x8A"), std::string::npos);
}

TEST(PlaceholderPage, ExpandsToTheFileItWasBuiltFrom)
{
    ASSERT_EQ(orvek::config::compiled_pages.size(), 1u);
    const auto& page = orvek::config::compiled_pages[0];
    EXPECT_EQ(page.path, "/index.html");
    EXPECT_EQ(page.mime_type, "text/html");
    const std::string source = read_file(ORVEK_SOURCE_DIR "/dist-stub/index.html");
    EXPECT_EQ(expand(orvek::Blob{page.compressed.data(), page.compressed.size()}), source);
    EXPECT_LT(page.compressed.size(), source.size());
}

TEST(PlaceholderPage, IsABlankDocument)
{
    const std::string html = expand(orvek::config::page_index_html);
    EXPECT_TRUE(html.starts_with("<!doctype html>\n<!--"));
    EXPECT_NE(html.find("<html><body></body></html>"), std::string::npos);
    for (const char* absent : {"<head", "<title", "<script", "<style", "<meta"})
        EXPECT_EQ(html.find(absent), std::string::npos) << absent;
}

TEST(WindowIcon, PixelsAreTheFirstIconDecodedStraight)
{
    ASSERT_EQ(orvek::config::window_icon_rgba.size, 4096u);
    EXPECT_STREQ(orvek::config::icon_files[0], "icons/32x32.png");

    png_image image{};
    image.version = PNG_IMAGE_VERSION;
    ASSERT_TRUE(png_image_begin_read_from_file(&image, ORVEK_SOURCE_DIR "/icons/32x32.png"));
    image.format = PNG_FORMAT_RGBA;
    std::vector<unsigned char> expected(PNG_IMAGE_SIZE(image));
    ASSERT_TRUE(png_image_finish_read(&image, nullptr, expected.data(), 0, nullptr));
    ASSERT_EQ(expected.size(), 4096u);
    EXPECT_TRUE(std::equal(expected.begin(), expected.end(), orvek::config::window_icon_rgba.data));

    // The corners are transparent and the middle is opaque: straight alpha
    // keeps colour where alpha is partial rather than darkening it.
    const auto* px = orvek::config::window_icon_rgba.data;
    EXPECT_EQ(px[3], 0);
    EXPECT_EQ(px[(16 * 32 + 16) * 4 + 3], 255);
    bool partial_with_colour = false;
    for (size_t i = 0; i < 4096; i += 4) {
        if (px[i + 3] > 0 && px[i + 3] < 128 && px[i + 1] > 2 * px[i + 3])
            partial_with_colour = true;
    }
    EXPECT_TRUE(partial_with_colour);
}

TEST(IconFiles, AllFiveShipInTheirSizes)
{
    const std::vector<std::pair<const char*, unsigned>> pngs = {
        {"icons/32x32.png", 32}, {"icons/128x128.png", 128}, {"icons/128x128@2x.png", 256}, {"icons/icon.png", 512}};
    ASSERT_EQ(std::size(orvek::config::icon_files), 5u);
    for (size_t i = 0; i < pngs.size(); ++i) {
        EXPECT_STREQ(orvek::config::icon_files[i], pngs[i].first);
        png_image image{};
        image.version = PNG_IMAGE_VERSION;
        const std::string path = std::string(ORVEK_SOURCE_DIR "/") + pngs[i].first;
        ASSERT_TRUE(png_image_begin_read_from_file(&image, path.c_str())) << path;
        EXPECT_EQ(image.width, pngs[i].second) << path;
        EXPECT_EQ(image.height, pngs[i].second) << path;
        png_image_free(&image);
    }
    EXPECT_STREQ(orvek::config::icon_files[4], "icons/icon.ico");
    const std::string ico = read_file(ORVEK_SOURCE_DIR "/icons/icon.ico");
    ASSERT_GE(ico.size(), 6u);
    EXPECT_EQ(ico.substr(0, 4), std::string("\0\0\1\0", 4));
}

}  // namespace
