// The byte budget that a document's resources share, and the worker threads
// that decode off the main loop, each within its time budget.
#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <memory>
#include <string>
#include <thread>
#include <vector>

#include "shell/modules/resources.h"
#include "shell/modules/work_queue.h"

namespace {

using namespace orvek::shell::modules;
using namespace std::chrono_literals;

TEST(ByteBudget, ReservationsTakeUpToTheLimitAndGiveBackWhenTheyGo)
{
    auto budget = std::make_shared<ByteBudget>(100);
    auto first = ByteReservation::make(budget, 60);
    ASSERT_TRUE(first.ok());
    // 60 bytes are held, so 41 more would make 101. The refusal names the limit, and the total
    // stays at 60.
    EXPECT_EQ(ByteReservation::make(budget, 41).error().message, "resources would hold more than 100 bytes");
    EXPECT_EQ(budget->held(), 60u);
    {
        // 60 + 40 reaches the limit of 100 exactly, which still fits. The inner scope ends this
        // reservation, so its 40 bytes must come back without a call to release().
        auto second = ByteReservation::make(budget, 40);
        ASSERT_TRUE(second.ok());
        EXPECT_EQ(budget->held(), 100u);
    }
    EXPECT_EQ(budget->held(), 60u);
    // A growth that does not fit leaves the reservation as it was.
    EXPECT_FALSE(first->resize(101).ok());
    EXPECT_EQ(first->bytes(), 60u);
    EXPECT_TRUE(first->resize(10).ok());
    EXPECT_EQ(budget->held(), 10u);
    // The 10 bytes go along with the move: the total must neither count them twice nor drop them.
    ByteReservation moved = std::move(*first);
    EXPECT_EQ(budget->held(), 10u);
    moved.release();
    EXPECT_EQ(budget->held(), 0u);
    // Sizes that wrap around do not pass.
    EXPECT_FALSE(ByteReservation::make(budget, SIZE_MAX).ok());
    EXPECT_EQ(budget->held(), 0u);
}

TEST(ByteBudget, ThreadsReservingAtOnceNeverPassTheLimit)
{
    auto budget = std::make_shared<ByteBudget>(1000);
    std::atomic<int> granted{0};
    std::vector<std::thread> threads;
    // One list per thread, so push_back needs no lock. The lists outlive the threads, which keeps
    // every granted reservation counted until the checks below.
    std::vector<std::vector<ByteReservation>> kept(8);
    for (int t = 0; t < 8; ++t) {
        threads.emplace_back([&, t] {
            for (int i = 0; i < 1000; ++i) {
                // The eight threads ask for 8 * 1000 * 7 = 56000 bytes against a limit of 1000, so
                // most requests meet a full budget.
                if (auto taken = ByteReservation::make(budget, 7)) {
                    ++granted;
                    kept[t].push_back(std::move(*taken));
                }
            }
        });
    }
    for (auto& thread : threads)
        thread.join();
    // 1000 / 7 is 142 in whole numbers, and 142 * 7 = 994. The 6 bytes left over are too few for
    // another grant.
    EXPECT_EQ(granted.load(), 1000 / 7);
    EXPECT_EQ(budget->held(), static_cast<std::size_t>(1000 / 7 * 7));
}

// Runs the main loop until `done` or `most` has passed.
void run_until(const std::function<bool()>& done, std::chrono::milliseconds most = 5s)
{
    const auto end = std::chrono::steady_clock::now() + most;
    // The iteration does not block, so the sleep keeps the wait from spinning. Nothing tells the
    // caller which condition ended the loop, so tests check the result afterwards.
    while (!done() && std::chrono::steady_clock::now() < end)
        g_main_context_iteration(nullptr, FALSE), std::this_thread::sleep_for(1ms);
}

TEST(WorkQueue, AJobEndsOnTheMainLoopOrExpiresAtItsBudget)
{
    // Two threads, so the quick job can run while the slow one occupies a worker.
    WorkQueue queue(2, 8);
    const auto main_thread = std::this_thread::get_id();
    // Plain vector without a lock: the test counts on both kinds of callback running on the main
    // loop. `slow_stopped` is set on a worker and so is atomic.
    std::vector<std::string> heard;
    std::atomic<bool> slow_stopped{false};
    WorkQueue::Job quick{[&](const std::atomic<bool>&) { EXPECT_NE(std::this_thread::get_id(), main_thread); },
                         [&] { heard.push_back("quick finished"); }, [&] { heard.push_back("quick expired"); }};
    // This job ends only once its stop flag is raised, so the expiry has to raise it.
    WorkQueue::Job slow{[&](const std::atomic<bool>& stop) {
                            while (!stop.load())
                                std::this_thread::sleep_for(1ms);
                            slow_stopped = true;
                        },
                        [&] { heard.push_back("slow finished"); }, [&] { heard.push_back("slow expired"); }};
    ASSERT_TRUE(queue.submit(std::move(slow), 200ms));
    ASSERT_TRUE(queue.submit(std::move(quick), 5000ms));
    // The expiry may be heard before the worker has seen the flag, so both are waited for.
    run_until([&] { return heard.size() == 2 && slow_stopped; });
    EXPECT_EQ(heard, (std::vector<std::string>{"quick finished", "slow expired"}));
    EXPECT_TRUE(slow_stopped.load());
    // The slow job's own end, after its budget, is told to nobody.
    run_until([] { return false; }, 100ms);
    EXPECT_EQ(heard.size(), 2u);
}

TEST(WorkQueue, JobsBeyondTheThreadsWaitAndBeyondTheBoundAreRefused)
{
    WorkQueue queue(1, 2);
    std::atomic<bool> release{false};
    std::atomic<int> started{0};
    int finished = 0;
    // Builds a new job on each call; all of them share the same flag and counters.
    const auto job = [&] {
        return WorkQueue::Job{[&](const std::atomic<bool>&) {
                                  ++started;
                                  while (!release.load())
                                      std::this_thread::sleep_for(1ms);
                              },
                              [&] { ++finished; }, [] {}};
    };
    ASSERT_TRUE(queue.submit(job(), 5000ms));
    // One runs, two wait, and a fourth is one too many.
    run_until([&] { return started == 1; });
    EXPECT_TRUE(queue.submit(job(), 5000ms));
    EXPECT_TRUE(queue.submit(job(), 5000ms));
    EXPECT_FALSE(queue.submit(job(), 5000ms));
    // Lets the running job and the two waiting ones through. The refused one must never add to
    // `finished`.
    release = true;
    run_until([&] { return finished == 3; });
    EXPECT_EQ(finished, 3);
}

}  // namespace
