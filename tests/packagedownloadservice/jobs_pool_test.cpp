// The bounded pool that query jobs run on, and the bound on subscribed client queues.
#include <atomic>
#include <chrono>
#include <condition_variable>
#include <mutex>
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

TEST(JobPool, RunsABoundedNumberAtOnceInOrderAndDropsWithdrawnWaitingTasks)
{
    Gate gate;
    std::vector<int> keys(100);
    {
        CJobPool pool(4);
        for (int i = 0; i < 100; ++i) {
            pool.Submit(&keys[i], [&gate, i] { gate.Run(i); });
        }
        ASSERT_TRUE(gate.WaitForRunning(4));
        EXPECT_EQ(pool.Threads(), 4u);
        // A waiting task is taken back without running.
        EXPECT_TRUE(pool.Withdraw(&keys[50]));
        gate.Open();
        // A running task is waited for; every other ends.
        for (int i = 0; i < 100; ++i) {
            EXPECT_FALSE(pool.Withdraw(&keys[i]));
        }
        EXPECT_EQ(pool.Threads(), 4u);
    }
    EXPECT_EQ(gate.most, 4);
    ASSERT_EQ(gate.order.size(), 99u);
    // The first four start together in any order; the rest start in the order given.
    EXPECT_EQ(std::set<int>(gate.order.begin(), gate.order.begin() + 4),
              (std::set<int>{0, 1, 2, 3}));
    for (std::size_t i = 4; i < gate.order.size(); ++i) {
        EXPECT_EQ(gate.order[i], static_cast<int>(i < 50 ? i : i + 1));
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
