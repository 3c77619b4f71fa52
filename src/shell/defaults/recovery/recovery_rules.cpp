/*
 * Works out retry times, whether a failed page is foreign, the address to show, and when to give
 * up on a web process. Recovery passes in the times and sets the timers; attempts it reports
 * through attempt_started push back the times after_failure and after_network_change return.
 */
#include "shell/defaults/recovery/recovery_rules.h"

#include <algorithm>

#include "shell/bridge/access.h"
#include "url/url.h"

namespace orvek::shell {

std::chrono::seconds RetrySchedule::delay_after(unsigned failures)
{
    // Failures 1 to 6 give 2, 4, 8, 16, 32 and 60 seconds; stopping at the cap also keeps a long
    // run from overflowing.
    std::chrono::seconds delay = first_delay;
    for (unsigned i = 1; i < failures && delay < longest_delay; ++i)
        delay *= 2;
    return std::min(delay, std::chrono::seconds(longest_delay));
}

SteadyTime RetrySchedule::earliest_allowed(SteadyTime t) const
{
    // The attempts that still count at t; one more is allowed once fewer
    // than the limit are left in the period before it.
    std::size_t counted = 0;
    for (const auto attempt : m_attempts) {
        if (attempt > t - limit_period)
            ++counted;
    }
    if (counted < limit_attempts)
        return t;
    // The index comes to size minus five: once that attempt expires, four still count.
    const auto oldest_to_expire = m_attempts[m_attempts.size() - counted + (counted - limit_attempts)];
    return oldest_to_expire + limit_period;
}

SteadyTime RetrySchedule::after_failure(SteadyTime now)
{
    ++m_failures;
    return earliest_allowed(now + delay_after(m_failures));
}

SteadyTime RetrySchedule::after_asked_failure(SteadyTime now, std::optional<SteadyTime> pending)
{
    // A waiting retry keeps its time, and the failure count does not grow.
    return pending ? *pending : after_failure(now);
}

SteadyTime RetrySchedule::after_network_change(SteadyTime now) const
{
    return earliest_allowed(now);
}

void RetrySchedule::attempt_started(SteadyTime now, By by)
{
    if (by == By::Person)
        return;
    m_attempts.push_back(now);
    while (!m_attempts.empty() && m_attempts.front() <= now - limit_period)
        m_attempts.pop_front();
}

void RetrySchedule::reset()
{
    // The attempts stay, so the limit holds across successful loads.
    m_failures = 0;
}

bool PanelPages::foreign(std::string_view first_address, std::string_view uri) const
{
    // An address that does not parse is not foreign, so it is retried.
    const auto url = url::parse(uri);
    // The program's own pages are never foreign.
    if (!rules || !url || url->scheme() == local_pages_scheme)
        return false;
    const auto origin = url->origin();
    if (const auto first = url::parse(first_address); first && first->origin().same_origin(origin))
        return false;
    return origin.is_opaque() || !rules->admits(window_label, origin.serialize());
}

std::string shown_address(std::string_view uri)
{
    const auto url = url::parse(uri);
    if (!url)
        return std::string(uri);
    if (url->username().empty() && url->password().empty())
        return std::string(url->href());
    return url->protocol() + "//" + url->host() + url->pathname() + url->search() + url->hash();
}

bool TerminationHistory::record(SteadyTime now)
{
    m_times.push_back(now);
    // Never empties the deque: the time just added is inside the period. Ends at 0, 30 and 59
    // seconds give up; at 0, 30 and 60 the first has expired.
    while (m_times.front() <= now - period)
        m_times.pop_front();
    return m_times.size() >= give_up_at;
}

}  // namespace orvek::shell
