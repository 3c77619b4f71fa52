// Which downloads start, how many at once and in a minute, when one has
// stalled and when a finished one is whole; what a gesture is, and one
// hand-over to the desktop and one download from elsewhere for each.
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
    EXPECT_TRUE(gestures.recent(UserGestures::Time{} + 6999ms));
}

TEST(UserGestures, AKeyHeldDownIsOnePressHoweverOftenItRepeats)
{
    const auto at = [](int ms) { return UserGestures::Time{} + std::chrono::milliseconds(ms); };
    constexpr unsigned enter = 36;
    constexpr unsigned shift = 50;
    UserGestures gestures;
    EXPECT_TRUE(gestures.key_down(enter, at(0)));
    // The keyboard's repeat after 660 ms, 25 a second, for three seconds:
    // none of them is a gesture, and the first press hands one link over.
    int hand_overs = gestures.take_hand_over(at(1)) ? 1 : 0;
    for (int ms = 660; ms <= 3000; ms += 40) {
        EXPECT_FALSE(gestures.key_down(enter, at(ms))) << ms;
        hand_overs += gestures.take_hand_over(at(ms + 1)) ? 1 : 0;
    }
    EXPECT_EQ(hand_overs, 1);

    struct Step {
        const char* what;
        int at_ms;
        enum { Down, Up, Lost } kind;
        unsigned key;
        bool gesture;  // what a Down answers
    };
    const std::vector<Step> steps = {
        {"another key while it is held", 3010, Step::Down, shift, true},
        {"the held key's next repeat", 3040, Step::Down, enter, false},
        {"released", 3050, Step::Up, enter, false},
        {"pressed again", 3100, Step::Down, enter, true},
        {"its release went to another widget: seen again much later", 3100 + 2001, Step::Down, enter, true},
        {"held again", 5200, Step::Down, enter, false},
        {"the window lost the keyboard", 5300, Step::Lost, 0, false},
        {"the key comes back with the keyboard", 5340, Step::Down, enter, true},
    };
    for (const auto& step : steps) {
        switch (step.kind) {
        case Step::Down:
            EXPECT_EQ(gestures.key_down(step.key, at(step.at_ms)), step.gesture) << step.what;
            break;
        case Step::Up:
            gestures.key_up(step.key);
            break;
        case Step::Lost:
            gestures.keys_lost();
            break;
        }
    }
}

TEST(UserGestures, ADownloadFromElsewhereNeedsANavigationTheEngineCreditedAndOneGestureForEach)
{
    const auto at = [](int ms) { return UserGestures::Time{} + std::chrono::milliseconds(ms); };
    const std::string file = "https://evil.test/file?1";
    UserGestures gestures;
    gestures.credit_navigation(file, at(0));
    EXPECT_FALSE(gestures.may_download(file, at(10))) << "credited, but no gesture reached the window";

    gestures.record(at(100));
    EXPECT_FALSE(gestures.may_download("https://evil.test/poll?7", at(150)))
        << "a frame's navigation the engine did not credit";
    gestures.credit_navigation(file + "#part", at(120));
    EXPECT_TRUE(gestures.may_download(file, at(900))) << "the fragment is no part of the request";
    gestures.take_download();
    gestures.credit_navigation("https://evil.test/file?2", at(950));
    EXPECT_FALSE(gestures.may_download("https://evil.test/file?2", at(1000))) << "one gesture, one download";

    gestures.record(at(2000));
    EXPECT_TRUE(gestures.may_download("https://evil.test/file?2", at(2100))) << "the next click's";
    EXPECT_FALSE(gestures.may_download("https://evil.test/file?2", at(950 + 5001))) << "credited too long ago";

    // A page that navigates a great deal keeps only the latest few.
    gestures.record(at(7000));
    gestures.credit_navigation(file, at(7000));
    for (std::size_t i = 0; i < UserGestures::credited_kept; ++i)
        gestures.credit_navigation("https://evil.test/other?" + std::to_string(i), at(7001));
    EXPECT_FALSE(gestures.may_download(file, at(7002)));
}

TEST(DownloadProgress, StallsOnlyWhenNothingCameForTheBound)
{
    using orvek::shell::DownloadProgress;
    const auto at = [](int s) { return DownloadProgress::Time{} + std::chrono::seconds(s); };
    DownloadProgress slow(at(0));
    // A byte every 29 s never stalls; a count that does not grow is no progress.
    for (int s = 29; s < 300; s += 29) {
        EXPECT_FALSE(slow.stalled(at(s))) << s;
        slow.received(static_cast<std::uint64_t>(s), at(s));
    }
    DownloadProgress stuck(at(0));
    stuck.received(4096, at(1));
    stuck.received(4096, at(20));
    EXPECT_FALSE(stuck.stalled(at(30)));
    EXPECT_TRUE(stuck.stalled(at(31)));
    EXPECT_TRUE(DownloadProgress(at(0)).stalled(at(0) + DownloadProgress::stall_bound))
        << "a download that never received a byte";
}

}  // namespace
