// How many of the pages' notifications reach the desktop, and how long
// their texts are.
#include <gtest/gtest.h>

#include <chrono>
#include <string>

#include "base/utf8.h"
#include "shell/defaults/permissions/notification_limits.h"

namespace {

using namespace std::chrono_literals;
using orvek::shell::cut_notification_text;
using orvek::shell::NotificationBudget;

TEST(NotificationBudget, ALoopGetsAFewAndThenOneASecond)
{
    NotificationBudget budget;
    const NotificationBudget::Time start = NotificationBudget::Time{} + 1000s;
    // 10,000 in 1.7 s, as a page's loop sends them.
    std::size_t passed = 0;
    for (int i = 0; i < 10000; ++i)
        passed += budget.take(start + std::chrono::microseconds(170 * i)) ? 1 : 0;
    EXPECT_EQ(passed, NotificationBudget::burst + 1);

    // Then a quiet while fills it up again, and no more than that.
    const auto later = start + 60s;
    passed = 0;
    for (int i = 0; i < 100; ++i)
        passed += budget.take(later) ? 1 : 0;
    EXPECT_EQ(passed, NotificationBudget::burst);

    // One a second, for a minute, all pass.
    NotificationBudget steady;
    for (int s = 0; s < 60; ++s)
        EXPECT_TRUE(steady.take(start + std::chrono::seconds(s))) << s;
}

TEST(CutNotificationText, CutsBetweenCharactersWithinTheLimit)
{
    const std::string persian = "\u0633\u0644\u0627\u0645";  // two bytes a letter
    const std::string emoji = "\U0001F600\U0001F600";  // four bytes each
    struct Case {
        std::string text;
        std::size_t limit;
        std::string cut;
    } cases[] = {
        {"short", 200, "short"},
        {"exactly", 7, "exactly"},
        {"abcdefgh", 7, "abcd\u2026"},
        {persian, 8, persian},
        {persian, 7, "\u0633\u0644\u2026"},  // 4 of the 7 bytes, not 3 and a half letter
        {persian, 6, "\u0633\u2026"},
        {emoji, 7, "\U0001F600\u2026"},
        {emoji, 6, "\u2026"},
        {emoji, 8, emoji},
        {"abc", 2, ""},
        {"", 0, ""},
    };
    for (const auto& c : cases) {
        const auto cut = cut_notification_text(c.text, c.limit);
        EXPECT_EQ(cut, c.cut) << c.text << " to " << c.limit;
        EXPECT_LE(cut.size(), c.limit);
        EXPECT_TRUE(orvek::is_valid_utf8(cut));
    }
    const std::string megabyte(1 << 20, 'x');
    EXPECT_EQ(cut_notification_text(megabyte, orvek::shell::max_notification_body).size(),
              orvek::shell::max_notification_body);
}

}  // namespace
