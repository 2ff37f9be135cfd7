// The bounded pool that query jobs run on, and the bound on subscribed client queues.
#include <algorithm>
#include <atomic>
#include <chrono>
#include <condition_variable>
#include <mutex>
#include <numeric>
#include <set>
#include <vector>

#include <gtest/gtest.h>

#include "packagedownloadservice/communication/subscriberbound.h"
#include "packagedownloadservice/jobs/jobpool.h"

using namespace DAZodOravazore;
using namespace std::chrono_literals;

namespace {

// Tasks that wait until they are let go; records the most that ran at once and their order.
struct Gate
{
    std::mutex mutex;
    std::condition_variable changed;
    bool open = false;
    int running = 0;
    int most = 0;
    std::vector<int> order;

    void Run(int number)
    {
        std::unique_lock<std::mutex> lock(mutex);
        order.push_back(number);
        most = std::max(most, ++running);
        changed.notify_all();
        changed.wait(lock, [this] { return open; });
        --running;
    }
    bool WaitForRunning(int count)
    {
        std::unique_lock<std::mutex> lock(mutex);
        return changed.wait_for(lock, 20s, [&] { return running == count; });
    }
    void Open()
    {
        std::lock_guard<std::mutex> lock(mutex);
        open = true;
        changed.notify_all();
    }
};

} // namespace

// With one worker the tasks run exactly in the order given; with four, four at a time, the
// first four before any other.
TEST(JobPool, RunsABoundedNumberAtOnceInOrderAndDropsWithdrawnWaitingTasks)
{
    for (const std::size_t workers : {std::size_t{1}, std::size_t{4}}) {
        SCOPED_TRACE(workers);
        const int bound = static_cast<int>(workers);
        Gate gate;
        std::vector<int> keys(100);
        {
            CJobPool pool(workers);
            for (int i = 0; i < 100; ++i) {
                pool.Submit(&keys[i], [&gate, i] { gate.Run(i); });
            }
            ASSERT_TRUE(gate.WaitForRunning(bound));
            EXPECT_EQ(pool.Threads(), workers);
            {
                std::lock_guard<std::mutex> lock(gate.mutex);
                std::vector<int> first = gate.order;
                std::sort(first.begin(), first.end());
                std::vector<int> expected(workers);
                std::iota(expected.begin(), expected.end(), 0);
                EXPECT_EQ(first, expected);
            }
            // A waiting task is taken back without running.
            EXPECT_TRUE(pool.Withdraw(&keys[50]));
            gate.Open();
            // A running task is waited for; every other ends.
            for (int i = 0; i < 100; ++i) {
                EXPECT_FALSE(pool.Withdraw(&keys[i]));
            }
            EXPECT_EQ(pool.Threads(), workers);
        }
        EXPECT_EQ(gate.most, bound);
        std::vector<int> expected(100);
        std::iota(expected.begin(), expected.end(), 0);
        expected.erase(expected.begin() + 50);
        if (workers > 1) {
            std::sort(gate.order.begin(), gate.order.end());
        }
        EXPECT_EQ(gate.order, expected);
    }
}

TEST(SubscriberBound, BoundsEachOwnerAndAllAndForgetsQueuesWithoutSubscriptions)
{
    CSubscriberBound bound(3, 5);
    std::set<std::string> subscribed;
    const auto collect = [&] { return subscribed; };
    const auto admit = [&](const std::string& name, uid_t owner) {
        const auto verdict = bound.Admit(name, owner, collect);
        if (verdict == CSubscriberBound::Verdict::Admitted) {
            subscribed.insert(name);
        }
        return verdict;
    };
    using V = CSubscriberBound::Verdict;
    EXPECT_EQ(admit("a1", 1), V::Admitted);
    EXPECT_EQ(admit("a2", 1), V::Admitted);
    EXPECT_EQ(admit("a3", 1), V::Admitted);
    EXPECT_EQ(admit("a4", 1), V::OwnerFull);
    EXPECT_EQ(admit("a1", 1), V::Admitted); // known queues always are
    EXPECT_EQ(admit("b1", 2), V::Admitted);
    EXPECT_EQ(admit("b2", 2), V::Admitted);
    EXPECT_EQ(admit("c1", 3), V::AllFull);
    // A queue whose subscriptions all ended no longer counts.
    subscribed.erase("a2");
    EXPECT_EQ(admit("c1", 3), V::Admitted);
    EXPECT_EQ(bound.Size(), 5u);
    // A name that now leads to another owner's queue counts for that owner.
    EXPECT_EQ(admit("a1", 3), V::Admitted);
    EXPECT_EQ(admit("a4", 1), V::AllFull);
    subscribed.erase("b2");
    EXPECT_EQ(admit("a4", 1), V::Admitted);
}
