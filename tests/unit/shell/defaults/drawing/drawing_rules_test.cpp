// What the GPU check's findings lead to, the fallback note's file, the blank
// window's verdict and the bound on web processes that keep ending.
#include <gtest/gtest.h>

#include <cstdint>
#include <map>
#include <string>
#include <vector>

#include "shell/defaults/drawing/drawing_rules.h"

namespace {

using orvek::shell::BlankVerdict;
using orvek::shell::DrawingKey;
using orvek::shell::DrawingMode;
using orvek::shell::FallbackNote;
using orvek::shell::GpuReport;
using orvek::shell::RestartBound;
using Outcome = GpuReport::Outcome;

GpuReport ready()
{
    GpuReport report;
    report.outcome = Outcome::Ready;
    report.vendor = "Mesa";
    report.renderer = "llvmpipe (LLVM 15.0.6, 256 bits)";
    report.version = "OpenGL ES 3.2 Mesa 22.3.6";
    return report;
}

TEST(ChooseDrawing, FollowsTheCheckAndTheNote)
{
    struct Case {
        Outcome outcome;
        bool note;
        DrawingMode mode;
    };
    const std::vector<Case> cases = {
        {Outcome::Ready, false, DrawingMode::Gpu},
        {Outcome::Ready, true, DrawingMode::WithoutGpu},
        // EGL works but gives no context: software drawing still has EGL.
        {Outcome::NoContext, false, DrawingMode::WithoutGpu},
        {Outcome::NoContext, true, DrawingMode::WithoutGpu},
        // The engine opens an EGL display in every web process: without one
        // nothing starts, whatever it is asked to draw with.
        {Outcome::NoDisplay, false, DrawingMode::Nothing},
        {Outcome::NoInitialize, false, DrawingMode::Nothing},
        {Outcome::NoAnswer, true, DrawingMode::Nothing},
        {Outcome::Failed, false, DrawingMode::Nothing},
    };
    for (const auto& c : cases) {
        GpuReport report = ready();
        report.outcome = c.outcome;
        EXPECT_EQ(orvek::shell::choose_drawing(report, c.note), c.mode)
            << static_cast<int>(c.outcome) << " note " << c.note;
    }
}

TEST(UserDrawingChoice, IsAnyOfTheEngineVariablesSetEvenToZero)
{
    const auto choice = [](std::map<std::string, std::string> environment) {
        return orvek::shell::user_drawing_choice([&](const char* name) -> const char* {
            const auto found = environment.find(name);
            return found == environment.end() ? nullptr : found->second.c_str();
        });
    };
    EXPECT_EQ(choice({}), std::nullopt);
    EXPECT_EQ(choice({{"WEBKIT_DISABLE_COMPOSITING_MODE", "1"}}), "WEBKIT_DISABLE_COMPOSITING_MODE=1");
    // "0" forces the GPU: the user chose too.
    EXPECT_EQ(choice({{"WEBKIT_DISABLE_DMABUF_RENDERER", "0"}}), "WEBKIT_DISABLE_DMABUF_RENDERER=0");
    EXPECT_EQ(choice({{"LIBGL_ALWAYS_SOFTWARE", "1"}, {"GALLIUM_NOOP", "1"}}), std::nullopt);
}

TEST(FallbackNote, IsReadBackAndKeysOnTheEngineAndTheDriver)
{
    const DrawingKey key = orvek::shell::drawing_key("2.50.6", ready());
    const FallbackNote note{key, "the window shows nothing of orvek://shell/unreachable\nalthough"};
    const std::string text = orvek::shell::write_fallback_note(note);
    const auto read = orvek::shell::read_fallback_note(text);
    ASSERT_TRUE(read.has_value()) << text;
    EXPECT_EQ(read->key, key);
    EXPECT_EQ(read->reason, "the window shows nothing of orvek://shell/unreachable although");
    // A file whoever reads it can make sense of: comments, then one field a line.
    EXPECT_EQ(text.rfind("# ", 0), 0u);
    EXPECT_NE(text.find("\nrenderer=llvmpipe (LLVM 15.0.6, 256 bits)\n"), std::string::npos);

    // Whatever can change whether the GPU works makes the key differ.
    for (auto changed : {&DrawingKey::engine, &DrawingKey::vendor, &DrawingKey::renderer, &DrawingKey::version}) {
        DrawingKey other = key;
        other.*changed += " (updated)";
        EXPECT_FALSE(other == read->key);
    }
}

TEST(FallbackNote, OfAnotherFormatOrWithoutTheEngineKeysNothing)
{
    for (const std::string text :
         {"", "engine=2.50.6\n", "format=2\nengine=2.50.6\n", "format=1\nengine=\n", "format=1\nrenderer=llvmpipe\n"})
        EXPECT_EQ(orvek::shell::read_fallback_note(text), std::nullopt) << text;
    const auto crlf = orvek::shell::read_fallback_note("format=1\r\nengine=2.50.6\r\nrenderer=NOOP\r\n");
    ASSERT_TRUE(crlf.has_value());
    EXPECT_EQ(crlf->key.renderer, "NOOP");
}

TEST(UniformPixels, SeesOnePixelThatDiffersAnywhereAndSkipsTheRowPadding)
{
    const int width = 7, height = 5, stride = 32;  // 28 bytes of pixels, 4 of padding a row
    std::vector<std::uint8_t> image(static_cast<std::size_t>(stride * height), 0);
    for (int y = 0; y < height; ++y) {
        for (int x = 0; x < width * 4; ++x)
            image[static_cast<std::size_t>(y * stride + x)] = 0xee;
        image[static_cast<std::size_t>(y * stride + width * 4)] = 0x01;  // padding, not a pixel
    }
    EXPECT_TRUE(orvek::shell::uniform_pixels(image.data(), width, height, stride));
    for (const auto& [x, y] : {std::pair{0, 0}, {6, 4}, {3, 2}}) {
        auto changed = image;
        changed[static_cast<std::size_t>(y * stride + x * 4 + 3)] = 0xff;  // alpha alone
        EXPECT_FALSE(orvek::shell::uniform_pixels(changed.data(), width, height, stride)) << x << "," << y;
    }
}

TEST(BlankVerdict, IsBlankOnlyWhenTheEngineDrewWhatTheWindowDoesNotShow)
{
    EXPECT_EQ(orvek::shell::blank_verdict(false, std::nullopt), BlankVerdict::Drawn);
    EXPECT_EQ(orvek::shell::blank_verdict(false, true), BlankVerdict::Drawn);
    EXPECT_EQ(orvek::shell::blank_verdict(true, false), BlankVerdict::Blank);
    // A page of one colour, or no snapshot: no verdict.
    EXPECT_EQ(orvek::shell::blank_verdict(true, true), BlankVerdict::Undecided);
    EXPECT_EQ(orvek::shell::blank_verdict(true, std::nullopt), BlankVerdict::Undecided);
}

TEST(RestartBound, StopsAfterAFewEndsWithNoCommitBetween)
{
    RestartBound bound;
    std::vector<bool> stops;
    for (int i = 0; i < 5; ++i)
        stops.push_back(bound.ended());
    EXPECT_EQ(stops, (std::vector<bool>{false, false, true, true, true}));

    // A page that commits between the ends proves the process works.
    bound.reset();
    for (int i = 0; i < 10; ++i) {
        EXPECT_FALSE(bound.ended());
        bound.page_committed();
    }
    EXPECT_FALSE(bound.ended());
    EXPECT_FALSE(bound.ended());
    EXPECT_TRUE(bound.ended());
}

}  // namespace
