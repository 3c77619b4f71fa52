#include "shell/defaults/keys/key_presses.h"

#include <gtest/gtest.h>

namespace orvek::shell {
namespace {

constexpr std::uint16_t tab_code = 23;

TEST(PressesSeenTest, KnowsAPressGivenBackAndNotTheKeyboardsNextOne)
{
    PressesSeen seen;
    const KeyPress first{1000, tab_code, 0};
    EXPECT_FALSE(seen.again(first));
    EXPECT_TRUE(seen.again(first));  // the page did not use it
    // The keyboard's repeat of a held key, and the same key with Shift: new.
    EXPECT_FALSE(seen.again({1660, tab_code, 0}));
    EXPECT_FALSE(seen.again({1660, tab_code, 1}));
    // Given back after the presses that followed it.
    EXPECT_TRUE(seen.again(first));
}

TEST(PressesSeenTest, ForgetsAPressOnceFourOthersHaveCome)
{
    PressesSeen seen;
    EXPECT_FALSE(seen.again({1, tab_code, 0}));
    for (std::uint32_t time = 2; time <= 5; ++time)
        EXPECT_FALSE(seen.again({time, tab_code, 0}));
    EXPECT_FALSE(seen.again({1, tab_code, 0}));
    EXPECT_TRUE(seen.again({5, tab_code, 0}));
}

}  // namespace
}  // namespace orvek::shell
