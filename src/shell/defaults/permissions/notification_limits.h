// How much of the desktop the pages' notifications may take: a few a second,
// a few on screen at once, and texts of a few lines. Plain arithmetic over
// times handed in, tested without a display.
#pragma once

#include <chrono>
#include <cstddef>
#include <string>
#include <string_view>

namespace orvek::shell {

// A page that notifies in a loop reaches the desktop a few times and then
// once a second; the rest it hears closed at once.
class NotificationBudget {
public:
    using Time = std::chrono::steady_clock::time_point;
    static constexpr std::size_t burst = 5;
    static constexpr std::chrono::seconds refill{1};  // one more each

    // Whether a notification at `now` may go to the desktop; one that may
    // spends its place.
    bool take(Time now);

private:
    std::size_t m_left = burst;
    Time m_refilled{};  // when the last place was earned, or the budget was last full
};

// How many of the pages' notifications stay on the desktop at once: a new
// one beyond them closes the oldest.
inline constexpr std::size_t max_notifications_shown = 5;
// The longest title and body sent, in bytes of UTF-8.
inline constexpr std::size_t max_notification_title = 200;
inline constexpr std::size_t max_notification_body = 1000;

// `text` (UTF-8) held to `limit` bytes: whole when it fits, else cut between
// two characters with "…" after it, all within the limit.
std::string cut_notification_text(std::string_view text, std::size_t limit);

}  // namespace orvek::shell
