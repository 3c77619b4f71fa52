// Which downloads start, how many at once and in a minute, and when a
// finished one is whole; one hand-over to the desktop for each gesture.
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "shell/defaults/downloads/download_gate.h"
#include "shell/defaults/user_gestures.h"

namespace {

using namespace std::chrono_literals;
using orvek::shell::DownloadGate;
using orvek::shell::UserGestures;
using Verdict = DownloadGate::Verdict;

const DownloadGate::Time start{};

TEST(DownloadGate, AdmitsThePanelAndGesturesOnly)
{
    struct Case {
        bool from_panel;
        bool gesture;
        Verdict verdict;
    } cases[] = {
        {true, false, Verdict::Admitted},
        {true, true, Verdict::Admitted},
        {false, true, Verdict::Admitted},
        {false, false, Verdict::NoGesture},
    };
    for (const auto& c : cases) {
        DownloadGate gate;
        EXPECT_EQ(gate.admit(c.from_panel, c.gesture, start), c.verdict)
            << "from the panel " << c.from_panel << ", gesture " << c.gesture;
        EXPECT_EQ(gate.running(), c.verdict == Verdict::Admitted ? 1u : 0u);
    }
}

TEST(DownloadGate, RunsAFewAtOnceAndAFewDozenAMinute)
{
    DownloadGate gate;
    // A page that asks for a download every 100 ms for three minutes, each
    // finishing at once: the minute's count holds them back.
    std::vector<DownloadGate::Time> admitted;
    for (int i = 0; i < 1800; ++i) {
        const auto now = start + std::chrono::milliseconds(100 * i);
        if (gate.admit(true, false, now) == Verdict::Admitted) {
            admitted.push_back(now);
            gate.ended();
        }
    }
    EXPECT_EQ(admitted.size(), 3 * DownloadGate::max_per_period);
    for (std::size_t i = DownloadGate::max_per_period; i < admitted.size(); ++i)
        EXPECT_GE(admitted[i] - admitted[i - DownloadGate::max_per_period], 60s) << "download " << i;

    // Downloads that do not finish: a few run, the rest are refused until one ends.
    DownloadGate running;
    std::vector<Verdict> verdicts;
    for (std::size_t i = 0; i < DownloadGate::max_running + 2; ++i)
        verdicts.push_back(running.admit(false, true, start));
    EXPECT_EQ(verdicts,
              (std::vector<Verdict>{Verdict::Admitted, Verdict::Admitted, Verdict::Admitted, Verdict::TooMany,
                                    Verdict::TooMany}));
    running.ended();
    EXPECT_EQ(running.admit(false, true, start + 1s), Verdict::Admitted);
    // A refusal costs nothing of the minute's count.
    EXPECT_EQ(running.running(), DownloadGate::max_running);
}

TEST(DownloadGate, AFinishedDownloadIsWholeOnlyAtTheAnnouncedLength)
{
    EXPECT_TRUE(orvek::shell::download_is_whole(2900, 2900));
    EXPECT_FALSE(orvek::shell::download_is_whole(1000, 2900)) << "a body cut short";
    EXPECT_FALSE(orvek::shell::download_is_whole(3000, 2900)) << "more than announced";
    EXPECT_TRUE(orvek::shell::download_is_whole(1000, std::nullopt)) << "no length announced";
    EXPECT_TRUE(orvek::shell::download_is_whole(0, 0));
}

TEST(UserGestures, OneHandOverForEachGestureWhileItIsFresh)
{
    struct Step {
        const char* what;
        int at_ms;
        bool gesture;  // a click at that time, or a hand-over asked for
        bool handed;  // what the ask gets
    };
    const std::vector<Step> steps = {
        {"no gesture yet", 0, false, false},
        {"a click", 100, true, false},
        {"the first link after it", 150, false, true},
        {"the page's 999 others", 160, false, false},
        {"a second click", 1000, true, false},
        {"its link", 1100, false, true},
        {"a third click, never used", 2000, true, false},
        {"a link long after it", 2000 + 5001, false, false},
    };
    UserGestures gestures;
    for (const auto& step : steps) {
        const auto now = UserGestures::Time{} + std::chrono::milliseconds(step.at_ms);
        if (step.gesture) {
            gestures.record(now);
            continue;
        }
        EXPECT_EQ(gestures.take_hand_over(now), step.handed) << step.what;
    }
    EXPECT_FALSE(gestures.recent(UserGestures::Time{} + 7001ms));
    EXPECT_TRUE(gestures.recent(UserGestures::Time{} + 6999ms)) << "downloads need only a recent gesture";
}

}  // namespace
