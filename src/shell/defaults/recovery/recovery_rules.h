// When the shell tries a failed page again, and when it gives up on a web
// process that keeps ending. Plain arithmetic over times handed in, so that
// the rules are tested without a clock or a display.
#pragma once

#include <chrono>
#include <deque>
#include <optional>
#include <string>
#include <string_view>

namespace orvek::shell {

class AccessRules;

using SteadyTime = std::chrono::steady_clock::time_point;

// Backoff after failed loads: the first retry within a few seconds, each
// later one twice as far off up to a minute, and never more than a few
// retries in any minute, however often the network says it is back.
class RetrySchedule {
public:
    static constexpr std::chrono::seconds first_delay{2};
    static constexpr std::chrono::seconds longest_delay{60};
    static constexpr std::chrono::seconds limit_period{60};
    static constexpr std::size_t limit_attempts = 5;

    // The delay after the n-th failure in a row (n from 1).
    static std::chrono::seconds delay_after(unsigned failures);

    // A load failed at `now`: when to try again.
    SteadyTime after_failure(SteadyTime now);
    // A load the user asked for failed at `now`. The retry that waited when
    // it started, due at `pending`, still comes when it was due; when none
    // waits, the user's attempt took the place of the one that came due
    // meanwhile, and the backoff goes on from it.
    SteadyTime after_asked_failure(SteadyTime now, std::optional<SteadyTime> pending);
    // The network came back at `now` while a retry waits: when to try again
    // (at once, unless the limit says later).
    SteadyTime after_network_change(SteadyTime now) const;
    // Who started an attempt: the schedule itself, or a person (the page's
    // button, a reload key).
    enum class By { Schedule, Person };
    // An attempt started at `now`. Only the schedule's own count against the
    // limit: a person's presses are bounded by the person pressing (and by
    // one load at a time), and they never hold back a retry.
    void attempt_started(SteadyTime now, By by);
    // A page loaded: the next failure starts from the first delay again.
    void reset();

    unsigned failures() const { return m_failures; }

private:
    // The first time from `t` on at which one more attempt stays within the
    // limit.
    SteadyTime earliest_allowed(SteadyTime t) const;

    unsigned m_failures = 0;
    std::deque<SteadyTime> m_attempts;  // the schedule's, oldest first, only the last period's
};

// The pages whose failures are the panel's: those of the origin the window
// was opened on and those the access rules admit in the window. Without
// rules, every page is.
struct PanelPages {
    const AccessRules* rules = nullptr;
    std::string window_label;

    // Whether a page that failed is foreign, another site the panel led to.
    // The panel's failures are tried again on the schedule; a foreign one's
    // are not, since nothing of the program depends on that server and the
    // person can go back to the panel.
    bool foreign(std::string_view first_address, std::string_view uri) const;
};

// An address as a shell page shows it: without its user name and password.
std::string shown_address(std::string_view uri);

// Web-process terminations within the last minute: reloading after each is
// right until the page keeps taking its process down.
class TerminationHistory {
public:
    static constexpr std::chrono::seconds period{60};
    static constexpr std::size_t give_up_at = 3;

    // Records a termination at `now`; true when it is the give_up_at-th
    // within the period, so that the page is not loaded again.
    bool record(SteadyTime now);
    // The user asked for the page again: start counting afresh.
    void reset() { m_times.clear(); }

private:
    std::deque<SteadyTime> m_times;
};

}  // namespace orvek::shell
