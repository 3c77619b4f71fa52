// The shared-state registry: one value per type, the first one wins.
#include <gtest/gtest.h>

#include <memory>

#include "shell/state.h"

namespace {

struct Counter {
    int value = 0;
};

struct Tracked {
    explicit Tracked(int& destroyed) : m_destroyed(destroyed) {}
    ~Tracked() { ++m_destroyed; }
    int& m_destroyed;
};

TEST(StateRegistry, KeepsTheFirstValueOfEachTypeAndSaysWhetherItWasNew)
{
    orvek::shell::StateRegistry registry;
    EXPECT_EQ(registry.try_get<Counter>(), nullptr);

    EXPECT_TRUE(registry.manage(std::make_unique<Counter>(Counter{1})));
    Counter* first = registry.try_get<Counter>();
    ASSERT_NE(first, nullptr);
    EXPECT_EQ(first->value, 1);

    EXPECT_FALSE(registry.manage(std::make_unique<Counter>(Counter{2})));
    EXPECT_EQ(registry.try_get<Counter>(), first);
    EXPECT_EQ(first->value, 1);

    // Another type has a slot of its own.
    EXPECT_EQ(registry.try_get<Tracked>(), nullptr);
}

TEST(StateRegistry, OwnsWhatItKeepsAndDropsWhatItRefuses)
{
    int destroyed = 0;
    {
        orvek::shell::StateRegistry registry;
        EXPECT_TRUE(registry.manage(std::make_unique<Tracked>(destroyed)));
        EXPECT_FALSE(registry.manage(std::make_unique<Tracked>(destroyed)));
        EXPECT_EQ(destroyed, 1);  // the refused one, at once
    }
    EXPECT_EQ(destroyed, 2);  // the kept one, with the registry
}

TEST(StateRegistry, GetOrCreateMakesTheValueOnceAndKeepsARegisteredOne)
{
    orvek::shell::StateRegistry registry;
    Counter& made = registry.get_or_create<Counter>();
    EXPECT_EQ(made.value, 0);
    made.value = 5;
    EXPECT_EQ(&registry.get_or_create<Counter>(), &made);
    EXPECT_EQ(registry.try_get<Counter>(), &made);
    EXPECT_EQ(registry.get_or_create<Counter>().value, 5);

    // One registered first is the one it answers.
    orvek::shell::StateRegistry other;
    other.manage(std::make_unique<Counter>(Counter{7}));
    EXPECT_EQ(other.get_or_create<Counter>().value, 7);
}

}  // namespace
