// The retry schedule after failed loads and the count of ended web processes.
#include <gtest/gtest.h>

#include <optional>
#include <vector>

#include "config/pages.h"
#include "shell/bridge/access.h"
#include "shell/defaults/recovery/recovery_rules.h"

namespace {

using namespace std::chrono_literals;
using orvek::shell::AccessRules;
using orvek::shell::PanelPages;
using orvek::shell::RetrySchedule;
using orvek::shell::SteadyTime;
using orvek::shell::TerminationHistory;

const SteadyTime start{};

double seconds(SteadyTime t)
{
    return std::chrono::duration<double>(t - start).count();
}

TEST(RetrySchedule, DoublesFromTwoSecondsUpToAMinute)
{
    std::vector<long long> delays;
    for (unsigned failures = 1; failures <= 8; ++failures)
        delays.push_back(RetrySchedule::delay_after(failures).count());
    EXPECT_EQ(delays, (std::vector<long long>{2, 4, 8, 16, 32, 60, 60, 60}));
    EXPECT_EQ(RetrySchedule::delay_after(1000).count(), 60);
}

TEST(RetrySchedule, FollowsTheBackoffWhileEveryAttemptFails)
{
    RetrySchedule schedule;
    SteadyTime now = start;
    std::vector<double> attempts;
    for (int i = 0; i < 8; ++i) {
        now = schedule.after_failure(now);
        schedule.attempt_started(now, RetrySchedule::By::Schedule);
        attempts.push_back(seconds(now));
    }
    EXPECT_EQ(attempts, (std::vector<double>{2, 6, 14, 30, 62, 122, 182, 242}));
}

TEST(RetrySchedule, TriesAtOnceWhenTheNetworkComesBackButAFewTimesAMinuteAtMost)
{
    RetrySchedule schedule;
    schedule.after_failure(start);
    EXPECT_EQ(schedule.after_network_change(start + 1s), start + 1s);

    // A network that flaps every second, and a server that stays down.
    SteadyTime now = start;
    std::vector<SteadyTime> attempts;
    for (int second = 0; second < 180; ++second) {
        now = start + std::chrono::seconds(second);
        if (schedule.after_network_change(now) == now) {
            schedule.attempt_started(now, RetrySchedule::By::Schedule);
            attempts.push_back(now);
        }
    }
    for (std::size_t i = RetrySchedule::limit_attempts; i < attempts.size(); ++i)
        EXPECT_GE(attempts[i] - attempts[i - RetrySchedule::limit_attempts], 60s) << "attempt " << i;
    EXPECT_EQ(attempts.size(), 3 * RetrySchedule::limit_attempts);
}

TEST(RetrySchedule, TheLimitHoldsBackAScheduledRetryToo)
{
    RetrySchedule schedule;
    for (int i = 0; i < 5; ++i)
        schedule.attempt_started(start + std::chrono::seconds(i), RetrySchedule::By::Schedule);
    // Five attempts in the first five seconds: the next waits for the first
    // to be a minute old.
    EXPECT_EQ(schedule.after_failure(start + 5s), start + 60s);
}

TEST(RetrySchedule, TheUsersAttemptsLeaveTheScheduleWhereItWas)
{
    // (what happens, at which second; the retry due afterwards)
    enum class Event { ScheduledFails, PressFailsWithRetryWaiting, PressFailsAfterTheRetryCameDue };
    struct Step {
        Event event;
        int at;
        double next;
    };
    const std::vector<Step> steps = {
        {Event::ScheduledFails, 0, 2},  // the first load
        {Event::ScheduledFails, 2, 6},
        {Event::PressFailsWithRetryWaiting, 4, 6},  // the retry at 6 stays
        {Event::PressFailsWithRetryWaiting, 5, 6},
        {Event::ScheduledFails, 6, 14},
        // A press whose load was in flight when the retry at 14 came due
        // stands in for it: the backoff goes on from there.
        {Event::PressFailsAfterTheRetryCameDue, 15, 31},
    };
    RetrySchedule schedule;
    std::optional<SteadyTime> pending;
    for (const auto& step : steps) {
        const SteadyTime at = start + std::chrono::seconds(step.at);
        switch (step.event) {
        case Event::ScheduledFails:
            pending = schedule.after_failure(at);
            break;
        case Event::PressFailsWithRetryWaiting:
            schedule.attempt_started(at, RetrySchedule::By::Person);
            pending = schedule.after_asked_failure(at, pending);
            break;
        case Event::PressFailsAfterTheRetryCameDue:
            schedule.attempt_started(at, RetrySchedule::By::Person);
            pending = schedule.after_asked_failure(at, std::nullopt);
            break;
        }
        EXPECT_EQ(seconds(*pending), step.next) << "after the step at " << step.at << " s";
    }
}

// The schedule's own retries while the server stays down, with a person
// pressing as well: each press that fails while a retry waits leaves it
// where it was, and no number of presses holds a retry back for the limit.
TEST(RetrySchedule, PressesWhileDownNeverMoveTheRetries)
{
    struct Case {
        const char* name;
        std::vector<double> presses;  // seconds, each failing at once
    } cases[] = {
        {"no press", {}},
        {"twice, at 5 and 9 s", {5, 9}},
        {"five times in the first minute", {3, 5, 9, 20, 40}},
        {"every second for two minutes", {}},
    };
    for (int second = 1; second < 120; ++second)
        cases[3].presses.push_back(second + 0.5);
    for (const auto& c : cases) {
        RetrySchedule schedule;
        SteadyTime due = schedule.after_failure(start);  // the first load
        std::size_t press = 0;
        std::vector<double> retries;
        while (seconds(due) < 130) {
            for (; press < c.presses.size() && c.presses[press] < seconds(due); ++press) {
                const SteadyTime at = start +
                    std::chrono::duration_cast<std::chrono::steady_clock::duration>(
                                          std::chrono::duration<double>(c.presses[press]));
                schedule.attempt_started(at, RetrySchedule::By::Person);
                EXPECT_EQ(schedule.after_asked_failure(at, due), due) << c.name << ", the press at " << seconds(at);
            }
            schedule.attempt_started(due, RetrySchedule::By::Schedule);
            retries.push_back(seconds(due));
            due = schedule.after_failure(due);
        }
        EXPECT_EQ(retries, (std::vector<double>{2, 6, 14, 30, 62, 122})) << c.name;
    }
}

TEST(RetrySchedule, StartsOverOnceAPageLoads)
{
    RetrySchedule schedule;
    SteadyTime now = start;
    for (int i = 0; i < 4; ++i)
        now = schedule.after_failure(now);
    schedule.reset();
    EXPECT_EQ(schedule.after_failure(start + 600s), start + 602s);
}

// The compiled-in rules with the panel on panel.orvek.ir and the product
// domain orvek.ir: which failed pages are the panel's, retried on the
// schedule, and which foreign, named on a page of their own.
TEST(PanelPages, APageIsForeignWhenTheRulesDoNotAdmitItInTheWindow)
{
    constexpr char panel[] = "https://panel.orvek.ir/app/rirazozevara?standalone=1";
    auto rules = AccessRules::load(orvek::config::access_rules_json.text(), panel, "orvek.ir");
    ASSERT_TRUE(rules.ok());
    const PanelPages pages{&*rules, "main"};
    struct Case {
        const char* first;
        const char* uri;
        bool foreign;
    } cases[] = {
        {panel, panel, false},
        {panel, "https://panel.orvek.ir/other/page#x", false},
        {panel, "https://auth.orvek.ir/login", false},
        {panel, "https://a.b.c.orvek.ir/", false},
        {panel, "https://evil.test/", true},
        {panel, "https://evilorvek.ir/", true},
        {panel, "https://orvek.ir/", true},
        {panel, "http://panel.orvek.ir/app/rirazozevara", true},
        {panel, "https://panel.orvek.ir:8443/", true},
        {panel, "data:text/html,x", true},
        {panel, "not a url", false},
        // The program's own pages, and the window's first address whatever
        // the rules say of it.
        {"orvek://localhost/index.html", "orvek://localhost/index.html", false},
        {"http://panel.example.test/app", "http://panel.example.test/other", false},
        {"http://panel.example.test/app", "http://elsewhere.example.test/", true},
    };
    for (const auto& c : cases)
        EXPECT_EQ(pages.foreign(c.first, c.uri), c.foreign) << c.uri << " in a window opened on " << c.first;
    EXPECT_FALSE(PanelPages{}.foreign(panel, "https://evil.test/")) << "without rules every page is the panel's";
    EXPECT_TRUE((PanelPages{&*rules, "another"}.foreign(panel, "https://auth.orvek.ir/")))
        << "in a window the rules do not name";
}

TEST(ShownAddress, DropsTheUserNameAndPasswordAndNothingElse)
{
    struct Case {
        const char* uri;
        const char* shown;
    } cases[] = {
        {"https://evil.test/a?b=c#d", "https://evil.test/a?b=c#d"},
        {"https://user:secret@evil.test:8443/a?b#c", "https://evil.test:8443/a?b#c"},
        {"https://user@evil.test/", "https://evil.test/"},
        {"https://:secret@evil.test/", "https://evil.test/"},
        {"HTTPS://EVIL.test", "https://evil.test/"},
        {"not a url", "not a url"},
    };
    for (const auto& c : cases)
        EXPECT_EQ(orvek::shell::shown_address(c.uri), c.shown) << c.uri;
}

TEST(TerminationHistory, GivesUpAtTheThirdWithinAMinute)
{
    struct Case {
        const char* name;
        std::vector<int> at;  // seconds of each termination
        bool give_up;  // at the last one
    } cases[] = {
        {"one", {0}, false},
        {"two", {0, 1}, false},
        {"three in a minute", {0, 1, 2}, true},
        {"three spread over more than a minute", {0, 30, 61}, false},
        {"the first forgotten, three in the last minute", {0, 61, 62, 63}, true},
    };
    for (const auto& c : cases) {
        TerminationHistory history;
        bool give_up = false;
        for (const int second : c.at)
            give_up = history.record(start + std::chrono::seconds(second));
        EXPECT_EQ(give_up, c.give_up) << c.name;
    }
    TerminationHistory history;
    history.record(start);
    history.record(start + 1s);
    history.reset();
    EXPECT_FALSE(history.record(start + 2s)) << "after the user asked for the page again";
}

}  // namespace
